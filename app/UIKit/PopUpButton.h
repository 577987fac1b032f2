#pragma once

// A pop-up button: a QComboBox that announces, just before its list opens, that it is about to
// open: the notification kPopUpButtonWillPopUpNotification goes to the process-wide centre with
// the button as its object (a pointer that owns nothing: compare it, never keep it), so that a
// window can rebuild the list first. Every pop-up button of every window posts it. Main thread
// only; nothing is logged.

#include <QComboBox>

namespace kivo {

inline constexpr const char* kPopUpButtonWillPopUpNotification = "PopUpButtonWillPopUpNotification";

class PopUpButton : public QComboBox {
    Q_OBJECT

public:
    explicit PopUpButton(QWidget* parent = nullptr);

    // Posts the notification, then opens the list.
    void showPopup() override;
};

} // namespace kivo
