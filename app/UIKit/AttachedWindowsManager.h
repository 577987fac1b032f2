#pragma once

// The process-wide registry of sheets begun through it (WindowSheets does the showing). It keeps
// each sheet's end handler alive until the registry ends the sheet, ignores a second attach of a
// sheet it holds (neither a second sheet nor new blocks), and can end every sheet at once. A
// sheet ended by other means (WindowSheets::endSheet directly) stays registered, and further
// attaches of it are ignored, until the registry is asked to end it. Ending runs the handler's
// block, hides the sheet, then drops the sheet and its handler. Sheets destroyed while registered
// are forgotten. Main thread only.

#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

namespace kivo {

class AttachWindowManager;

class AttachedWindowsManager {
public:
    static AttachedWindowsManager& sharedInstance();

    void attachWindow(QWidget* window, QWidget* toWindow, std::shared_ptr<AttachWindowManager> delegate);
    void endSheet(QWidget* window, int returnCode);
    // Ends every registered sheet with 0, in the order attached.
    void closeAllSheets();

    // The registered sheets, in attach order, and their handlers at the same index.
    std::vector<QWidget*> attachedWindows() const;
    std::vector<std::shared_ptr<AttachWindowManager>> attachedWindowDelegates() const;

private:
    AttachedWindowsManager() = default;
    void forgetDestroyed();

    std::vector<QPointer<QWidget>> m_attachedWindows;
    std::vector<std::shared_ptr<AttachWindowManager>> m_attachedWindowDelegates;
};

} // namespace kivo
