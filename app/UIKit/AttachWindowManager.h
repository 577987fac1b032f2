#pragma once

// The end handler of one sheet begun through the registry (AttachedWindowsManager): up to three
// blocks, one per return code (0 cancel, 1 OK, 2 the third choice), and the class operations
// callers use to attach and end sheets. When its sheet ends, the block of the code runs (any other
// code runs none), then the handler forgets the sheet and hides it. Each block receives the
// sheet's context pointer, which is always null here. Main thread only.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace kivo {

class AttachWindowManager {
public:
    using ButtonClickedBlock = std::function<void(void* contextInfo)>;

    AttachWindowManager(QWidget* window, ButtonClickedBlock cancelButtonClickedBlock,
                        ButtonClickedBlock okButtonClickedBlock, ButtonClickedBlock otherButtonClickedBlock);

    // Attaches `window` as a sheet of `toWindow` with a new handler holding the blocks (missing
    // blocks are none).
    static void attachWindow(QWidget* window, QWidget* toWindow, ButtonClickedBlock cancelButtonClickedBlock,
                             ButtonClickedBlock okButtonClickedBlock = nullptr,
                             ButtonClickedBlock otherButtonClickedBlock = nullptr);
    // Ends a sheet attached through the registry: 0 for cancel, 1 for OK, 2 for the third choice.
    static void endSheet(QWidget* window, int returnCode);

    // The end handler.
    void didEndSheet(QWidget* sheet, int returnCode, void* contextInfo);

    QWidget* beAttachedWindow() const { return m_beAttachedWindow.data(); }

private:
    QPointer<QWidget> m_beAttachedWindow;
    ButtonClickedBlock m_cancelButtonClickedBlock;
    ButtonClickedBlock m_okButtonClickedBlock;
    ButtonClickedBlock m_otherButtonClickedBlock;
};

} // namespace kivo
