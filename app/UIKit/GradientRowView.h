#pragma once

// The row of a list whose look comes from its cells alone: it paints nothing, neither background
// nor selection highlight, whether or not the row is selected. Main thread only.

#include <QWidget>

namespace kivo {

class GradientRowView : public QWidget {
    Q_OBJECT

public:
    explicit GradientRowView(QWidget* parent = nullptr);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected) { m_selected = selected; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_selected = false;
};

} // namespace kivo
