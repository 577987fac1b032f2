/*
 * Renders artwork into a transparent image through a caller's drawing function, saves it as a PNG,
 * and supplies the round pen for line drawings.
 */
#include "app/UIKit/RenderedImage.h"

#include <QDir>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace kivo {

bool saveRenderedImage(const QString& folder, const QString& name, const QSize& size,
                       const std::function<void(QPainter&)>& draw, const char* program)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner scope destroys the painter, and so finishes the painting, before the image is
        // saved.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        draw(painter);
    }
    // The folder must already exist, as nothing here creates it.
    const QString path = QDir(folder).filePath(name + QLatin1String(".png"));
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "%s: cannot write %s\n", program, qPrintable(path));
        return false;
    }
    return true;
}

QPen roundStrokePen(const QColor& color, double width)
{
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

} // namespace kivo
