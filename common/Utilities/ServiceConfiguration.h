#pragma once

// Where the service lives: the hosts and mailboxes the client uses unless the user defaults say
// otherwise. One place for these configuration values of the service.

namespace kivo::service {

// The service's own domain; every host of the service lies under it.
inline constexpr const char* kDomain = "kivo.example";
// A dot followed by the domain: what a host of the service ends with.
inline constexpr const char* kDomainSuffix = ".kivo.example";

// The REST API host of the production environment.
inline constexpr const char* kApiHost = "www.kivo.example";
// The web application's host of the production environment. The integration and stage hosts
// carry the environment suffix in their first label ("app-stage.kivo.example").
inline constexpr const char* kWebAppHost = "app.kivo.example";

// The service's public web site (the terms of use are there), unless the user defaults name another.
inline constexpr const char* kPublicWebSite = "https://www.kivo.example";

// The scheduling, webinar scheduling and calling mailboxes of production, then of stage.
inline constexpr const char* kZivudozuEmails[] = {
    "schedule@kivo.example",       "webinar@kivo.example",       "call@kivo.example",
    "schedule@stage.kivo.example", "webinar@stage.kivo.example", "call@stage.kivo.example",
};

// Scheduling through a calendar: the mailboxes a meeting's organiser adds as attendees (standard
// meetings, webinars), the mail domain of a one-time meeting ID's own mailbox, the customer-care
// mailbox the invitation names and the calendar service's web host. An environment other than
// production puts its name and a dot before the scheduling mailboxes ("stage.schedule@…").
inline constexpr const char* kScheduleMailbox = "schedule@kivo.example";
inline constexpr const char* kWebinarScheduleMailbox = "webinar@kivo.example";
inline constexpr const char* kOneTimeMailboxDomain = "kivo.example";
inline constexpr const char* kCustomerCareMailbox = "support@kivo.example";
inline constexpr const char* kCalendarWebHost = "calendar.example.com";

} // namespace kivo::service
