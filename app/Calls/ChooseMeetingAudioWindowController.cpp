/*
 * Runs the dialog in which a user picks computer audio or phone dial-in before joining a meeting.
 * The call manager sets the callback, the tab and the meeting first and then shows the window,
 * because showWindow() fills in the numbers, the PIN and the tabs from that state. Button answers
 * pass through closeWindowWithAudioEnabled(), which closes, runs the callback and detaches from
 * the manager, while the close box passes through closeEvent() and leaves the callback unrun.
 * Meanwhile pushed copies of the held meeting and call arrive through a delegate and can close the
 * window without a click.
 */
#include "app/Calls/ChooseMeetingAudioWindowController.h"

#include "app/Calls/ConferenceCallManager.h"
#include "app/UIKit/ApplicationImages.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/HyperLinkButton.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/Localization.h"
#include "app/UIKit/RoundCornerBorderPath.h"
#include "common/Categories/StringUtilityMethods.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Meetings/Meeting.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include "ui_ChooseMeetingAudioWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGridLayout>
#include <QPainter>
#include <QPointer>
#include <QUrl>

namespace kivo {

namespace {

constexpr double kBottomCornerRadius = 5.0;
constexpr double kTabTitleFontSize = 14.0;

// A push button's text as shown: an ampersand is a letter, not a keyboard shortcut's mark.
QString literalButtonText(const char* english)
{
    // Qt reads a single ampersand in a button's text as a shortcut mark and a double one as one
    // visible character, so "Use Mic & Speakers" is passed on as "Use Mic && Speakers". The
    // replacement works on the string applicationString() returns, so ampersands in that result
    // are covered, not just those in the English source.
    return applicationString(english).replace(QLatin1Char('&'), QLatin1String("&&"));
}

} // namespace

ChooseMeetingAudioContainerView::ChooseMeetingAudioContainerView(QWidget* parent) : QWidget(parent) { }

void ChooseMeetingAudioContainerView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The shape is built from rect() on every paint, so it follows a resize; the two zero radii
    // keep the top corners square.
    const RoundCornerBorderPath border =
        RoundCornerBorderPath::roundCornerBorderPath(QRectF(rect()), 0, 0, kBottomCornerRadius, kBottomCornerRadius);
    painter.fillPath(border.path, KivoColors::chooseMeetingAudioBackgroundColor());
}

// Pushed copies of the meeting and its call, for as long as the window is there.
class ChooseMeetingAudioWindowController::PushDelegate : public DravoModelDelegate {
public:
    explicit PushDelegate(ChooseMeetingAudioWindowController* controller) : m_controller(controller) { }
    void didLoadPushObject(const ModelPtr& model, const ModelPtr& object, const QString&) override
    {
        if (m_controller)
            m_controller->didLoadPushObject(model, object);
    }

private:
    // The models receive a shared pointer to this delegate and may hold it longer than the window
    // lives. QPointer turns null when the controller is destroyed, so a late push stops at the
    // check above instead of reaching a dead object.
    QPointer<ChooseMeetingAudioWindowController> m_controller;
};

