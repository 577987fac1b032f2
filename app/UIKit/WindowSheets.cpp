/*
 * A single coordinator keeps a list of begun sheets and shows at most one at a time on each
 * window, in the order they were begun. beginSheet() adds an entry and presents it if the window
 * is free; endSheet() takes the entry out, runs the completion handler, puts the sheet back as it
 * was and presents the next one waiting. A sheet without a window is presented at once,
 * application-modal. Event filters keep a sheet in place on its window and treat a hide from
 * elsewhere as a cancel. The static queries read the same list.
 */
#include "app/UIKit/WindowSheets.h"

#include "common/Utilities/Alert.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QVariantAnimation>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <vector>

namespace kivo {
namespace {

// Shared ownership lets end() go on using an entry already taken off the list, while the slide
// callbacks hold only weak pointers.
struct Sheet {
    QPointer<QWidget> sheet;
    QPointer<QWidget> window; // null for a free-standing sheet
    // Kept apart from a null window, because the window pointer also becomes null when its window
    // is destroyed.
    bool freeStanding = false;
    // False while the sheet waits behind another one; the flags and modality below are filled in
    // only when it is presented.
    bool shown = false;
    // What the sheet was before it became one, given back when it ends.
    Qt::WindowFlags flags;
    Qt::WindowModality modality = Qt::NonModal;
    WindowSheets::CompletionHandler completion;
    QPointer<QVariantAnimation> slide;
};

class SheetCoordinator : public QObject {
public:
    static SheetCoordinator& instance()
    {
        // Never deleted, so it does not depend on the order of static destruction at exit.
        static auto* coordinator = new SheetCoordinator;
        return *coordinator;
    }

    std::vector<std::shared_ptr<Sheet>> sheets;

    // Waiting sheets are found as well as shown ones. A null argument matches nothing, not even an
    // entry whose sheet is gone.
    std::shared_ptr<Sheet> find(const QWidget* sheet) const
    {
        for (const auto& entry : sheets)
            if (entry->sheet && entry->sheet.data() == sheet)
                return entry;
        return nullptr;
    }

    std::shared_ptr<Sheet> shownOn(const QWidget* window) const
    {
        for (const auto& entry : sheets)
            if (entry->shown && !entry->freeStanding && entry->window == window)
                return entry;
        return nullptr;
    }

    // A null sheet, one already begun, or one given itself as its window is ignored, and its
    // completion handler is dropped uncalled. A child widget given as the window stands for its
    // top-level window.
    void begin(QWidget* sheet, QWidget* window, WindowSheets::CompletionHandler completion)
    {
        prune();
        if (!sheet || find(sheet))
            return;
        QWidget* parent = window ? window->window() : nullptr;
        if (parent == sheet)
            return;
        auto entry = std::make_shared<Sheet>();
        entry->sheet = sheet;
        entry->window = parent;
        entry->freeStanding = !parent;
        entry->completion = std::move(completion);
        sheets.push_back(entry);
        // A sheet can be begun many times, and a window can carry many sheets; the unique
        // connection still calls forget() once.
        connect(sheet, &QObject::destroyed, this, &SheetCoordinator::forget, Qt::UniqueConnection);
        if (parent) {
            connect(parent, &QObject::destroyed, this, &SheetCoordinator::forget, Qt::UniqueConnection);
            parent->installEventFilter(this);
            presentNext(parent);
        } else {
            present(entry);
        }
    }

