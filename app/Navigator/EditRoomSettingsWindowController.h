#pragma once

// The "Edit Chat Room" sheet on the main window: a room's name and who may invite new members
// ("Administrator only", or "All members": the room is open). The main window makes it through
// the room-settings sheet factory (RoomSheets) with the room and begins it on its window at once;
// a room listed among the open rooms is loaded in full first, any other is reloaded, and the
// fields are filled from the answer. Save sends the trimmed name and the choice (PUT
// ".../settings") and the sheet waits for the answer; an empty trimmed name ends the sheet without
// sending anything.
//
// While open the sheet is the room's primary delegate: a pushed update refreshes the main window's
// header and navigator but keeps what the user typed, and ends the sheet when the user is no
// longer an administrator; a pushed "destroy" ends it; a 404 answer shows "This room has been
// deleted." once (a second 404 while it is up shows nothing more), and its OK closes the room's tab
// and the sheet. Other failures show the error's own alert and leave the sheet open. Every ending
// clears the room's delegate first, then ends the sheet (return code 0); the main window deletes
// it. An alert begun without a parent window is application-modal.
//
// Main thread only. Logs failures with the room's name, never what the user typed.

#include <QDialog>
#include <QPointer>

#include <memory>

namespace Ui {
class EditRoomSettingsWindow;
}

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace kivo {

class ChatRoom;
class DravoModelError;
class KivoAlert;

class EditRoomSettingsWindowController : public QDialog {
    Q_OBJECT

public:
    explicit EditRoomSettingsWindowController(QWidget* parent = nullptr);
    ~EditRoomSettingsWindowController() override;

    // Takes `room` (loading it in full, or again) and fills the fields from what it holds now. The
    // caller begins the sheet.
    void showEditRoomSettingsWithRoom(const std::shared_ptr<ChatRoom>& room);
    std::shared_ptr<ChatRoom> room() const { return m_room; }

    void setRoomSettingsInfo();
    bool getIsOpenRoomSelection() const;
    void saveRoomSettings();
    // Cancel and every other ending.
    void endEditRoomSettingsSheet();

    QLineEdit* roomNameTextField() const;
    QRadioButton* administratorOnly() const;
    QRadioButton* allMembers() const;
    QPushButton* saveButton() const;
    QPushButton* cancelButton() const;
    KivoAlert* roomDeletedAlert() const { return m_roomDeletedAlert.data(); }

private:
    class RoomListener;
    friend class RoomListener;

    void adopt(const std::shared_ptr<ChatRoom>& room);
    void nameDidChange();
    void roomDidLoad(const std::shared_ptr<ChatRoom>& loaded);
    void roomDidPush(const std::shared_ptr<ChatRoom>& pushed, const QString& type);
    void roomDidSaveSettings();
    void roomDidFail(const DravoModelError& error);

    std::unique_ptr<Ui::EditRoomSettingsWindow> m_ui;
    std::shared_ptr<ChatRoom> m_room;
    std::shared_ptr<RoomListener> m_listener;
    QPointer<KivoAlert> m_roomDeletedAlert;
};

} // namespace kivo
