#pragma once

// The running-late view: four buttons ("2 Minutes" to "15 Minutes") that tell the service when the
// user will join the panel's call and close the panel. Through its window's controller (a
// JoinPanelWindowController) it leaves the meeting's channel and reports the delay; the window
// closes in every case. Layout in ConferenceLaterView.ui.
//
// Main thread only. Logs nothing.

#include <QWidget>

#include <memory>

namespace Ui {
class ConferenceLaterView;
}

class QAbstractButton;

namespace kivo {

class ConferenceLaterView : public QWidget {
    Q_OBJECT

public:
    explicit ConferenceLaterView(QWidget* parent = nullptr);
    ~ConferenceLaterView() override;

    void userTouched2MinutesLateButton() { willJoinConferenceInHowManyMinutes(2); }
    void userTouched5MinutesLateButton() { willJoinConferenceInHowManyMinutes(5); }
    void userTouched10MinutesLateButton() { willJoinConferenceInHowManyMinutes(10); }
    void userTouched15MinutesLateButton() { willJoinConferenceInHowManyMinutes(15); }
    void willJoinConferenceInHowManyMinutes(unsigned minutes);

    // The buttons, 2, 5, 10 and 15 minutes in this order.
    QList<QAbstractButton*> buttons() const;

private:
    std::unique_ptr<Ui::ConferenceLaterView> m_ui;
};

} // namespace kivo
