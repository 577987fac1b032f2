#pragma once

// A label: one line of text in a rounded, coloured box, with an optional image before the text.
// The label rectangle: the text's ink bounds (w, h); with an image (iw, ih) the width grows by
// iw + margin and an image taller than the text sets the height; the box adds the margin on every
// side and is centred on `center`. The view draws the box (corner radius, background colour at
// its alpha), the image at the left margin and the text after it, centred in height with an
// image, at the margin without one. A label without a message draws nothing. Texts are plain data
// (never markup or a format). Main thread only.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

namespace kivo {

struct LabelStyle {
    QColor background;
    QColor fontColor;
    QFont font;
    qreal margin = 0;
    qreal cornerRadius = 0;
};

class LabelView : public QWidget {
    Q_OBJECT

public:
    LabelView(const QString& message, const QImage& image, const QPointF& center, const LabelStyle& style,
              QWidget* parent = nullptr);

    QString message() const { return m_message; }
    // Stores the message and repaints; the size stays.
    void setMessage(const QString& message);
    QImage image() const { return m_image; }
    void setImage(const QImage& image);
    QPointF center() const { return m_center; }
    const LabelStyle& style() const { return m_style; }

    // The label rectangle round `center` (see above), with or without the image.
    QRectF frameFromLine(bool includeImage) const;
    // (0, 0, size of the label rectangle with the image).
    QRectF labelFrame() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF textBounds() const;

    QString m_message;
    QImage m_image;
    QPointF m_center;
    LabelStyle m_style;
};

} // namespace kivo
