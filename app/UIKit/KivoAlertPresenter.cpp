/*
 * Shows queued alerts as KivoAlerts and reports the end of each at most once. present() builds the
 * view from the alert, stores a Shown record in m_shown and gives that record to the callbacks for
 * the sheet's end and the window's destruction. A button, the program, a vanished window or the
 * presenter's destructor may end the alert; they meet in finish(), where the first to arrive
 * removes the record and calls the completion, and later ones find nothing.
 */
#include "app/UIKit/KivoAlertPresenter.h"

#include "app/UIKit/ApplicationImages.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Utilities/Alert.h"

#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <algorithm>

namespace kivo {

// Callbacks hold the record by shared_ptr, so it outlives its removal from m_shown. The view is
// watched through a QPointer, which turns null if the widget is deleted elsewhere.
struct KivoAlertPresenter::Shown {
    std::shared_ptr<Alert> alert;
    QPointer<KivoAlert> view;
    Completion done;
    // The watch on the window the alert is a sheet of.
    QMetaObject::Connection windowGone;
};

KivoAlertPresenter::KivoAlertPresenter() = default;

KivoAlertPresenter::~KivoAlertPresenter()
{
    // What is still up leaves the screen with the presenter.
    const std::vector<std::shared_ptr<Shown>> shown = m_shown;
    // The loop walks a copy, because finish() erases from m_shown.
    for (const std::shared_ptr<Shown>& entry : shown) {
        if (entry->view && WindowSheets::isSheet(entry->view))
            WindowSheets::endSheet(entry->view, ModalResponseStop);
        // Does nothing when endSheet() has already brought the completion handler to finish().
        finish(entry, ModalResponseStop);
    }
}

void KivoAlertPresenter::beginSheetModalForWindow(const std::shared_ptr<Alert>& alert, QObject* window, Completion done)
{
    present(alert, window, std::move(done));
}

// Returns without waiting, unlike KivoAlert::runModal(); the answer arrives through `done`.
void KivoAlertPresenter::runModal(const std::shared_ptr<Alert>& alert, Completion done)
{
    present(alert, nullptr, std::move(done));
}

void KivoAlertPresenter::present(const std::shared_ptr<Alert>& alert, QObject* window, Completion done)
{
    // Without an alert the completion still runs, so the caller gets an answer.
    if (!alert) {
        if (done)
            done(ModalResponseStop);
        return;
    }
    auto* view = new KivoAlert;
    view->setMessageText(alert->messageText());
    view->setInformativeText(alert->informativeText());
    if (!alert->windowTitle().isEmpty())
        view->setWindowTitle(alert->windowTitle());
    view->setAlertStyle(alert->alertStyle() == AlertStyle::Informational  ? KivoAlert::Style::Informational
                            : alert->alertStyle() == AlertStyle::Critical ? KivoAlert::Style::Critical
                                                                          : KivoAlert::Style::Warning);
    for (const QString& title : alert->buttons())
        view->addButtonWithTitle(title);
    const QList<QPushButton*> buttons = view->buttons();
    for (int index = 0; index < buttons.size(); ++index) {
        // An explicit key, even an empty one, replaces what addButtonWithTitle() chose; without
        // one that choice stays.
        if (const std::optional<QString> key = alert->keyEquivalent(index))
            KivoAlert::setKeyEquivalent(buttons.at(index), *key);
        if (const QString identifier = alert->buttonIdentifier(index); !identifier.isEmpty())
            setAutomationIdentifier(buttons.at(index), identifier);
    }
    if (!alert->identifier().isEmpty())
        setAutomationIdentifier(view, alert->identifier());
    if (!alert->iconName().isEmpty()) {
        const QPixmap icon = applicationImage(alert->iconName());
        if (!icon.isNull())
            view->setIconImage(icon);
    }
    auto shown = std::make_shared<Shown>();
    shown->alert = alert;
    shown->view = view;
    shown->done = std::move(done);
    // Recorded before the sheet begins, since finish() drops an end whose record is not in
    // m_shown.
    m_shown.push_back(shown);
    alert->setWindow(view);
    // Without a window (or with one that is not a widget) the alert stands on its own.
    // Hidden by something else (ModalResponseCancel, 0) is no choice; the queue would read 0 as the
    // second button of a classic alert.
    view->beginSheetModalForWindow(qobject_cast<QWidget*>(window), [this, shown](int returnCode) {
        finish(shown, returnCode == ModalResponseCancel ? ModalResponseStop : returnCode);
    });
    // A window that goes takes its sheet along without a choice.
    if (window)
        shown->windowGone =
            QObject::connect(window, &QObject::destroyed, view, [this, shown] { finish(shown, ModalResponseStop); });
}

void KivoAlertPresenter::finish(const std::shared_ptr<Shown>& shown, int returnCode)
{
    const auto found = std::find(m_shown.begin(), m_shown.end(), shown);
    if (found == m_shown.end())
        return; // ended already
    // Removed first, so an end that arrives again while this one is handled returns above.
    m_shown.erase(found);
    // Also releases the reference to the record that the connection's lambda holds.
    QObject::disconnect(shown->windowGone);
    // Off the screen before anyone hears of it.
    if (shown->alert->window() == shown->view.data())
        shown->alert->setWindow(nullptr);
    if (shown->view) {
        shown->view->hide();
        // Deleted later because this may run inside the view's own button handling.
        shown->view->deleteLater();
    }
    if (Completion done = std::move(shown->done))
        done(returnCode);
}

void KivoAlertPresenter::endSheet(QObject* sheet, int returnCode)
{
    if (auto* widget = qobject_cast<QWidget*>(sheet))
        WindowSheets::endSheet(widget, returnCode);
}

QObject* KivoAlertPresenter::attachedSheet(QObject* window) const
{
    auto* widget = qobject_cast<QWidget*>(window);
    return widget ? WindowSheets::attachedSheet(widget) : nullptr;
}

void KivoAlertPresenter::alertTextsChanged(const std::shared_ptr<Alert>& alert)
{
    for (const std::shared_ptr<Shown>& shown : m_shown) {
        if (shown->alert != alert || !shown->view)
            continue;
        shown->view->setMessageText(alert->messageText());
        shown->view->setInformativeText(alert->informativeText());
        // An empty title leaves the one already shown.
        if (!alert->windowTitle().isEmpty())
            shown->view->setWindowTitle(alert->windowTitle());
        shown->view->adjustSize();
    }
}

} // namespace kivo
