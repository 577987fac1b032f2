#pragma once

// The state column of the preferences' e-mail table: "Primary", "Pending - " followed by the link
// "Resend Email", "Saving", or nothing, in the system font of 13 points, right-aligned 2 pixels
// inside the cell; white on a selected row, black otherwise; "Saving" light grey, the link blue and
// underlined. The row's status comes from the model under EmailStatusRole (0 nothing, 1 primary,
// 2 pending, 3 saving). A click released in the right-most 90 pixels of a pending row is the
// link's: the cell tells its delegate the row. Rows of any other status have no clickable area.
//
// Main thread only (painting and input). The delegate is not owned and must outlive the cell (the
// preferences window owns both). Nothing is logged.

#include <QRect>
#include <QStyledItemDelegate>

namespace kivo {

class EmailStatusCellDelegate {
public:
    virtual ~EmailStatusCellDelegate() = default;
    virtual void userClickedResendEmailButtonInRow(qint64 row) { (void)row; }
};

class EmailStatusCell : public QStyledItemDelegate {
    Q_OBJECT

public:
    // The role under which the model gives a row's status.
    static constexpr int EmailStatusRole = Qt::UserRole + 1;
    enum Status { None = 0, Primary = 1, Pending = 2, Saving = 3 };

    explicit EmailStatusCell(QObject* parent = nullptr);

    EmailStatusCellDelegate* delegate() const { return m_delegate; }
    void setDelegate(EmailStatusCellDelegate* delegate) { m_delegate = delegate; }

    // One piece of the status text with its look.
    struct Run {
        QString text;
        QColor color;
        bool underline = false;
    };
    // The text of `status` as drawn (empty for none), in white when `highlighted`.
    static QList<Run> attributedStatusValue(int status, bool highlighted);
    // The text's rectangle: its size, its right edge 2 pixels inside the bounds, on the bounds' top.
    static QRect statusLabelRectForBounds(const QRect& bounds, const QSize& textSize);
    // The link's clickable rectangle: the right-most 90 pixels at full height.
    static QRect linkButtonRectForBounds(const QRect& bounds);
    static QFont statusFont();

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    EmailStatusCellDelegate* m_delegate = nullptr;
};

} // namespace kivo
