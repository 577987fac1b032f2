/*
 * Keeps a button's image, titles and bezel settings, and turns them into a size hint and a
 * drawing. Setters store a value and schedule a repaint, and those that also call updateGeometry()
 * make layouts ask for the size again. Painting runs from the bezel to the image, drawn by the
 * cell, and then to the title, with the pressed state choosing the alternates. A click goes from
 * Qt's clicked() signal to sendAction(), which calls the target's method by name.
 */
#include "app/UIKit/Button.h"

#include "platform/Log.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>

#include <algorithm>
#include <cmath>

namespace kivo {
namespace {

constexpr qreal kRoundedMargin = 6; // content inset of a rounded bezel, left and right
constexpr qreal kImageTitleGap = 4; // between an image and a title beside or below it
constexpr qreal kTitlePadding = 8;  // around a title when the button sizes itself

// `image`'s size in device-independent pixels, scaled down proportionally to fit `bounds`.
QSizeF fittedSize(const QPixmap& image, const QSizeF& bounds)
{
    // Images are shrunk but never enlarged: 40 x 20 in bounds of 20 x 20 becomes 20 x 10, while 10
    // x 10 stays as it is.
    QSizeF size = image.deviceIndependentSize();
    if (size.width() > bounds.width() || size.height() > bounds.height())
        size.scale(bounds, Qt::KeepAspectRatio);
    return size;
}

QRectF centred(const QSizeF& size, const QRectF& within)
{
    return QRectF(within.center().x() - size.width() / 2, within.center().y() - size.height() / 2, size.width(),
                  size.height());
}

} // namespace

void ButtonCell::drawImage(QPainter& painter, const QPixmap& image, const QRectF& frame, Button*)
{
    if (image.isNull() || frame.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The source rectangle is in the pixmap's own pixels and the frame in logical ones, so a
    // high-density pixmap is drawn whole.
    painter.drawPixmap(frame, image, QRectF(QPointF(0, 0), image.size()));
    painter.restore();
}

Button::Button(QWidget* parent) : QAbstractButton(parent), m_cell(std::make_shared<ButtonCell>())
{
    // Tab can reach the button, but a click does not take the focus from the widget that has it.
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, &Button::sendAction);
}

Button::~Button() = default;

void Button::setImage(const QPixmap& image)
{
    m_image = image;
    updateGeometry();
    update();
}

void Button::setAlternateImage(const QPixmap& image)
{
    // The size hint looks at the resting image alone, so a new alternate needs a repaint but no
    // new layout.
    m_alternateImage = image;
    update();
}

QPixmap Button::displayedImage() const
{
    return isDown() && !m_alternateImage.isNull() ? m_alternateImage : m_image;
}

void Button::setImagePosition(ImagePosition position)
{
    m_imagePosition = position;
    updateGeometry();
    update();
}

void Button::setTitle(const QString& title)
{
    // A fresh ButtonTitle drops the earlier font, colour, alignment and elide mode.
    m_title = ButtonTitle();
    m_title.text = title;
    setText(title);
    updateGeometry();
    update();
}

ButtonTitle Button::attributedTitle() const
{
    ButtonTitle title = m_title;
    // The text is read back from text(), so a direct setText() call shows up here as well.
    title.text = text();
    return title;
}

void Button::setAttributedTitle(const ButtonTitle& title)
{
    m_title = title;
    setText(title.text);
    updateGeometry();
    update();
}

void Button::setAttributedAlternateTitle(const std::optional<ButtonTitle>& title)
{
    m_alternateTitle = title;
    update();
}

QColor Button::textColor() const
{
    if (text().isEmpty())
        return palette().color(QPalette::ButtonText);
    return m_title.color;
}

void Button::setTextColor(const QColor& color)
{
    // The alternate title keeps its own colour, so a pressed button may still look different.
    m_title.color = color;
    update();
}

void Button::setBordered(bool bordered)
{
    m_bordered = bordered;
    updateGeometry();
    update();
}

void Button::setBezelStyle(BezelStyle style)
{
    m_bezelStyle = style;
    update();
}

void Button::setTarget(QObject* target)
{
    m_target = target;
}

void Button::setAction(const QByteArray& action)
{
    m_action = action;
}

void Button::setCell(std::shared_ptr<ButtonCell> cell)
{
    // A null cell is replaced by a default one, which keeps m_cell non-null; drawImageAndTitle()
    // calls it without a check.
    m_cell = cell ? std::move(cell) : std::make_shared<ButtonCell>();
    update();
}

void Button::sendAction()
{
    // The target is held by a QPointer, so one that has been destroyed reads as null and the click
    // is dropped here.
    if (!m_target || m_action.isEmpty())
        return;
    // The action is the bare method name, without a signature, and the method must be a slot or
    // otherwise invokable. The direct connection runs it before this call returns; a failed lookup
    // is only logged.
    if (!QMetaObject::invokeMethod(m_target.data(), m_action.constData(), Qt::DirectConnection, Q_ARG(QObject*, this)))
        KLOG_WARNING("button action %s not found on its target", m_action.constData());
}

QRectF Button::contentRect() const
{
    QRectF bounds = rect();
    // These margins, 6 at the sides and 2 above and below, must match the 12 and 4 that sizeHint()
    // adds for the same bezel.
    if (m_bordered && m_bezelStyle == BezelStyle::Rounded)
        bounds.adjust(kRoundedMargin, 2, -kRoundedMargin, -2);
    return bounds;
}

QSize Button::sizeHint() const
{
    // For an image of 16 x 16 on the left and a title 40 wide and 15 high, the title takes 56 x 21
    // with its padding and the content 72 x 21; a rounded bezel makes it 84 x 25. The gap between
    // image and title is not added, as the title's padding has room for it.
    const QFontMetricsF metrics(m_title.font.value_or(font()));
    const QSizeF titleSize = text().isEmpty() || m_imagePosition == ImagePosition::ImageOnly
        ? QSizeF()
        : QSizeF(metrics.horizontalAdvance(text()) + 2 * kTitlePadding, metrics.height() + 6);
    const QSizeF imageSize = m_image.isNull() ? QSizeF() : m_image.deviceIndependentSize();
    QSizeF size;
    switch (m_imagePosition) {
    case ImagePosition::ImageLeft:
        size = QSizeF(imageSize.width() + titleSize.width(), std::max(imageSize.height(), titleSize.height()));
        break;
    case ImagePosition::ImageAbove:
        size = QSizeF(std::max(imageSize.width(), titleSize.width()), imageSize.height() + titleSize.height());
        break;
    case ImagePosition::ImageOnly: size = imageSize; break;
    case ImagePosition::ImageOverlaps: size = imageSize.expandedTo(titleSize); break;
    }
    if (m_bordered && m_bezelStyle == BezelStyle::Rounded)
        size += QSizeF(2 * kRoundedMargin, 4);
    // Rounded up so that a fraction of a pixel does not cut the title, and at least 16 each way so
    // that an empty button keeps some area.
    return QSize(int(std::ceil(std::max(size.width(), 16.0))), int(std::ceil(std::max(size.height(), 16.0))));
}

void Button::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawButton(painter);
}

