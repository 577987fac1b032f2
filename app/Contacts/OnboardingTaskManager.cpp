/*
 * Prompts a signed-in user with getting-started banners and, after a sign-up, tells them how many
 * contacts were added. checkForTasks() picks the first unfinished task; that task asks the service
 * whether it still applies and only then shows a banner and raises its counter. The counters and
 * the time of the last prompt live in the user defaults, so they last beyond the process until
 * reset() clears them. The sign-up alert is a separate path, driven by two notifications whose
 * observers are removed once it has been shown. Windows are held by guarded pointers and the
 * request callbacks check a guarded pointer to the manager, as either may be gone when an answer
 * arrives.
 */
#include "app/Contacts/OnboardingTaskManager.h"

#include "app/MainWindow/MainWindowController.h"
#include "app/SignIn/GetMobileWindowController.h"
#include "app/UIKit/CustomStickyNotificationController.h"
#include "app/UIKit/CustomStickyNotificationPanel.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/Localization.h"
#include "common/Models/Account/Device.h"
#include "common/Models/Account/Session.h"
#include "common/Models/People/ContactSuggestion.h"
#include "common/Models/People/ProfileManager.h"
#include "common/Models/People/ProfileManagerDelegate.h"
#include "common/Models/People/ProfileSettings.h"
#include "common/Models/People/RejectedContactSuggestion.h"
#include "common/Models/People/SentInvite.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QMainWindow>

