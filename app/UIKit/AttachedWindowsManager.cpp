/*
 * Keeps sheets and their handlers in two parallel vectors, where an index names the same pair in
 * both, so entries are added and erased together. Attaching and ending first purge destroyed
 * sheets, then look the window up by address. WindowSheets shows and ends the sheet, and its
 * callback passes the return code to the handler.
 */
#include "app/UIKit/AttachedWindowsManager.h"

#include "app/UIKit/AttachWindowManager.h"
#include "app/UIKit/WindowSheets.h"

#include <algorithm>

namespace kivo {

AttachedWindowsManager& AttachedWindowsManager::sharedInstance()
{
    // Allocated once and never deleted, so the registry stays usable while other statics are
    // destroyed at exit.
    static auto* registry = new AttachedWindowsManager;
    return *registry;
}

void AttachedWindowsManager::attachWindow(QWidget* window, QWidget* toWindow,
                                          std::shared_ptr<AttachWindowManager> delegate)
{
    forgetDestroyed();
    if (!window || std::find(m_attachedWindows.begin(), m_attachedWindows.end(), window) != m_attachedWindows.end())
        return;
    m_attachedWindows.emplace_back(window);
    m_attachedWindowDelegates.push_back(delegate);
    // The callback holds its own reference to the handler, which therefore survives even if the
    // registry entry goes first. The QPointer hands the handler null if the sheet has been
    // destroyed.
    WindowSheets::beginSheet(window, toWindow, [delegate, sheet = QPointer<QWidget>(window)](int returnCode) {
        if (delegate)
            delegate->didEndSheet(sheet, returnCode, nullptr);
    });
}

void AttachedWindowsManager::endSheet(QWidget* window, int returnCode)
{
    forgetDestroyed();
    auto found = std::find(m_attachedWindows.begin(), m_attachedWindows.end(), window);
    if (!window || found == m_attachedWindows.end())
        return;
    WindowSheets::endSheet(window, returnCode);
    // The end handler may have changed the registry: find the sheet again.
    found = std::find(m_attachedWindows.begin(), m_attachedWindows.end(), window);
    if (found == m_attachedWindows.end())
        return;
    // Taken before the erase, which invalidates the iterator; the handler is then removed at the
    // same position.
    const auto index = found - m_attachedWindows.begin();
    m_attachedWindows.erase(found);
    m_attachedWindowDelegates.erase(m_attachedWindowDelegates.begin() + index);
}

void AttachedWindowsManager::closeAllSheets()
{
    // Works on a copy because endSheet erases from the registry. A sheet that an earlier handler
    // has already ended through the registry is no longer found, and its turn does nothing.
    const std::vector<QWidget*> windows = attachedWindows();
    for (QWidget* window : windows)
        endSheet(window, 0);
}

std::vector<QWidget*> AttachedWindowsManager::attachedWindows() const
{
    std::vector<QWidget*> windows;
    for (const QPointer<QWidget>& window : m_attachedWindows)
        if (window)
            windows.push_back(window.data());
    return windows;
}

std::vector<std::shared_ptr<AttachWindowManager>> AttachedWindowsManager::attachedWindowDelegates() const
{
    std::vector<std::shared_ptr<AttachWindowManager>> delegates;
    // Tests the sheet, not the handler, so that the result lines up with attachedWindows() even
    // where a handler is null.
    for (size_t i = 0; i < m_attachedWindows.size(); ++i)
        if (m_attachedWindows[i])
            delegates.push_back(m_attachedWindowDelegates[i]);
    return delegates;
}

void AttachedWindowsManager::forgetDestroyed()
{
    // Going backwards keeps the indexes still to be visited valid after an erase: three entries
    // are visited as 2, 1, 0. With an empty vector the test fails at once, before the unsigned
    // index is used.
    for (size_t i = m_attachedWindows.size(); i-- > 0;)
        if (!m_attachedWindows[i]) {
            m_attachedWindows.erase(m_attachedWindows.begin() + long(i));
            m_attachedWindowDelegates.erase(m_attachedWindowDelegates.begin() + long(i));
        }
}

} // namespace kivo
