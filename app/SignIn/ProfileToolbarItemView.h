#pragma once

// The right end of the main window's toolbar: the signed-in user's name, e-mail address and
// presence icon; a menu that sets the presence by hand (Automatic, Available, Busy); and, for a user
// with a bridge passcode, the personal-link strip: the link as a button ("Add Personalized Link"
// while there is none, which opens the link editor; a double click on a link starts an instant
// meeting with callers to add) and, while the pointer is over the link or the strip, small
// buttons to copy, edit and delete the link. Layout: ProfileToolbarItemView.ui; the strip is laid
// out by updateLayout() (the link at most 230 wide in a view wider than 262, 84 less while the
// small buttons show, each of them 28 after the one before).
//
// Choosing Available or Busy checks the item and shows the presence (2 or 4) at once, before the
// service answers (POST "/profile_availabilities"); Automatic waits for the answer. A refused
// choice brings the previous availability back at once, check mark and icon included, and shows
// the error's alert. Opening the menu asks the service for the profile's settings once per item.
//
// The main window makes it with the signed-in user's profile and keeps it; it stays current
// through the profile manager, whose delegate it is until it goes. Alerts go through the alert
// queue. Main thread only. Never logs the link or the address.

#include <QPointer>
#include <QWidget>

#include <memory>

class QAction;
class QLabel;
class QMenu;
class QToolButton;

namespace Ui {
class ProfileToolbarItemView;
}

namespace kivo {

class DoubleClickButton;
class HoverButton;
class PersonalizedLinkWindowController;
class Profile;
class ProfileDecorator;
class ProfileManagerListener;

class ProfileToolbarItemView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaximumLinkWidth = 230;
    static constexpr int kWideViewWidth = 262;
    static constexpr int kTrackingNarrowing = 84;

    explicit ProfileToolbarItemView(std::shared_ptr<Profile> profile, QWidget* parent = nullptr);
    ~ProfileToolbarItemView() override;

    const std::shared_ptr<Profile>& profile() const { return m_profile; }

    QLabel* fullNameLabel() const;
    QLabel* emailLabel() const;
    QLabel* presenceStateIconImageView() const;
    QToolButton* presenceStatePopupButton() const;
    QMenu* presenceMenu() const { return m_presenceMenu; }
    QAction* automaticStateMenuItem() const { return m_automatic; }
    QAction* availableStateMenuItem() const { return m_available; }
    QAction* busyStateMenuItem() const { return m_busy; }
    QWidget* vanityUrlyView() const;
    DoubleClickButton* vanityUrlButton() const;
    HoverButton* vanityUrlCopyButton() const;
    HoverButton* editVanityUrlButton() const;
    HoverButton* deleteVanityUrlButton() const;
    QWidget* vanityUrlTrackingArea() const;
    PersonalizedLinkWindowController* personalizedLinkWindowController() const;
    bool isTracking() const { return m_isTracking; }

    // The decorator of the profile, then the name, address and presence icon.
    void initializeUIElements();
    void refreshProfileStatus();

    // Presence menu: each item asks for the profile's settings when the menu opens.
    bool validateMenuItem(QAction* item);
    void configureProfileMenuItem();
    void setPresenceStateMenuItems(QAction* item);
    void automaticStateMenuItemClicked();
    void availableStateMenuItemClicked();
    void busyStateMenuItemClicked();
    void saveProfileAvailability(int manualAvailability, QAction* item);

    // Personal link.
    bool hasVanityName() const;
    void configureVanityView();
    void updateVanityButtonTitle();
    void userDidClickPersonalizedLinkButton();
    void userDoubleClickedVanityButton();
    void copyVanityUrlButtonClicked();
    void editVanityUrlButtonClicked();
    void deleteVanityUrlButtonClicked();
    void showPersonalizedLinkWindowController();
    void deleteVanityUrl();

    // Pointer tracking, with the pointer at `position` in this view's coordinates.
    void pointerMovedTo(const QPoint& position);
    void pointerExited();
    void showOrHideVanityButtons();
    void hoverVanityButton();
    void updateLayout();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setActionsForVanityUrlButton();
    void pushAlert(const QString& message, const QString& informativeText);
    void placePresenceButton();

    std::unique_ptr<Ui::ProfileToolbarItemView> m_ui;
    std::shared_ptr<Profile> m_profile;
    std::unique_ptr<ProfileDecorator> m_profileDecorator;
    std::unique_ptr<PersonalizedLinkWindowController> m_personalizedLinkWindowController;
    std::shared_ptr<ProfileManagerListener> m_listener;
    QMenu* m_presenceMenu = nullptr;
    QAction* m_automatic = nullptr;
    QAction* m_available = nullptr;
    QAction* m_busy = nullptr;
    bool m_isTracking = false;
};

} // namespace kivo
