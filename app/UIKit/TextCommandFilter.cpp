/*
 * Turns a few unmodified keys pressed in a field into commands for a handler. A key can arrive
 * twice, first as a shortcut override, which is only claimed, and then as a key press, which runs
 * the handler. Other events take the default path.
 */
#include "app/UIKit/TextCommandFilter.h"

#include <QKeyEvent>
#include <QWidget>

#include <optional>

namespace kivo {

TextCommandFilter::TextCommandFilter(QWidget* field, Handler handler) : QObject(field), m_handler(std::move(handler))
{
    // The field is also the parent, so the filter lives exactly as long as the field unless
    // deleted earlier.
    field->installEventFilter(this);
}

TextCommandFilter* TextCommandFilter::install(QWidget* field, Handler handler)
{
    return new TextCommandFilter(field, std::move(handler));
}

bool TextCommandFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    std::optional<TextCommand> command;
    // The keypad flag is dropped because the keypad's Enter carries it and would otherwise count
    // as modified.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::NoModifier) {
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: command = TextCommand::InsertNewline; break;
        case Qt::Key_Tab: command = TextCommand::InsertTab; break;
        case Qt::Key_Up: command = TextCommand::MoveUp; break;
        case Qt::Key_Down: command = TextCommand::MoveDown; break;
        case Qt::Key_Escape: command = TextCommand::Cancel; break;
        default: break;
        }
    }
    if (!command || !m_handler)
        return QObject::eventFilter(watched, event);
    // The handler is not asked yet, so it runs once per press; the key is claimed even if the
    // handler later declines it.
    if (event->type() == QEvent::ShortcutOverride) {
        // Keeps Escape and Return from a dialog's shortcuts so that the key press reaches us.
        event->accept();
        return false;
    }
    // True stops the event here; false lets the field handle the key.
    return m_handler(*command);
}

} // namespace kivo
