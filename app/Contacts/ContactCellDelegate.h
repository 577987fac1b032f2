#pragma once

// Paints the rows of ContactListModel: the heading on the search header colour, a person with
// presence image, name, e-mail and free/busy text, a mention entry by its name, and in the people
// picker the row's check box (disabled for people who cannot be marked). The selected row is
// filled with the highlighted cell colour, the others with white; with `showsAccessory` the
// selected person's row shows the call accessory at its right.
//
// Main thread only; owned by the controller that installs it. Logs nothing.

#include <QStyledItemDelegate>

namespace kivo {

class ContactCellDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void setShowsAccessory(bool shows) { m_showsAccessory = shows; }
    bool showsAccessory() const { return m_showsAccessory; }

    // Where a row's check box stands.
    static QRect checkBoxRect(const QRect& rowRect);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    bool m_showsAccessory = false;
};

} // namespace kivo
