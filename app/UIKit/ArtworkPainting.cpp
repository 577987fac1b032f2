/*
 * Gives artwork programs a shared main routine and drawing helpers. runArtworkProgram settles the
 * folder and hands it to the caller's render function, which can call saveArtwork once per
 * picture; a false result from render becomes exit status 1.
 */
#include "app/UIKit/ArtworkPainting.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace kivo {

int runArtworkProgram(int argc, char** argv, const std::function<bool(const QString& folder)>& render)
{
    // argc can be 0, in which case argv[0] holds no name to read.
    const QString program = QFileInfo(QString::fromLocal8Bit(argc > 0 ? argv[0] : "")).fileName();
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", qPrintable(program));
        return 64;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // mkpath() also succeeds when the folder already exists, so repeated runs work.
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "%s: cannot make %s\n", qPrintable(program), argv[1]);
        return 1;
    }
    return render(folder) ? 0 : 1;
}

bool saveArtwork(const QString& folder, const QString& name, const QSize& size,
                 const std::function<void(QPainter&)>& draw)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is saved, so that painting is finished
        // by then.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        draw(painter);
    }
    const QString path = QDir(folder).filePath(name + QLatin1String(".png"));
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

QPen roundPen(const QColor& color, double width)
{
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

void drawHandset(QPainter& p, const QColor& color, const QRectF& box)
{
    // An arc with a cup at each end, tilted.
    p.save();
    p.translate(box.center());
    p.rotate(-40);
    const double w = box.width();
    p.setPen(roundPen(color, w * 0.12));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock: this runs
    // from 20 to 160 degrees, over the top. For a box 100 wide the arc ends near x = -36 and 36, y
    // = 5, inside the cups drawn next; the box's height affects only the centre.
    p.drawArc(QRectF(-w * 0.38, -w * 0.15, w * 0.76, w * 0.6), 20 * 16, 140 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(-w * 0.46, -w * 0.02, w * 0.26, w * 0.18), w * 0.05, w * 0.05);
    p.drawRoundedRect(QRectF(w * 0.2, -w * 0.02, w * 0.26, w * 0.18), w * 0.05, w * 0.05);
    p.restore();
}

} // namespace kivo
