#pragma once

// Answering an alert in a test: its button found by the title it shows.

#include "app/UIKit/KivoAlert.h"

#include <QPushButton>
#include <QString>

namespace kivo::test {

// The button of `alert` titled `title`; null when there is no alert or no such button.
inline QPushButton* alertButton(const KivoAlert* alert, const QString& title)
{
    if (!alert)
        return nullptr;
    for (QPushButton* button : alert->buttons())
        if (button->text() == title)
            return button;
    return nullptr;
}

} // namespace kivo::test
