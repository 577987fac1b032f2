/*
 * Hands a batch of observer tokens back to one centre; an empty list does nothing.
 */
#include "common/Categories/NotificationCenterKivoAdditions.h"

namespace kivo {

void removeObservers(NotificationCenter& center, const std::vector<ObserverToken>& tokens)
{
    for (const ObserverToken& token : tokens)
        center.removeObserver(token);
}

} // namespace kivo
