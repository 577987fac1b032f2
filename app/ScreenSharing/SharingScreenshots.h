#pragma once

// Pictures of the sharing windows for review, read back from the whole root window (every
// monitor): the selection as the user chooses a window (the mat over every monitor, the clear hole
// and the frame round `hovered`, the part that `cover` hides of it tinted), the frame turned red
// while remote-controlled, "This screen is being shared." in its toast over the first monitor, and
// two remote controllers' pointers with their names over `hovered`, one of them locked out of the
// button. The windows are driven as the share-source selector and the remote-control session
// drive them. Each picture waits (at most
// kPictureWait) until the root shows what it is for; a picture that does not come is named on
// standard error and not written. Files are "<name><suffix>.png" in the folder; their paths are
// printed on standard output, one a line. Main thread only.

#include <QImage>
#include <QString>
#include <QStringList>

#include <chrono>

class QWidget;

namespace kivo {

class SharingScreenshots {
public:
    static constexpr std::chrono::milliseconds kPictureWait{10000};

    SharingScreenshots(QString folder, QString suffix) : m_folder(std::move(folder)), m_suffix(std::move(suffix)) { }

    // Answers whether every picture was written.
    bool save(QWidget* hovered, QWidget* cover);
    const QStringList& savedPaths() const { return m_savedPaths; }

    // The whole root window's picture (every monitor), in root pixels.
    static QImage rootPicture();

private:
    bool store(const QImage& picture, const QString& name);

    QString m_folder;
    QString m_suffix;
    QStringList m_savedPaths;
};

} // namespace kivo
