#include "common/Utilities/Alert.h"

namespace kivo {

Alert::Alert(const QString& messageText, const QString& informativeText, const QStringList& buttonTitles)
    : m_messageText(messageText), m_informativeText(informativeText)
{
    for (const QString& title : buttonTitles)
        if (!title.isEmpty())
            addButtonWithTitle(title);
}

void Alert::addButtonWithTitle(const QString& title)
{
    if (m_buttons.size() < 3)
        m_buttons.append(title);
}

} // namespace kivo
