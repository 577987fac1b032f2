#pragma once

// The home pane: under the title "Common Tasks", three task buttons side by side ("Join Meeting",
// "Instant Meeting", "Message"), each opening the matching sheet of the current main window (not
// of the pane's delegate). The main window makes it once and keeps it; it calls centerHomeScreen()
// after putting the pane in and after every resize. The pane is set up in its constructor; its
// layout is HomeScreenView.ui. Main thread only.

#include <QPointer>
#include <QWidget>

#include <memory>

namespace Ui {
class HomeScreenView;
}

namespace kivo {

class CustomBackground;
class KivoHoverButton;

// Adopted by the main window; it declares nothing and the pane never calls it.
class HomeScreenViewControllerDelegate {
public:
    virtual ~HomeScreenViewControllerDelegate() = default;
};

class HomeScreenViewController : public QWidget {
    Q_OBJECT

public:
    explicit HomeScreenViewController(HomeScreenViewControllerDelegate* delegate, QWidget* parent = nullptr);
    ~HomeScreenViewController() override;

    HomeScreenViewControllerDelegate* delegate() const { return m_delegate; }
    void setDelegate(HomeScreenViewControllerDelegate* delegate) { m_delegate = delegate; }

    KivoHoverButton* joinMeetingButton() const;
    KivoHoverButton* startMeetingButton() const;
    KivoHoverButton* messageButton() const;
    QWidget* titleLabel() const;
    CustomBackground* backgroundView() const;
    QWidget* contentView() const;

    // Puts the content group in the middle of the background, each way only where the background
    // is larger than the group; otherwise that coordinate stays where it was.
    void centerHomeScreen();
    // Moves `group` to the middle of `background`, each way only where the background is larger;
    // otherwise that coordinate stays. The rule every centred pane of the content area follows.
    static void centerGroupInBackground(QWidget* group, const QWidget* background);
    // Fits the button's width to its title, keeping its height.
    static void adjustFrameForButton(KivoHoverButton* button);

    void userClickedJoinMeetingButton();
    void userClickedStartMeetingButton();
    void userClickedMessageButton();

protected:
    // The pane keeps its group centred as it is resized with the window.
    void resizeEvent(QResizeEvent* event) override;

private:
    void configureButton(KivoHoverButton* button, const char* image, const char* title, const char* toolTip);

    std::unique_ptr<Ui::HomeScreenView> m_ui;
    HomeScreenViewControllerDelegate* m_delegate = nullptr;
};

} // namespace kivo
