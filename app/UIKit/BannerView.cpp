/*
 * Shows a text label over a badge picture that is computed in memory: the shape is filled in
 * black, blurred into a shadow, and then filled again in amber on top. The first paint event
 * triggers the drawing and hands the result to the image label as a scaled pixmap. The text
 * travels separately: the setter stores it and repaints, and the paint event copies it into the
 * text label when the two differ.
 */
#include "app/UIKit/BannerView.h"

#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/RoundCornerBorderPath.h"

#include <QLabel>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <vector>

namespace kivo {
namespace {

constexpr int kShadowBlur = 5;

// One pass of a box blur of `radius` over the alpha of `image` (premultiplied ARGB32), along rows
// or along columns.
void boxBlurAlpha(QImage& image, int radius, bool alongRows)
{
    const int width = image.width();
    const int height = image.height();
    const int lines = alongRows ? height : width;
    const int length = alongRows ? width : height;
    // The line's alpha is copied first because the results are written back into the same pixels;
    // reading them from the image would feed blurred values into the next sums.
    std::vector<int> alpha(static_cast<size_t>(length));
    for (int line = 0; line < lines; ++line) {
        auto pixel = [&](int i) -> QRgb& {
            const int x = alongRows ? i : line;
            const int y = alongRows ? line : i;
            return reinterpret_cast<QRgb*>(image.scanLine(y))[x];
        };
        for (int i = 0; i < length; ++i)
            alpha[size_t(i)] = qAlpha(pixel(i));
        // The sum covers the window around pixel 0. Positions outside the line count as
        // transparent, so the shadow fades at the bitmap's border.
        int sum = 0;
        for (int i = -radius; i <= radius; ++i)
            sum += i >= 0 && i < length ? alpha[size_t(i)] : 0;
        // The divisor stays the full window even at the ends. With radius 2 the window is 5, so a
        // lone alpha of 255 becomes 51 on each of five pixels.
        const int window = 2 * radius + 1;
        for (int i = 0; i < length; ++i) {
            const int value = sum / window;
            pixel(i) = qRgba(0, 0, 0, value);
            const int leaving = i - radius;
            const int entering = i + radius + 1;
            sum -= leaving >= 0 ? alpha[size_t(leaving)] : 0;
            sum += entering < length ? alpha[size_t(entering)] : 0;
        }
    }
}

} // namespace

BannerView::BannerView(QWidget* parent) : QWidget(parent)
{
    auto* imageView = new QLabel(this);
    imageView->setScaledContents(true);
    m_imageView = imageView;
    auto* textField = new QLabel(this);
    textField->setAlignment(Qt::AlignCenter);
    textField->setFont(KivoFonts::helveticaNeueMedium(12));
    QPalette palette = textField->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    textField->setPalette(palette);
    m_textField = textField;
}

void BannerView::setTextInfoString(const QString& text)
{
    // Only a null string is refused; an empty one passes and blanks the label.
    if (text.isNull())
        return;
    // Stored before the repaint, since the paint event reads this member.
    m_textInfoString = text;
    repaint();
    // A view that is not on screen paints nothing; its text field still shows the new text.
    if (m_textField && m_textField->text() != m_textInfoString)
        m_textField->setText(m_textInfoString);
}

QImage BannerView::badgeImage(const QRect& frame)
{
    // A negative size becomes 0, which gives a null bitmap, returned before any painter is opened
    // on it.
    const int width = std::max(0, frame.width());
    const int height = std::max(0, frame.height());
    QImage bitmap(width, height, QImage::Format_RGBA64_Premultiplied);
    if (bitmap.isNull())
        return bitmap;
    bitmap.fill(Qt::transparent);
    const QRectF badge(frame.x() + 2, frame.y() + 2, frame.width() - 4, frame.height() - 4);
    const QPainterPath path = RoundCornerBorderPath::roundCornerBorderPath(badge, 10).path;

    // The shadow: the shape in black at 30%, blurred, under the shape.
    QImage shadow(width, height, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(Qt::transparent);
    {
        QPainter painter(&shadow);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(path, QColor(0, 0, 0, 77));
    }
    // The radius works out as (5 + 1) / 3 = 2. Three box passes in each direction approximate a
    // smooth bell-shaped blur.
    for (int pass = 0; pass < 3; ++pass) {
        boxBlurAlpha(shadow, (kShadowBlur + 1) / 3, true);
        boxBlurAlpha(shadow, (kShadowBlur + 1) / 3, false);
    }
    QPainter painter(&bitmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(0, 0, shadow);
    painter.fillPath(path, QColor::fromRgbF(1.0f, float(193 / 255.0), float(61 / 255.0), 1.0f));
    return bitmap;
}

void BannerView::setupBackgroundImageWithFrame(const QRect& frame)
{
    m_backgroundImage = badgeImage(frame);
    if (m_imageView && !m_backgroundImage.isNull())
        m_imageView->setPixmap(QPixmap::fromImage(m_backgroundImage)
                                   .scaled(std::max(1, frame.width() - 4), std::max(1, frame.height() - 4),
                                           Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void BannerView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // The null image doubles as the "not drawn yet" mark, so an empty first area leaves it null
    // and the next painting tries again.
    if (m_backgroundImage.isNull())
        setupBackgroundImageWithFrame(event->rect());
    if (m_textField && m_textField->text() != m_textInfoString)
        m_textField->setText(m_textInfoString);
}

void BannerView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const QRect inner = rect().adjusted(2, 2, -2, -2);
    // The labels can be replaced through the setters; one that lives in another widget keeps the
    // geometry it has there.
    if (m_imageView && m_imageView->parentWidget() == this)
        m_imageView->setGeometry(inner);
    if (m_textField && m_textField->parentWidget() == this)
        m_textField->setGeometry(inner);
}

} // namespace kivo
