#pragma once

// A view that paints its whole area in one background colour, or nothing of its own when the
// colour is cleared (an invalid QColor). Setting the colour it already has does not repaint.
// While the colour is fully opaque the view declares itself opaque (Qt::WA_OpaquePaintEvent), so
// what lies beneath it (the window's own background) is not painted first only to be covered; a
// translucent or cleared colour lets it show through again. Main thread only.

#include <QColor>
#include <QWidget>

namespace kivo {

class CustomBackground : public QWidget {
    Q_OBJECT

public:
    explicit CustomBackground(QWidget* parent = nullptr);

    QColor background() const { return m_background; }
    void setBackground(const QColor& background);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_background;
};

} // namespace kivo
