/*
 * Builds an alert from a model error and, when online, hands it to the alert queue together with
 * its button blocks. The shorter overloads forward to the last one with empty texts and null
 * blocks, so the rules for choosing texts and for queuing live in one place.
 */
#include "common/Services/ModelErrorAlert.h"

#include "common/Categories/CommonStrings.h"
#include "common/Utilities/Alert.h"

namespace kivo {

std::shared_ptr<Alert> showModelErrorAlert(const DravoModelError& error)
{
    return showModelErrorAlert(error, QString(), applicationString("OK"), QString());
}

std::shared_ptr<Alert> showModelErrorAlert(const DravoModelError& error, const QString& title,
                                           const QString& defaultButton, const QString& informativeText)
{
    return showModelErrorAlert(error, title, defaultButton, nullptr, QString(), nullptr, QString(), nullptr,
                               informativeText);
}

std::shared_ptr<Alert> showModelErrorAlert(
    const DravoModelError& error, const QString& title, const QString& defaultButton,
    ErrorMessageCoodinator::ButtonClickedBlock defaultButtonBlock, const QString& alternateButton,
    ErrorMessageCoodinator::ButtonClickedBlock alternateButtonBlock, const QString& otherButton,
    ErrorMessageCoodinator::ButtonClickedBlock otherButtonBlock, const QString& informativeText)
{
    QString alertTitle = applicationString("Request Error");
    QString message = error.errorMessage();
    int type = kErrorMessageTypeDefault;
    // Runs before the caller's texts are applied, so a non-empty title or informativeText wins
    // over the error's own, while the type used for queuing has no such override.
    error.configureErrorWithTitle(alertTitle, message, type);
    if (!title.isEmpty())
        alertTitle = title;
    if (!informativeText.isEmpty())
        message = informativeText;

    auto alert = std::make_shared<Alert>(alertTitle, message, QStringList{defaultButton, alternateButton, otherButton});
    // Offline, the three blocks are dropped without being called, and the caller still receives
    // the alert.
    if (!error.isNotConnectedToInternet())
        ErrorMessageCoodinator::pushAlertView(alert, type, std::move(defaultButtonBlock),
                                              std::move(alternateButtonBlock), std::move(otherButtonBlock));
    return alert;
}

} // namespace kivo
