#pragma once

// What camps and camp notifications answer to: accepting or declining the request for a talk,
// with the results reported to a delegate.

#include "common/Models/Base/DravoModelDelegate.h"

#include <memory>

namespace kivo {

class CampActionItem {
public:
    virtual ~CampActionItem() = default;

    virtual void accept() { }
    virtual void decline() { }
    virtual void setDelegate(std::shared_ptr<DravoModelDelegate> delegate) { (void)delegate; }
};

} // namespace kivo
