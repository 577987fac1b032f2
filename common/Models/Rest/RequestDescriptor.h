#pragma once

// How a record of `objectClass` (or of a subclass without a descriptor of its own) is written
// into a request body: with the (request) `mapping`, nested under `rootKeyPath` when set.

#include "common/Models/Rest/ObjectMapping.h"

#include <QString>

#include <memory>

namespace kivo {

class ModelClass;

struct RequestDescriptor {
    std::shared_ptr<const ObjectMapping> mapping;
    const ModelClass* objectClass = nullptr;
    QString rootKeyPath;
};

} // namespace kivo
