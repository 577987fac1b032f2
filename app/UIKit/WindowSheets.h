#pragma once

// Windows shown as sheets of other windows. A sheet is a frameless window-modal window (it blocks
// input to the window it belongs to, nothing else) placed centred under that window's title area,
// sliding down from it, and following the window when it moves or is resized. A window shows one
// sheet at a time: a sheet begun while another is attached waits until that one ends, then comes
// up, in the order begun. Ending a sheet runs its completion handler with the return code, then
// hides the sheet and gives it back its own window flags and modality (unless the handler began it
// again), and brings up the next waiting one.
//
// A sheet begun without a window is shown on its own, application-modal, centred on the screen.
// A sheet that is hidden or closed by other means (the window manager, a dialog's own Escape)
// ends with ModalResponseCancel. A sheet that is destroyed, or whose window is destroyed, is
// dropped without running its handler. The caller owns its sheets; this layer never deletes one.
// Main thread only.

#include <QPoint>

#include <functional>

class QWidget;

namespace kivo {

// The return codes of sheets that no button chose.
inline constexpr int ModalResponseCancel = 0;
inline constexpr int ModalResponseOK = 1;

class WindowSheets {
public:
    using CompletionHandler = std::function<void(int returnCode)>;

    // How long a sheet takes to slide out of its window's title area.
    static constexpr int kSlideMilliseconds = 200;

    // Attaches `sheet` to `window` (its top-level window) or, without a window, shows it on its
    // own. A sheet that is already attached or waiting is left as it is.
    static void beginSheet(QWidget* sheet, QWidget* window, CompletionHandler completionHandler);
    // Ends `sheet` with `returnCode`; nothing when it is neither attached nor waiting (a waiting
    // sheet ends without having been shown).
    static void endSheet(QWidget* sheet, int returnCode);
    // Ends `sheet` with ModalResponseStop (-1000): ended by the program, not by a choice.
    static void endSheet(QWidget* sheet);

    // The sheet on screen on `window` (its top-level window), or null.
    static QWidget* attachedSheet(QWidget* window);
    // Whether `sheet` is attached or waiting.
    static bool isSheet(QWidget* sheet);
    // The window `sheet` is attached to or waits for, or null.
    static QWidget* sheetParent(QWidget* sheet);
    // Where `sheet` sits on `window` once it has slid out: centred, its top on the top of the
    // window's content, which for a main window is under its menu bar and toolbars (global
    // coordinates).
    static QPoint sheetPosition(QWidget* sheet, QWidget* window);
    // Whether `sheet` is still sliding out.
    static bool isSliding(QWidget* sheet);

    // The application's main window: the active window, or the window of the active sheet; null
    // when the application has no active window or it is a panel, tool window or free-standing
    // sheet.
    static QWidget* applicationMainWindow();
};

} // namespace kivo
