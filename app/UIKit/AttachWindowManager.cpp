/*
 * Turns a sheet's return code into a call of one of three stored blocks. The static functions pass
 * through to the shared registry, which keeps the handler made here and arranges for didEndSheet
 * to be called when the sheet ends.
 */
#include "app/UIKit/AttachWindowManager.h"

#include "app/UIKit/AttachedWindowsManager.h"

namespace kivo {

AttachWindowManager::AttachWindowManager(QWidget* window, ButtonClickedBlock cancelButtonClickedBlock,
                                         ButtonClickedBlock okButtonClickedBlock,
                                         ButtonClickedBlock otherButtonClickedBlock)
    : m_beAttachedWindow(window), m_cancelButtonClickedBlock(std::move(cancelButtonClickedBlock)),
      m_okButtonClickedBlock(std::move(okButtonClickedBlock)),
      m_otherButtonClickedBlock(std::move(otherButtonClickedBlock))
{
}

void AttachWindowManager::attachWindow(QWidget* window, QWidget* toWindow, ButtonClickedBlock cancelButtonClickedBlock,
                                       ButtonClickedBlock okButtonClickedBlock,
                                       ButtonClickedBlock otherButtonClickedBlock)
{
    // Shared ownership lets the registry and the sheet's end callback both hold the handler, so it
    // outlives this call.
    auto handler =
        std::make_shared<AttachWindowManager>(window, std::move(cancelButtonClickedBlock),
                                              std::move(okButtonClickedBlock), std::move(otherButtonClickedBlock));
    AttachedWindowsManager::sharedInstance().attachWindow(window, toWindow, handler);
}

void AttachWindowManager::endSheet(QWidget* window, int returnCode)
{
    AttachedWindowsManager::sharedInstance().endSheet(window, returnCode);
}

void AttachWindowManager::didEndSheet(QWidget* sheet, int returnCode, void* contextInfo)
{
    // Stays null for a code other than 0, 1 or 2, so no block runs, yet the sheet is still
    // forgotten and hidden below.
    const ButtonClickedBlock* block = nullptr;
    switch (returnCode) {
    case 0: block = &m_cancelButtonClickedBlock; break;
    case 1: block = &m_okButtonClickedBlock; break;
    case 2: block = &m_otherButtonClickedBlock; break;
    default: break;
    }
    // The second test skips a block that was not given, since calling an empty std::function
    // throws.
    if (block && *block)
        (*block)(contextInfo);
    // Cleared only after the block has run, so beAttachedWindow() still answers the sheet inside
    // the block.
    m_beAttachedWindow = nullptr;
    if (sheet)
        sheet->hide();
}

} // namespace kivo
