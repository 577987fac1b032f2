#pragma once

// The "Create a Chat Room" sheet: the user names a new room owned by themselves. The main window
// makes it once through the create-room sheet factory (RoomSheets), keeps it and begins it on its
// window each time; hiding it clears the name and disables Create, so it starts empty next time.
// Create is enabled exactly while the name, trimmed of white space and line ends, is not empty;
// the room is created with the name as typed (POST "/chat_rooms") and Create stays disabled until
// the answer. The created room goes to the creation handler (the main window ends the sheet and
// shows the room); without the messaging permission nothing is sent, the sheet is cancelled and
// "Feature Disabled" says "Your administrator has disabled use of chat rooms.". A failure ends the
// sheet and shows that alert for a disabled feature, else the error's own alert. Only the answer
// of the sheet's own latest request counts.
//
// Main thread only. Logs nothing; never the name typed.

#include <QDialog>

#include <functional>
#include <memory>

namespace Ui {
class CreateRoomWindow;
}

class QLineEdit;
class QPushButton;

namespace kivo {

class ChatRoom;
class DravoModelError;

class CreateRoomWindowController : public QDialog {
    Q_OBJECT

public:
    using CreatedHandler =
        std::function<void(CreateRoomWindowController& sheet, const std::shared_ptr<ChatRoom>& room)>;

    explicit CreateRoomWindowController(QWidget* parent = nullptr);
    ~CreateRoomWindowController() override;

    void setCreatedHandler(CreatedHandler handler) { m_createdHandler = std::move(handler); }

    bool isRoomNameValid() const;
    void clickedCreateRoom();
    void clickedCancel();
    // The room being created, null when none is awaited.
    const std::shared_ptr<ChatRoom>& pendingRoom() const { return m_pendingRoom; }

    QLineEdit* roomNameTextField() const;
    QPushButton* createButton() const;
    QPushButton* cancelButton() const;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    class CreationListener;
    friend class CreationListener;

    void roomDidLoad(const std::shared_ptr<ChatRoom>& room);
    void roomDidFail(const DravoModelError& error);
    void endAndClose();

    std::unique_ptr<Ui::CreateRoomWindow> m_ui;
    std::shared_ptr<CreationListener> m_listener;
    std::shared_ptr<ChatRoom> m_pendingRoom;
    CreatedHandler m_createdHandler;
};

} // namespace kivo
