#pragma once

// The alert queue's presenter on screen. Each alert comes up as a KivoAlert with the alert's texts
// and buttons: as a sheet of its window (WindowSheets), or, without a window, on its own,
// application-modal, while the event loop runs on. The KivoAlert is the alert's window while it is
// on screen. Its buttons answer 1000, 1001 and 1002 in the order the alert lists them (the first
// bound to Return, one titled "Cancel" to Escape); an alert without buttons gets "OK". An alert
// ended without a choice answers no button's code: the code the program ended it with, or
// ModalResponseStop when something else hid it, when its window goes away or when it is still up
// as the presenter goes.
//
// The presenter owns the KivoAlerts it shows and deletes each once it has ended. Main thread only.
// Nothing here logs.

#include "common/Utilities/AlertPresenter.h"

#include <memory>
#include <vector>

class QWidget;

namespace kivo {

class KivoAlert;

class KivoAlertPresenter : public AlertPresenter {
public:
    KivoAlertPresenter();
    ~KivoAlertPresenter() override;
    KivoAlertPresenter(const KivoAlertPresenter&) = delete;
    KivoAlertPresenter& operator=(const KivoAlertPresenter&) = delete;

    void beginSheetModalForWindow(const std::shared_ptr<Alert>& alert, QObject* window, Completion done) override;
    void runModal(const std::shared_ptr<Alert>& alert, Completion done) override;
    void endSheet(QObject* sheet, int returnCode) override;
    QObject* attachedSheet(QObject* window) const override;
    void alertTextsChanged(const std::shared_ptr<Alert>& alert) override;

private:
    struct Shown;

    void present(const std::shared_ptr<Alert>& alert, QObject* window, Completion done);
    void finish(const std::shared_ptr<Shown>& shown, int returnCode);

    std::vector<std::shared_ptr<Shown>> m_shown;
};

} // namespace kivo
