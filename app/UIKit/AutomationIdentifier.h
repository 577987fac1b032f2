#pragma once

// Automation identifiers: stable names by which automated interface tests find windows, controls
// and views ("button_signIn_signInScreen": kind, name and screen joined by underscores). They are
// set only while the user default "KivoSettingEnableAutomation" is on; the setting is read at every
// call, so a change affects what is configured afterwards. An identifier becomes the object's
// objectName and, on a widget, its accessible name too. Main thread only; a null object is ignored.

#include <QString>

class QObject;

namespace kivo {

// Whether "KivoSettingEnableAutomation" is on in the standard user defaults.
bool isAutomationEnabled();

// Gives `object` the identifier when automation is enabled; otherwise does nothing.
void setAutomationIdentifier(QObject* object, const QString& identifier);

// The identifiers many screens share.
void setCancelButtonAutomationIdentifier(QObject* object); // "button_cancel"
void setOKButtonAutomationIdentifier(QObject* object);     // "button_OK"
void setCloseButtonAutomationIdentifier(QObject* object);  // "button_close"

} // namespace kivo