    void end(QWidget* sheet, int returnCode)
    {
        const std::shared_ptr<Sheet> entry = find(sheet);
        if (!entry)
            return;
        // Taking the entry out first makes a nested end() for the same sheet a no-op, so the
        // handler runs at most once for each begin. It also frees the window for a sheet begun by
        // the handler.
        sheets.erase(std::find(sheets.begin(), sheets.end(), entry));
        const bool wasShown = entry->shown;
        if (entry->slide) {
            // Stopped midway, the animation does not emit finished, so its own clean-up would not
            // run and it is deleted here.
            entry->slide->stop();
            entry->slide->deleteLater();
        }
        sheet->removeEventFilter(this);
        // A sheet ended during its slide is uncovered and put in its final place before the
        // handler runs. One that was still waiting has nothing to undo.
        if (wasShown) {
            sheet->clearMask();
            if (entry->window)
                sheet->move(WindowSheets::sheetPosition(sheet, entry->window));
        }
        // The handler may delete the sheet or the window, so both are watched from here on. The
        // sheet is still on screen while the handler runs; release() hides it afterwards.
        const QPointer<QWidget> guard(sheet);
        const QPointer<QWidget> window = entry->window;
        if (WindowSheets::CompletionHandler completion = std::move(entry->completion))
            completion(returnCode);
        // The handler may have begun the sheet again; then it stays.
        if (guard && !find(guard))
            release(guard, *entry);
        // If the handler began a sheet on this window, one is up already and this does nothing.
        if (window)
            presentNext(window);
    }

