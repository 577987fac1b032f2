#pragma once

// What the meeting window asks of each of its panes, on top of the pane base: the roster, the
// meeting chat, the video panel and the shared-screen viewer, and the window the video moves to
// when it leaves the meeting window. The panes themselves come with their own code and derive
// from these; every operation here has a default that does nothing (or answers nothing), so a
// pane answers only what it has. The window makes its panes through the factories of its
// environment (MeetingWindowController::Environment::panes). Main thread only.

#include "app/Media/MeetingVideoClient.h"
#include "app/Meeting/Panes/MeetingViewController.h"

#include <QMap>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace kivo {

class Call;
class ChatRoom;
class Profile;

// The attendee roster, in the right panel's top half.
class MeetingRosterPane : public MeetingViewController {
    Q_OBJECT

public:
    using MeetingViewController::MeetingViewController;

    virtual void updateUIWithCall(const std::shared_ptr<Call>& call) { (void)call; }
    // The call's volume and signal dictionaries (profile model id to level) as they change.
    virtual void updateVolumeWithCallVolumeStatus(const QMap<qint64, qint64>& states) { (void)states; }
    virtual void updateSignalWithCallSignalStrengths(const QMap<qint64, qint64>& states) { (void)states; }
    // Lets go of what the pane holds; the window calls it before it drops the pane.
    virtual void finalizeViewController() { }
};

// The meeting's chat, in the right panel's bottom half.
class MeetingChatPane : public MeetingViewController {
    Q_OBJECT

public:
    using MeetingViewController::MeetingViewController;

    virtual qint64 unreadMessageCount() const { return 0; }
    virtual std::shared_ptr<ChatRoom> chatRoom() const { return nullptr; }
    virtual void reloadDataAndScrollToBottom() { }
    // The divider under the roster moved: the entry view's own divider follows.
    virtual void updateMessageTextViewHorizontalSplitViewDividerPosition() { }

signals:
    // The room's first page has arrived; `hasMessages` when it holds at least one message.
    void firstPageLoaded(bool hasMessages);
};

// The video panel with its tiles.
class MeetingVideoPane : public MeetingViewController {
    Q_OBJECT

public:
    using MeetingViewController::MeetingViewController;

    // The height of one row of tiles: the strip the panel keeps above a shared screen.
    virtual int minimumGridHeight() const { return 0; }
    virtual void setShouldConstrainVideoTilesToMinimumSize(bool constrain) { (void)constrain; }
    virtual bool isMyVideoEnabled() const { return false; }
    virtual void enableMyVideo(bool enable) { (void)enable; }
    // The running video switches to the camera.
    virtual void setVideoDevice(const VideoDevice& device) { (void)device; }
    virtual void updateVideoViewWithCall(const std::shared_ptr<Call>& call) { (void)call; }
    virtual void reloadVideoView(bool reload) { (void)reload; }
    virtual void updateLayout() { }
    virtual void finalizeViewController() { }
};

// The shared-screen viewer.
class MeetingScreenPane : public MeetingViewController {
    Q_OBJECT

public:
    using MeetingViewController::MeetingViewController;

    virtual void setTitlebarTitle(const std::shared_ptr<Profile>& presenter) { (void)presenter; }
    virtual void updateLayout() { }
    // The screen client has never reached its server: the viewer says so.
    virtual void showNoConnection() { }
    // 2 while this user controls the presenter's screen (0 none, 1 asked for).
    virtual int remoteControlStatus() const { return 0; }
    virtual void finalizeViewController() { }
};

// The window the video panel goes to when it leaves the meeting window: it takes the panel's view
// when made and gives it back (to no parent) when it closes.
class MeetingSideVideoWindow : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;
};

// How the window makes its panes; an empty factory makes none (the operations that need that pane
// then do nothing).
struct MeetingWindowPanes {
    std::function<MeetingRosterPane*(const std::shared_ptr<Call>& call)> makeRosterPane;
    std::function<MeetingChatPane*(const std::shared_ptr<ChatRoom>& room)> makeChatPane;
    std::function<MeetingVideoPane*(const std::shared_ptr<Call>& call, bool myVideoEnabled)> makeVideoPane;
    std::function<MeetingScreenPane*(const std::shared_ptr<Call>& call)> makeScreenPane;
    std::function<MeetingSideVideoWindow*(MeetingVideoPane* videoPane)> makeSideVideoWindow;
};

} // namespace kivo
