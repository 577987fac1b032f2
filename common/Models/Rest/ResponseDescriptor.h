#pragma once

// Which mapping reads an answer: the answers to requests whose path fits `pathPattern`, with a
// status from `statusCodes`, are read from `keyPath` (the whole body when empty) with `mapping`.
// `ownerClass`, when set, is the record class that declared the descriptor: that class's own
// requests prefer it, also when its mapping reads records of another class.

#include "common/Models/Rest/ObjectMapping.h"
#include "common/Models/Rest/PathPattern.h"

#include <QString>

#include <memory>

namespace kivo {

struct ResponseDescriptor {
    std::shared_ptr<const ObjectMapping> mapping;
    QString pathPattern;
    QString keyPath;
    int minimumStatusCode = 200;
    int maximumStatusCode = 299;
    const ModelClass* ownerClass = nullptr;

    bool matches(const QString& path, int statusCode) const
    {
        return statusCode >= minimumStatusCode && statusCode <= maximumStatusCode
            && pathpattern::matches(pathPattern, path);
    }
};

} // namespace kivo
