#pragma once

// Pictures of the windows built so far, for looking at the whole client without a desktop: any one
// window as it stands (the sign-in window before signing in, for example), and the signed-in main
// window on its home pane, with the first-run tour on each of its panels (when the tour shows),
// with its Room menu open on the user's rooms and with a sticky banner in the screen's corner over
// it (both read back from the screen, so these need a window server), with the network banner, and
// with the meeting-ongoing pane. Each state is
// reached through the window's own operations and saved as a PNG file in the folder given; the
// paths are printed on standard output, one a line. The folder is made private (0700) when
// missing. Main thread only.

#include <QString>
#include <QStringList>

class QMainWindow;
class QPixmap;
class QWidget;

namespace kivo {

class MainWindowController;

class WindowScreenshots {
public:
    explicit WindowScreenshots(QString folder) : m_folder(std::move(folder)) { }

    // Saves a picture of `window` as it stands, as `name`.png.
    bool saveWindow(QWidget* window, const QString& name);
    // Walks the main window through its states and saves a picture of each. Answers whether every
    // picture was written; the main window is left on its home pane.
    bool saveMainWindow(MainWindowController& main);

    const QStringList& savedPaths() const { return m_savedPaths; }

private:
    bool makeFolder() const;
    bool save(QWidget* window, const QString& name);
    // Saves what the screen shows where `window` is, other windows above it included.
    bool saveScreenArea(QWidget* window, const QString& name);
    bool saveMainWindowWithStickyBanner(QMainWindow* window);
    // The Room menu open with the rooms the service answers under its header.
    bool saveMainWindowWithRoomMenu(MainWindowController& main);
    // Writes `picture` as `name`.png and prints its path; false, with a line, when it cannot.
    bool store(const QPixmap& picture, const QString& name);

    QString m_folder;
    QStringList m_savedPaths;
};

} // namespace kivo
