#pragma once

// The background of the sticky banner: at its first painting it makes a rounded image (corner
// radius 5, the banner's background colour) of the area painted then and shows it in its image
// view; the image is not remade when the view changes size. Main thread only.

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QWidget>

namespace kivo {

class RoundCornerBackgrounView : public QWidget {
    Q_OBJECT

public:
    explicit RoundCornerBackgrounView(QWidget* parent = nullptr);

    QLabel* backgroundImageView() const { return m_backgroundImageView.data(); }
    void setBackgroundImageView(QLabel* view) { m_backgroundImageView = view; }
    // Null until the first painting.
    QImage backgroundImage() const { return m_backgroundImage; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_backgroundImage;
    QPointer<QLabel> m_backgroundImageView;
};

} // namespace kivo
