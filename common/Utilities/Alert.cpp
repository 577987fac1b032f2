/*
 * Holds an alert's texts and up to three buttons as plain data, with key equivalents and
 * identifiers in separate lists by index, so either can be set before its button is added.
 */
#include "common/Utilities/Alert.h"

namespace kivo {

Alert::Alert(const QString& messageText, const QString& informativeText, const QStringList& buttonTitles)
    : m_messageText(messageText), m_informativeText(informativeText)
{
    // Skipped titles leave no gap: "OK", "", "Help" puts "Help" at index 1.
    for (const QString& title : buttonTitles)
        if (!title.isEmpty())
            addButtonWithTitle(title);
}

void Alert::addButtonWithTitle(const QString& title)
{
    // A fourth button is silently ignored.
    if (m_buttons.size() < 3)
        m_buttons.append(title);
}

void Alert::setKeyEquivalent(int index, const QString& keyEquivalent)
{
    if (index < 0 || index >= 3)
        return;
    // Setting index 2 first fills 0 and 1 with nullopt, which keeps "never set" distinct from an
    // empty key.
    while (m_keyEquivalents.size() <= index)
        m_keyEquivalents.append(std::nullopt);
    m_keyEquivalents[index] = keyEquivalent;
}

std::optional<QString> Alert::keyEquivalent(int index) const
{
    return index >= 0 && index < m_keyEquivalents.size() ? m_keyEquivalents.at(index) : std::nullopt;
}

void Alert::setButtonIdentifier(int index, const QString& identifier)
{
    if (index < 0 || index >= 3)
        return;
    while (m_buttonIdentifiers.size() <= index)
        m_buttonIdentifiers.append(QString());
    m_buttonIdentifiers[index] = identifier;
}

} // namespace kivo
