#pragma once

// Puts into words how a person reaches a call's meeting outside the program: the meeting
// information copied for others (link, meeting ID, U.S. toll number, PIN and, when the meeting has
// both, the toll-free number and the international page), the user's own dial-in text and the alert
// that offers it, the alert that offers to e-mail a participant their dial-in information, and the
// title of a PIN summary. Meeting IDs and PINs are grouped for reading (formatMeetingPinString);
// a value that is missing leaves its place empty and nothing is reported.
//
// Made for one use around one call and dropped. Main thread only (the texts pass through the
// strings table).

#include <QString>

#include <memory>

class QWidget;

namespace kivo {

class Alert;
class Call;
class KivoAlert;
class Profile;

class CallDecorator {
public:
    explicit CallDecorator(std::shared_ptr<Call> call);

    const std::shared_ptr<Call>& call() const { return m_call; }

    // Five parts on five lines; a missing line stays as an empty line, and the text ends with a
    // line break when the toll-free part is there.
    static QString meetingInfoStringForCall(const std::shared_ptr<Call>& call);
    // "Dial-in: <number>\nPIN: <the user's own PIN>".
    QString dialInAlertString() const;
    // The "Switch to Dial-in" alert as a sheet of `window` (on its own without one); "Close" only
    // closes it.
    void showDialinAlertViewInWindow(QWidget* window) const;
    // The alert that offers to e-mail `profile` their dial-in information, not shown: "Send" first,
    // "Cancel" second. The caller shows it and owns it.
    KivoAlert* dialinEmailAlertViewForProfile(const std::shared_ptr<Profile>& profile) const;
    // The same offer as an alert for the alert queue (its buttons' automation identifiers set).
    std::shared_ptr<Alert> dialinEmailAlertForProfile(const std::shared_ptr<Profile>& profile) const;
    // "Meeting is Locked", "My Kivo Meeting PIN" for the call's owner, else "<organizer>'s Meeting PIN".
    static QString openPINSummaryTitle(const std::shared_ptr<Profile>& profile, const std::shared_ptr<Call>& call);

private:
    // "Dial-in: …\nPIN: …\nLink: …\nID: …" of `profile`'s participation.
    QString dialinEmailInformativeText(const std::shared_ptr<Profile>& profile) const;

    std::shared_ptr<Call> m_call;
};

} // namespace kivo