void Button::drawButton(QPainter& painter)
{
    drawBezel(painter);
    drawImageAndTitle(painter);
}

void Button::drawBezel(QPainter& painter)
{
    if (!m_bordered)
        return;
    if (m_bezelStyle == BezelStyle::Rounded) {
        QStyleOptionButton option;
        option.initFrom(this);
        option.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
        if (isChecked())
            option.state |= QStyle::State_On;
        // The style draws the bevel alone; the label is left to drawImageAndTitle().
        style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);
        return;
    }
    // Inline: a pill the height of the button.
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, palette().color(isDown() ? QPalette::Mid : QPalette::Button));
    // The half-pixel inset of the pill puts this one-pixel outline on pixel centres and keeps it
    // inside the widget.
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawPath(path);
    painter.restore();
}

void Button::drawImageAndTitle(QPainter& painter)
{
    const QRectF bounds = contentRect();
    const QPixmap image = displayedImage();
    // When pressed, an alternate title replaces text and look together. One with an empty text
    // therefore hides the title while the button is held down.
    const ButtonTitle look = isDown() && m_alternateTitle ? *m_alternateTitle : attributedTitle();
    const QString titleText = isDown() && m_alternateTitle ? m_alternateTitle->text : text();
    const bool showTitle = !titleText.isEmpty() && m_imagePosition != ImagePosition::ImageOnly;
    const bool showImage = !image.isNull();

    QRectF imageFrame;
    QRectF titleFrame = bounds;
    if (showImage) {
        const QSizeF imageSize = fittedSize(image, bounds.size());
        if (showTitle && m_imagePosition == ImagePosition::ImageLeft) {
            imageFrame = QRectF(bounds.left(), bounds.center().y() - imageSize.height() / 2, imageSize.width(),
                                imageSize.height());
            // With bounds 100 wide and an image 20 wide, the title starts at 24 and has 76 left.
            titleFrame.setLeft(imageFrame.right() + kImageTitleGap);
        } else if (showTitle && m_imagePosition == ImagePosition::ImageAbove) {
            const qreal titleHeight = QFontMetricsF(look.font.value_or(font())).height();
            // Fitted a second time, because the title's line has to be taken off the height open
            // to the image.
            const QSizeF above = fittedSize(image, QSizeF(bounds.width(), bounds.height() - titleHeight));
            imageFrame = QRectF(bounds.center().x() - above.width() / 2, bounds.top(), above.width(), above.height());
            titleFrame.setTop(imageFrame.bottom() + kImageTitleGap);
        } else {
            imageFrame = centred(imageSize, bounds);
        }
        // Drawn before the title, so that an overlapping title lies on top of the image.
        m_cell->drawImage(painter, image, imageFrame, this);
    }
    if (!showTitle)
        return;
    const QFont titleFont = look.font.value_or(font());
    QColor color = look.color;
    // The disabled shade comes from the palette, so a title with a colour of its own looks the
    // same on a disabled button.
    if (!color.isValid())
        color = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    const QFontMetricsF metrics(titleFont);
    const QString shown = metrics.elidedText(titleText, look.elideMode, titleFrame.width());
    painter.save();
    painter.setFont(titleFont);
    painter.setPen(color);
    // Only the horizontal part of the alignment is used; the title is centred vertically in its
    // frame.
    painter.drawText(titleFrame, int((look.alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter), shown);
    painter.restore();
}

} // namespace kivo
