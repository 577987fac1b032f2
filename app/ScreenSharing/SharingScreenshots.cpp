/*
 * Puts the real sharing windows on screen one scene after another and saves a grab of the root
 * window for each. save() drives the selection source, a toast and the pointer overlays in turn,
 * and gives each scene a check that samples pixels from rootPicture(). waitUntilShown() runs the
 * event loop until that check holds; the root is then grabbed again and handed to store(), which
 * writes the file and records its path. Sample points are in root pixels, so widget geometry goes
 * through SharingCoordinates first.
 */
#include "app/ScreenSharing/SharingScreenshots.h"

#include "app/ScreenSharing/LabelWindow.h"
#include "app/ScreenSharing/MouseCursorOverlays.h"
#include "app/ScreenSharing/MouseCursorWindow.h"
#include "app/ScreenSharing/ScreenClientSource.h"
#include "app/ScreenSharing/SelectionWindow.h"
#include "app/ScreenSharing/SharingCoordinates.h"
#include "app/ScreenSharing/ToastWindow.h"
#include "media/screen_client/source/x11/screen_client_source_selector.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <functional>

namespace kivo {

namespace {

// Runs the event loop until `done` or the bound; answers `done`.
bool waitUntilShown(const std::function<bool()>& done, std::chrono::milliseconds bound)
{
    if (done())
        return true;
    const QDeadlineTimer deadline(bound);
    QEventLoop loop;
    QTimer check;
    check.setInterval(50);
    bool reached = false;
    // The condition is read before the deadline, so a window that appears by the last tick still
    // counts. The loop has to run between checks, or the windows would not get their expose and
    // paint events.
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        reached = done();
        if (reached || deadline.hasExpired())
            loop.quit();
    });
    check.start();
    loop.exec();
    return reached;
}

// QRect's bottom-right is the last pixel inside, so the corner one past it is mapped and then
// stepped back. Where mapping doubles coordinates, a frame starting at 120 and 900 wide ends at
// 1019: 1020 maps to 2040, which gives 2039 and a width of 1800. Mapping 1019 itself would lose a
// pixel.
QRect rootRectOf(const QWidget* window)
{
    const QRect frame = window->frameGeometry();
    const QPoint topLeft = SharingCoordinates::logicalToRoot(frame.topLeft());
    const QPoint bottomRight = SharingCoordinates::logicalToRoot(frame.bottomRight() + QPoint(1, 1));
    return QRect(topLeft, bottomRight - QPoint(1, 1));
}

// The frame's and the toast's colours, alone or blended over what lies below.
bool orange(const QColor& c)
{
    // Channels are compared with each other because blending shifts their absolute values. (255,
    // 140, 0) passes; (220, 40, 40) fails, as green must exceed blue by more than 20.
    return c.red() > 100 && c.red() > c.green() + 20 && c.green() > c.blue() + 20;
}

bool red(const QColor& c)
{
    // The limit on green over blue turns away a strong orange: (255, 140, 0) fails here, while
    // (220, 40, 40) passes.
    return c.red() > 100 && c.red() > c.green() + 60 && c.red() > c.blue() + 60 && c.green() < c.blue() + 40;
}

// The remote pointer's arrow.
bool pointerBlue(const QColor& c)
{
    return c.blue() > 150 && c.blue() > c.red() + 60 && c.green() > c.red() + 40;
}

} // namespace

QImage SharingScreenshots::rootPicture()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    QRect all;
    for (QScreen* s : QGuiApplication::screens())
        all = all.united(SharingCoordinates::rootFrame(s));
    // Window 0 is the root: the area is in its own pixels.
    const qreal ratio = screen->devicePixelRatio();
    // grabWindow() takes its size in logical units, hence the division: 3840 root pixels at ratio
    // 2 are asked for as 1920.
    return screen->grabWindow(0, 0, 0, int(all.width() / ratio), int(all.height() / ratio)).toImage();
}

bool SharingScreenshots::store(const QImage& picture, const QString& name)
{
    QDir().mkpath(m_folder);
    const QString path = QDir(m_folder).filePath(name + m_suffix + QLatin1String(".png"));
    if (picture.isNull() || !picture.save(path, "PNG")) {
        std::fprintf(stderr, "kivo: cannot write %s\n", qPrintable(path));
        return false;
    }
    // Recorded only after a successful write, so savedPaths() names no picture that failed.
    m_savedPaths << path;
    std::printf("%s\n", qPrintable(path));
    std::fflush(stdout);
    return true;
}

