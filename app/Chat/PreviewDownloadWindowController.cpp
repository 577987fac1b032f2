/*
 * Shows a downloaded image in the window before the user decides to keep it. The base class
 * fetches the file into a private folder; downloadDidComplete() then decodes it into scaled
 * frames, swaps the progress view for the image and sizes and centres the window. Images with
 * several frames are played by a chain of single-shot timers, each showing a frame and scheduling
 * the next. Saving copies the private file to Downloads under a free name and closes the window,
 * and closing removes the private file and stops the timer.
 */
#include "app/Chat/PreviewDownloadWindowController.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Timer.h"
#include "ui_DownloadWindow.h"
#include "ui_PreviewDownloadWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <QScreen>

namespace kivo {
namespace {

using namespace std::chrono_literals;

constexpr double kMaximumShownHeight = 551;
constexpr double kMaximumShownWidth = 800;
constexpr std::chrono::milliseconds kDefaultFrameDuration = 100ms;

} // namespace

// A null clock means the system clock; passing another lets the caller control the frame timing.
PreviewDownloadWindowController::PreviewDownloadWindowController(const std::shared_ptr<Attachment>& attachment,
                                                                 CloseHandler onClose, std::shared_ptr<Clock> clock,
                                                                 QWidget* parent)
    : DownloadWindowController(attachment, std::move(onClose), parent),
      m_previewUi(std::make_unique<Ui::PreviewDownloadWindow>()), m_clock(clock ? std::move(clock) : Clock::system())
{
    auto* pane = new QWidget(this);
    m_previewUi->setupUi(pane);
    m_ui->layout->addWidget(pane);
    // The image fills the window's width; only the button row keeps a margin.
    m_ui->layout->setContentsMargins(0, 0, 0, 0);
    m_previewUi->saveLayout->setContentsMargins(12, 8, 12, 10);
    m_previewUi->imageLayout->setAlignment(m_previewUi->previewImageView, Qt::AlignHCenter | Qt::AlignTop);
    m_previewUi->saveToDownloadsButton->setText(QCoreApplication::translate("Kivo", "Save to Downloads"));
    m_previewUi->previewImageView->hide();
    connect(m_previewUi->saveToDownloadsButton, &QPushButton::clicked, this,
            &PreviewDownloadWindowController::userClickSaveToDownloadsButton);
    // The temporary copy lives in a folder of its own that only this user can enter (0700).
    if (m_folder.isValid())
        setDestinationFolder(m_folder.path() + u'/');
    else
        setDestinationFolder(QString());
}

PreviewDownloadWindowController::~PreviewDownloadWindowController()
{
    // Covers a window destroyed without a close event, where the timer may still be pending.
    if (m_timer)
        m_timer->cancel();
}

// Shrinks a size to fit 800 by 551 with its proportions kept, and never enlarges. 3000x1102 is
// first cut to 1500x551, still too wide, so the height is taken from the original size: 1102 * 800
// / 3000, about 294, giving 800x294. Zero, negative or NaN sides give an invalid size.
QSizeF PreviewDownloadWindowController::displaySize(QSizeF size)
{
    double w = size.width();
    double h = size.height();
    if (!(w > 0) || !(h > 0))
        return {};
    if (h > kMaximumShownHeight) {
        w = w * kMaximumShownHeight / h;
        h = kMaximumShownHeight;
    }
    if (w > kMaximumShownWidth) {
        h = size.height() * kMaximumShownWidth / size.width();
        w = kMaximumShownWidth;
    }
    return {w, h};
}

// Adds 71 to the image's height for the rest of the window and keeps at least 400x300. An image of
// 800x551 gives 800x622; the invalid size used when nothing was decoded gives 400x300.
QSizeF PreviewDownloadWindowController::windowSize(QSizeF displaySize)
{
    return {std::max(displaySize.width(), 400.0), std::max(displaySize.height() + 49 + 22, 300.0)};
}

PreviewDownloadWindowController::Frames PreviewDownloadWindowController::readFrames(const QString& path)
{
    Frames frames;
    QImageReader reader(path);
    const QSize size = reader.size();
    // The size is read before any pixels are decoded, so an oversized image is turned away early.
    // A format that cannot report its size also yields no frames.
    if (!size.isValid() || size.width() > kMaximumDimension || size.height() > kMaximumDimension)
        return frames;
    // Very thin images can round to a side of 0, so each side is kept at 1 or more: 10000x2
    // becomes 800x1.
    const QSize shown = displaySize(size).toSize().expandedTo(QSize(1, 1));
    if (shown != size)
        reader.setScaledSize(shown);
    // Four bytes are counted per pixel at the shown size, so a frame of 800x551 takes 1,763,200.
    // The byte budget divided by this limits the number of frames, with at least one allowed; a
    // longer animation is cut short and loops over the frames it has.
    const qint64 frameBytes = qint64(shown.width()) * shown.height() * 4;
    const int byBytes = static_cast<int>(std::max<qint64>(1, kMaximumDecodedBytes / std::max<qint64>(1, frameBytes)));
    const int limit = std::min(kMaximumFrames, byBytes);
    while (frames.images.size() < limit) {
        const QImage image = reader.read();
        if (image.isNull())
            break;
        frames.images.append(image);
        // Asked after read(), the delay belongs to the frame just decoded. Formats that give none,
        // or 0, get 100 ms, which also keeps the timer chain from spinning.
        const int delay = reader.nextImageDelay();
        frames.durations.append(delay > 0 ? std::chrono::milliseconds(delay) : kDefaultFrameDuration);
        if (!reader.supportsAnimation() || !reader.canRead())
            break;
    }
    frames.size = shown;
    return frames;
}

bool PreviewDownloadWindowController::canSave() const
{
    return m_previewUi->saveToDownloadsButton->isEnabled();
}

QImage PreviewDownloadWindowController::shownImage() const
{
    // value() gives a null image when there are no frames, where at() would be out of bounds.
    return m_frames.images.value(m_currentFrame);
}

// Replaces the base class's completion step and does not call it. The path is stored even if
// decoding fails, because saving and clean-up work on the file, not on the frames.
void PreviewDownloadWindowController::downloadDidComplete(const QString& path)
{
    m_downloadedFilePath = path;
    m_frames = readFrames(path);
    reloadWindowWithFrames();
}

void PreviewDownloadWindowController::reloadWindowWithFrames()
{
    const QSizeF shown = m_frames.images.isEmpty() ? QSizeF() : QSizeF(m_frames.size);
    m_currentFrame = 0;
    if (!m_frames.images.isEmpty()) {
        m_previewUi->previewImageView->setPixmap(QPixmap::fromImage(m_frames.images.first()));
        m_previewUi->previewImageView->setFixedSize(m_frames.size);
    }
    m_previewUi->previewImageView->show();
    m_ui->downloadingView->hide();
    // Saving is possible even when no frame could be decoded, since the file itself has arrived.
    m_previewUi->saveToDownloadsButton->setEnabled(true);

    const QSizeF window = windowSize(shown);
    const QSize frame(qRound(window.width()), qRound(window.height()));
    setFixedSize(frame);
    if (QScreen* screen = this->screen()) {
        const QRect available = screen->geometry();
        move(available.x() + (available.width() - frame.width()) / 2,
             available.y() + (available.height() - frame.height()) / 2);
    }
    update();
    if (m_frames.images.size() > 1)
        scheduleNextFrame();
}

void PreviewDownloadWindowController::scheduleNextFrame()
{
    // Cancelling first keeps at most one timer pending, so frames cannot advance at double speed.
    // The callback holds a QPointer because the window may be gone when it fires.
    if (m_timer)
        m_timer->cancel();
    QPointer<PreviewDownloadWindowController> self(this);
    m_timer = m_clock->singleShot(m_frames.durations.value(m_currentFrame, kDefaultFrameDuration), nullptr, [self] {
        if (self)
            self->showNextFrame();
    });
}

void PreviewDownloadWindowController::showNextFrame()
{
    if (m_frames.images.isEmpty())
        return;
    // Wraps from the last frame to the first: with 3 frames, index 2 is followed by (2 + 1) % 3 =
    // 0.
    m_currentFrame = (m_currentFrame + 1) % static_cast<int>(m_frames.images.size());
    m_previewUi->previewImageView->setPixmap(QPixmap::fromImage(m_frames.images.at(m_currentFrame)));
    scheduleNextFrame();
}

void PreviewDownloadWindowController::userClickSaveToDownloadsButton()
{
    if (m_downloadedFilePath.isEmpty())
        return;
    const QString folder = downloadsDirectoryPath();
    QFile source(m_downloadedFilePath);
    QString target;
    bool saved = false;
    if (source.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = source.readAll();
        // A free name, taken exclusively: a file that appears meanwhile is never overwritten.
        for (int attempt = 0; attempt < 5 && !saved; ++attempt) {
            // The name is chosen anew at each attempt, because a file created between the check
            // and the exclusive open makes that open fail.
            target = folder + verifyFileName(fileName(), folder);
            QFile copy(target);
            if (copy.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                saved = copy.write(bytes) == bytes.size();
                copy.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                    | QFileDevice::ReadOther);
            }
        }
    }
    if (!saved) {
        KLOG_ERROR("The preview could not be saved to Downloads as %s", qUtf8Printable(QFileInfo(target).fileName()));
    } else if (isProgramFile(target)) {
        revealFile(target);
    } else {
        openFile(target);
    }
    // Comes last because closing removes the private copy that was read above.
    close();
}

void PreviewDownloadWindowController::removeTempImageFile()
{
    // Nothing to do when the download never completed or the file is already gone.
    if (m_downloadedFilePath.isEmpty() || !QFileInfo::exists(m_downloadedFilePath))
        return;
    QFile file(m_downloadedFilePath);
    if (!file.remove())
        KLOG_ERROR("Remove downloaded temp file failed!: %s", qUtf8Printable(file.errorString()));
}

void PreviewDownloadWindowController::closeEvent(QCloseEvent* event)
{
    // Clean-up runs before the base class's handler, which tells the close handler and leads to
    // this window's deletion.
    removeTempImageFile();
    if (m_timer) {
        m_timer->cancel();
        m_timer.reset();
    }
    DownloadWindowController::closeEvent(event);
}

} // namespace kivo