    // With A, B and C begun on one window, A is shown first; ending A brings up B, and C goes on
    // waiting.
    void presentNext(QWidget* window)
    {
        if (shownOn(window))
            return;
        for (const auto& entry : sheets)
            if (!entry->freeStanding && entry->window == window && entry->sheet) {
                present(entry);
                return;
            }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Hide:
            // A spontaneous hide comes from the window system, for example on minimising, and does
            // not end the sheet. For other hides the end is queued, so that it runs after the hide
            // has finished and can check whether the sheet is visible again.
            if (!event->spontaneous()) {
                const std::shared_ptr<Sheet> entry = find(qobject_cast<QWidget*>(watched));
                if (entry && entry->shown && entry->sheet == watched)
                    QMetaObject::invokeMethod(
                        this,
                        [this, sheet = entry->sheet] {
                            // Hidden by other means (and not shown again since): the sheet is over.
                            if (sheet && !sheet->isVisible())
                                end(sheet, ModalResponseCancel);
                        },
                        Qt::QueuedConnection);
            }
            break;
        case QEvent::Move:
        case QEvent::Resize:
            // During a slide each step works out the target afresh, so moving the sheet here would
            // only disturb it. A sheet's own moves match nothing unless it carries a sheet itself.
            if (auto* window = qobject_cast<QWidget*>(watched))
                if (const std::shared_ptr<Sheet> entry = shownOn(window))
                    if (!entry->slide && entry->sheet)
                        entry->sheet->move(WindowSheets::sheetPosition(entry->sheet, window));
            break;
        default: break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void present(const std::shared_ptr<Sheet>& entry)
    {
        QWidget* sheet = entry->sheet;
        QWidget* window = entry->window;
        if (!sheet)
            return;
        // Hidden before the entry counts as shown, so the event filter does not take this hide for
        // the end of the sheet.
        sheet->hide();
        entry->shown = true;
        // Must be read before setWindowFlags() and setWindowModality() below replace them;
        // release() puts them back.
        entry->flags = sheet->windowFlags();
        entry->modality = sheet->windowModality();
        // A sheet whose size was set explicitly keeps it.
        if (!sheet->testAttribute(Qt::WA_Resized))
            sheet->adjustSize();
        if (entry->freeStanding) {
            sheet->setWindowFlags(Qt::Dialog);
            sheet->setWindowModality(Qt::ApplicationModal);
            QScreen* screen = QGuiApplication::primaryScreen();
            if (QWidget* active = QApplication::activeWindow())
                screen = active->screen();
            if (screen) {
                const QRect area = screen->availableGeometry();
                // For a 1000 by 800 area at the origin the centre is (499, 399), so a 400 by 200
                // sheet goes to (299, 299).
                sheet->move(area.center() - QPoint(sheet->width() / 2, sheet->height() / 2));
            }
            sheet->installEventFilter(this);
            sheet->show();
            sheet->raise();
            sheet->activateWindow();
            return;
        }
        sheet->setWindowFlags(Qt::Sheet | Qt::FramelessWindowHint);
        sheet->setWindowModality(Qt::WindowModal);
        // winId() forces the native window into being. Without it there may be no window handle,
        // and the transient parent could not be set.
        if (!window->windowHandle())
            window->winId();
        sheet->winId();
        if (QWindow* handle = sheet->windowHandle())
            handle->setTransientParent(window->windowHandle());
        sheet->installEventFilter(this);
        // Comes before show(), so the sheet first appears already masked and in its start
        // position.
        slideOut(entry);
        sheet->show();
        sheet->raise();
        sheet->activateWindow();
    }

    // The sheet comes down out of the window's title area: it starts above the top of the
    // window's content, showing only the part below that line, and moves down into place.
    void slideOut(const std::shared_ptr<Sheet>& entry)
    {
        QWidget* sheet = entry->sheet;
        auto* slide = new QVariantAnimation(this);
        slide->setStartValue(0.0);
        slide->setEndValue(1.0);
        slide->setDuration(WindowSheets::kSlideMilliseconds);
        slide->setEasingCurve(QEasingCurve::OutCubic);
        const std::weak_ptr<Sheet> weak = entry;
        const auto place = [weak](double progress) {
            const std::shared_ptr<Sheet> entry = weak.lock();
            if (!entry || !entry->sheet || !entry->window)
                return;
            QWidget* sheet = entry->sheet;
            const QPoint target = WindowSheets::sheetPosition(sheet, entry->window);
            // With a height of 200 and progress 0.25, hidden is 150: the sheet sits 150 above its
            // target and the mask shows only its lower 50 rows, which begin exactly at the target
            // line.
            const int hidden = int((1.0 - progress) * sheet->height());
            // At progress 0 the whole height is hidden; the one row kept matters because an empty
            // region would act as no mask at all.
            if (hidden > 0)
                sheet->setMask(QRegion(0, hidden, sheet->width(), std::max(1, sheet->height() - hidden)));
            else {
                sheet->clearMask();
                // What changed in the sheet while part of it was hidden is drawn now.
                sheet->update();
            }
            sheet->move(target.x(), target.y() - hidden);
        };
        connect(slide, &QVariantAnimation::valueChanged, this,
                [place](const QVariant& value) { place(value.toDouble()); });
        // Clearing the slide pointer hands placement back to the event filter and makes
        // isSliding() answer false.
        connect(slide, &QVariantAnimation::finished, this, [weak, place, slide] {
            place(1.0);
            if (const std::shared_ptr<Sheet> entry = weak.lock())
                entry->slide = nullptr;
            slide->deleteLater();
        });
        entry->slide = slide;
        place(0.0);
        slide->start();
        Q_UNUSED(sheet);
    }

    void release(QWidget* sheet, const Sheet& entry)
    {
        sheet->clearMask();
        if (sheet->isVisible())
            sheet->hide();
        // An entry that was never presented has no saved flags to give back, so the sheet's own
        // must stay untouched.
        if (!entry.shown)
            return;
        if (QWindow* handle = sheet->windowHandle())
            handle->setTransientParent(nullptr);
        sheet->setWindowFlags(entry.flags);
        sheet->setWindowModality(entry.modality);
    }

    // Drops what a sheet or window being destroyed leaves behind (a widget tells its destruction
    // before its guards clear, so it is matched by address and not touched), then brings up the
    // sheets that waited behind a destroyed one.
    void forget(QObject* object)
    {
        // Entries are collected first, since erasing would break the loop over the list. Their
        // completion handlers are not called.
        std::vector<std::shared_ptr<Sheet>> dropped;
        std::vector<QWidget*> windows;
        for (const auto& entry : sheets) {
            if (entry->sheet.data() == object) {
                dropped.push_back(entry);
                if (entry->window && entry->window.data() != object)
                    windows.push_back(entry->window);
            } else if (entry->window.data() == object) {
                dropped.push_back(entry);
            }
        }
        for (const auto& entry : dropped) {
            sheets.erase(std::find(sheets.begin(), sheets.end(), entry));
            if (entry->slide)
                entry->slide->deleteLater();
            // The window went but the sheet lives on: it is hidden and gets its former flags back.
            if (entry->sheet && entry->sheet.data() != object) {
                entry->sheet->removeEventFilter(this);
                release(entry->sheet, *entry);
            }
        }
        for (QWidget* window : windows)
            presentNext(window);
    }

    void prune()
    {
        // The dead entries are copied out before remove_if, which leaves the tail of the list in
        // no usable state. A free-standing sheet has no window by design and is not dead for that.
        std::vector<std::shared_ptr<Sheet>> dropped;
        auto dead = [](const std::shared_ptr<Sheet>& entry) {
            return !entry->sheet || (!entry->freeStanding && !entry->window);
        };
        for (const auto& entry : sheets)
            if (dead(entry))
                dropped.push_back(entry);
        sheets.erase(std::remove_if(sheets.begin(), sheets.end(), dead), sheets.end());
        for (const auto& entry : dropped) {
            if (entry->slide)
                entry->slide->deleteLater();
            if (entry->sheet) {
                entry->sheet->removeEventFilter(this);
                release(entry->sheet, *entry);
            }
        }
    }
};

} // namespace

void WindowSheets::beginSheet(QWidget* sheet, QWidget* window, CompletionHandler completionHandler)
{
    SheetCoordinator::instance().begin(sheet, window, std::move(completionHandler));
}

void WindowSheets::endSheet(QWidget* sheet, int returnCode)
{
    if (sheet)
        SheetCoordinator::instance().end(sheet, returnCode);
}

void WindowSheets::endSheet(QWidget* sheet)
{
    endSheet(sheet, ModalResponseStop);
}

// Accepts any widget inside the window. Sheets still waiting their turn are not reported.
QWidget* WindowSheets::attachedSheet(QWidget* window)
{
    if (!window)
        return nullptr;
    const auto entry = SheetCoordinator::instance().shownOn(window->window());
    return entry ? entry->sheet.data() : nullptr;
}

bool WindowSheets::isSheet(QWidget* sheet)
{
    return sheet && SheetCoordinator::instance().find(sheet) != nullptr;
}

// Null for a free-standing sheet as well as for a widget that is no sheet, so use isSheet() to
// tell them apart.
QWidget* WindowSheets::sheetParent(QWidget* sheet)
{
    const auto entry = sheet ? SheetCoordinator::instance().find(sheet) : nullptr;
    return entry ? entry->window.data() : nullptr;
}

// A window at x 100 and 800 wide puts a 400 wide sheet at x 300. A 1000 wide sheet goes to x 0,
// standing out equally on both sides.
QPoint WindowSheets::sheetPosition(QWidget* sheet, QWidget* window)
{
    if (!sheet || !window)
        return QPoint();
    QWidget* top = window->window();
    QRect content = top->geometry();
    // A main window's title area takes in its menu bar and toolbars: the sheet comes out under them.
    if (const auto* main = qobject_cast<QMainWindow*>(top); main && main->centralWidget())
        content.setTop(main->centralWidget()->mapToGlobal(QPoint(0, 0)).y());
    return QPoint(content.x() + (content.width() - sheet->width()) / 2, content.y());
}

bool WindowSheets::isSliding(QWidget* sheet)
{
    const auto entry = sheet ? SheetCoordinator::instance().find(sheet) : nullptr;
    return entry && entry->slide;
}

QWidget* WindowSheets::applicationMainWindow()
{
    QWidget* active = QApplication::activeWindow();
    // A sheet may itself sit on a sheet, so the walk goes from each one to the window below. The
    // limit of 16 steps ends it even if the entries form a ring.
    for (int depth = 0; active && depth < 16; ++depth) {
        const auto entry = SheetCoordinator::instance().find(active);
        if (!entry || !entry->shown)
            break;
        // No window lies beneath a free-standing sheet, so there is none to name.
        if (entry->freeStanding)
            return nullptr;
        active = entry->window;
    }
    if (!active)
        return nullptr;
    switch (active->windowType()) {
    case Qt::Tool:
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen: return nullptr;
    default: return active;
    }
}

} // namespace kivo
