#pragma once

// The kit's button, on which every button of the application is built: an image, an alternate
// image shown while the button is pressed, a title with its own look (font, colour, alignment,
// truncation) and an alternate title shown while pressed, an optional bezel, and a target and
// action that receive every click (as Qt's clicked() signal does too). The image is drawn through
// the button's cell, which may paint behind it. Painting is done in drawButton(), which
// subclasses extend. Main thread only.

#include <QAbstractButton>
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>

class QPainter;

namespace kivo {

class Button;

// Draws a button's image; a subclass may paint behind it first.
class ButtonCell {
public:
    virtual ~ButtonCell() = default;
    // Draws `image` scaled into `frame` (in `controlView`'s coordinates).
    virtual void drawImage(QPainter& painter, const QPixmap& image, const QRectF& frame, Button* controlView);
};

// A title's look. A font or colour that is not set leaves the button's own font or the palette's
// button-text colour in place; `color` invalid means the title has no colour of its own.
struct ButtonTitle {
    QString text;
    std::optional<QFont> font;
    QColor color;
    Qt::Alignment alignment = Qt::AlignHCenter;
    Qt::TextElideMode elideMode = Qt::ElideNone;
};

class Button : public QAbstractButton {
    Q_OBJECT

public:
    enum class BezelStyle { Rounded, Inline };
    enum class ImagePosition { ImageOverlaps, ImageOnly, ImageLeft, ImageAbove };

    explicit Button(QWidget* parent = nullptr);
    ~Button() override;

    // The image shown at rest, and the one shown while the button is pressed (none: the image).
    QPixmap image() const { return m_image; }
    virtual void setImage(const QPixmap& image);
    QPixmap alternateImage() const { return m_alternateImage; }
    void setAlternateImage(const QPixmap& image);
    // The image being drawn now.
    QPixmap displayedImage() const;
    ImagePosition imagePosition() const { return m_imagePosition; }
    void setImagePosition(ImagePosition position);

    // A plain title: the text alone, in the button's font and the palette's colour. Resets the
    // title's look; the alternate title is left as it is.
    void setTitle(const QString& title);
    QString title() const { return text(); }
    // A title with its look, and the one shown while pressed (none: the title).
    ButtonTitle attributedTitle() const;
    void setAttributedTitle(const ButtonTitle& title);
    std::optional<ButtonTitle> attributedAlternateTitle() const { return m_alternateTitle; }
    void setAttributedAlternateTitle(const std::optional<ButtonTitle>& title);

    // The colour of the title: for an empty title, the palette's button-text colour; otherwise the
    // title's own colour, invalid when it has none.
    QColor textColor() const;
    // Gives the whole title `color`, keeping its text and the rest of its look.
    void setTextColor(const QColor& color);
    void setTitleColor(const QColor& color) { setTextColor(color); }

    // The bezel behind the content; a borderless button draws none. Buttons start borderless.
    bool isBordered() const { return m_bordered; }
    void setBordered(bool bordered);
    BezelStyle bezelStyle() const { return m_bezelStyle; }
    void setBezelStyle(BezelStyle style);

    // Pressed: the mouse button is held down over the button.
    bool isHighlighted() const { return isDown(); }

    // Every click is sent as `action` (a method of `target` taking the sending QObject*), when both
    // are set.
    QObject* target() const { return m_target.data(); }
    virtual void setTarget(QObject* target);
    QByteArray action() const { return m_action; }
    virtual void setAction(const QByteArray& action);

    // The cell that draws the image; a default one when none was given.
    ButtonCell* cell() const { return m_cell.get(); }
    void setCell(std::shared_ptr<ButtonCell> cell);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // The whole drawing: the bezel, then the image and the title.
    virtual void drawButton(QPainter& painter);
    void drawBezel(QPainter& painter);
    void drawImageAndTitle(QPainter& painter);

private:
    void sendAction();
    QRectF contentRect() const;

    QPixmap m_image;
    QPixmap m_alternateImage;
    ImagePosition m_imagePosition = ImagePosition::ImageOverlaps;
    ButtonTitle m_title; // its text is kept in QAbstractButton::text()
    std::optional<ButtonTitle> m_alternateTitle;
    bool m_bordered = false;
    BezelStyle m_bezelStyle = BezelStyle::Rounded;
    QPointer<QObject> m_target;
    QByteArray m_action;
    std::shared_ptr<ButtonCell> m_cell;
};

} // namespace kivo
