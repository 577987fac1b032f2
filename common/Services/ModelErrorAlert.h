#pragma once

// A record request's failure shown to the user: the alert with the model error's title and text
// for the failure, queued on the alert queue (application-modal) unless the machine is offline.
// Each call answers the alert either way. An empty title or message keeps the one for the
// failure; an empty button title is no button.
//
// Main thread only, as the alert queue is. Nothing here logs.

#include "common/Models/Base/DravoModelError.h"
#include "common/Utilities/ErrorMessageCoodinator.h"

#include <QString>

#include <memory>

namespace kivo {

class Alert;

std::shared_ptr<Alert> showModelErrorAlert(const DravoModelError& error);
std::shared_ptr<Alert> showModelErrorAlert(const DravoModelError& error, const QString& title,
                                           const QString& defaultButton, const QString& informativeText);
std::shared_ptr<Alert> showModelErrorAlert(
    const DravoModelError& error, const QString& title, const QString& defaultButton,
    ErrorMessageCoodinator::ButtonClickedBlock defaultButtonBlock, const QString& alternateButton,
    ErrorMessageCoodinator::ButtonClickedBlock alternateButtonBlock, const QString& otherButton,
    ErrorMessageCoodinator::ButtonClickedBlock otherButtonBlock, const QString& informativeText);

} // namespace kivo
