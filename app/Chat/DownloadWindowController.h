#pragma once

// The small floating window that downloads a message's attachment into the user's Downloads
// folder under a free name ("report(2).pdf" beside report.pdf and report(1).pdf), showing the
// progress and the time left, then offering "Open", "Show in Folder" and "Close". The transfer is
// a Downloader (which cleans the name, creates files exclusively and fetches only from the
// service's hosts); names also lose leading dots and are capped in length, and downloaded files
// get no execute bits. A failed transfer never counts as done: the window closes and "Attachment
// Download Failed" is shown. Closing before the end cancels and removes the partial file. "Open"
// refuses programs and launcher files (they are shown in their folder instead). The layout is
// DownloadWindow.ui; the download starts with start() (the manager calls it once shown).
//
// Main thread only; the window deletes itself when closed and tells its close handler first.
// Logs failures with the file's name, never its contents.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class DownloadWindow;
}

namespace kivo {

class Attachment;
class Downloader;

class DownloadWindowController : public QWidget {
    Q_OBJECT

public:
    using CloseHandler = std::function<void(DownloadWindowController*)>;

    DownloadWindowController(const std::shared_ptr<Attachment>& attachment, CloseHandler onClose,
                             QWidget* parent = nullptr);
    ~DownloadWindowController() override;

    // How files are opened and shown in their folder (the desktop's by default); tests replace them.
    using OpenFile = std::function<void(const QString& path)>;
    static void setFileOpener(OpenFile open, OpenFile reveal);
    static void openFile(const QString& path);
    static void revealFile(const QString& path);

    // The user's Downloads folder, ending with "/".
    static QString downloadsDirectoryPath();
    // "1536.00 B", "3.00 KB", "4.00 MB": bytes, then KB from 2 KB, MB from 2 MB.
    static QString dataSizeString(double bytes);
    // A name not taken in `folder` (ending with "/"): the name cleaned (no separators, no leading
    // dots, at most kMaximumNameLength characters keeping its extension), then "name(1).ext",
    // "name(2).ext" … while one exists.
    static QString verifyFileName(const QString& name, const QString& folder);
    static constexpr int kMaximumNameLength = 200;
    // "About 10 seconds", "About 2 minutes"; the bar value for received r of t with that much left.
    static QString progressText(double received, double total, double remainingSeconds);
    static double progressValue(double received, double total, double remainingSeconds);
    // Whether opening the file would run a program (executables, scripts, launcher files).
    static bool isProgramFile(const QString& path);

    QString fileName() const { return m_fileName; }
    QString filePath() const { return m_filePath; }
    QString destinationFolder() const { return m_destination; }
    bool isDone() const { return !m_filePath.isEmpty(); }
    QString progressTextShown() const;
    QString descriptionShown() const;

    void start();
    // The actions of the buttons.
    void userClickCloseButton();
    void userClickOpenButton();
    void userClickShowInFolderButton();

protected:
    // The folder the file goes to; the preview window downloads into a private folder instead.
    void setDestinationFolder(const QString& folder) { m_destination = folder; }
    virtual void downloadDidComplete(const QString& path);
    void closeEvent(QCloseEvent* event) override;
    std::unique_ptr<Ui::DownloadWindow> m_ui;
    std::shared_ptr<Attachment> m_attachment;

private:
    void cancelAllDownloadsAndRemoveFiles();
    void downloadFailed();

    CloseHandler m_onClose;
    QString m_fileName;
    QString m_fileSizeString;
    QString m_destination;
    QString m_filePath;
    std::shared_ptr<Downloader> m_downloader;
    double m_startTime = 0;
    bool m_closing = false;
};

} // namespace kivo
