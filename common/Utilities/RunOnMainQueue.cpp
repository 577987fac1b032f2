/*
 * Calls the work directly on the main queue, since waiting there for itself would never end.
 */
#include "common/Utilities/RunOnMainQueue.h"

#include "platform/DispatchQueue.h"

namespace kivo {

void runOnMainQueueSync(const std::function<void()>& work)
{
    if (!work)
        return;
    const std::shared_ptr<DispatchQueue> main = DispatchQueue::main();
    if (main->isCurrent())
        work();
    else
        main->sync(work);
}

} // namespace kivo
