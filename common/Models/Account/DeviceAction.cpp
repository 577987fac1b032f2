/*
 * Passes a failure that the common error handling has consumed to the action's delegate, if there
 * is one.
 */
#include "common/Models/Account/DeviceAction.h"

namespace kivo {

void DeviceAction::commonErrorHandlingDidConsumeError(const DravoModelError& error)
{
    if (const std::shared_ptr<DravoModelDelegate> waiting = delegate())
        waiting->didFailWithError(shared_from_this(), error);
}

} // namespace kivo
