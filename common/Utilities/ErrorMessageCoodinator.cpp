/*
 * Keeps one ordered queue of alerts and hands them to a presenter that puts them on screen. The
 * static functions forward to the shared instance, where push appends an entry and showAlertView
 * marks the oldest waiting one as presenting, then defers its display to the main queue. The
 * presenter reports the dismissal to alertDidEnd, which runs the matching button block, removes
 * the entry and calls showAlertView again, so a removal pulls the next alert. An entry stays
 * queued while it is on screen, and shouldShowAlert reads those presenting entries to decide what
 * must wait.
 */
#include "common/Utilities/ErrorMessageCoodinator.h"

#include "common/Utilities/Alert.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

#include <QObject>

namespace kivo {

ErrorMessageCoodinator& ErrorMessageCoodinator::sharedInstance()
{
    static auto* instance = new ErrorMessageCoodinator; // for the whole process
    return *instance;
}

void ErrorMessageCoodinator::pushAlertView(const std::shared_ptr<Alert>& alert, int errorMessageType,
                                           ButtonClickedBlock defaultButtonBlock,
                                           ButtonClickedBlock alternateButtonBlock, ButtonClickedBlock otherButtonBlock,
                                           QObject* window, void* contextInfo)
{
    sharedInstance().push(alert, errorMessageType, std::move(defaultButtonBlock), std::move(alternateButtonBlock),
                          std::move(otherButtonBlock), window, contextInfo);
}

void ErrorMessageCoodinator::pushAlertView(const std::shared_ptr<Alert>& alert, int errorMessageType,
                                           ButtonClickedBlock defaultButtonBlock,
                                           ButtonClickedBlock alternateButtonBlock, ButtonClickedBlock otherButtonBlock)
{
    pushAlertView(alert, errorMessageType, std::move(defaultButtonBlock), std::move(alternateButtonBlock),
                  std::move(otherButtonBlock), nullptr, nullptr);
}

void ErrorMessageCoodinator::pushAlertView(const std::shared_ptr<Alert>& alert, int errorMessageType)
{
    pushAlertView(alert, errorMessageType, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(QObject* window)
{
    sharedInstance().clearAttachedAlertViews(window);
}

void ErrorMessageCoodinator::closeAlert(const std::shared_ptr<Alert>& alert)
{
    sharedInstance().close(alert);
}

// A null presenter makes showAlertView return at once, so alerts pushed meanwhile just stay
// queued.
void ErrorMessageCoodinator::setPresenter(std::shared_ptr<AlertPresenter> presenter)
{
    m_presenter = std::move(presenter);
    showAlertView();
}

// Copies the entries: changing a flag in the result leaves the queue alone, but the Alert objects
// are shared with it.
QList<ErrorMessageCoodinator::AlertViewItem> ErrorMessageCoodinator::alertViews() const
{
    QList<AlertViewItem> items;
    for (const ItemPtr& item : m_alertViews)
        items.append(*item);
    return items;
}

void ErrorMessageCoodinator::push(const std::shared_ptr<Alert>& alert, int errorMessageType,
                                  ButtonClickedBlock defaultButtonBlock, ButtonClickedBlock alternateButtonBlock,
                                  ButtonClickedBlock otherButtonBlock, QObject* window, void* contextInfo)
{
    if (!alert)
        return;
    // On a merge just the three texts move to the queued alert. The new Alert object and its
    // button blocks are dropped, so a dismissal runs the blocks of the first push.
    if (!window && errorMessageType == kErrorMessageTypeNetwork) {
        for (const ItemPtr& item : m_alertViews) {
            if (item->errorMessageType == kErrorMessageTypeNetwork) {
                item->alertView->setMessageText(alert->messageText());
                item->alertView->setInformativeText(alert->informativeText());
                item->alertView->setWindowTitle(alert->windowTitle());
                if (item->isPresenting && m_presenter)
                    m_presenter->alertTextsChanged(item->alertView);
                return;
            }
        }
    }
    auto item = std::make_shared<AlertViewItem>();
    item->alertView = alert;
    item->defaultButtonClickedBlock = std::move(defaultButtonBlock);
    item->alternateButtonClickedBlock = std::move(alternateButtonBlock);
    item->otherButtonClickedBlock = std::move(otherButtonBlock);
    item->errorMessageType = errorMessageType;
    // hasWindow is kept apart from the QPointer, which turns null when the window is destroyed;
    // together they tell a lost window from none given. contextInfo is stored with a window only,
    // so the block of an application-modal alert receives null.
    if (window) {
        item->hasWindow = true;
        item->window = window;
        item->contextInfo = contextInfo;
    }
    m_alertViews.push_back(std::move(item));
    showAlertView();
}

void ErrorMessageCoodinator::clearAttachedAlertViews(QObject* window)
{
    // itemsForWindow returns a separate vector, so removing entries from the queue here does not
    // disturb the loop.
    for (const ItemPtr& item : itemsForWindow(window)) {
        if (QObject* sheet = item->alertView->window(); sheet && m_presenter)
            m_presenter->endSheet(sheet, ModalResponseStop);
        removeItem(item);
    }
    // What the cleared alerts held back may come up now.
    showAlertView();
}

void ErrorMessageCoodinator::close(const std::shared_ptr<Alert>& alert)
{
    if (!alert)
        return;
    if (QObject* sheet = alert->window(); sheet && m_presenter)
        m_presenter->endSheet(sheet, ModalResponseStop);
    popAlertView(alert);
}

// Gives the first waiting entry even if it is held back. With a sheet up on A and then alerts
// queued for A and B, the second A alert is returned, and B waits behind it.
ErrorMessageCoodinator::ItemPtr ErrorMessageCoodinator::findShouldBePresentedAlertInfo() const
{
    for (const ItemPtr& item : m_alertViews)
        if (!item->isPresenting)
            return item;
    return nullptr;
}

// A presenting application-modal alert blocks every candidate, a presenting sheet just those for
// its own window. With a sheet up on A, a candidate for A gets false, while one for B or without a
// window gets true.
bool ErrorMessageCoodinator::shouldShowAlert(const AlertViewItem& candidate) const
{
    for (const ItemPtr& item : m_alertViews) {
        if (!item->isPresenting)
            continue;
        if (!item->hasWindow)
            return false;
        if (candidate.hasWindow && item->window == candidate.window)
            return false;
    }
    return true;
}

void ErrorMessageCoodinator::showAlertView()
{
    if (m_alertViews.empty() || !m_presenter)
        return;
    const ItemPtr item = findShouldBePresentedAlertInfo();
    if (!item || !shouldShowAlert(*item))
        return;
    if (item->hasWindow && !item->window) {
        // Its window is gone: nothing to attach it to.
        removeItem(item);
        // Tries the next entry; the recursion ends because each pass has removed one.
        showAlertView();
        return;
    }
    // Set before the deferred display, so that another call in between does not pick the same
    // entry again.
    item->isPresenting = true;
    showAlertView(item->alertView, item->window, item->contextInfo);
}

void ErrorMessageCoodinator::showAlertView(const std::shared_ptr<Alert>& alert, QObject* window, void* contextInfo)
{
    if (!m_presenter)
        return;
    if (window) {
        if (QObject* sheet = m_presenter->attachedSheet(window)) {
            if (!itemsForWindow(sheet).empty())
                clearAttachedAlertViews(sheet);
            else
                m_presenter->endSheet(sheet, ModalResponseStop);
        }
    }
    // The block may run after this instance or the window is gone, hence the weak pointer and the
    // QPointer. `modal` is recorded now because a null guardedWindow could later mean either no
    // window or a destroyed one.
    const std::weak_ptr<bool> alive = m_alive;
    const QPointer<QObject> guardedWindow = window;
    const bool modal = window == nullptr;
    DispatchQueue::main()->async([this, alive, alert, guardedWindow, modal, contextInfo] {
        if (alive.expired())
            return;
        const ItemPtr item = alertViewItemFromAlert(alert.get());
        if (!item)
            return; // cleared or closed before it came up
        if (!m_presenter) {
            // The presenter went before it came up: it waits for the next one.
            item->isPresenting = false;
            return;
        }
        if (!modal && !guardedWindow) {
            removeItem(item);
            showAlertView();
            return;
        }
        const auto done = [this, alive, alert, contextInfo](int returnCode) {
            if (!alive.expired())
                alertDidEnd(alert, returnCode, contextInfo);
        };
        if (modal)
            m_presenter->runModal(alert, done);
        else
            m_presenter->beginSheetModalForWindow(alert, guardedWindow.data(), done);
    });
}

ErrorMessageCoodinator::ItemPtr ErrorMessageCoodinator::alertViewItemFromAlert(const Alert* alert) const
{
    for (const ItemPtr& item : m_alertViews)
        if (item->alertView.get() == alert)
            return item;
    return nullptr;
}

// The hasWindow test keeps application-modal entries out when `window` is null, since their
// QPointer is null too.
std::vector<ErrorMessageCoodinator::ItemPtr> ErrorMessageCoodinator::itemsForWindow(QObject* window) const
{
    std::vector<ItemPtr> items;
    for (const ItemPtr& item : m_alertViews)
        if (item->hasWindow && item->window == window)
            items.push_back(item);
    return items;
}

QList<ErrorMessageCoodinator::AlertViewItem> ErrorMessageCoodinator::alertViewsForWindow(QObject* window) const
{
    QList<AlertViewItem> items;
    for (const ItemPtr& item : itemsForWindow(window))
        items.append(*item);
    return items;
}

// Matches by pointer, and does nothing if the entry has already been removed.
void ErrorMessageCoodinator::removeItem(const ItemPtr& item)
{
    std::erase(m_alertViews, item);
}

void ErrorMessageCoodinator::popAlertView(const std::shared_ptr<Alert>& alert)
{
    if (const ItemPtr item = alertViewItemFromAlert(alert.get()))
        removeItem(item);
    showAlertView();
}

// Drops the oldest entry whether or not it is on screen, without ending its sheet or running a
// block.
void ErrorMessageCoodinator::popAlertView()
{
    if (!m_alertViews.empty())
        m_alertViews.erase(m_alertViews.begin());
    showAlertView();
}

void ErrorMessageCoodinator::alertDidEnd(const std::shared_ptr<Alert>& alert, int returnCode, void* contextInfo)
{
    if (m_alertViews.empty())
        return;
    // An alert no longer in the queue runs no block, so a late report after a removal just moves
    // the queue on.
    if (const ItemPtr item = alertViewItemFromAlert(alert.get())) {
        ButtonClickedBlock block;
        if (returnCode == AlertDefaultReturn || returnCode == AlertFirstButtonReturn)
            block = item->defaultButtonClickedBlock;
        else if (returnCode == AlertAlternateReturn || returnCode == AlertSecondButtonReturn)
            block = item->alternateButtonClickedBlock;
        else if (returnCode == AlertOtherReturn || returnCode == AlertThirdButtonReturn)
            block = item->otherButtonClickedBlock;
        // The entry is still queued as presenting here, so an alert the block pushes for the same
        // window waits until the removal below. A return code outside the three pairs leaves the
        // block empty.
        if (block)
            block(contextInfo, returnCode);
        if (item->hasWindow && alert->window() && m_presenter)
            m_presenter->endSheet(alert->window(), returnCode);
        removeItem(item);
    }
    showAlertView();
}

} // namespace kivo
