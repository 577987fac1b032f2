/*
 * Passes every identifier through one setter that checks the setting first, so the shared-button
 * helpers differ only in the string they hand over.
 */
#include "app/UIKit/AutomationIdentifier.h"

#include "common/Utilities/DravoSettings.h"
#include "platform/UserDefaults.h"

#include <QObject>
#include <QWidget>

namespace kivo {

bool isAutomationEnabled()
{
    return UserDefaults::standardUserDefaults().boolForKey(QLatin1String(kEnableAutomationKey));
}

void setAutomationIdentifier(QObject* object, const QString& identifier)
{
    // Switching the setting off later does not clear names given earlier, because this returns
    // before the object is touched.
    if (!object || !isAutomationEnabled())
        return;
    object->setObjectName(identifier);
    if (auto* widget = qobject_cast<QWidget*>(object))
        widget->setAccessibleName(identifier);
}

void setCancelButtonAutomationIdentifier(QObject* object)
{
    setAutomationIdentifier(object, QStringLiteral("button_cancel"));
}

void setOKButtonAutomationIdentifier(QObject* object)
{
    setAutomationIdentifier(object, QStringLiteral("button_OK"));
}

void setCloseButtonAutomationIdentifier(QObject* object)
{
    setAutomationIdentifier(object, QStringLiteral("button_close"));
}

} // namespace kivo
