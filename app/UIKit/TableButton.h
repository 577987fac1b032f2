#pragma once

// A button inside a table row that knows the row: the table's data source sets `rowNumber` when it
// makes the row, and the button's action reads it back. Main thread only.

#include "app/UIKit/Button.h"

namespace kivo {

class TableButton : public Button {
    Q_OBJECT

public:
    explicit TableButton(QWidget* parent = nullptr);

    qint64 rowNumber() const { return m_rowNumber; }
    void setRowNumber(qint64 rowNumber) { m_rowNumber = rowNumber; }

private:
    qint64 m_rowNumber = 0;
};

} // namespace kivo
