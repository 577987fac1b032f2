/*
 * Keeps a list of presentations, in the order they came up, in place of windows on a screen. The
 * sheet, modal and non-alert entry points all go through present(), which gives each presentation
 * a QObject of its own as its sheet. That sheet is the key for ending it: endSheet() looks it up,
 * drops the entry and then runs the completion. The query methods search the same list from the
 * oldest entry on.
 */
#include "common/Utilities/HeadlessAlertPresenter.h"

#include "common/Utilities/Alert.h"

#include <QObject>

namespace kivo {

HeadlessAlertPresenter::HeadlessAlertPresenter() = default;
HeadlessAlertPresenter::~HeadlessAlertPresenter() = default;

QObject* HeadlessAlertPresenter::present(const std::shared_ptr<Alert>& alert, QObject* window, bool modal,
                                         Completion done)
{
    auto presentation = std::make_unique<Presentation>();
    presentation->alert = alert;
    presentation->window = window;
    presentation->modal = modal;
    presentation->sheet = std::make_unique<QObject>();
    presentation->done = std::move(done);
    QObject* sheet = presentation->sheet.get();
    // The alert's window becomes its sheet, not the window it is attached to; clickButton() later
    // passes it to endSheet() to find this entry.
    if (alert)
        alert->setWindow(sheet);
    m_presentations.push_back(std::move(presentation));
    return sheet;
}

void HeadlessAlertPresenter::beginSheetModalForWindow(const std::shared_ptr<Alert>& alert, QObject* window,
                                                      Completion done)
{
    present(alert, window, false, std::move(done));
}

void HeadlessAlertPresenter::runModal(const std::shared_ptr<Alert>& alert, Completion done)
{
    present(alert, nullptr, true, std::move(done));
}

void HeadlessAlertPresenter::endSheet(QObject* sheet, int returnCode)
{
    const auto found = std::find_if(m_presentations.begin(), m_presentations.end(),
                                    [sheet](const auto& presentation) { return presentation->sheet.get() == sheet; });
    if (!sheet || found == m_presentations.end())
        return;
    // Off the screen before anyone hears of it, as a toolkit does.
    std::unique_ptr<Presentation> presentation = std::move(*found);
    // The entry leaves the list before the completion runs, so a completion may present or end
    // other alerts. The local pointer keeps the sheet alive until this method returns; after that,
    // pointers to it dangle.
    m_presentations.erase(found);
    if (presentation->alert)
        presentation->alert->setWindow(nullptr);
    if (presentation->done)
        presentation->done(returnCode);
}

QObject* HeadlessAlertPresenter::attachedSheet(QObject* window) const
{
    // The QPointer turns null when its window is destroyed, so a null argument must not match such
    // an entry.
    for (const auto& presentation : m_presentations)
        if (window && !presentation->modal && presentation->window == window)
            return presentation->sheet.get();
    return nullptr;
}

QList<std::shared_ptr<Alert>> HeadlessAlertPresenter::presentedAlerts() const
{
    QList<std::shared_ptr<Alert>> alerts;
    for (const auto& presentation : m_presentations)
        if (presentation->alert)
            alerts.append(presentation->alert);
    return alerts;
}

std::shared_ptr<Alert> HeadlessAlertPresenter::alertForWindow(QObject* window) const
{
    for (const auto& presentation : m_presentations)
        if (presentation->alert && (window ? presentation->window == window : presentation->modal))
            return presentation->alert;
    return nullptr;
}

void HeadlessAlertPresenter::clickButton(const std::shared_ptr<Alert>& alert, int index)
{
    // Button 1 ends the alert with 1001. endSheet() clears the alert's window, so a second click
    // does nothing.
    if (alert && alert->window())
        endSheet(alert->window(), 1000 + index);
}

QObject* HeadlessAlertPresenter::attachOtherSheet(QObject* window, Completion done)
{
    return present(nullptr, window, false, std::move(done));
}

} // namespace kivo
