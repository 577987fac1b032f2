/*
 * Runs a small banner window with a title, optional information and one or two buttons. The
 * constructor loads the form and keeps the texts and callbacks; showWindow() then sizes the
 * banner, places it on the screen and fills in the texts and button pictures. Sizing has to come
 * first, because both the position and the pictures depend on it. Clicks go to the stored
 * callbacks, and a bottom button without one closes the banner.
 */
#include "app/UIKit/CustomStickyNotificationController.h"

#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/Button.h"
#include "app/UIKit/CustomStickyNotificationPanel.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/RoundCornerBackgrounView.h"
#include "app/UIKit/RoundCornerRectImage.h"

#include "ui_CustomStickyNotification.h"

#include <QFontMetrics>
#include <QScreen>

#include <algorithm>

namespace kivo {
namespace {

// This is both the line height written into the information's markup and the unit in which
// layOut() reserves space, so the two must change together.
constexpr int kInformationLineHeight = 18;
constexpr int kMaximumInformationLines = 4;
constexpr int kTextTop = 12;    // the title's top edge
constexpr int kTextBottom = 10; // below the last line of information

QColor withAlpha(int red, int green, int blue, float alpha)
{
    QColor color(red, green, blue);
    color.setAlphaF(alpha);
    return color;
}

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

} // namespace

CustomStickyNotificationController::CustomStickyNotificationController(
    const QString& title, const QString& extraInformation, const QString& topButtonTitle,
    const QString& bottomButtonTitle, std::function<void()> topButtonBlock, std::function<void()> bottomButtonBlock,
    QObject* parent)
    : QObject(parent), m_window(std::make_unique<CustomStickyNotificationPanel>()),
      m_ui(std::make_unique<Ui::CustomStickyNotification>()), m_titleText(title), m_informationText(extraInformation),
      m_topButtonTitle(topButtonTitle), m_bottomButtonTitle(bottomButtonTitle),
      m_topButtonBlock(std::move(topButtonBlock)), m_bottomButtonBlock(std::move(bottomButtonBlock))
{
    m_ui->setupUi(m_window.get());
    // Read after setupUi(), when the window has the form's size. It serves as the minimum height
    // in layOut(); only the width is fixed at this point.
    m_designedHeight = m_window->height();
    // A fixed width also keeps the wrapping of the information, and so its line count, steady.
    m_window->setFixedWidth(m_window->width());
    // Only the rounded background shows; the window itself is clear.
    m_window->setAttribute(Qt::WA_TranslucentBackground);
    m_ui->backgroundView->setBackgroundImageView(m_ui->backgroundImageView);
    for (QWidget* separator : {m_ui->buttonSeparator, m_ui->stackSeparator}) {
        // A plain child widget does not fill its background by itself; without this the palette
        // colour set below would not show.
        separator->setAutoFillBackground(true);
        QPalette palette = separator->palette();
        palette.setColor(QPalette::Window, withAlpha(255, 255, 255, 0.12f));
        separator->setPalette(palette);
    }
    connect(m_ui->topButton, &QAbstractButton::clicked, this, &CustomStickyNotificationController::topButtonClicked);
    connect(m_ui->bottomButton, &QAbstractButton::clicked, this,
            &CustomStickyNotificationController::bottomButtonClicked);
    // Applied once, here, so the identifier depends on the automation setting at construction and
    // not at the time of showing.
    setAutomationIdentifier(m_ui->informationTextField, QStringLiteral("staticText_mutedField_muteBanner"));
}

CustomStickyNotificationController::~CustomStickyNotificationController() = default;

QLabel* CustomStickyNotificationController::titleTextField() const
{
    return m_ui->titleTextField;
}

QLabel* CustomStickyNotificationController::informationTextField() const
{
    return m_ui->informationTextField;
}

Button* CustomStickyNotificationController::topButton() const
{
    return m_ui->topButton;
}

Button* CustomStickyNotificationController::bottomButton() const
{
    return m_ui->bottomButton;
}

QColor CustomStickyNotificationController::backgroundColor()
{
    return withAlpha(59, 59, 59, 0.98f);
}

QColor CustomStickyNotificationController::pressedButtonColor()
{
    return withAlpha(9, 110, 237, 0.98f);
}

QColor CustomStickyNotificationController::textColor()
{
    return withAlpha(255, 255, 255, 0.98f);
}

void CustomStickyNotificationController::layOut()
{
    // The banner is as tall as its information needs (up to four lines of 18), the buttons
    // sharing its height.
    QLabel* information = m_ui->informationTextField;
    int lines = 0;
    if (!m_informationText.isEmpty()) {
        // The same font as showWindow() sets on the label; measuring with another would give a
        // wrong number of lines.
        const QFontMetrics metrics(KivoFonts::helveticaNeueLight(13));
        // The rectangle is 10000 high so that only the width limits the text.
        const QRect needed =
            metrics.boundingRect(QRect(0, 0, information->width(), 10000), Qt::TextWordWrap, m_informationText);
        // The division rounds up: 31 pixels at a spacing of 15 give (31 + 14) / 15 = 3 lines. The
        // count is then kept between 1 and 4, and longer text gets no extra height.
        lines = std::clamp((needed.height() + metrics.lineSpacing() - 1) / metrics.lineSpacing(), 1,
                           kMaximumInformationLines);
    }
    // A title 17 high with two lines needs 12 + 17 + 36 + 10 = 75; a form designed taller than
    // that keeps its own height.
    const int height = std::max(
        m_designedHeight, kTextTop + m_ui->titleTextField->height() + lines * kInformationLineHeight + kTextBottom);
    const int width = m_window->width();
    m_window->setFixedSize(width, height);
    m_ui->backgroundView->setGeometry(0, 0, width, height);
    m_ui->backgroundImageView->setGeometry(0, 0, width, height);
    // At least one line high, even when there is no information and the label will be hidden.
    information->resize(information->width(), std::max(1, lines) * kInformationLineHeight);
    const int buttonX = m_ui->bottomButton->x();
    // An odd height gives the spare pixel to the bottom button: 75 splits into 37 and 38, without
    // a gap.
    const int topHeight = height / 2;
    m_ui->topButton->setGeometry(buttonX, 0, m_ui->topButton->width(), topHeight);
    m_ui->bottomButton->setGeometry(buttonX, topHeight, m_ui->bottomButton->width(), height - topHeight);
    // Lies on the last pixel row of the top button's area.
    m_ui->stackSeparator->setGeometry(buttonX, topHeight - 1, m_ui->bottomButton->width(), 1);
    m_ui->buttonSeparator->setGeometry(m_ui->buttonSeparator->x(), 0, 1, height);
}

void CustomStickyNotificationController::showWindow(QObject*)
{
    layOut();
    // The bottom-right corner of the usable area of the banner's screen.
    if (QScreen* screen = m_window->screen()) {
        const QRect area = screen->availableGeometry();
        // Computed from x plus width, because QRect::right() is one less than that. In an area
        // 1920 wide starting at 0, a banner 340 wide lands at x = 1580.
        m_window->move(area.x() + area.width() - m_window->width(), area.y() + area.height() - m_window->height());
    }
    m_window->show();

    QLabel* title = m_ui->titleTextField;
    title->setFont(KivoFonts::helveticaNeueBold(13));
    setTextColor(title, textColor());
    title->setText(m_titleText);

    configureButton(m_ui->bottomButton, m_bottomButtonTitle, false);
    // An empty top title means a banner with a single button, so the line between the two goes as
    // well.
    const bool hasTopButton = !m_topButtonTitle.isEmpty();
    m_ui->topButton->setVisible(hasTopButton);
    m_ui->stackSeparator->setVisible(hasTopButton);
    if (hasTopButton)
        configureButton(m_ui->topButton, m_topButtonTitle, true);

    QLabel* information = m_ui->informationTextField;
    const bool hasInformation = !m_informationText.isEmpty();
    information->setVisible(hasInformation);
    if (hasInformation) {
        information->setAutoFillBackground(false);
        information->setFont(KivoFonts::helveticaNeueLight(13));
        setTextColor(information, textColor());
        // The line height needs rich text, so the information is escaped to show characters such
        // as < and & literally. It is inserted last, so a "%1" within it is not taken for a
        // placeholder.
        information->setText(QStringLiteral("<div style=\"line-height:%1px\">%2</div>")
                                 .arg(kInformationLineHeight)
                                 .arg(m_informationText.toHtmlEscaped()));
    }
    // The title alone stands in the middle of the banner's height.
    const QRect titleFrame = title->geometry();
    // With a banner 60 high and a title 17 high, the lone title starts at (60 - 17) / 2 = 21.
    const int titleTop = hasInformation ? kTextTop : (m_window->height() - titleFrame.height()) / 2;
    title->move(titleFrame.x(), titleTop);
    // The window floats above ordinary windows from the start (CustomStickyNotificationPanel).
}

void CustomStickyNotificationController::configureButton(Button* button, const QString& title, bool topRightCorner)
{
    button->setBordered(false);
    button->setAttributedTitle(
        ButtonTitle{title, KivoFonts::helveticaNeueMedium(13), textColor(), Qt::AlignHCenter, Qt::ElideRight});
    // The pictures are made for the button's present size, so layOut() must have run before; a
    // later resize would need new ones.
    const QSizeF size = button->size();
    // Each button rounds only its outer corner, by 5: the top one at the top right, the bottom one
    // at the bottom right. The edges where they meet stay square.
    const qreal topRight = topRightCorner ? 5.0 : 0.0;
    const qreal bottomRight = topRightCorner ? 0.0 : 5.0;
    button->setImage(QPixmap::fromImage(
        RoundCornerRectImage::roundCornerImageWithSize(size, backgroundColor(), 0, topRight, 0, bottomRight)));
    button->setAlternateImage(QPixmap::fromImage(
        RoundCornerRectImage::roundCornerImageWithSize(size, pressedButtonColor(), 0, topRight, 0, bottomRight)));
}

void CustomStickyNotificationController::close()
{
    m_window->close();
}

// Without a callback the click does nothing and the banner stays open, unlike the bottom button.
void CustomStickyNotificationController::topButtonClicked()
{
    // A copy: the block may drop this controller.
    if (const std::function<void()> block = m_topButtonBlock)
        block();
}

void CustomStickyNotificationController::bottomButtonClicked()
{
    // Copied for the same reason as above, and nothing of the controller is used after the call. A
    // callback replaces the default closing, so it has to call close() itself if the banner should
    // go.
    if (const std::function<void()> block = m_bottomButtonBlock)
        block();
    else
        close();
}

} // namespace kivo
