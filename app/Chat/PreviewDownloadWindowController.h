#pragma once

// The window an image attachment opens: the image is downloaded with the download window's
// progress into a private (0700) temporary folder, then shown at a bounded size (at most 551 high,
// then at most 800 wide) in a window sized for it (at least 400 × 300) and centred on its screen.
// Animated images play frame by frame with each frame's own duration (frames bounded in number and
// in decoded size, durations of 0 or less taken as 100 ms). "Save to Downloads" copies the image
// under a free name into the Downloads folder and opens it (never a program or a launcher file).
// Closing deletes the temporary copy. The window's own part is PreviewDownloadWindow.ui.
//
// Main thread only; the animation runs on the given clock and holds the window weakly. Logs a
// failed removal of the temporary copy.

#include "app/Chat/DownloadWindowController.h"

#include <QImage>
#include <QList>
#include <QSizeF>
#include <QTemporaryDir>

#include <chrono>

namespace Ui {
class PreviewDownloadWindow;
}

namespace kivo {

class Clock;
class Timer;

class PreviewDownloadWindowController : public DownloadWindowController {
    Q_OBJECT

public:
    PreviewDownloadWindowController(const std::shared_ptr<Attachment>& attachment, CloseHandler onClose,
                                    std::shared_ptr<Clock> clock = nullptr, QWidget* parent = nullptr);
    ~PreviewDownloadWindowController() override;

    static constexpr int kMaximumFrames = 300;
    static constexpr qint64 kMaximumDecodedBytes = 256LL * 1024 * 1024;
    static constexpr int kMaximumDimension = 16384;

    // The size an image of `size` is shown at, and the window around it.
    static QSizeF displaySize(QSizeF size);
    static QSizeF windowSize(QSizeF displaySize);
    // The frames of the image file (one for a still image; none when it cannot be read within the
    // bounds), each at `shown` size, with their durations.
    struct Frames {
        QList<QImage> images;
        QList<std::chrono::milliseconds> durations;
        QSize size;
    };
    static Frames readFrames(const QString& path);

    QString downloadedFilePath() const { return m_downloadedFilePath; }
    int currentFrame() const { return m_currentFrame; }
    int totalFrames() const { return static_cast<int>(m_frames.images.size()); }
    bool isAnimating() const { return m_timer != nullptr; }
    bool canSave() const;
    // The shown image (the current frame).
    QImage shownImage() const;

    void userClickSaveToDownloadsButton();

protected:
    void downloadDidComplete(const QString& path) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void reloadWindowWithFrames();
    void scheduleNextFrame();
    void showNextFrame();
    void removeTempImageFile();

    std::unique_ptr<Ui::PreviewDownloadWindow> m_previewUi;
    std::shared_ptr<Clock> m_clock;
    QTemporaryDir m_folder;
    QString m_downloadedFilePath;
    Frames m_frames;
    int m_currentFrame = 0;
    std::shared_ptr<Timer> m_timer;
};

} // namespace kivo
