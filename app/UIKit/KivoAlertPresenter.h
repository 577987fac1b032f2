#pragma once

// The alert queue's presenter on screen. Each alert comes up as a KivoAlert with the alert's texts
// and buttons: as a sheet of its window (WindowSheets), or, without a window, on its own,
// application-modal, while the event loop runs on. The KivoAlert is the alert's window while it is
// on screen. Its buttons answer as a classic alert's do: 1 for the first (the default), 0 for the
// second and -1 for the third; an alert without buttons gets "OK". A sheet the program ends answers
// the code it was ended with; an alert whose window goes away, or that is still up when the
// presenter goes, ends with ModalResponseStop.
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
