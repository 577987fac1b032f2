#include "app/Chat/DownloadManager.h"

#include "app/Chat/PreviewDownloadWindowController.h"
#include "common/Models/Conversations/Attachment.h"

namespace kivo {

DownloadManager& DownloadManager::sharedManager()
{
    static DownloadManager manager;
    return manager;
}

DownloadManager::~DownloadManager()
{
    const auto windows = m_windows;
    m_windows.clear();
    for (const auto& window : windows) {
        if (window)
            window->close();
    }
}

DownloadWindowController* DownloadManager::showDownloadWindowWithAttachment(
    const std::shared_ptr<Attachment>& attachment, const QString& key)
{
    if (key.isEmpty() || !attachment || windowForKey(key))
        return nullptr;
    const auto onClose = [this](DownloadWindowController* window) { downloadWindowDidClose(window); };
    DownloadWindowController* window = attachment->isImageType()
        ? new PreviewDownloadWindowController(attachment, onClose)
        : new DownloadWindowController(attachment, onClose);
    m_windows.insert(key, window);
    window->show();
    window->start();
    return window;
}

void DownloadManager::closeDownloadWindowWithWindowControllerKey(const QString& key)
{
    if (key.isEmpty())
        return;
    const QPointer<DownloadWindowController> window = m_windows.take(key);
    if (window)
        window->userClickCloseButton();
}

DownloadWindowController* DownloadManager::windowForKey(const QString& key) const
{
    return m_windows.value(key).data();
}

void DownloadManager::downloadWindowDidClose(DownloadWindowController* window)
{
    for (auto it = m_windows.begin(); it != m_windows.end(); ++it) {
        if (it.value() == window) {
            m_windows.erase(it);
            return;
        }
    }
}

} // namespace kivo
