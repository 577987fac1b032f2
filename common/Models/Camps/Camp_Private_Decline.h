/*
 * Holds the camp whose modelId completes the request path; Camp::decline() sets it, then the
 * delegate, and saves last.
 */
#pragma once

// Declines a camp.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Camps/Camp.h"

#include <memory>

namespace kivo {

class Camp_Private_Decline : public DravoModel {
    KIVO_MODEL(Camp_Private_Decline, DravoModel)

public:
    KIVO_PROPERTY(std::shared_ptr<Camp>, camp, setCamp)

    QString resourcePath() const override { return QStringLiteral("/camps/:camp.modelId/decline"); }
};

} // namespace kivo
