/*
 * Shows the signed-in user's name, address, presence and personal link in the toolbar, and lets
 * the user change the last two. A presence choice is written to the profile first and sent
 * afterwards, then confirmed or rolled back by the answer. The link strip is driven by the
 * session's current profile: whenever that changes, updateVanityButtonTitle has to run, since it
 * renews the title, the click action, the colours and the layout in turn. Pointer events from this
 * view and the strip's children meet in pointerMovedTo, which keeps the one tracking flag that the
 * buttons, colours and widths depend on.
 */
#include "app/SignIn/ProfileToolbarItemView.h"

#include "ui_ProfileToolbarItemView.h"

#include "app/Contacts/ProfileManagerListener.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/SignIn/PersonalizedLinkWindowController.h"
#include "app/SignIn/ProfileDecorator.h"
#include "app/UIKit/AttachWindowManager.h"
#include "app/UIKit/DoubleClickButton.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/Localization.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/People/Profile.h"
#include "common/Models/People/ProfileAvailability.h"
#include "common/Models/People/ProfileManager.h"
#include "common/Models/People/VanityName.h"
#include "common/Services/ModelErrorAlert.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"

#include <QClipboard>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>

#include <cmath>

namespace kivo {
namespace {

// Distances in the link strip: the space between the link and the copy button, then the step from
// one small button's left edge to the next.
constexpr int kCopyButtonGap = 14;
constexpr int kSmallButtonStep = 28;
constexpr double kLinkFontSize = 12;

void setTextColour(QLabel* label, const QColor& colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

} // namespace

ProfileToolbarItemView::ProfileToolbarItemView(std::shared_ptr<Profile> profile, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::ProfileToolbarItemView>()), m_profile(std::move(profile))
{
    m_ui->setupUi(this);
    // Without mouse tracking Qt reports moves only while a button is held down, and hovering would
    // go unnoticed.
    setMouseTracking(true);
    for (QWidget* child :
         {static_cast<QWidget*>(m_ui->vanityUrlyView), m_ui->vanityUrlTrackingArea,
          static_cast<QWidget*>(m_ui->vanityUrlButton), static_cast<QWidget*>(m_ui->vanityUrlCopyButton),
          static_cast<QWidget*>(m_ui->editVanityUrlButton), static_cast<QWidget*>(m_ui->deleteVanityUrlButton)}) {
        child->setMouseTracking(true);
        // Routes each child's pointer events through eventFilter, so that the hover state also
        // follows the pointer over the children.
        child->installEventFilter(this);
    }
    // Plain text keeps a name that contains markup characters from being rendered as rich text;
    // the address label is treated the same way.
    m_ui->fullNameLabel->setTextFormat(Qt::PlainText);
    m_ui->fullNameLabel->setFont(KivoFonts::helveticaNeueMedium(13));
    setTextColour(m_ui->fullNameLabel, KivoColors::kivoControlForegroundTextColor());
    m_ui->emailLabel->setTextFormat(Qt::PlainText);
    m_ui->emailLabel->setFont(KivoFonts::helveticaNeueNormal(11));
    setTextColour(m_ui->emailLabel, KivoColors::kivoControlBackgroundTextColor());

    // The presence menu: one of the three items is checked.
    m_presenceMenu = new QMenu(this);
    m_automatic = m_presenceMenu->addAction(applicationString("Automatic"));
    m_available = m_presenceMenu->addAction(applicationString("Available"));
    m_busy = m_presenceMenu->addAction(applicationString("Busy"));
    // The actions are not in an exclusive group, so setPresenceStateMenuItems has to keep just one
    // of them checked.
    for (QAction* item : {m_automatic, m_available, m_busy})
        item->setCheckable(true);
    m_ui->presenceStatePopupButton->setMenu(m_presenceMenu);
    m_ui->presenceStatePopupButton->setToolTip(applicationString("Set your availability"));
    m_ui->presenceStatePopupButton->setObjectName(QStringLiteral("popUpButton_presence_mainWindow"));
    // Check marks are brought up to date each time the menu is about to open, as the availability
    // may have changed elsewhere.
    connect(m_presenceMenu, &QMenu::aboutToShow, this, [this] {
        for (QAction* item : m_presenceMenu->actions())
            item->setEnabled(validateMenuItem(item));
    });
    connect(m_automatic, &QAction::triggered, this, &ProfileToolbarItemView::automaticStateMenuItemClicked);
    connect(m_available, &QAction::triggered, this, &ProfileToolbarItemView::availableStateMenuItemClicked);
    connect(m_busy, &QAction::triggered, this, &ProfileToolbarItemView::busyStateMenuItemClicked);

    connect(m_ui->vanityUrlCopyButton, &QAbstractButton::clicked, this,
            &ProfileToolbarItemView::copyVanityUrlButtonClicked);
    connect(m_ui->editVanityUrlButton, &QAbstractButton::clicked, this,
            &ProfileToolbarItemView::editVanityUrlButtonClicked);
    connect(m_ui->deleteVanityUrlButton, &QAbstractButton::clicked, this,
            &ProfileToolbarItemView::deleteVanityUrlButtonClicked);
    m_ui->vanityUrlButton->setCursor(Qt::PointingHandCursor);
    m_ui->vanityUrlButton->setObjectName(QStringLiteral("button_personalizedLink_mainWindow"));

    // The listener's callbacks hold a guarded pointer to this view, so a notification that arrives
    // after the view is destroyed has no effect.
    m_listener = ProfileManagerListener::registered();
    QPointer<ProfileToolbarItemView> self(this);
    m_listener->presenceChanged = [self] {
        if (self)
            self->configureProfileMenuItem();
    };
    m_listener->profileUpdated = [self](const std::shared_ptr<Profile>& updated) {
        if (!self)
            return;
        const std::shared_ptr<Profile> current = Session::currentProfile();
        // Only the four link fields are copied, and only when the update concerns the signed-in
        // user. The title is refreshed in either case, because it is built from the session's
        // profile and not from the update.
        if (updated && current && updated->profileId() == current->profileId()) {
            current->setVanityUrl(updated->vanityUrl());
            current->setVanityName(updated->vanityName());
            current->setDisplayVanityUrl(updated->displayVanityUrl());
            current->setDisplayVanityUrlPrefix(updated->displayVanityUrlPrefix());
        }
        self->updateVanityButtonTitle();
    };
    configureVanityView();
    // configureVanityView returns early for a user without a bridge passcode, before any click
    // action is installed; this call installs one in that case too.
    setActionsForVanityUrlButton();
}

ProfileToolbarItemView::~ProfileToolbarItemView()
{
    ProfileManagerListener::unregister(m_listener);
}

QLabel* ProfileToolbarItemView::fullNameLabel() const
{
    return m_ui->fullNameLabel;
}

QLabel* ProfileToolbarItemView::emailLabel() const
{
    return m_ui->emailLabel;
}

QLabel* ProfileToolbarItemView::presenceStateIconImageView() const
{
    return m_ui->presenceStateIconImageView;
}

QToolButton* ProfileToolbarItemView::presenceStatePopupButton() const
{
    return m_ui->presenceStatePopupButton;
}

QWidget* ProfileToolbarItemView::vanityUrlyView() const
{
    return m_ui->vanityUrlyView;
}

DoubleClickButton* ProfileToolbarItemView::vanityUrlButton() const
{
    return m_ui->vanityUrlButton;
}

HoverButton* ProfileToolbarItemView::vanityUrlCopyButton() const
{
    return m_ui->vanityUrlCopyButton;
}

HoverButton* ProfileToolbarItemView::editVanityUrlButton() const
{
    return m_ui->editVanityUrlButton;
}

HoverButton* ProfileToolbarItemView::deleteVanityUrlButton() const
{
    return m_ui->deleteVanityUrlButton;
}

QWidget* ProfileToolbarItemView::vanityUrlTrackingArea() const
{
    return m_ui->vanityUrlTrackingArea;
}

PersonalizedLinkWindowController* ProfileToolbarItemView::personalizedLinkWindowController() const
{
    return m_personalizedLinkWindowController.get();
}

// Creates the decorator that supplies the presence icon. Until this has run, refreshProfileStatus
// fills in the name and address but leaves the icon and its tooltip alone.
void ProfileToolbarItemView::initializeUIElements()
{
    m_profileDecorator = std::make_unique<ProfileDecorator>(m_profile);
    refreshProfileStatus();
}

void ProfileToolbarItemView::refreshProfileStatus()
{
    if (m_profileDecorator) {
        m_ui->presenceStateIconImageView->setPixmap(m_profileDecorator->statusImage());
        m_ui->presenceStateIconImageView->setToolTip(m_profileDecorator->statusImageToolTip());
    }
    m_ui->fullNameLabel->setText(m_profile ? m_profile->fullName() : QString());
    m_ui->emailLabel->setText(m_profile ? m_profile->email() : QString());
    // The tooltip repeats the full address for when the label is too narrow to show it.
    m_ui->emailLabel->setToolTip(m_ui->emailLabel->text());
    // Comes after the name is set, because the arrow's place is measured from that text.
    placePresenceButton();
}

// The menu's arrow follows the name.
void ProfileToolbarItemView::placePresenceButton()
{
    QLabel* name = m_ui->fullNameLabel;
    QToolButton* arrow = m_ui->presenceStatePopupButton;
    // Room for the name once the arrow and 4 pixels of spacing are taken off. With a width of 300,
    // the name at 40 and an arrow 16 wide, it is 240: a text of 100 gets 102 and puts the arrow at
    // 144, while a text of 400 is cut to 240 and puts it at 282. In a very narrow view the room
    // would be negative and is raised to 0.
    const int room = width() - name->x() - arrow->width() - 4;
    const int nameWidth = std::min(name->fontMetrics().horizontalAdvance(name->text()) + 2, std::max(room, 0));
    name->resize(nameWidth, name->height());
    arrow->move(name->x() + nameWidth + 2, arrow->y());
}

// Presence

bool ProfileToolbarItemView::validateMenuItem(QAction*)
{
    // The refresh is asynchronous: the menu opens with the values already known, and the check
    // mark is set again when the answer arrives. The result does not depend on the item, so no
    // entry is disabled.
    if (m_profile) {
        QPointer<ProfileToolbarItemView> self(this);
        m_profile->refreshSettingsWithSuccess([self] {
            if (self)
                self->configureProfileMenuItem();
        });
    }
    configureProfileMenuItem();
    return true;
}

void ProfileToolbarItemView::configureProfileMenuItem()
{
    if (!m_profile)
        return;
    // An availability outside these three values leaves the check marks and the status display as
    // they are.
    switch (m_profile->manualAvailability()) {
    case kManualAvailabilityAutomatic: setPresenceStateMenuItems(m_automatic); break;
    case kManualAvailabilityAvailable: setPresenceStateMenuItems(m_available); break;
    case kManualAvailabilityBusy: setPresenceStateMenuItems(m_busy); break;
    default: break;
    }
}

void ProfileToolbarItemView::setPresenceStateMenuItems(QAction* item)
{
    // Sets every item, not just the chosen one, since a click toggles a checkable action by
    // itself. Clicking the item that is already checked would otherwise leave none checked.
    for (QAction* each : m_presenceMenu->actions())
        each->setChecked(each == item);
    refreshProfileStatus();
}

void ProfileToolbarItemView::automaticStateMenuItemClicked()
{
    // Its check mark follows the answer: the menu's own toggle is undone until then.
    configureProfileMenuItem();
    // The profile takes the automatic setting immediately; the check mark moves when the answer or
    // a later refresh of the menu calls for it.
    saveProfileAvailability(kManualAvailabilityAutomatic, m_automatic);
}

void ProfileToolbarItemView::availableStateMenuItemClicked()
{
    // Checked before the request is sent, so the choice shows at once; a refusal restores the
    // earlier mark.
    setPresenceStateMenuItems(m_available);
    saveProfileAvailability(kManualAvailabilityAvailable, m_available);
}

void ProfileToolbarItemView::busyStateMenuItemClicked()
{
    setPresenceStateMenuItems(m_busy);
    saveProfileAvailability(kManualAvailabilityBusy, m_busy);
}

void ProfileToolbarItemView::saveProfileAvailability(int manualAvailability, QAction* item)
{
    if (!m_profile)
        return;
    // Both values are kept before they are overwritten, because the error callback needs them to
    // undo the choice.
    const int previousAvailability = m_profile->manualAvailability();
    const int previousPresence = m_profile->presenceStatus();
    m_profile->setManualAvailability(manualAvailability);
    // Available and Busy each imply a presence. Automatic does not, so the presence stays as it
    // was until the service answers.
    if (manualAvailability == kManualAvailabilityAvailable)
        m_profile->setPresenceStatus(kPresenceAvailable);
    else if (manualAvailability == kManualAvailabilityBusy)
        m_profile->setPresenceStatus(kPresenceBusy);
    // The icon's status is asked of the profile manager, so the manager is told of the new
    // presence before the display is refreshed.
    ProfileManager::sharedInstance()->overrideCurrentProfileWithPresenceStatus(m_profile->presenceStatus());
    refreshProfileStatus();

    auto record = std::make_shared<ProfileAvailability>();
    record->setManualAvailability(manualAvailability);
    QPointer<ProfileToolbarItemView> self(this);
    QPointer<QAction> chosen(item);
    // Holding the profile itself lets an answer reach it even when this view has been destroyed;
    // the view and the menu item are held only by guarded pointers.
    const std::shared_ptr<Profile> profile = m_profile;
    record->saveWithSuccess(
        [self, chosen, profile](const ModelPtr& object, const ModelList&) {
            // An answer that is not a profile is ignored, and the values set before sending
            // remain.
            const auto answer = std::dynamic_pointer_cast<Profile>(object);
            if (!answer)
                return;
            // The service's values replace the local ones, which matters most for Automatic, where
            // the resulting presence was not set beforehand.
            profile->setManualAvailability(answer->manualAvailability());
            profile->setPresenceStatus(answer->presenceStatus());
            if (self)
                self->setPresenceStateMenuItems(chosen);
        },
        [self, profile, previousAvailability, previousPresence](const DravoModelError& error) {
            // The refused choice does not stay on screen: the previous availability, its check
            // mark and its presence come back at once.
            profile->setManualAvailability(previousAvailability);
            profile->setPresenceStatus(previousPresence);
            ProfileManager::sharedInstance()->overrideCurrentProfileWithPresenceStatus(previousPresence);
            // The restored availability decides which item is checked, so the profile must be
            // rolled back first. The error alert below is shown even if the view is gone.
            if (self)
                self->configureProfileMenuItem();
            showModelErrorAlert(error);
        });
}

// Personal link

bool ProfileToolbarItemView::hasVanityName() const
{
    // Judged by the display link, whereas the editor's function of the same name looks at the
    // link's name. Code that adds or removes a link has to change both fields, or the two would
    // disagree.
    const std::shared_ptr<Profile> current = Session::currentProfile();
    return current && !current->displayVanityUrl().isEmpty();
}

void ProfileToolbarItemView::configureVanityView()
{
    const std::shared_ptr<Profile> current = Session::currentProfile();
    // The link strip is only for users with a bridge passcode; for others it is hidden and the
    // rest of its setup is skipped.
    if (!current || current->bridgePasscode().isEmpty()) {
        m_ui->vanityUrlyView->hide();
        return;
    }
    m_ui->vanityUrlyView->show();
    updateVanityButtonTitle();
    showOrHideVanityButtons();
    m_ui->vanityUrlCopyButton->configureHoverButtonImagesWithNormalImageName(
        QStringLiteral("pLink_copy"), QStringLiteral("pLink_copy_hover"), QStringLiteral("pLink_copy_press"));
    m_ui->editVanityUrlButton->configureHoverButtonImagesWithNormalImageName(
        QStringLiteral("pLink_edit"), QStringLiteral("pLink_edit_hover"), QStringLiteral("pLink_edit_press"));
    m_ui->deleteVanityUrlButton->configureHoverButtonImagesWithNormalImageName(
        QStringLiteral("pLink_delete"), QStringLiteral("pLink_delete_hover"), QStringLiteral("pLink_delete_press"));
    m_ui->vanityUrlCopyButton->setToolTip(applicationString("Copy your personalized link to the clipboard"));
    m_ui->editVanityUrlButton->setToolTip(applicationString("Edit your personalized link"));
    m_ui->deleteVanityUrlButton->setToolTip(applicationString("Delete your personalized link"));
    m_automatic->setText(applicationString("Automatic"));
    m_available->setText(applicationString("Available"));
    m_busy->setText(applicationString("Busy"));
}

void ProfileToolbarItemView::updateVanityButtonTitle()
{
    DoubleClickButton* button = m_ui->vanityUrlButton;
    // When this is true a current profile was just found, so the title can be read from it without
    // another check.
    if (hasVanityName()) {
        button->setTitle(Session::currentProfile()->displayVanityUrl());
        button->setToolTip(applicationString("Your personalized link"));
    } else {
        button->setTitle(applicationString("Add Personalized Link"));
        button->setToolTip(applicationString("Add a personalized link"));
    }
    // The click action depends on whether a link exists, so it is chosen again with each title.
    // The restyling follows because it builds the coloured title from the text just set and
    // measures it for the layout.
    setActionsForVanityUrlButton();
    hoverVanityButton();
}

void ProfileToolbarItemView::setActionsForVanityUrlButton()
{
    // Both blocks check the state again when they run.
    QPointer<ProfileToolbarItemView> self(this);
    // An existing link reacts to a double click by starting a meeting, a missing one to a single
    // click by opening the editor. Each call installs one of the two and does not clear the other,
    // which is why the handlers test the state themselves.
    if (hasVanityName())
        m_ui->vanityUrlButton->setDoubleClickedBlock([self] {
            if (self)
                self->userDoubleClickedVanityButton();
        });
    else
        m_ui->vanityUrlButton->setSingleClickedBlock([self] {
            if (self)
                self->userDidClickPersonalizedLinkButton();
        });
}

void ProfileToolbarItemView::userDidClickPersonalizedLinkButton()
{
    // A single click on an existing link is ignored here, leaving it free to be the first half of
    // a double click.
    if (!hasVanityName())
        showPersonalizedLinkWindowController();
}

void ProfileToolbarItemView::userDoubleClickedVanityButton()
{
    if (!hasVanityName())
        return;
    if (MainWindowController* main = MainWindowController::currentMainWindowController())
        main->createAdHocMeetingWithAddCallers(true, false);
}

void ProfileToolbarItemView::copyVanityUrlButtonClicked()
{
    const std::shared_ptr<Profile> current = Session::currentProfile();
    if (QClipboard* clipboard = QGuiApplication::clipboard(); clipboard && current) {
        clipboard->clear();
        // Copies the full link, not the display form that the button shows.
        clipboard->setText(current->vanityUrl());
    }
    pushAlert(applicationString("Personalized Link Copied"),
              applicationString("Your personalized link has been copied to the clipboard."));
}

void ProfileToolbarItemView::editVanityUrlButtonClicked()
{
    showPersonalizedLinkWindowController();
}

void ProfileToolbarItemView::deleteVanityUrlButtonClicked()
{
    auto alert = std::make_shared<Alert>(applicationString("Delete Personalized Link"),
                                         applicationString("Are you sure you want to delete your personalized link?"),
                                         QStringList{applicationString("Delete"), applicationString("Cancel")});
    // The queued alert may be answered after this view is destroyed; the deletion is then not
    // started.
    QPointer<ProfileToolbarItemView> self(this);
    ErrorMessageCoodinator::pushAlertView(
        alert, kErrorMessageTypeDefault,
        [self](void*, int) {
            if (self)
                self->deleteVanityUrl();
        },
        nullptr, nullptr);
}

void ProfileToolbarItemView::deleteVanityUrl()
{
    // The service removes the signed-in user's link whatever the id.
    auto record = std::make_shared<VanityName>();
    record->setModelId(0);
    QPointer<ProfileToolbarItemView> self(this);
    record->deleteWithSuccess(
        [self](const ModelPtr&, const ModelList&) {
            if (!self)
                return;
            self->pushAlert(applicationString("Personalized Link Deleted"),
                            applicationString("If you scheduled meetings with this personalized link, be sure to "
                                              "update those meeting invitations so they no longer reference this "
                                              "personalized link."));
            // The stored link is cleared before the title is updated, because hasVanityName reads
            // the display link; in the other order the button would still show the deleted one.
            if (const std::shared_ptr<Profile> current = Session::currentProfile()) {
                current->setVanityUrl(QString());
                current->setVanityName(QString());
                current->setDisplayVanityUrl(QString());
            }
            self->updateVanityButtonTitle();
            self->hoverVanityButton();
        },
        [](const DravoModelError& error) { showModelErrorAlert(error); });
}

void ProfileToolbarItemView::showPersonalizedLinkWindowController()
{
    auto editor = std::make_unique<PersonalizedLinkWindowController>(Session::currentProfile());
    // The plain pointer is taken before ownership moves to the member, which leaves the local one
    // empty. Storing the new editor destroys the previous one, and an answer still on its way to
    // that one is dropped by its own guarded pointer.
    PersonalizedLinkWindowController* shown = editor.get();
    m_personalizedLinkWindowController = std::move(editor);
    MainWindowController* main = MainWindowController::currentMainWindowController();
    // The sheet belongs to the main window; without one it is attached to whichever window
    // contains this view.
    AttachWindowManager::attachWindow(shown, main ? main->window() : window(), nullptr);
}

void ProfileToolbarItemView::pushAlert(const QString& message, const QString& informativeText)
{
    ErrorMessageCoodinator::pushAlertView(std::make_shared<Alert>(message, informativeText), kErrorMessageTypeDefault);
}

// Pointer tracking and layout

void ProfileToolbarItemView::pointerMovedTo(const QPoint& position)
{
    // Both rectangles are converted to this view's coordinates, since the pieces lie inside other
    // widgets and the position is given relative to this view.
    const QRect link(m_ui->vanityUrlButton->mapTo(this, QPoint()), m_ui->vanityUrlButton->size());
    const QRect area(m_ui->vanityUrlTrackingArea->mapTo(this, QPoint()), m_ui->vanityUrlTrackingArea->size());
    // Tracking starts only over the link itself but lasts while the pointer stays in the larger
    // tracking area. A pointer that goes from the link to the copy button keeps the buttons
    // visible; one that enters the area beside the link does not bring them up.
    if (m_ui->vanityUrlyView->isVisible() && link.contains(position))
        m_isTracking = true;
    else if (!area.contains(position))
        m_isTracking = false;
    // The buttons and the colour follow the flag just decided, and the restyling ends in a new
    // layout because tracking changes the width left for the link.
    showOrHideVanityButtons();
    hoverVanityButton();
}

void ProfileToolbarItemView::pointerExited()
{
    // Leaving the view ends tracking without a position test, as no further move would arrive to
    // end it.
    m_isTracking = false;
    showOrHideVanityButtons();
    hoverVanityButton();
}

void ProfileToolbarItemView::showOrHideVanityButtons()
{
    // Copy, edit and delete need a link to act on, so hovering over the invitation to add one
    // changes only its colour.
    const bool visible = m_isTracking && hasVanityName();
    m_ui->vanityUrlCopyButton->setVisible(visible);
    m_ui->editVanityUrlButton->setVisible(visible);
    m_ui->deleteVanityUrlButton->setVisible(visible);
}

void ProfileToolbarItemView::hoverVanityButton()
{
    QColor colour;
    // Hovering takes precedence over both resting colours; at rest an existing link looks like
    // secondary text, and the invitation to add one stands out in blue.
    if (m_isTracking)
        colour = KivoColors::vanityUrlButtonHoverForegroundColor();
    else if (hasVanityName())
        colour = KivoColors::kivoControlBackgroundTextColor();
    else
        colour = KivoColors::kivoLaunchpadBlueForegroundColor();
    DoubleClickButton* button = m_ui->vanityUrlButton;
    const QFont font = KivoFonts::helveticaNeueNormal(kLinkFontSize);
    button->setAttributedTitle(ButtonTitle{button->title(), font, colour, Qt::AlignLeft, Qt::ElideRight});
    button->setAttributedAlternateTitle(ButtonTitle{
        button->title(), font, KivoColors::vanityUrlButtonPressedForegroundColor(), Qt::AlignLeft, Qt::ElideRight});
    // Has to follow the alternate title, whose font is the one updateLayout measures with.
    updateLayout();
}

void ProfileToolbarItemView::updateLayout()
{
    DoubleClickButton* button = m_ui->vanityUrlButton;
    const std::optional<ButtonTitle> alternate = button->attributedAlternateTitle();
    // Measures with the font the title is drawn in; the button's own font serves only when no
    // styled title has been set.
    const QFont font = alternate && alternate->font ? *alternate->font : button->font();
    const double titleWidth = QFontMetricsF(font).horizontalAdvance(button->title());
    // A wide view caps the link at a fixed width, a narrower one at its own width less 32, so 200
    // gives 168 in the latter case. While the small buttons are shown the cap shrinks further to
    // make room for them.
    int maximum = width() > kWideViewWidth ? kMaximumLinkWidth : width() - 32;
    if (m_isTracking && hasVanityName())
        maximum -= kTrackingNarrowing;
    // A title that fits gets its width rounded up plus 2 pixels, a longer one gets the cap. With a
    // cap of 168, a title of 90.3 makes the link 93 wide and puts the small buttons at 107, 135
    // and 163.
    const int linkWidth = titleWidth < maximum ? int(std::ceil(titleWidth)) + 2 : maximum;
    button->resize(linkWidth, button->height());
    const int copyX = linkWidth + kCopyButtonGap;
    m_ui->vanityUrlCopyButton->move(copyX, m_ui->vanityUrlCopyButton->y());
    m_ui->editVanityUrlButton->move(copyX + kSmallButtonStep, m_ui->editVanityUrlButton->y());
    m_ui->deleteVanityUrlButton->move(copyX + 2 * kSmallButtonStep, m_ui->deleteVanityUrlButton->y());
    // The area is sized from the last button's position, so it grows and shrinks with the link and
    // takes in the gaps between the buttons, where the pointer would otherwise lose tracking.
    m_ui->vanityUrlTrackingArea->resize(m_ui->deleteVanityUrlButton->x() + kTrackingNarrowing,
                                        m_ui->vanityUrlTrackingArea->height());
}

void ProfileToolbarItemView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    // Entering counts as a move, so the hover state is right even if the pointer then stays still.
    pointerMovedTo(event->position().toPoint());
}

void ProfileToolbarItemView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    pointerExited();
}

void ProfileToolbarItemView::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    pointerMovedTo(event->position().toPoint());
}

void ProfileToolbarItemView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Stretches the strip to the right edge. The two calls that follow place the presence arrow
    // and the link again, as both are limited by this view's width.
    m_ui->vanityUrlyView->resize(width() - m_ui->vanityUrlyView->x(), m_ui->vanityUrlyView->height());
    placePresenceButton();
    hoverVanityButton();
}

bool ProfileToolbarItemView::eventFilter(QObject* watched, QEvent* event)
{
    // The strip's pieces take the pointer's moves before this view would see them.
    auto* widget = static_cast<QWidget*>(watched);
    if (event->type() == QEvent::MouseMove)
        pointerMovedTo(widget->mapTo(this, static_cast<QMouseEvent*>(event)->position().toPoint()));
    else if (event->type() == QEvent::Enter)
        pointerMovedTo(widget->mapTo(this, static_cast<QEnterEvent*>(event)->position().toPoint()));
    // The event is passed on, not consumed, so the buttons keep their own hover and click
    // handling.
    return QWidget::eventFilter(watched, event);
}

} // namespace kivo
