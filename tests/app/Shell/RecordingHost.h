#pragma once

// A KivoAppHost that writes down what the delegate asks of it, in order, and answers from its
// fields. Meeting IDs go to the real join request (the fake REST service answers it).

#include "app/Shell/KivoAppHost.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/Meetings/PinJoin.h"

#include <QStringList>
#include <QWidget>

#include <optional>

namespace kivo::test {

class RecordingHost : public KivoAppHost {
public:
    QStringList steps;
    int tlsStatus = 0;
    bool session = false;
    bool guest = false;
    bool credentials = false;
    bool logoutAllowed = true;
    bool callInProgress = false;
    bool signInWindow = false;
    bool coachMarks = false;
    bool sessionAfterAutomaticSignIn = false;
    bool joining = true;
    QString meetingNameField;
    // Whether a join panel shows the meeting handed to presentJoinPanel.
    bool joinPanelShown = true;
    QWidget* window = nullptr;
    MainWindowController* controller = nullptr;
    std::function<void()> pendingLeave;
    std::shared_ptr<Meeting> presented;
    std::function<void(bool)> pendingVerification;
    // What a guest join answers: a failure with this error, title and message, else success.
    std::optional<DravoModelError> guestError;
    QString guestTitle, guestMessage;
    // The password check; unset: recorded only, answered by the test through pendingVerification.
    std::function<void(const QString&, std::function<void(bool)>)> verifier;

    void startLogging() override { steps << "startLogging"; }
    void installMediaAdapters() override { steps << "installMediaAdapters"; }
    void initializeMediaLibraries() override { steps << "initializeMediaLibraries"; }
    int initializeTLS() override
    {
        steps << "initializeTLS";
        return tlsStatus;
    }
    void clearURLCache() override { steps << "clearURLCache"; }
    void initializeVideo() override { steps << "initializeVideo"; }
    void startConnectivityManager() override { steps << "startConnectivityManager"; }
    void stopConnectivityManager() override { steps << "stopConnectivityManager"; }
    void activateApplication() override { steps << "activateApplication"; }
    void terminate() override { steps << "terminate"; }
    void beep() override { steps << "beep"; }

    void saveDraft() override { steps << "saveDraft"; }
    void closeEverything() override { steps << "closeEverything"; }
    void disconnectPushClient() override { steps << "disconnectPushClient"; }
    void terminateMediaLibraries() override { steps << "terminateMediaLibraries"; }
    void terminateTLS() override { steps << "terminateTLS"; }

    bool hasCurrentSession() const override { return session; }
    bool isGuestSession() const override { return guest; }
    bool hasLoginCredentials() const override { return credentials; }
    bool canLogout() const override { return logoutAllowed; }
    bool isCallInProgress() const override { return callInProgress; }
    bool canJoinMeetings() const override { return joining; }

    QWidget* mainWindow() const override { return window; }
    MainWindowController* mainWindowController() const override { return controller; }
    bool signInWindowExists() const override { return signInWindow; }
    bool coachMarksVisible() const override { return coachMarks; }
    void showSignInWindow() override
    {
        signInWindow = true;
        steps << "showSignInWindow";
    }
    void showMainWindow() override { steps << "showMainWindow"; }
    void closeSignInWindows() override
    {
        signInWindow = false;
        steps << "closeSignInWindows";
    }
    void showPreferencesWindow() override { steps << "showPreferencesWindow"; }
    void signOut() override { steps << "signOut"; }
    void signInAutomatically(std::function<void()> done) override
    {
        steps << "signInAutomatically";
        session = sessionAfterAutomaticSignIn;
        if (done)
            done();
    }
    QString signInWindowMeetingName() override { return meetingNameField; }
    void showSignInJoinView(const QString& meetingId) override { steps << "showSignInJoinView " + meetingId; }

    void loginWithSSOURL(const QString& url, std::function<void()> success,
                         std::function<void(const DravoModelError&)>) override
    {
        steps << "loginWithSSOURL " + url;
        if (success)
            success();
    }
    void joinWithPIN(const QString& meetingId, std::function<void(const std::shared_ptr<Meeting>&)> success,
                     std::function<void(const DravoModelError&)> failure) override
    {
        steps << "joinWithPIN " + meetingId;
        PinJoin::joinWithPIN(meetingId, std::move(success), std::move(failure));
    }
    void createAnonymousSession(
        const QString& meetingId, const QString& fullName, std::function<void(const std::shared_ptr<Meeting>&)> success,
        std::function<void(const DravoModelError&, const QString&, const QString&)> failure) override
    {
        steps << "createAnonymousSession " + meetingId + " " + fullName;
        if (guestError)
            failure(*guestError, guestTitle, guestMessage);
        else
            success(std::make_shared<Meeting>());
    }
    bool presentJoinPanel(const std::shared_ptr<Meeting>& meeting) override
    {
        presented = meeting;
        steps << "presentJoinPanel";
        return joinPanelShown;
    }
    void showModalAlert(const QString& title, const QString& text) override { steps << "alert " + title + ": " + text; }
    void showErrorAlert(const DravoModelError&) override { steps << "errorAlert"; }
    void openURL(const QString& url) override { steps << "openURL " + url; }
    void confirmLeavingCall(std::function<void()> leave) override
    {
        steps << "confirmLeavingCall";
        pendingLeave = std::move(leave);
    }
    void verifyPassword(const QString& password, std::function<void(bool)> handler) override
    {
        steps << "verifyPassword";
        if (verifier)
            verifier(password, std::move(handler));
        else
            pendingVerification = std::move(handler);
    }
};

} // namespace kivo::test
