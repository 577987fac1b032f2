/*
 * Turns a failed join into one alert by testing the error's kinds in a fixed order, where the
 * first match wins. Refusals with their own wording go through one helper that builds the alert,
 * shows it and cleans up after it; an error that matches no test is passed on to
 * showModelErrorAlert.
 */
#include "app/Calls/Sheets/MeetingJoinAlerts.h"

#include "app/UIKit/KivoAlert.h"
#include "common/Categories/CommonStrings.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Services/ModelErrorAlert.h"

namespace kivo {

namespace {

void showFreeAlert(const char* title, const char* text, std::function<void()> dismissed)
{
    KivoAlert* alert = KivoAlert::alertWithMessageText(applicationString(title), applicationString("OK"), {}, {},
                                                       applicationString(text));
    // The callback frees the alert, as nothing else here keeps the pointer. deleteLater leaves the
    // deletion to the event loop, so the alert is not destroyed inside its own callback.
    alert->beginSheetModalForWindow(nullptr, [alert, dismissed = std::move(dismissed)](int) {
        alert->deleteLater();
        // Calling an empty std::function throws, and the join failures pass one.
        if (dismissed)
            dismissed();
    });
}

} // namespace

void showMeetingJoinFailure(const DravoModelError& error)
{
    if (error.isMeetingNotStartedError())
        showFreeAlert("Meeting Has Not Started",
                      "Your meeting will begin soon. Please try to join again in a few minutes.", {});
    else if (error.isMeetingLockedByOrganizerError())
        showFreeAlert("Meeting Locked", "The host has locked this meeting. Try again after it has been unlocked.", {});
    else if (error.isHTTPNotFound())
        showFreeAlert("Invalid Meeting ID", "Check the Meeting ID and try again.", {});
    else if (error.isPinBelongsToAnotherAttendeeError())
        showFreeAlert("Unable to Join Meeting",
                      "The meeting could not be joined using the ID specified, since the ID belongs to another "
                      "attendee.",
                      {});
    else
        showModelErrorAlert(error);
}

void showMeetingEndedAlert(std::function<void()> dismissed)
{
    showFreeAlert("Meeting Ended", "This meeting has already been ended.", std::move(dismissed));
}

} // namespace kivo
