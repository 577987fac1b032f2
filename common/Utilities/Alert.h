#pragma once

// An alert as the application shows it: a message text (its title), an informative text and up
// to three buttons (default, alternate, other). While it is on screen it has a window of its own
// (the sheet or the modal panel), which the presenter sets. Its style gives the icon it shows
// (warning unless set) unless it names an image of its own, and a button may be given the key it
// answers ("\r" Return, "\033" Escape, "" none) in place of the presenter's own rule and the
// automation identifier it reports; the alert's window may be given one too.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

namespace kivo {

// Return codes of a dismissed alert.
inline constexpr int AlertFirstButtonReturn = 1000;
inline constexpr int AlertSecondButtonReturn = 1001;
inline constexpr int AlertThirdButtonReturn = 1002;
inline constexpr int AlertDefaultReturn = 1;
inline constexpr int AlertAlternateReturn = 0;
inline constexpr int AlertOtherReturn = -1;
// The code of a sheet ended by the program rather than by a button.
inline constexpr int ModalResponseStop = -1000;

enum class AlertStyle { Warning, Informational, Critical };

class Alert {
public:
    Alert() = default;
    // The button titles in order; empty titles are no buttons.
    Alert(const QString& messageText, const QString& informativeText, const QStringList& buttonTitles = {});

    QString messageText() const { return m_messageText; }
    void setMessageText(const QString& text) { m_messageText = text; }
    QString informativeText() const { return m_informativeText; }
    void setInformativeText(const QString& text) { m_informativeText = text; }
    // The title of the alert's own window, when it has one of its own (empty: the application's).
    QString windowTitle() const { return m_windowTitle; }
    void setWindowTitle(const QString& title) { m_windowTitle = title; }
    QStringList buttons() const { return m_buttons; }
    // At most three buttons; further ones are ignored.
    void addButtonWithTitle(const QString& title);

    AlertStyle alertStyle() const { return m_style; }
    void setAlertStyle(AlertStyle style) { m_style = style; }
    // The key the button at `index` (0 the first) answers; unset: the presenter's rule.
    void setKeyEquivalent(int index, const QString& keyEquivalent);
    std::optional<QString> keyEquivalent(int index) const;
    // The automation identifier of the button at `index`; empty: none.
    void setButtonIdentifier(int index, const QString& identifier);
    QString buttonIdentifier(int index) const { return m_buttonIdentifiers.value(index); }
    // The automation identifier of the alert's own window once it is on screen; empty: none.
    QString identifier() const { return m_identifier; }
    void setIdentifier(const QString& identifier) { m_identifier = identifier; }
    // The name of the application image shown in place of the style's icon; empty: the style's.
    QString iconName() const { return m_iconName; }
    void setIconName(const QString& name) { m_iconName = name; }

    // The alert's own window while it is on screen; null otherwise.
    QObject* window() const { return m_window.data(); }
    void setWindow(QObject* window) { m_window = window; }

private:
    QString m_messageText;
    QString m_informativeText;
    QString m_windowTitle;
    QStringList m_buttons;
    QList<std::optional<QString>> m_keyEquivalents;
    QStringList m_buttonIdentifiers;
    QString m_identifier;
    QString m_iconName;
    AlertStyle m_style = AlertStyle::Warning;
    QPointer<QObject> m_window;
};

} // namespace kivo
