#pragma once

// Where scheduling through a calendar sends people: the service's scheduling mailboxes (standard
// meetings and webinars), the mail domain of a one-time meeting ID's mailbox, the customer-care
// mailbox and the calendar service's web host. Each is a setting: the user default of its key when
// set, else the service's configured value. The environment prefix comes from the API host of the
// settings store: "integration." or "stage." for those environments, nothing otherwise.
//
// Main thread only (the user defaults). Logs nothing.

#include <QString>

namespace kivo {

inline constexpr const char* kScheduleMailboxKey = "schedule_mailbox";
inline constexpr const char* kWebinarScheduleMailboxKey = "webinar_schedule_mailbox";
inline constexpr const char* kOneTimeMailboxDomainKey = "one_time_mailbox_domain";
inline constexpr const char* kCustomerCareMailboxKey = "customer_care_mailbox";
inline constexpr const char* kCalendarWebHostKey = "calendar_web_host";

class SchedulingMailboxes {
public:
    static QString scheduleMailbox();
    static QString webinarScheduleMailbox();
    static QString oneTimeMailboxDomain();
    static QString customerCareMailbox();
    static QString calendarWebHost();
    // "integration." or "stage." when `relayHost` is that environment's host under the service's
    // domain (the part before the domain suffix), else empty.
    static QString hostEnvironmentString(const QString& relayHost);
    // The same for the settings store's API host.
    static QString hostEnvironmentString();
};

} // namespace kivo