namespace kivo {

namespace {

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

} // namespace

// Coming back from busy is a moment to prompt.
class OnboardingPresenceDelegate : public ProfileManagerDelegate {
public:
    explicit OnboardingPresenceDelegate(OnboardingTaskManager* owner) : m_owner(owner) { }
    void didUpdateProfile(ProfileManager&, std::optional<qint64> profileId, qint32 fromPresenceStatus,
                          qint32 toPresenceStatus) override
    {
        // Only the user's own profile counts, and only the exact step from busy to available:
        // going from busy to any other status does not prompt. The id is tested for presence
        // first, so a missing one cannot match. The check is not forced, so the minimum interval
        // between prompts still applies.
        const std::shared_ptr<Profile> current = Session::currentProfile();
        if (m_owner && current && profileId && current->modelId() == profileId && fromPresenceStatus == kPresenceBusy
            && toPresenceStatus == kPresenceAvailable)
            m_owner->checkForTasks();
    }

private:
    // Weak, because the profile manager is given the delegate as a shared pointer and may still
    // hold it when the owner goes.
    QPointer<OnboardingTaskManager> m_owner;
};

OnboardingTaskManager& OnboardingTaskManager::sharedManager()
{
    // Allocated once and never deleted, so the shared manager's destructor does not run at exit,
    // when the services it calls may already be gone.
    static OnboardingTaskManager* manager = new OnboardingTaskManager(UserDefaults::standardUserDefaults());
    return *manager;
}

// `now` replaces the clock; when it is empty the current UTC time is used. The defaults are kept
// by reference and must outlive the manager.
OnboardingTaskManager::OnboardingTaskManager(UserDefaults& defaults, std::function<QDateTime()> now, QObject* parent)
    : QObject(parent), m_defaults(defaults),
      m_now(now ? std::move(now) : [] { return QDateTime::currentDateTimeUtc(); }),
      m_presenceDelegate(std::make_shared<OnboardingPresenceDelegate>(this))
{
    // Delivered on the main queue, because a presence change can lead to a banner, and widgets
    // belong to the main thread.
    ProfileManager::sharedInstance()->addDelegate(m_presenceDelegate, DispatchQueue::main());
    observeSignUp();
}

OnboardingTaskManager::~OnboardingTaskManager()
{
    // Callbacks are cut off first, so that none can start a prompt while the windows below are
    // being destroyed.
    ProfileManager::sharedInstance()->removeDelegate(m_presenceDelegate);
    stopObservingSignUp();
    if (m_banner) {
        m_banner->close();
        delete m_banner.data();
    }
    // Guarded pointers read null once their window is gone, and deleting null does nothing, so
    // neither needs a test.
    delete m_newContactAlert.data();
    delete m_getMobileWindowController.data();
}

void OnboardingTaskManager::checkForTasks(bool force)
{
    const std::shared_ptr<Profile> profile = Session::currentProfile();
    // Nobody signed in means no prompt. Settings that are not there count as consent; only
    // settings that turn the tips off stop it.
    if (!profile || (profile->profileSettings() && !profile->profileSettings()->showGettingStartedTips()))
        return;
    if (!force) {
        const QDateTime last = m_defaults.objectForKey(key(kOnboardingDateOfLastPromptKey)).toDateTime();
        // A missing date reads as invalid and lets the check go on, so a first run is never held
        // back by the interval.
        if (last.isValid() && last.secsTo(m_now()) < kSecondsBetweenChecks)
            return;
    }
    // Stamped before the requests start, not when a banner appears. A second check during a slow
    // request is thus turned away, and a check that ends without a banner also uses up the
    // interval. A forced check restarts the interval as well.
    pausePrompting();
    // One task per check, in a fixed order: inviting contacts gets its turn only when the mobile
    // task's counter has reached kTaskOver.
    if (m_defaults.integerForKey(key(kOnboardingTaskDownloadMobileKey)) < kTaskOver)
        performOnboardingTaskDownloadMobile();
    else if (m_defaults.integerForKey(key(kOnboardingTaskInviteContactsKey)) < kTaskOver)
        performOnboardingTaskInviteContacts();
}

void OnboardingTaskManager::pausePrompting()
{
    m_defaults.setObject(m_now(), key(kOnboardingDateOfLastPromptKey));
}

void OnboardingTaskManager::reset()
{
    // The epoch is a valid date but decades back, so the next account is not held up by the
    // previous one's last prompt.
    m_defaults.setObject(QDateTime::fromSecsSinceEpoch(0, Qt::UTC), key(kOnboardingDateOfLastPromptKey));
    m_defaults.setInteger(0, key(kOnboardingTaskDownloadMobileKey));
    m_defaults.setInteger(0, key(kOnboardingTaskInviteContactsKey));
    m_defaults.synchronize();
    // Deleting clears the guarded pointer, so the next click on the mobile banner makes a new
    // window.
    delete m_getMobileWindowController.data();
    // A banner of the account that signed out does not stay over the sign-in window.
    if (m_banner)
        m_banner->close();
    // The next account made here gets its contacts-added alert too.
    observeSignUp();
}

bool OnboardingTaskManager::isOnboardingTaskVisible() const
{
    // No banner yet, or one without a window, counts as not visible; a minimized one counts as
    // visible.
    if (!m_banner || !m_banner->window())
        return false;
    return m_banner->window()->isVisible() || m_banner->window()->isMinimized();
}

void OnboardingTaskManager::performOnboardingTaskDownloadMobile()
{
    // The answer comes later, so the callbacks hold a guarded pointer instead of `this`.
    const QPointer<OnboardingTaskManager> self = this;
    std::make_shared<Device>()->findWithSuccess(
        [self](const ModelPtr&, const ModelList& objects) {
            if (!self)
                return;
            for (const ModelPtr& object : objects) {
                // One phone or tablet is enough: the counter jumps straight to kTaskOver and the
                // task stays finished until reset(). An empty device list falls through to the
                // banner.
                if (const auto device = std::dynamic_pointer_cast<Device>(object); device && device->isMobile()) {
                    self->m_defaults.setInteger(kTaskOver, key(kOnboardingTaskDownloadMobileKey));
                    return;
                }
            }
            MainWindowController* main = MainWindowController::currentMainWindowController();
            // Giving way to a coach mark leaves the counter alone, so the task comes up again
            // after the interval.
            if (main && main->isCoachMarkVisible())
                return;
            self->showBanner(applicationString("Get Kivo Mobile!"),
                             applicationString("Download Kivo for your phone or tablet for free."), [self] {
                                 if (!self)
                                     return;
                                 if (MainWindowController* current =
                                         MainWindowController::currentMainWindowController()) {
                                     // The main window is raised first, so that the window shown
                                     // below is activated last and ends up in front.
                                     current->window()->show();
                                     current->window()->activateWindow();
                                 }
                                 // Made on the first click and reused while it exists.
                                 if (!self->m_getMobileWindowController)
                                     self->m_getMobileWindowController = new GetMobileWindowController;
                                 self->m_getMobileWindowController->show();
                                 self->m_getMobileWindowController->activateWindow();
                             });
            // Counts banners shown, not checks made: the first takes the counter from 0 to 1.
            // While it is below kTaskOver the banner can return after the interval, so even a user
            // who ignores it stops seeing it at some point.
            self->countBanner(kOnboardingTaskDownloadMobileKey);
        },
        [](const DravoModelError&) { KLOG_INFO("Onboarding: the devices could not be loaded"); });
}

// Chains three requests: suggestions, rejected suggestions and sent invitations. Each starts only
// when the one before has succeeded and left a reason to go on, and the banner comes at the end. A
// failure anywhere is only logged and leaves the counter as it was, so a later check tries again.
void OnboardingTaskManager::performOnboardingTaskInviteContacts()
{
    const QPointer<OnboardingTaskManager> self = this;
    const auto failed = [](const DravoModelError&) { KLOG_INFO("Onboarding: the suggestions step failed"); };
    std::make_shared<ContactSuggestion>()->findWithSuccess(
        [self, failed](const ModelPtr& object, const ModelList&) {
            const auto suggestion = std::dynamic_pointer_cast<ContactSuggestion>(object);
            // With nobody to suggest the task ends without being counted, and can still prompt
            // once there are suggestions.
            if (!self || !suggestion || suggestion->suggestedProfiles().isEmpty())
                return;
            // Any rejected suggestion or sent invitation shows that the user already knows the
            // feature, so the task is closed for good. It uses `self` unchecked; callers must test
            // that first, as both do by the order of their conditions.
            const auto alreadyActive = [self](const ModelList& objects) {
                if (objects.isEmpty())
                    return false;
                self->m_defaults.setInteger(kTaskOver, key(kOnboardingTaskInviteContactsKey));
                return true;
            };
            std::make_shared<RejectedContactSuggestion>()->findWithSuccess(
                [self, suggestion, failed, alreadyActive](const ModelPtr&, const ModelList& rejected) {
                    if (!self || alreadyActive(rejected))
                        return;
                    std::make_shared<SentInvite>()->findWithSuccess(
                        [self, suggestion, alreadyActive](const ModelPtr&, const ModelList& sent) {
                            if (!self || alreadyActive(sent))
                                return;
                            // Looked up here and not at the start, since the main window or its
                            // coach mark can change while the three requests run.
                            MainWindowController* main = MainWindowController::currentMainWindowController();
                            if (main && main->isCoachMarkVisible())
                                return;
                            // The text carries a printf-style placeholder, which arg() does not
                            // know, so it is replaced by hand: 4 suggested profiles give "Invite 4
                            // friends and colleagues you may know to join Kivo."
                            const QString information =
                                applicationString("Invite %lu friends and colleagues you may know to join Kivo.")
                                    .replace(QStringLiteral("%lu"),
                                             QString::number(suggestion->suggestedProfiles().size()));
                            // The click handler holds the suggestion itself, so the sheet shows
                            // the same people the banner counted.
                            self->showBanner(applicationString("People you may know"), information, [suggestion] {
                                if (MainWindowController* current = MainWindowController::currentMainWindowController())
                                    current->showPeopleYouMayKnowWindowControllerWithContactSuggestion(suggestion);
                            });
                            self->countBanner(kOnboardingTaskInviteContactsKey);
                        },
                        failed);
                },
                failed);
        },
        failed);
}

void OnboardingTaskManager::showBanner(const QString& title, const QString& information,
                                       std::function<void()> learnMore)
{
    auto* banner = new CustomStickyNotificationController(title, information, applicationString("Close"),
                                                          applicationString("Learn More"), {}, {}, this);
    // The banner stores the handlers made below, so they refer to it weakly and do nothing once it
    // is gone. It is removed with deleteLater() because the handler runs inside the banner's own
    // click.
    const QPointer<CustomStickyNotificationController> guarded = banner;
    const auto close = [guarded] {
        if (guarded) {
            guarded->close();
            guarded->deleteLater();
        }
    };
    banner->setTopButtonBlock(close);
    // The action runs before the banner closes, so Learn More has opened its window by the time
    // the banner disappears.
    banner->setBottomButtonBlock([learnMore = std::move(learnMore), close] {
        learnMore();
        close();
    });
    // Kept so that isOnboardingTaskVisible(), reset() and the destructor can reach the banner.
    m_banner = banner;
    banner->showWindow();
}

void OnboardingTaskManager::countBanner(const char* name)
{
    // An absent counter reads as 0, so the first call stores 1.
    m_defaults.setInteger(m_defaults.integerForKey(key(name)) + 1, key(name));
}

void OnboardingTaskManager::signUpProcessDidFinish()
{
    // A second finished sign-up must not register a second observer, or one notification would be
    // handled twice.
    if (!m_contactsAddedObserver) {
        m_contactsAddedObserver = NotificationCenter::defaultCenter().addObserverForName<OnboardingTaskManager>(
            QString::fromLatin1(kContactsAddedToProfileManager), nullptr, DispatchQueue::main(), this,
            [](const Notification& notification, OnboardingTaskManager* self) {
                // A notification without a count is ignored. A value that is not a number converts
                // to 0, which shows no alert.
                const QVariant count = notification.userInfo().value(QStringLiteral("count"));
                if (count.isValid())
                    self->addedNewContacts(count.toLongLong());
            });
    }
    // Asked for after the observer is in place, so that the notification about the added contacts
    // cannot be missed.
    ProfileManager::sharedInstance()->findAllContacts();
}

void OnboardingTaskManager::addedNewContacts(qint64 count)
{
    m_newContactsCount = count;
    showNewContactsAddedAlert();
}

void OnboardingTaskManager::showNewContactsAddedAlert()
{
    // One alert at a time. A count of zero or less returns before the observers are removed, so a
    // later notification with new contacts can still show the alert.
    if (m_newContactAlert || m_newContactsCount <= 0)
        return;
    auto* alert = new KivoAlert;
    alert->setAlertStyle(KivoAlert::Style::Informational);
    // Two placeholders are filled in turn: 1 gives "1 person has been added to your Kivo
    // Contacts.", 3 gives "3 people have been added to your Kivo Contacts."
    const QString who = m_newContactsCount > 1 ? applicationString("people have") : applicationString("person has");
    alert->setInformativeText(applicationString("%ld %@ been added to your Kivo Contacts.")
                                  .replace(QStringLiteral("%ld"), QString::number(m_newContactsCount))
                                  .replace(QStringLiteral("%@"), who));
    alert->setMessageText(applicationString("Contacts Added"));
    m_newContactAlert = alert;
    MainWindowController* main = MainWindowController::currentMainWindowController();
    const QPointer<OnboardingTaskManager> self = this;
    // The alert may end after the manager is gone, hence the guard, while its own deletion does
    // not depend on the manager. The member is cleared only if it still points to this alert.
    alert->beginSheetModalForWindow(main ? main->window() : nullptr, [self, alert](int) {
        if (self && self->m_newContactAlert == alert)
            self->m_newContactAlert = nullptr;
        alert->deleteLater();
    });
    // Once per sign-up.
    stopObservingSignUp();
}

void OnboardingTaskManager::observeSignUp()
{
    // Makes repeated calls harmless: reset() registers again only if the alert has been shown and
    // the observer removed since.
    if (m_signUpObserver)
        return;
    m_signUpObserver = NotificationCenter::defaultCenter().addObserverForName<OnboardingTaskManager>(
        QString::fromLatin1(kFinishedSignUpProcessNotification), nullptr, DispatchQueue::main(), this,
        [](const Notification&, OnboardingTaskManager* self) { self->signUpProcessDidFinish(); });
}

void OnboardingTaskManager::stopObservingSignUp()
{
    NotificationCenter& center = NotificationCenter::defaultCenter();
    if (m_signUpObserver)
        center.removeObserver(m_signUpObserver);
    if (m_contactsAddedObserver)
        center.removeObserver(m_contactsAddedObserver);
    // Cleared because observeSignUp() and signUpProcessDidFinish() take a set handle to mean that
    // the observer is still registered, and would otherwise not register again.
    m_signUpObserver = nullptr;
    m_contactsAddedObserver = nullptr;
}

} // namespace kivo
