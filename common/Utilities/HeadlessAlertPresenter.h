#pragma once

// An alert presenter without a screen, for tests and headless runs: it keeps what is "shown"
// (each alert with a sheet object of its own, attached to its window or application-modal) and
// lets the caller press a button or attach some other sheet to a window.

#include "common/Utilities/AlertPresenter.h"

#include <QList>
#include <QPointer>

#include <memory>

namespace kivo {

class HeadlessAlertPresenter : public AlertPresenter {
public:
    HeadlessAlertPresenter();
    ~HeadlessAlertPresenter() override;

    void beginSheetModalForWindow(const std::shared_ptr<Alert>& alert, QObject* window, Completion done) override;
    void runModal(const std::shared_ptr<Alert>& alert, Completion done) override;
    void endSheet(QObject* sheet, int returnCode) override;
    QObject* attachedSheet(QObject* window) const override;

    // The alerts on screen, in the order they came up.
    QList<std::shared_ptr<Alert>> presentedAlerts() const;
    // The alert shown as a sheet on `window`, or the application-modal one for null; else null.
    std::shared_ptr<Alert> alertForWindow(QObject* window) const;
    // Presses button `index` (0 first) of an alert on screen: ends it with 1000 + index.
    void clickButton(const std::shared_ptr<Alert>& alert, int index);
    // Attaches a sheet that is not an alert to `window`; `done` hears how it ended.
    QObject* attachOtherSheet(QObject* window, Completion done);

private:
    struct Presentation {
        std::shared_ptr<Alert> alert; // null for some other sheet
        QPointer<QObject> window;     // null for an application-modal alert
        bool modal = false;
        std::unique_ptr<QObject> sheet;
        Completion done;
    };

    QObject* present(const std::shared_ptr<Alert>& alert, QObject* window, bool modal, Completion done);

    std::vector<std::unique_ptr<Presentation>> m_presentations;
};

} // namespace kivo
