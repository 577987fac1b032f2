#pragma once

// A line of information text on a rounded amber badge with a soft shadow (the main window's
// network banner, the meeting window's full-screen banner). The badge is drawn once, at the first
// painting, for the area painted then, and is not redrawn when the view is resized. Setting the
// text repaints at once; a null text is ignored and the previous text stays. Main thread only.

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace kivo {

class BannerView : public QWidget {
    Q_OBJECT

public:
    // Makes its image view (the badge) over the whole view and its text field in front of it.
    explicit BannerView(QWidget* parent = nullptr);

    QString textInfoString() const { return m_textInfoString; }
    void setTextInfoString(const QString& text);

    QLabel* imageView() const { return m_imageView.data(); }
    void setImageView(QLabel* imageView) { m_imageView = imageView; }
    QLabel* textField() const { return m_textField.data(); }
    void setTextField(QLabel* textField) { m_textField = textField; }

    // The badge as drawn (null before the first painting): the bitmap of the area painted first,
    // shown in the image view at that area's size less 4 pixels each way.
    QImage backgroundImage() const { return m_backgroundImage; }

    // Draws the badge for `frame`: an amber (255, 193, 61) rounded rectangle of radius 10 inset
    // 2 pixels, on a black shadow of 30% blurred by 5 pixels, in a bitmap of the frame's size.
    static QImage badgeImage(const QRect& frame);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setupBackgroundImageWithFrame(const QRect& frame);

    QString m_textInfoString = QStringLiteral("");
    QPointer<QLabel> m_imageView;
    QPointer<QLabel> m_textField;
    QImage m_backgroundImage;
};

} // namespace kivo
