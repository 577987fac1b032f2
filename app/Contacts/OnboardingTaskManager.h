#pragma once

// Nudges a new user through two getting-started tasks with a sticky banner: installing the mobile
// application and inviting the people the service suggests. A check shows at most one banner; an
// unforced check does nothing within 86,400 s of the last one; each banner is shown at most four
// times and not once its task is done (a mobile device exists; a suggestion was rejected or an
// invitation sent); nothing at all while the user has getting-started tips off. Once per sign-up
// ("kFinishedSignUpProcess") it says in an alert how many contacts the new account already has;
// after sign-out (reset) it listens for the next sign-up again.
//
// State lives in the user defaults: "OnboardingTaskManagerDateOfLastPrompt" (a date) and the two
// counters "OnboardingTaskDownloadMobile" and "OnboardingTaskInviteContacts" (0 to 3: banners
// shown; 4: over). A failed request ends the task for this check silently: the date is already
// stored. The main window is reached through currentMainWindowController().
//
// One process-wide instance (sharedManager) on the main thread; tests make their own with a clock
// and defaults of their own. Logs what it decides, never a person's details.

#include "app/SignIn/GetMobileWindowController.h"
#include "app/UIKit/CustomStickyNotificationController.h"
#include "app/UIKit/KivoAlert.h"
#include "platform/NotificationCenter.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace kivo {

class ContactSuggestion;
class ProfileManagerDelegate;
class UserDefaults;

inline constexpr const char* kOnboardingDateOfLastPromptKey = "OnboardingTaskManagerDateOfLastPrompt";
inline constexpr const char* kOnboardingTaskDownloadMobileKey = "OnboardingTaskDownloadMobile";
inline constexpr const char* kOnboardingTaskInviteContactsKey = "OnboardingTaskInviteContacts";
inline constexpr const char* kFinishedSignUpProcessNotification = "kFinishedSignUpProcess";

class OnboardingTaskManager : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kSecondsBetweenChecks = 86400;
    static constexpr int kTaskOver = 4;

    static OnboardingTaskManager& sharedManager();

    // `now` gives the dates of the checks (the system clock when empty).
    explicit OnboardingTaskManager(UserDefaults& defaults, std::function<QDateTime()> now = {},
                                   QObject* parent = nullptr);
    ~OnboardingTaskManager() override;

    void checkForTasks(bool force = false);
    // The next unforced check is at least a day away.
    void pausePrompting();
    // At sign-out: prompting afresh, and listening for the next sign-up.
    void reset();
    bool isOnboardingTaskVisible() const;

    void performOnboardingTaskDownloadMobile();
    void performOnboardingTaskInviteContacts();

    void signUpProcessDidFinish();
    void addedNewContacts(qint64 count);
    void showNewContactsAddedAlert();

    CustomStickyNotificationController* banner() const { return m_banner.data(); }
    KivoAlert* newContactAlert() const { return m_newContactAlert.data(); }
    GetMobileWindowController* getMobileWindowController() const { return m_getMobileWindowController.data(); }

private:
    void showBanner(const QString& title, const QString& information, std::function<void()> learnMore);
    void countBanner(const char* key);
    void observeSignUp();
    void stopObservingSignUp();

    UserDefaults& m_defaults;
    std::function<QDateTime()> m_now;
    QPointer<CustomStickyNotificationController> m_banner;
    QPointer<KivoAlert> m_newContactAlert;
    QPointer<GetMobileWindowController> m_getMobileWindowController;
    qint64 m_newContactsCount = 0;
    std::shared_ptr<ProfileManagerDelegate> m_presenceDelegate;
    ObserverToken m_signUpObserver;
    ObserverToken m_contactsAddedObserver;
};

} // namespace kivo
