#pragma once

// A panel with rounded corners in the window background colour, for floating lists such as the
// search suggestions. Assistive technology sees it as a list whose rows are its child views; the
// selected rows are those whose "highlighted" property is true (a HighlightingView reports itself
// selected while highlighted). Setting the selection stores the rows under the property
// "selectedView" of the view's window, which the window's controller reads. Main thread only.

#include <QList>
#include <QWidget>

namespace kivo {

class RoundedCornersView : public QWidget {
    Q_OBJECT

public:
    explicit RoundedCornersView(QWidget* parent = nullptr);

    // The radius of every corner; 6.0 when made.
    qreal rcvCornerRadius() const { return m_cornerRadius; }
    void setRcvCornerRadius(qreal radius);

    // The child views whose "highlighted" property is true, in child order.
    QList<QWidget*> selectedChildren() const;
    // Stores `children` as a QList<QWidget*> under "selectedView" of the window.
    void setSelectedChildren(const QList<QWidget*>& children);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_cornerRadius = 6.0;
};

} // namespace kivo
