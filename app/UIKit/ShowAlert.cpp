/*
 * Creates an alert, shows it on the main window and arranges its deletion. The returned pointer is
 * valid only until the alert is dismissed and deleted, so callers must not keep it as a plain
 * pointer.
 */
#include "app/UIKit/ShowAlert.h"

#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/WindowSheets.h"

#include <QPointer>

namespace kivo {
namespace {

KivoAlert* showOnMainWindow(KivoAlert* alert)
{
    // The QPointer covers an alert destroyed before the callback runs; deleteLater lets the alert
    // outlive its own callback.
    alert->beginSheetModalForWindow(WindowSheets::applicationMainWindow(), [alert = QPointer<KivoAlert>(alert)](int) {
        if (alert)
            alert->deleteLater();
    });
    return alert;
}

} // namespace

KivoAlert* ShowAlert::showAlertWithMessage(const QString& message)
{
    auto* alert = new KivoAlert;
    alert->setAlertStyle(KivoAlert::Style::Warning);
    alert->setMessageText(message);
    return showOnMainWindow(alert);
}

KivoAlert* ShowAlert::showAlertWithMessage(const QString& message, const QString& defaultButton,
                                           const QString& informativeText)
{
    return showOnMainWindow(
        KivoAlert::alertWithMessageText(message, defaultButton, QString(), QString(), informativeText));
}

} // namespace kivo
