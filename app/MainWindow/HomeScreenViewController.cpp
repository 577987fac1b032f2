/*
 * Lays out three task buttons as one group and sends each click on to the current main window. The
 * constructor works in a fixed order: each button gets its images and title and is fitted to that
 * title, the widths are then added up to place the buttons and size the group, and the clicks are
 * connected last. From then on the group's position is recomputed by centerHomeScreen(), on each
 * resize of the pane or when the main window asks. A click looks up the main window at that moment
 * and does nothing while there is none.
 */
#include "app/MainWindow/HomeScreenViewController.h"

#include "ui_HomeScreenView.h"

#include "app/MainWindow/MainWindowController.h"
#include "app/UIKit/ApplicationImages.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/CustomBackground.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/KivoHoverButton.h"
#include "app/UIKit/Localization.h"

#include <QLabel>

namespace kivo {

namespace {

constexpr double kTitleFontSize = 20;
constexpr int kContentPadding = 60; // what the group is wider than its three buttons
// Three buttons have two gaps between them, so each gap is half the padding: 60 / 2 = 30. A fourth
// button would need the padding shared out anew.
constexpr int kButtonGap = kContentPadding / 2;

} // namespace

HomeScreenViewController::HomeScreenViewController(HomeScreenViewControllerDelegate* delegate, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::HomeScreenView>()), m_delegate(delegate)
{
    m_ui->setupUi(this);

    configureButton(m_ui->joinMeetingButton, "home_join_meeting", "Join Meeting",
                    "Join an existing or upcoming meeting");
    configureButton(m_ui->startMeetingButton, "home_start_meeting", "Instant Meeting",
                    "Start a new unscheduled meeting now");
    configureButton(m_ui->messageButton, "home_message", "Message", "Message a contact");

    // The group is as wide as the buttons and their two gaps; the buttons sit side by side in it.
    int x = 0;
    // For button widths of 100, 120 and 80, x runs 0, 130, 280 and width ends at 60 + 300 = 360,
    // exactly where the last button ends (280 + 80). The widths must be final here, which is why
    // configureButton() comes first.
    int width = kContentPadding;
    for (KivoHoverButton* button : {m_ui->joinMeetingButton, m_ui->startMeetingButton, m_ui->messageButton}) {
        button->move(x, button->y());
        x += button->width() + kButtonGap;
        width += button->width();
    }
    m_ui->contentView->resize(width, m_ui->contentView->height());
    m_ui->titleLabel->setGeometry(0, m_ui->titleLabel->y(), width, m_ui->titleLabel->height());

    m_ui->titleLabel->setText(applicationString("Common Tasks"));
    m_ui->titleLabel->setFont(KivoFonts::helveticaNeueNormal(24));
    QPalette titlePalette = m_ui->titleLabel->palette();
    titlePalette.setColor(QPalette::WindowText, KivoColors::homeViewHeaderTextColor());
    m_ui->titleLabel->setPalette(titlePalette);

    setAutomationIdentifier(m_ui->joinMeetingButton, QStringLiteral("button_joinMeeting_homeWindow"));
    setAutomationIdentifier(m_ui->startMeetingButton, QStringLiteral("button_startMeeting_homeWindow"));
    setAutomationIdentifier(m_ui->messageButton, QStringLiteral("button_message_homeWindow"));

    m_ui->backgroundView->setBackground(Qt::white);

    connect(m_ui->joinMeetingButton, &QAbstractButton::clicked, this,
            &HomeScreenViewController::userClickedJoinMeetingButton);
    connect(m_ui->startMeetingButton, &QAbstractButton::clicked, this,
            &HomeScreenViewController::userClickedStartMeetingButton);
    connect(m_ui->messageButton, &QAbstractButton::clicked, this, &HomeScreenViewController::userClickedMessageButton);
}

HomeScreenViewController::~HomeScreenViewController() = default;

KivoHoverButton* HomeScreenViewController::joinMeetingButton() const
{
    return m_ui->joinMeetingButton;
}

KivoHoverButton* HomeScreenViewController::startMeetingButton() const
{
    return m_ui->startMeetingButton;
}

KivoHoverButton* HomeScreenViewController::messageButton() const
{
    return m_ui->messageButton;
}

QWidget* HomeScreenViewController::titleLabel() const
{
    return m_ui->titleLabel;
}

CustomBackground* HomeScreenViewController::backgroundView() const
{
    return m_ui->backgroundView;
}

QWidget* HomeScreenViewController::contentView() const
{
    return m_ui->contentView;
}

void HomeScreenViewController::configureButton(KivoHoverButton* button, const char* image, const char* title,
                                               const char* toolTip)
{
    const QString imageName = QString::fromLatin1(image);
    button->setImagePosition(Button::ImagePosition::ImageAbove);
    button->setNormalImage(applicationImage(imageName));
    button->setHoverImage(applicationImage(imageName + QLatin1String("_hover")));
    button->setImage(button->normalImage());
    // The title keeps this face; the kit's button gives it the home pane's blue, darker under the
    // pointer.
    button->setFont(KivoFonts::helveticaNeueNormal(kTitleFontSize));
    button->setTitle(applicationString(title));
    button->updateUI();
    button->setToolTip(applicationString(toolTip));
    button->setCursor(Qt::PointingHandCursor);
    // Comes after the font, the title and updateUI(), since the size hint it reads depends on
    // them.
    adjustFrameForButton(button);
}

void HomeScreenViewController::adjustFrameForButton(KivoHoverButton* button)
{
    if (!button)
        return;
    // Only the width follows the size hint; the button keeps the height it already had.
    const int height = button->height();
    button->resize(button->sizeHint().width(), height);
}

void HomeScreenViewController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    centerHomeScreen();
}

void HomeScreenViewController::centerHomeScreen()
{
    centerGroupInBackground(m_ui->contentView, m_ui->backgroundView);
}

void HomeScreenViewController::centerGroupInBackground(QWidget* group, const QWidget* background)
{
    // Each axis stands alone. An 800 by 300 background and a 360 by 400 group give x = (800 - 360)
    // / 2 = 220, while y stays, because centring the taller group would push its top to -50 and
    // out of sight.
    if (background->width() > group->width())
        group->move((background->width() - group->width()) / 2, group->y());
    if (background->height() > group->height())
        group->move(group->x(), (background->height() - group->height()) / 2);
}

void HomeScreenViewController::userClickedJoinMeetingButton()
{
    // The main window is looked up per click, because the pane holds no pointer to it and does not
    // ask its delegate. The pane passes itself as the sender.
    if (MainWindowController* main = MainWindowController::currentMainWindowController())
        main->showJoinMeetingWindow(this);
}

void HomeScreenViewController::userClickedStartMeetingButton()
{
    if (MainWindowController* main = MainWindowController::currentMainWindowController())
        main->showMeetingWindow(this);
}

void HomeScreenViewController::userClickedMessageButton()
{
    if (MainWindowController* main = MainWindowController::currentMainWindowController())
        main->showMessageWindow(this);
}

} // namespace kivo
