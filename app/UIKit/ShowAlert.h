#pragma once

// One-call alerts on the application's main window (WindowSheets::applicationMainWindow): shown
// as its sheet, or on their own when the application has no main window. Nobody hears how they
// end; each alert deletes itself once dismissed. Main thread only.

#include <QString>

namespace kivo {

class KivoAlert;

class ShowAlert {
public:
    // A warning with the message and the one "OK" button.
    static KivoAlert* showAlertWithMessage(const QString& message);
    // A classic alert with the message, the default button (titled "OK" when empty) and the
    // informative text shown as given.
    static KivoAlert* showAlertWithMessage(const QString& message, const QString& defaultButton,
                                           const QString& informativeText);
};

} // namespace kivo
