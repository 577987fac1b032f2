#pragma once

// How alerts reach the screen: as a sheet attached to a window, or application-modal. The user
// interface supplies the presenter of its toolkit; HeadlessAlertPresenter stands in without one.
// Windows are the toolkit's window objects. Main thread only.

#include <functional>
#include <memory>

class QObject;

namespace kivo {

class Alert;

class AlertPresenter {
public:
    // Receives the return code when the alert goes away.
    using Completion = std::function<void(int returnCode)>;

    virtual ~AlertPresenter() = default;

    // Shows `alert` as a sheet on `window` and sets the alert's window to the sheet.
    virtual void beginSheetModalForWindow(const std::shared_ptr<Alert>& alert, QObject* window, Completion done) = 0;
    // Shows `alert` application-modal and sets the alert's window to its panel.
    virtual void runModal(const std::shared_ptr<Alert>& alert, Completion done) = 0;
    // Ends the sheet (or modal panel) `sheet` with `returnCode`: the completion of what it shows
    // runs with that code. A sheet that is no longer shown is left alone.
    virtual void endSheet(QObject* sheet, int returnCode) = 0;
    // The sheet attached to `window`, or null.
    virtual QObject* attachedSheet(QObject* window) const = 0;
    // The texts of `alert` changed while it is shown (a network-trouble alert took over the texts
    // of a newer one): what shows it shows the new texts.
    virtual void alertTextsChanged(const std::shared_ptr<Alert>& alert) { (void)alert; }
};

} // namespace kivo
