#pragma once

// One attachment window per owner: a click on an attachment opens a download window (or, for an
// image, a preview window) registered under the owning window's key; a second click under the same
// key while it is open does nothing. Owners close theirs by key when they go away.
//
// Main thread only; one process-wide instance (sharedManager). Logs nothing.

#include <QHash>
#include <QPointer>
#include <QString>

#include <memory>

namespace kivo {

class Attachment;
class DownloadWindowController;

class DownloadManager {
public:
    static DownloadManager& sharedManager();
    ~DownloadManager();

    // The window shown for the attachment under `key`, or null when the key is empty or taken.
    DownloadWindowController* showDownloadWindowWithAttachment(const std::shared_ptr<Attachment>& attachment,
                                                               const QString& key);
    void closeDownloadWindowWithWindowControllerKey(const QString& key);
    DownloadWindowController* windowForKey(const QString& key) const;

private:
    void downloadWindowDidClose(DownloadWindowController* window);
    QHash<QString, QPointer<DownloadWindowController>> m_windows;
};

} // namespace kivo
