#pragma once

// The application's texts. Every text the user sees is looked up with applicationString() (from
// common/Categories/CommonStrings.h): Qt's translation in the context "Kivo" with the English text
// as the key, so a build without a translation shows the English text unchanged. Format strings
// are looked up first and filled in afterwards, so that a translation keeps the placeholders.
//
// A few user-defaults keys pass through the same table before use; the looked-up text is the key
// every reader and writer uses (with no entry, the key itself). Main thread only, like the
// translators it consults.

#include "common/Categories/CommonStrings.h"

#include <QString>

namespace kivo {

// Keys that pass through the strings table.
inline constexpr const char* kBeingConferenceRoomModeKey = "BeingConferenceRoomMode";
inline constexpr const char* kConferenceRoomModePopingOutVideoKey = "ConferenceRoomModePopingOutVideo";
inline constexpr const char* kSuppressAllNotificationsWhileScreenSharingKey =
    "kSuppressAllNotificationsWhileScreenSharing";

// The user-defaults key to read and write for `key`.
inline QString localizedUserDefaultsKey(const char* key)
{
    return applicationString(key);
}

} // namespace kivo
