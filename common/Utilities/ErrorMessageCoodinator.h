#pragma once

// The one queue through which the application shows its alerts. At most one alert is on screen
// per window (as a sheet), an application-modal alert holds back everything behind it, alerts come
// up in the order queued, and a network-trouble alert (type 1) without a window merges into the
// one already queued instead of adding another. Dismissal runs the caller's button callback.
//
// Main thread only. Alerts are put on screen through the presenter (none set: they wait).

#include "common/Utilities/AlertPresenter.h"

#include <QList>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QObject;

namespace kivo {

class Alert;

// Error message types.
inline constexpr int kErrorMessageTypeDefault = 0;
inline constexpr int kErrorMessageTypeNetwork = 1;

class ErrorMessageCoodinator {
public:
    // Receives the context pointer and the return code.
    using ButtonClickedBlock = std::function<void(void* contextInfo, int returnCode)>;

    // One queued alert.
    struct AlertViewItem {
        std::shared_ptr<Alert> alertView;
        ButtonClickedBlock defaultButtonClickedBlock;
        ButtonClickedBlock alternateButtonClickedBlock;
        ButtonClickedBlock otherButtonClickedBlock;
        int errorMessageType = kErrorMessageTypeDefault;
        // The window to attach the alert to; none for an application-modal alert.
        bool hasWindow = false;
        QPointer<QObject> window;
        void* contextInfo = nullptr;
        bool isPresenting = false;
    };

    static ErrorMessageCoodinator& sharedInstance();

    ErrorMessageCoodinator() = default;
    ErrorMessageCoodinator(const ErrorMessageCoodinator&) = delete;
    ErrorMessageCoodinator& operator=(const ErrorMessageCoodinator&) = delete;

    // Queues an alert for `window` (application-modal when null).
    static void pushAlertView(const std::shared_ptr<Alert>& alert, int errorMessageType,
                              ButtonClickedBlock defaultButtonBlock, ButtonClickedBlock alternateButtonBlock,
                              ButtonClickedBlock otherButtonBlock, QObject* window, void* contextInfo);
    static void pushAlertView(const std::shared_ptr<Alert>& alert, int errorMessageType,
                              ButtonClickedBlock defaultButtonBlock, ButtonClickedBlock alternateButtonBlock,
                              ButtonClickedBlock otherButtonBlock);
    static void pushAlertView(const std::shared_ptr<Alert>& alert, int errorMessageType);
    // Ends and removes every alert queued for `window`, in queue order.
    static void clearAttachedAlertViewsForWindow(QObject* window);
    // Ends the alert, removes it and shows the next.
    static void closeAlert(const std::shared_ptr<Alert>& alert);

    // The same on this instance.
    void push(const std::shared_ptr<Alert>& alert, int errorMessageType, ButtonClickedBlock defaultButtonBlock,
              ButtonClickedBlock alternateButtonBlock, ButtonClickedBlock otherButtonBlock, QObject* window,
              void* contextInfo);
    void clearAttachedAlertViews(QObject* window);
    void close(const std::shared_ptr<Alert>& alert);

    // Setting a presenter shows what waits.
    void setPresenter(std::shared_ptr<AlertPresenter> presenter);
    std::shared_ptr<AlertPresenter> presenter() const { return m_presenter; }

    // The queue, oldest first.
    QList<AlertViewItem> alertViews() const;

    // Shows the oldest waiting alert if nothing on screen holds it back.
    void showAlertView();
    bool shouldShowAlert(const AlertViewItem& item) const;
    // Puts `alert` on screen (next turn of the main loop), as a sheet on `window` when given.
    void showAlertView(const std::shared_ptr<Alert>& alert, QObject* window, void* contextInfo);
    QList<AlertViewItem> alertViewsForWindow(QObject* window) const;
    // Removes the alert's entry and shows the next.
    void popAlertView(const std::shared_ptr<Alert>& alert);
    // Removes the oldest entry and shows the next.
    void popAlertView();
    // The presenter reports a dismissal here.
    void alertDidEnd(const std::shared_ptr<Alert>& alert, int returnCode, void* contextInfo);

private:
    using ItemPtr = std::shared_ptr<AlertViewItem>;

    ItemPtr findShouldBePresentedAlertInfo() const;
    ItemPtr alertViewItemFromAlert(const Alert* alert) const;
    std::vector<ItemPtr> itemsForWindow(QObject* window) const;
    void removeItem(const ItemPtr& item);

    std::shared_ptr<AlertPresenter> m_presenter;
    std::vector<ItemPtr> m_alertViews;
    // Work queued for the next turn of the main loop checks that the instance still exists.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace kivo
