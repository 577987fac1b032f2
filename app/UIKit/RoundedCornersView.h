#pragma once

// A panel with rounded corners in the window background colour, for floating lists such as the
// search suggestions. Assistive technology sees it as a list (its child views are the rows).
// Main thread only.

#include <QWidget>

namespace kivo {

class RoundedCornersView : public QWidget {
    Q_OBJECT

public:
    explicit RoundedCornersView(QWidget* parent = nullptr);

    // The radius of every corner; 6.0 when made.
    qreal rcvCornerRadius() const { return m_cornerRadius; }
    void setRcvCornerRadius(qreal radius);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_cornerRadius = 6.0;
};

} // namespace kivo