// One delegate object serves both the meeting and the call, and the same shared pointer is used to
// add it and to take it off again.
ChooseMeetingAudioWindowController::ChooseMeetingAudioWindowController(ConferenceCallManager& manager, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_manager(manager), m_ui(std::make_unique<Ui::ChooseMeetingAudioWindow>()),
      m_pushDelegate(std::make_shared<PushDelegate>(this))
{
    m_ui->setupUi(this);
    setWindowTitle(applicationString("Choose Meeting Audio"));
    const QFont tabFont = KivoFonts::helveticaNeueMedium(kTabTitleFontSize);
    for (Button* header : {m_ui->micAndSpeakersButton, m_ui->dialInButton}) {
        header->setImagePosition(Button::ImagePosition::ImageLeft);
        header->setFont(tabFont);
    }
    m_ui->micAndSpeakersButton->setTitle(applicationString("Mic & Speakers"));
    m_ui->dialInButton->setTitle(applicationString("Dial-in"));
    m_ui->tollDialInLabel->setText(applicationString("Dial-in:"));
    m_ui->tollFreeDialInLabel->setText(applicationString("U.S. Toll-free Dial-in:"));
    m_ui->internationalLabel->setText(applicationString("International dial-ins"));
    m_ui->pinLabel->setText(applicationString("PIN:"));
    m_ui->informationalLabel->setText(
        applicationString("Do you want to use your computer's mic and speakers, or dial-in?"));
    m_ui->warningLabel->setText(
        applicationString("Caution: If you're in a room with others, only one person can use their mic and speakers."));
    m_ui->enableAudioButton->setText(literalButtonText("Use Mic & Speakers"));
    m_ui->disableAudioButton->setText(literalButtonText("Disable Mic & Speakers"));
    m_ui->alwaysUseAudioButton->setText(applicationString("Always use my computer's mic and speakers"));
    m_ui->closeButton->setText(applicationString("Next \u00bb"));
    m_ui->internationalLabel->setForegroundRole(QPalette::Link);
    m_ui->internationalHyperLink->setCursor(Qt::PointingHandCursor);

    // A click on either part of a tab header selects the tab.
    connect(m_ui->voipButton, &QAbstractButton::clicked, this, [this] { userClickedVoipTabButton(); });
    connect(m_ui->micAndSpeakersButton, &QAbstractButton::clicked, this, [this] { userClickedVoipTabButton(); });
    connect(m_ui->potsButton, &QAbstractButton::clicked, this, [this] { userClickedPotsTabButton(); });
    connect(m_ui->dialInButton, &QAbstractButton::clicked, this, [this] { userClickedPotsTabButton(); });
    connect(m_ui->internationalHyperLink, &QAbstractButton::clicked, this,
            [this] { userClickedInternationalLinkButton(); });
    connect(m_ui->alwaysUseAudioButton, &QAbstractButton::clicked, this, [this] { userClickedAlwaysUseAudioButton(); });
    connect(m_ui->enableAudioButton, &QAbstractButton::clicked, this, [this] { userClickedEnableAudioButton(); });
    connect(m_ui->disableAudioButton, &QAbstractButton::clicked, this, [this] { userClickedDisableAudioButton(); });
    connect(m_ui->closeButton, &QAbstractButton::clicked, this, [this] { userClickedCloseButton(); });
    initializedAutomationIdentifiers();
}

// Takes the delegate off both models on the paths that gave no answer, such as the close box or
// the manager deleting the window. It is defined here because the unique_ptr to the Ui class needs
// the complete type, which the header only forward-declares.
ChooseMeetingAudioWindowController::~ChooseMeetingAudioWindowController()
{
    stopObserving();
}

void ChooseMeetingAudioWindowController::initializedAutomationIdentifiers()
{
    setAutomationIdentifier(this, QStringLiteral("window_chooseMeetingAudioID"));
    setAutomationIdentifier(m_ui->micAndSpeakersButton,
                            QStringLiteral("button_micAndSpeakers_chooseMeetingAudioDialog"));
    setAutomationIdentifier(m_ui->closeButton, QStringLiteral("button_next_chooseMeetingAudioWindow"));
    setAutomationIdentifier(m_ui->dialInButton, QStringLiteral("button_dailIn_chooseMeetingAudioWindow"));
}

// The meeting and its call

void ChooseMeetingAudioWindowController::setMeeting(const std::shared_ptr<Meeting>& meeting)
{
    // Another copy of the held meeting is folded into the held object, so the delegate and the
    // pointers others took from meeting() stay valid. A different meeting, or null, replaces it,
    // and the same pointer changes nothing. setCall() runs in all three cases, since even a merged
    // meeting may have gained a call.
    if (meeting && m_meeting && meeting != m_meeting && meeting->isSameModel(m_meeting.get())) {
        m_meeting->updateModelPropertiesWithModel(*meeting);
    } else if (meeting != m_meeting) {
        // The old meeting must lose the delegate before m_meeting is overwritten, because
        // afterwards nothing here can reach it and its pushes would keep coming.
        if (m_meeting)
            m_meeting->removeDelegate(m_pushDelegate);
        m_meeting = meeting;
        if (m_meeting) {
            m_meeting->subscribe();
            m_meeting->addDelegate(m_pushDelegate);
        }
    }
    // The call is read from the held meeting, which after a merge is not the object passed in.
    setCall(m_meeting ? m_meeting->call() : nullptr);
}

void ChooseMeetingAudioWindowController::setCall(const std::shared_ptr<Call>& call)
{
    // A second copy of the held call is merged and the method ends here, so the phone-presence
    // snapshot below keeps describing the moment this call was first set.
    if (call && m_call && call != m_call && call->isSameModel(m_call.get())) {
        m_call->updateModelPropertiesWithModel(*call);
        return;
    }
    // The same pointer, or null after null, must not be subscribed or given the delegate a second
    // time.
    if (call == m_call)
        return;
    if (m_call)
        m_call->removeDelegate(m_pushDelegate);
    m_call = call;
    // This has to follow the assignment, since isPresentWithPOTS() reads m_call. The value is a
    // snapshot: didLoadPushObject() closes the window only when presence by phone is new, so a
    // user already on the phone at this point can still use the window.
    m_presentPOTSWhenSettingCall = isPresentWithPOTS();
    if (!m_call)
        return;
    KLOG_INFO("subscribing to %s in the choose-audio window", qPrintable(m_call->channel()));
    m_call->subscribe();
    m_call->addDelegate(m_pushDelegate);
}

// A missing call, a missing current profile or a missing participation all count as not present by
// phone.
bool ChooseMeetingAudioWindowController::isPresentWithPOTS() const
{
    const std::shared_ptr<Profile> current = Session::currentProfile();
    const std::shared_ptr<CallParticipation> participation =
        m_call && current ? m_call->participationWithProfileId(current->profileId()) : nullptr;
    return participation && participation->isPresent() && participation->isPOTS();
}

// The two pointers stay set, so after an answer the destructor takes the same delegate off a
// second time.
void ChooseMeetingAudioWindowController::stopObserving()
{
    if (m_call)
        m_call->removeDelegate(m_pushDelegate);
    if (m_meeting)
        m_meeting->removeDelegate(m_pushDelegate);
}

// Showing

void ChooseMeetingAudioWindowController::showWindow()
{
    // This also runs on a window that is already open, when the manager is asked again for the
    // same meeting. For that reason the fields below are set outright, empty values included, and
    // nothing is assumed to be fresh.
    show();
    raise();
    activateWindow();
    const std::shared_ptr<Profile> current = Session::currentProfile();
    m_ui->tollDialInTextField->setText(m_meeting ? m_meeting->dialinNumberForProfile(current) : QString());

    const bool international = m_meeting && !m_meeting->internationalDialinInfoUrl().isEmpty();
    m_ui->internationalLabel->setVisible(international);
    m_ui->internationalHyperLink->setVisible(international);
    // The link is a label for the text and a separate button for the click. The underlined font is
    // set before sizeHint() is read, so the button gets the size of the text as it is finally
    // drawn.
    QFont underlined = m_ui->internationalLabel->font();
    underlined.setUnderline(true);
    m_ui->internationalLabel->setFont(underlined);
    m_ui->internationalHyperLink->setFixedSize(m_ui->internationalLabel->sizeHint());

    // Without a toll-free number the PIN row moves up into its place.
    auto* grid = static_cast<QGridLayout*>(m_ui->dialInPage->layout());
    const QString tollFree = m_meeting ? m_meeting->tollFreeDialin() : QString();
    const bool hasTollFree = !tollFree.isEmpty();
    m_ui->tollFreeDialInLabel->setVisible(hasTollFree);
    m_ui->tollFreeDialInTextField->setVisible(hasTollFree);
    m_ui->tollFreeDialInTextField->setText(tollFree);
    // Row 1 is the toll-free row. With a toll-free number the PIN goes to row 2, and without one
    // it goes to row 1. Adding a widget that is already in the grid moves it, so a later show with
    // another meeting can shift the PIN row back.
    const int pinRow = hasTollFree ? 2 : 1;
    grid->addWidget(m_ui->pinLabel, pinRow, 0);
    grid->addWidget(m_ui->pinTextField, pinRow, 1);

    setPasscode();
    // setIsPotsSelected() only stores the choice, so the tab the opener asked for becomes visible
    // through this call.
    refreshTabs();
    // The rows take their places now, not at the next turn of the event loop.
    layout()->activate();
}

void ChooseMeetingAudioWindowController::setPasscode()
{
    // Runs on showing and again when a pushed copy of the call arrives, so a PIN that comes late
    // appears in the open window. Without a call, a profile or a participation the passcode is
    // empty and the whole row is hidden.
    const std::shared_ptr<Profile> current = Session::currentProfile();
    const std::shared_ptr<CallParticipation> participation =
        m_call && current ? m_call->participationWithProfileId(current->profileId()) : nullptr;
    const QString passcode = participation ? participation->passcode() : QString();
    m_ui->pinLabel->setVisible(!passcode.isEmpty());
    m_ui->pinTextField->setVisible(!passcode.isEmpty());
    m_ui->pinTextField->setText(formatMeetingPinString(passcode));
}

void ChooseMeetingAudioWindowController::refreshTabs()
{
    const bool pots = m_isPotsSelected;
    // Computer audio is page 0 and dial-in is the last page: with two pages, count() - 1 gives 1.
    // The page order in the .ui file therefore matters.
    m_ui->tabView->setCurrentIndex(pots ? m_ui->tabView->count() - 1 : 0);
    // The selected header gets one image for all three states, so it does not react to the mouse;
    // the unselected one has a hover image of its own.
    if (pots)
        m_ui->voipButton->configureHoverButtonImagesWithNormalImageName(QStringLiteral("voip_tab_background"),
                                                                        QStringLiteral("voip_tab_background_hover"),
                                                                        QStringLiteral("voip_tab_background"));
    else
        m_ui->voipButton->configureHoverButtonImagesWithNormalImageName(QStringLiteral("voip_tab_forground"),
                                                                        QStringLiteral("voip_tab_forground"),
                                                                        QStringLiteral("voip_tab_forground"));
    if (pots)
        m_ui->potsButton->configureHoverButtonImagesWithNormalImageName(QStringLiteral("pots_tab_forground"),
                                                                        QStringLiteral("pots_tab_forground"),
                                                                        QStringLiteral("pots_tab_forground"));
    else
        m_ui->potsButton->configureHoverButtonImagesWithNormalImageName(QStringLiteral("pots_tab_background"),
                                                                        QStringLiteral("pots_tab_background_hover"),
                                                                        QStringLiteral("pots_tab_background"));
    const QColor selected = KivoColors::kivoControlForegroundTextColor();
    const QColor unselected = KivoColors::kivoControlBackgroundTextColor();
    m_ui->micAndSpeakersButton->setTitleColor(pots ? unselected : selected);
    m_ui->micAndSpeakersButton->setImage(
        applicationImage(pots ? QStringLiteral("voip_icon_background") : QStringLiteral("voip_icon_forground")));
    m_ui->dialInButton->setTitleColor(pots ? selected : unselected);
    m_ui->dialInButton->setImage(
        applicationImage(pots ? QStringLiteral("pots_icon_forground") : QStringLiteral("pots_icon_background")));
}

// Answering and closing

void ChooseMeetingAudioWindowController::closeWindow()
{
    // close() delivers closeEvent() before it returns, so the flag has to surround the call.
    // Without it the event would be taken for the close box, and windowShouldClose() would release
    // the window and could send a guest back to sign-in.
    m_closingInCode = true;
    close();
    m_closingInCode = false;
}

void ChooseMeetingAudioWindowController::closeWindowWithAudioEnabled(bool audioEnabled)
{
    // The window closes before the callback runs, so the question is gone when the callback opens
    // the meeting window.
    closeWindow();
    // The callback is moved to a local and the member is cleared before the call, so an answer
    // that arrives while it runs finds nothing to call again. A moved-from std::function has no
    // specified content, hence the explicit nullptr.
    if (std::function<void(bool)> callback = std::move(m_callback)) {
        m_callback = nullptr;
        callback(audioEnabled);
    }
    stopObserving();
    // The comparison leaves the manager alone if the callback has already made it hold another
    // window. Passing nullptr only schedules this window's deletion, so this method and the click
    // handler that led here still work on a live object.
    if (m_manager.chooseMeetingAudioWindowController() == this)
        m_manager.setChooseMeetingAudioWindowController(nullptr);
}

void ChooseMeetingAudioWindowController::closeEvent(QCloseEvent* event)
{
    // The flag is false for the close box and also for Escape, which arrives here through
    // reject().
    if (!m_closingInCode)
        windowShouldClose();
    // Always closes; the dialog's own close handling would reject, which closes again.
    event->accept();
}

void ChooseMeetingAudioWindowController::reject()
{
    // Escape closes as the close box does.
    close();
}

void ChooseMeetingAudioWindowController::windowShouldClose()
{
    // The callback is left unrun, and the delegate stays on the models until the destructor.
    // Deletion is deferred, so closeEvent() can still accept the event after this returns.
    if (m_manager.chooseMeetingAudioWindowController() == this)
        m_manager.setChooseMeetingAudioWindowController(nullptr);
    // A guest who still has a meeting window keeps the session, since there is something to return
    // to.
    if (Session::currentSessionIsAnonymous() && !m_manager.meetingWindowController())
        m_manager.returnGuestToSignIn();
}

// Actions

void ChooseMeetingAudioWindowController::userClickedVoipTabButton()
{
    m_isPotsSelected = false;
    refreshTabs();
}

void ChooseMeetingAudioWindowController::userClickedPotsTabButton()
{
    m_isPotsSelected = true;
    refreshTabs();
}

void ChooseMeetingAudioWindowController::userClickedInternationalLinkButton()
{
    const QString address = m_meeting ? m_meeting->internationalDialinInfoUrl() : QString();
    // No address, or one that strict parsing turns down, fails the scheme test below and the click
    // does nothing. Other schemes, such as file, are not handed to the desktop because they could
    // open something other than a web page.
    const QUrl url(address, QUrl::StrictMode);
    if (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
        QDesktopServices::openUrl(url);
}

void ChooseMeetingAudioWindowController::userClickedAlwaysUseAudioButton()
{
    UserDefaults& defaults = m_manager.userDefaults();
    // joinCallForMeeting() reads this key as a boolean and skips the window when it is true. The
    // choice therefore counts from the next join; the current one still waits for a button.
    defaults.setInteger(m_ui->alwaysUseAudioButton->isChecked() ? 1 : 0, QLatin1String(kUserAlwaysUseAudioValueKey));
    defaults.synchronize();
}

void ChooseMeetingAudioWindowController::userClickedEnableAudioButton()
{
    closeWindowWithAudioEnabled(true);
}

void ChooseMeetingAudioWindowController::userClickedDisableAudioButton()
{
    closeWindowWithAudioEnabled(false);
}

// didLoadPushObject() also leaves through here. With the callback set this answers false, and with
// it cleared beforehand it only closes and detaches.
void ChooseMeetingAudioWindowController::userClickedCloseButton()
{
    closeWindowWithAudioEnabled(false);
}

void ChooseMeetingAudioWindowController::didLoadPushObject(const ModelPtr& model, const ModelPtr& object)
{
    // The pushed model is compared by pointer with the held objects, so a push for a call or
    // meeting that has since been replaced is ignored.
    if (m_call && model == m_call) {
        const auto pushed = std::dynamic_pointer_cast<Call>(object);
        if (!pushed)
            return;
        // The push may deliver the held object itself, which needs no merge.
        if (pushed != m_call)
            m_call->updateModelPropertiesWithModel(*pushed);
        // This comes after the merge because the passcode and the presence test below read m_call.
        // For example, if the snapshot is false and the merged call shows the user present by
        // phone, the window answers false and the join goes on without computer audio.
        setPasscode();
        // The user has dialled in meanwhile.
        if (!m_presentPOTSWhenSettingCall && isPresentWithPOTS())
            userClickedCloseButton();
        return;
    }
    if (m_meeting && model == m_meeting) {
        const auto pushed = std::dynamic_pointer_cast<Meeting>(object);
        if (pushed && (pushed->isEnded() || pushed->isEnding())) {
            // Cleared first, because userClickedCloseButton() would otherwise answer false and the
            // manager's callback would go on to join a meeting that is over.
            m_callback = nullptr;
            userClickedCloseButton();
        }
    }
}

// Controls

QPushButton* ChooseMeetingAudioWindowController::closeButton() const
{
    // This and the accessors below return widgets owned by the window. A caller must not keep them
    // past the answer, since the manager then schedules the window for deletion.
    return m_ui->closeButton;
}
QPushButton* ChooseMeetingAudioWindowController::enableAudioButton() const
{
    return m_ui->enableAudioButton;
}
QPushButton* ChooseMeetingAudioWindowController::disableAudioButton() const
{
    return m_ui->disableAudioButton;
}
QCheckBox* ChooseMeetingAudioWindowController::alwaysUseAudioButton() const
{
    return m_ui->alwaysUseAudioButton;
}
HoverButton* ChooseMeetingAudioWindowController::voipButton() const
{
    return m_ui->voipButton;
}
HoverButton* ChooseMeetingAudioWindowController::potsButton() const
{
    return m_ui->potsButton;
}
Button* ChooseMeetingAudioWindowController::micAndSpeakersButton() const
{
    return m_ui->micAndSpeakersButton;
}
Button* ChooseMeetingAudioWindowController::dialInButton() const
{
    return m_ui->dialInButton;
}
QStackedWidget* ChooseMeetingAudioWindowController::tabView() const
{
    return m_ui->tabView;
}
QLabel* ChooseMeetingAudioWindowController::tollDialInLabel() const
{
    return m_ui->tollDialInLabel;
}
QLabel* ChooseMeetingAudioWindowController::tollDialInTextField() const
{
    return m_ui->tollDialInTextField;
}
QLabel* ChooseMeetingAudioWindowController::tollFreeDialInLabel() const
{
    return m_ui->tollFreeDialInLabel;
}
QLabel* ChooseMeetingAudioWindowController::tollFreeDialInTextField() const
{
    return m_ui->tollFreeDialInTextField;
}
QLabel* ChooseMeetingAudioWindowController::internationalLabel() const
{
    return m_ui->internationalLabel;
}
HyperLinkButton* ChooseMeetingAudioWindowController::internationalHyperLink() const
{
    return m_ui->internationalHyperLink;
}
QLabel* ChooseMeetingAudioWindowController::pinLabel() const
{
    return m_ui->pinLabel;
}
QLabel* ChooseMeetingAudioWindowController::pinTextField() const
{
    return m_ui->pinTextField;
}

} // namespace kivo
