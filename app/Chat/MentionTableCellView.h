#pragma once

// A cell of a mention row (such as the mention entries of a member list) that paints its own
// background: the highlighted cell colour while its row is selected in the item view it sits in,
// white otherwise (also outside any item view). Its children draw over it.
//
// Main thread only; owned by its parent (the item view's viewport when it is an item widget).
// Logs nothing.

#include <QColor>
#include <QWidget>

namespace kivo {

class MentionTableCellView : public QWidget {
    Q_OBJECT

public:
    explicit MentionTableCellView(QWidget* parent = nullptr);

    // Whether the row under this cell is selected in the item view that holds it.
    bool isRowSelected() const;
    static QColor backgroundColor(bool selected);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kivo
