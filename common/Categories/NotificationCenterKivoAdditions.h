#pragma once

// Helpers for observers of the notification centre.
//
// Observers tied to an owner come with the centre itself: addObserverForName(name, object, queue,
// owner, block) holds the owner weakly (std::weak_ptr, or QPointer for a QObject) and runs the
// block with the notification and the owner only while the owner lives. Every owner can be held
// weakly here, so there is no strong fallback. The caller keeps the returned tokens and hands
// them back here when it is done.

#include "platform/NotificationCenter.h"

#include <vector>

namespace kivo {

// Removes each registration from `center`, in order.
void removeObservers(NotificationCenter& center, const std::vector<ObserverToken>& tokens);

} // namespace kivo
