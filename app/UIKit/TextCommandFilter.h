#pragma once

// The editing commands a list's search field hands to its controller before the field acts on
// them: Return or Enter, Tab, Up, Down and Escape. The handler answers whether it took the
// command; a command it took never reaches the field (nor, for Tab, the focus chain), one it
// left goes on as usual.
//
// Main thread only; the filter is a child of the field it watches. Logs nothing.

#include <QObject>

#include <functional>

class QWidget;

namespace kivo {

enum class TextCommand { InsertNewline, InsertTab, MoveUp, MoveDown, Cancel };

class TextCommandFilter : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<bool(TextCommand command)>;

    // Watches `field` from now on.
    static TextCommandFilter* install(QWidget* field, Handler handler);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TextCommandFilter(QWidget* field, Handler handler);

    Handler m_handler;
};

} // namespace kivo