bool SharingScreenshots::save(QWidget* hovered, QWidget* cover)
{
    // Static, so the address given to the source stays valid after this call returns.
    static screen_client_source_selector_s selector{};
    selector.window_mode = 1;
    const std::shared_ptr<ScreenClientSource> source = ScreenClientSource::create();
    source->setSelectorObject(&selector);
    source->setupMaskWindow(&selector);
    source->startSelection();

    const QRect hole = rootRectOf(hovered);
    std::vector<SelectionRect> covered;
    if (cover) {
        // Only the part of the cover inside the hole counts. A cover that misses the window leaves
        // the list empty, just as a null one does.
        const QRect part = rootRectOf(cover).intersected(hole);
        if (!part.isEmpty())
            covered.push_back({part.x(), part.y(), part.width(), part.height()});
    }
    source->punchHole({hole.x(), hole.y(), hole.width(), hole.height()}, covered);
    // A pixel inside the frame's left side, half way down; and one on its right side where the
    // covering window lies, so that the picture waits for the frame to be above it too.
    const QPoint framePixel(hole.x() + 2, hole.y() + hole.height() / 2);
    // At scale 1 without decorations, a hole at (120, 120) of 900 by 560 and a cover at (820, 500)
    // of 320 by 240 share 200 by 180 pixels. The points are then (122, 400) and (1017, 590). With
    // nothing covered both are the same point.
    const QPoint overCover =
        covered.empty() ? framePixel : QPoint(hole.right() - 2, covered.front().y + covered.front().height / 2);
    // Builds the check for one frame colour. The colour is captured by value because the parameter
    // is gone when the check runs; the rest is captured by reference, so a check must not outlive
    // save().
    const auto frameShows = [&](bool (*colour)(const QColor&)) {
        return [&, colour] {
            const auto& windows = source->selectionWindows();
            if (windows.empty())
                return false;
            for (SelectionWindow* w : windows)
                if (!w->windowHandle() || !w->windowHandle()->isExposed())
                    return false;
            const QImage picture = rootPicture();
            return picture.valid(framePixel) && colour(picture.pixelColor(framePixel)) && picture.valid(overCover)
                && colour(picture.pixelColor(overCover));
        };
    };
    bool ok = true;
    // A scene that does not show in time clears the result but does not stop the ones after it.
    const auto picture = [&](const QString& name, const std::function<bool()>& shown) {
        if (!waitUntilShown(shown, kPictureWait)) {
            std::fprintf(
                stderr, "kivo: picture %s%s did not come within %lld s\n", qPrintable(name), qPrintable(m_suffix),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kPictureWait).count()));
            ok = false;
            return;
        }
        ok &= store(rootPicture(), name);
    };
    picture(QStringLiteral("sharing_selection"), frameShows(orange));

    // The choice is confirmed before control begins, and the same two pixels are then awaited in
    // red instead of orange.
    source->windowSelectionHasBeenSet();
    source->beginHostControlled();
    picture(QStringLiteral("sharing_remote_controlled"), frameShows(red));
    source->endHostControlled();
    source->unshare();

    QScreen* first = QGuiApplication::screens().value(0);
    const QPointF center = first ? QRectF(first->geometry()).center() : QPointF(400, 300);
    // Its 30 s outlast kPictureWait, so the toast does not close itself while its picture is
    // awaited.
    ToastWindow* toast = ToastWindow::toastWithMessage(QStringLiteral("This screen is being shared."), center, 30);
    // 12 units in from the corner is past the toast's rounding of 10 and short of its text margin
    // of 25, so the pixel shows plain background.
    const QPoint inBox = SharingCoordinates::logicalToRoot(toast->geometry().topLeft() + QPoint(12, 12));
    picture(QStringLiteral("sharing_toast"), [&] {
        if (!toast->windowHandle() || !toast->windowHandle()->isExposed())
            return false;
        const QImage root = rootPicture();
        return root.valid(inBox) && orange(root.pixelColor(inBox));
    });
    toast->close();

    // Two viewers' pointers over the window with their names, the second one locked out of the
    // button the first one holds. Each waits until the root shows its picture: the first one's
    // blue arrow and the second one's red sign.
    const std::unique_ptr<MouseCursorOverlays> overlays = MouseCursorOverlays::create();
    // Without overlays the result is false, though the pictures already written stay in
    // savedPaths().
    if (!overlays)
        return false;
    // The pointers stand at two and three fifths of the hole: for 900 by 560 that is (360, 224)
    // and (540, 336) from its corner, which keeps them apart.
    const QPoint mira = hole.topLeft() + QPoint(hole.width() * 2 / 5, hole.height() * 2 / 5);
    const QPoint jon = mira + QPoint(hole.width() / 5, hole.height() / 5);
    overlays->create(1, "Mira Tessel", false);
    overlays->move(1, mira.x(), mira.y());
    overlays->raise(1, true);
    overlays->create(2, "Jon Ebert", false);
    overlays->move(2, jon.x(), jon.y());
    overlays->raise(2, true);
    overlays->setLocked(1, false);
    overlays->setLocked(2, true);
    const auto pointerShows = [&](int slot, QPointF at, bool (*colour)(const QColor&)) {
        const MouseCursorWindow* pointer = overlays->pointerWindow(slot);
        const LabelWindow* label = overlays->labelWindow(slot);
        if (!pointer || !label || !pointer->windowHandle() || !pointer->windowHandle()->isExposed()
            || !label->windowHandle() || !label->windowHandle()->isExposed())
            return false;
        // The offset is in logical units from the pointer window's corner and is added before
        // mapping, so it follows the screen's scale.
        const QPoint pixel = SharingCoordinates::logicalToRoot(QPointF(pointer->geometry().topLeft()) + at);
        const QImage root = rootPicture();
        return root.valid(pixel) && colour(root.pixelColor(pixel));
    };
    // In the 24 by 24 artwork (4.5, 12.5) lies in the arrow's body, and (12.5, 17.5) on the bar
    // crossing the sign's centre at (12, 17.5).
    picture(QStringLiteral("sharing_remote_pointers"), [&] {
        return pointerShows(1, QPointF(4.5, 12.5), pointerBlue) && pointerShows(2, QPointF(12.5, 17.5), red);
    });
    return ok;
}

} // namespace kivo
