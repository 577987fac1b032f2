#include "app/Chat/DownloadWindowController.h"

#include "app/UIKit/ShowAlert.h"
#include "common/Models/Conversations/Attachment.h"
#include "common/Models/Conversations/Downloader.h"
#include "platform/Log.h"
#include "platform/desktop/FileManagerItems.h"
#include "ui_DownloadWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QStyle>
#include <QUrl>

#include <cmath>

namespace kivo {
namespace {

[[maybe_unused]] QString tr(const char* text)
{
    return QCoreApplication::translate("Kivo", text);
}

DownloadWindowController::OpenFile& fileOpener()
{
    static DownloadWindowController::OpenFile open;
    return open;
}

DownloadWindowController::OpenFile& fileRevealer()
{
    static DownloadWindowController::OpenFile reveal;
    return reveal;
}

double secondsNow()
{
    return QDateTime::currentMSecsSinceEpoch() / 1000.0;
}

} // namespace

DownloadWindowController::DownloadWindowController(const std::shared_ptr<Attachment>& attachment, CloseHandler onClose,
                                                   QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), m_ui(std::make_unique<Ui::DownloadWindow>()),
      m_attachment(attachment), m_onClose(std::move(onClose)), m_destination(downloadsDirectoryPath())
{
    setAttribute(Qt::WA_DeleteOnClose);
    m_ui->setupUi(this);
    m_fileName = attachment ? attachment->fileName() : QString();
    if (m_fileName.isNull())
        m_fileName = QStringLiteral("");
    m_fileSizeString = dataSizeString(attachment && attachment->size() ? double(*attachment->size()) : 0.0);
    setWindowTitle(m_fileName);
    m_ui->closeButton->setText(tr("Close"));
    m_ui->showInFolderButton->setText(tr("Show in Folder"));
    m_ui->openButton->setText(tr("Open"));
    m_ui->cancelProgressButton->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    m_ui->cancelProgressButton->setIconSize(QSize(8, 8));
    m_ui->downloadCompleteView->hide();
    m_ui->downloadDescriptionTextField->setText(tr("Saving \"%1\" to \"Downloads\"").arg(m_fileName));
    m_ui->downloadProgressTextField->setText(tr("%1 of %2 - Starting").arg(dataSizeString(0), m_fileSizeString));
    connect(m_ui->cancelProgressButton, &QToolButton::clicked, this, &DownloadWindowController::userClickCloseButton);
    connect(m_ui->closeButton, &QPushButton::clicked, this, &QWidget::close);
    connect(m_ui->openButton, &QPushButton::clicked, this, &DownloadWindowController::userClickOpenButton);
    connect(m_ui->showInFolderButton, &QPushButton::clicked, this,
            &DownloadWindowController::userClickShowInFolderButton);
}

DownloadWindowController::~DownloadWindowController()
{
    cancelAllDownloadsAndRemoveFiles();
}

void DownloadWindowController::setFileOpener(OpenFile open, OpenFile reveal)
{
    fileOpener() = std::move(open);
    fileRevealer() = std::move(reveal);
}

void DownloadWindowController::openFile(const QString& path)
{
    if (fileOpener()) {
        fileOpener()(path);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void DownloadWindowController::revealFile(const QString& path)
{
    if (fileRevealer()) {
        fileRevealer()(path);
        return;
    }
    if (!showItemInFileManager(path))
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

QString DownloadWindowController::downloadsDirectoryPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

QString DownloadWindowController::dataSizeString(double bytes)
{
    const double k = bytes / 1024;
    const double m = k / 1024;
    if (std::floor(k) >= 2 && std::floor(m) >= 2)
        return QStringLiteral("%1 MB").arg(m, 0, 'f', 2);
    if (std::floor(k) >= 2)
        return QStringLiteral("%1 KB").arg(k, 0, 'f', 2);
    return QStringLiteral("%1 B").arg(bytes, 0, 'f', 2);
}

QString DownloadWindowController::verifyFileName(const QString& name, const QString& folder)
{
    // An empty name stays empty here, so that it collides with the folder itself: "(1)".
    QString cleaned = name.isEmpty() ? QString() : Downloader::sanitizedFileName(name);
    const qsizetype dot = cleaned.lastIndexOf(u'.');
    QString base = dot > 0 ? cleaned.left(dot) : cleaned;
    QString extension = dot > 0 ? cleaned.mid(dot + 1) : QString();
    if (extension.size() > 16) {
        base = cleaned;
        extension.clear();
    }
    const qsizetype room = kMaximumNameLength - (extension.isEmpty() ? 0 : extension.size() + 1) - 8;
    if (base.size() > room)
        base = base.left(room);
    const auto named = [&](int n) {
        const QString numbered = n == 0 ? base : QStringLiteral("%1(%2)").arg(base).arg(n);
        return extension.isEmpty() ? numbered : numbered + u'.' + extension;
    };
    QString candidate = named(0);
    for (int n = 1; QFileInfo::exists(folder + candidate) && n < 100000; ++n)
        candidate = named(n);
    return candidate;
}

double DownloadWindowController::progressValue(double received, double total, double remainingSeconds)
{
    if (std::floor(remainingSeconds) <= 1)
        return 100;
    return total > 0 ? received / total * 100 : 0;
}

QString DownloadWindowController::progressText(double received, double total, double remainingSeconds)
{
    double count = remainingSeconds;
    QString unit = remainingSeconds <= 1 ? tr("second") : tr("seconds");
    if (remainingSeconds > 60) {
        count = std::ceil(remainingSeconds / 60);
        unit = count <= 1 ? tr("minute") : tr("minutes");
    }
    return tr("%1 of %2 - About %3 %4")
        .arg(dataSizeString(received), dataSizeString(total), QString::number(count, 'f', 0), unit);
}

bool DownloadWindowController::isProgramFile(const QString& path)
{
    const QFileInfo info(path);
    static const QStringList extensions{"desktop", "exe", "sh",  "bash", "run", "bin", "appimage", "jar",
                                        "msi",     "bat", "cmd", "com",  "py",  "pl",  "deb",      "rpm"};
    if (extensions.contains(info.suffix().toLower()))
        return true;
    const QString type = QMimeDatabase().mimeTypeForFile(info).name();
    static const QStringList programTypes{"application/x-executable",  "application/x-pie-executable",
                                          "application/x-sharedlib",   "application/x-desktop",
                                          "application/x-shellscript", "application/x-msdownload"};
    return programTypes.contains(type);
}

QString DownloadWindowController::progressTextShown() const
{
    return m_ui->downloadProgressTextField->text();
}

QString DownloadWindowController::descriptionShown() const
{
    return m_ui->downloadDescriptionTextField->text();
}

void DownloadWindowController::start()
{
    if (m_downloader || !m_attachment)
        return;
    // A home without a Downloads folder gets one.
    if (!m_destination.isEmpty())
        QDir().mkpath(m_destination);
    const QString name = verifyFileName(m_fileName, m_destination);
    QPointer<DownloadWindowController> self(this);
    m_startTime = secondsNow();
    m_downloader = Downloader::initWithURL(
        m_attachment->attachmentURL(), m_destination, name,
        [self](float received, float total) {
            if (!self)
                return;
            const double elapsed = std::max(1e-3, secondsNow() - self->m_startTime);
            const double rate = received / elapsed;
            const double remaining = rate > 0 ? (total - received) / rate : 0;
            self->m_ui->downloadProgressIndicator->setValue(qRound(progressValue(received, total, remaining)));
            self->m_ui->downloadProgressTextField->setText(progressText(received, total, remaining));
        },
        [self](const Error& error) {
            if (!self)
                return;
            KLOG_WARNING("The attachment %s was not downloaded: %s", qUtf8Printable(self->m_fileName),
                         qUtf8Printable(error.localizedDescription()));
            self->downloadFailed();
        },
        [self](bool success, const QString& path) {
            if (!self)
                return;
            if (!success || path.isEmpty()) {
                self->downloadFailed();
                return;
            }
            // Downloads never carry execute bits.
            QFile::setPermissions(path,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                      | QFileDevice::ReadOther);
            self->downloadDidComplete(path);
        });
    if (m_attachment->size())
        m_downloader->setExpectedFileSize(*m_attachment->size());
    m_startTime = secondsNow();
    m_downloader->start();
}

void DownloadWindowController::downloadDidComplete(const QString& path)
{
    m_filePath = path;
    m_ui->fileNameTextField->setText(m_fileName);
    m_ui->downloadingView->hide();
    m_ui->downloadCompleteView->show();
}

void DownloadWindowController::downloadFailed()
{
    close();
    ShowAlert::showAlertWithMessage(tr("Attachment Download Failed"), tr("OK"),
                                    tr("There was an error downloading the file attachment."));
}

void DownloadWindowController::cancelAllDownloadsAndRemoveFiles()
{
    if (m_downloader && m_downloader->isExecuting())
        m_downloader->cancelDownloadAndRemoveFile(true);
}

void DownloadWindowController::userClickCloseButton()
{
    cancelAllDownloadsAndRemoveFiles();
    close();
}

void DownloadWindowController::userClickOpenButton()
{
    if (m_filePath.isEmpty())
        return;
    if (isProgramFile(m_filePath)) {
        // A program is never started from here: it is shown in its folder instead.
        ShowAlert::showAlertWithMessage(tr("This file was not opened"), tr("OK"),
                                        tr("\"%1\" is a program or a launcher and may be unsafe to run. It is "
                                           "shown in its folder instead.")
                                            .arg(QFileInfo(m_filePath).fileName()));
        revealFile(m_filePath);
    } else {
        openFile(m_filePath);
    }
    close();
}

void DownloadWindowController::userClickShowInFolderButton()
{
    if (!m_filePath.isEmpty())
        revealFile(m_filePath);
    close();
}

void DownloadWindowController::closeEvent(QCloseEvent* event)
{
    if (!m_closing) {
        m_closing = true;
        cancelAllDownloadsAndRemoveFiles();
        if (m_onClose)
            m_onClose(this);
    }
    QWidget::closeEvent(event);
}

} // namespace kivo
