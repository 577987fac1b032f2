/*
 * Runs a dialog that edits one chat room's name and invitation choice, with results arriving as
 * callbacks instead of return values. Showing the dialog stores the room and starts a load; a
 * nested delegate object then passes the room's loads, pushes, saves and failures to the
 * roomDid... methods, which update the main window, refill the fields, end the dialog or show an
 * alert. These methods share m_room, whose delegate is given up before the dialog goes.
 * updateChatRoomSettings is treated as able to delete the dialog, so a guarded pointer is tested
 * after it before the dialog is used again.
 */
#include "app/Navigator/EditRoomSettingsWindowController.h"

#include "app/MainWindow/MainWindowController.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/Localization.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/ChatRooms/ChatRoomDelegate.h"
#include "common/Models/ChatRooms/OpenChatRoom.h"
#include "common/Services/ModelErrorAlert.h"
#include "platform/Log.h"

#include "ui_EditRoomSettingsWindow.h"

#include <utility>

namespace kivo {

// The sheet as its room's primary delegate; the room keeps it alive until the sheet clears it.
class EditRoomSettingsWindowController::RoomListener : public ChatRoomDelegate {
public:
    explicit RoomListener(EditRoomSettingsWindowController* sheet) : m_sheet(sheet) { }

    void didLoadObject(const ModelPtr& model, const ModelPtr& object) override
    {
        if (m_sheet && isOwnRoom(model))
            m_sheet->roomDidLoad(std::dynamic_pointer_cast<ChatRoom>(object));
    }
    void didLoadPushObject(const ModelPtr& model, const ModelPtr& object, const QString& type) override
    {
        if (m_sheet && isOwnRoom(model))
            m_sheet->roomDidPush(std::dynamic_pointer_cast<ChatRoom>(object), type);
    }
    void didFailWithError(const ModelPtr&, const DravoModelError& error) override
    {
        if (m_sheet)
            m_sheet->roomDidFail(error);
    }
    void chatRoomDidSaveRoomSettings(const std::shared_ptr<ChatRoom>& chatRoom) override
    {
        if (m_sheet && isOwnRoom(chatRoom))
            m_sheet->roomDidSaveSettings();
    }

private:
    // Compares object identity, so another object for the same room doesn't pass. Callers test
    // m_sheet first, because it is dereferenced here.
    bool isOwnRoom(const ModelPtr& model) const { return model && model.get() == m_sheet->m_room.get(); }

    QPointer<EditRoomSettingsWindowController> m_sheet;
};

EditRoomSettingsWindowController::EditRoomSettingsWindowController(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::EditRoomSettingsWindow>()),
      m_listener(std::make_shared<RoomListener>(this))
{
    m_ui->setupUi(this);
    setObjectName(QStringLiteral("sheet_editChatRoom_mainWindow"));
    m_ui->boldLabel->setText(applicationString("Edit Chat Room"));
    m_ui->boldLabel->setFont(KivoFonts::helveticaNeueMedium(15));
    m_ui->roomNameLabel->setText(applicationString("Name:"));
    m_ui->regularLabel->setText(applicationString("Who can invite new members to this room?"));
    m_ui->administratorOnly->setText(applicationString("Administrator only"));
    m_ui->allMembers->setText(applicationString("All members"));
    m_ui->saveButton->setText(applicationString("Save"));
    m_ui->cancelButton->setText(applicationString("Cancel"));
    m_ui->roomNameTextField->setPlaceholderText(applicationString("Enter a name for the room"));
    setAutomationIdentifier(m_ui->roomNameTextField, QStringLiteral("textfield_roomName_editChatRoomSheet"));
    setAutomationIdentifier(m_ui->administratorOnly, QStringLiteral("radiobutton_administratorOnly_editChatRoomSheet"));
    setAutomationIdentifier(m_ui->allMembers, QStringLiteral("radiobutton_allMembers_editChatRoomSheet"));
    setAutomationIdentifier(m_ui->saveButton, QStringLiteral("button_save_editChatRoomSheet"));
    setCancelButtonAutomationIdentifier(m_ui->cancelButton);
    connect(m_ui->roomNameTextField, &QLineEdit::textChanged, this, &EditRoomSettingsWindowController::nameDidChange);
    connect(m_ui->saveButton, &QPushButton::clicked, this, &EditRoomSettingsWindowController::saveRoomSettings);
    connect(m_ui->cancelButton, &QPushButton::clicked, this,
            &EditRoomSettingsWindowController::endEditRoomSettingsSheet);
    setRoomSettingsInfo();
}

EditRoomSettingsWindowController::~EditRoomSettingsWindowController()
{
    // Cleared only while it is still this sheet's listener, so a delegate set by someone else in
    // the meantime stays in place.
    if (m_room && m_room->delegate() == m_listener)
        m_room->setDelegate(nullptr);
    // The member is emptied before the alert is ended: a completion handler run by that call finds
    // a different pointer and stops, instead of working on a sheet that is being destroyed. The
    // local guarded pointer then tells whether the alert still exists.
    if (QPointer<KivoAlert> alert = std::exchange(m_roomDeletedAlert, nullptr)) {
        WindowSheets::endSheet(alert);
        if (alert)
            alert->deleteLater();
    }
}

QLineEdit* EditRoomSettingsWindowController::roomNameTextField() const
{
    return m_ui->roomNameTextField;
}
QRadioButton* EditRoomSettingsWindowController::administratorOnly() const
{
    return m_ui->administratorOnly;
}
QRadioButton* EditRoomSettingsWindowController::allMembers() const
{
    return m_ui->allMembers;
}
QPushButton* EditRoomSettingsWindowController::saveButton() const
{
    return m_ui->saveButton;
}
QPushButton* EditRoomSettingsWindowController::cancelButton() const
{
    return m_ui->cancelButton;
}

void EditRoomSettingsWindowController::adopt(const std::shared_ptr<ChatRoom>& room)
{
    // Gives up the former room before taking the next; otherwise the listener would stay attached
    // to both. Adopting the same room again skips this step.
    if (m_room && m_room != room && m_room->delegate() == m_listener)
        m_room->setDelegate(nullptr);
    m_room = room;
    if (m_room)
        m_room->setDelegate(m_listener);
}

void EditRoomSettingsWindowController::showEditRoomSettingsWithRoom(const std::shared_ptr<ChatRoom>& room)
{
    if (!room)
        return;
    if (const auto open = std::dynamic_pointer_cast<OpenChatRoom>(room)) {
        // Kept (not delegated) until the full room comes: its tab is the one a 404 closes.
        m_room = open;
        // The answer may come after the sheet is gone, so both callbacks go through this guarded
        // pointer. Failures need their own callback here because the listener isn't attached to
        // the open room.
        QPointer<EditRoomSettingsWindowController> self(this);
        open->loadChatRoom(
            [self](const std::shared_ptr<ChatRoom>& loaded) {
                if (!self || !loaded)
                    return;
                self->adopt(loaded);
                if (MainWindowController* main = MainWindowController::currentMainWindowController())
                    main->updateChatRoomSettings(loaded);
                if (self)
                    self->setRoomSettingsInfo();
            },
            [self](const DravoModelError& error) {
                if (self)
                    self->roomDidFail(error);
            });
    } else {
        // The delegate goes on before find(), so that the answer reaches the listener even if it
        // comes at once.
        adopt(room);
        room->find();
    }
    // Doesn't wait for the answer: an ordinary room shows the name it already has, an OpenChatRoom
    // an empty name until the full room is loaded.
    setRoomSettingsInfo();
}

void EditRoomSettingsWindowController::setRoomSettingsInfo()
{
    const bool isRoom = m_room && !std::dynamic_pointer_cast<OpenChatRoom>(m_room);
    m_ui->roomNameTextField->setText(isRoom ? m_room->name() : QString());
    (isRoom && m_room->isOpen() ? m_ui->allMembers : m_ui->administratorOnly)->setChecked(true);
    // Called directly because QLineEdit sends textChanged only when the text differs: setting an
    // empty name on an empty field would leave Save as it was.
    nameDidChange();
}

bool EditRoomSettingsWindowController::getIsOpenRoomSelection() const
{
    return m_ui->allMembers->isChecked();
}

void EditRoomSettingsWindowController::nameDidChange()
{
    // Blanks alone don't count: "  " keeps Save disabled, while " Team " enables it and is later
    // sent as "Team".
    m_ui->saveButton->setEnabled(!m_ui->roomNameTextField->text().trimmed().isEmpty());
}

void EditRoomSettingsWindowController::saveRoomSettings()
{
    const QString name = m_ui->roomNameTextField->text().trimmed();
    if (name.isEmpty() || !m_room) {
        endEditRoomSettingsSheet();
        return;
    }
    m_room->saveRoomName(name, getIsOpenRoomSelection());
}

void EditRoomSettingsWindowController::endEditRoomSettingsSheet()
{
    // Detaching first keeps the room's callbacks from reaching a sheet that is already ending.
    // m_room itself is kept.
    if (m_room && m_room->delegate() == m_listener)
        m_room->setDelegate(nullptr);
    WindowSheets::endSheet(this, ModalResponseCancel);
}

void EditRoomSettingsWindowController::roomDidLoad(const std::shared_ptr<ChatRoom>& loaded)
{
    if (!loaded)
        return;
    // A different object is copied into m_room rather than replacing it: the delegate is attached
    // to m_room, and the listener accepts loads, pushes and saves for that object only. m_room
    // can't be null, since isOwnRoom has already matched it.
    if (loaded != m_room)
        m_room->updateModelPropertiesWithModel(*loaded);
    QPointer<EditRoomSettingsWindowController> self(this);
    if (MainWindowController* main = MainWindowController::currentMainWindowController())
        main->updateChatRoomSettings(m_room);
    // Unlike a push, a load refills the fields, replacing whatever they hold.
    if (self)
        setRoomSettingsInfo();
}

void EditRoomSettingsWindowController::roomDidPush(const std::shared_ptr<ChatRoom>& pushed, const QString& type)
{
    // Tested before `pushed`, because a destroy ends the sheet even when no room object comes with
    // it.
    if (type == QLatin1String("destroy")) {
        endEditRoomSettingsSheet();
        return;
    }
    if (type != QLatin1String("update") || !pushed)
        return;
    if (pushed != m_room)
        m_room->updateModelPropertiesWithModel(*pushed);
    QPointer<EditRoomSettingsWindowController> self(this);
    if (MainWindowController* main = MainWindowController::currentMainWindowController())
        main->updateChatRoomSettings(m_room);
    if (!self)
        return;
    // Looked up after the copy above, so the role is judged on the updated room. Having no
    // membership at all ends the sheet just like a lost administrator role.
    const std::shared_ptr<ChatRoomMembership> own = m_room->getMembershipByProfile(Session::currentProfile());
    if (!own || !own->isAdmin())
        endEditRoomSettingsSheet();
}

void EditRoomSettingsWindowController::roomDidSaveSettings()
{
    QPointer<EditRoomSettingsWindowController> self(this);
    if (MainWindowController* main = MainWindowController::currentMainWindowController())
        main->updateChatRoomSettings(m_room);
    if (self)
        endEditRoomSettingsSheet();
}

void EditRoomSettingsWindowController::roomDidFail(const DravoModelError& error)
{
    const QString name = m_room ? m_room->name() : QString();
    // Only an underlying error with code 404 means a deleted room; an error without an underlying
    // one takes the general path.
    if (!(error.underlyingError() && error.underlyingError()->code() == 404)) {
        KLOG_ERROR("error delete/edit chat room %s: %s", qPrintable(name), qPrintable(error.errorMessage()));
        showModelErrorAlert(error);
        return;
    }
    KLOG_ERROR("chat room %s has been deleted", qPrintable(name));
    if (m_roomDeletedAlert)
        return;
    auto* alert = new KivoAlert;
    alert->setAlertStyle(KivoAlert::Style::Warning);
    alert->setMessageText(applicationString("This room has been deleted."));
    setOKButtonAutomationIdentifier(alert->addButtonWithTitle(applicationString("OK")));
    m_roomDeletedAlert = alert;
    QPointer<EditRoomSettingsWindowController> self(this);
    alert->beginSheetModalForWindow(nullptr, [self, alert](int returnCode) {
        // Comes before the checks so that the alert is released on each path, also when the sheet
        // is gone.
        alert->deleteLater();
        if (!self || self->m_roomDeletedAlert != alert)
            return;
        self->m_roomDeletedAlert = nullptr;
        // For another return code only the alert goes; with the pointer empty again, a later 404
        // can bring up a new one.
        if (returnCode != 1000)
            return;
        // Copied before the sheet ends, because ending it may lead to its deletion and the room is
        // still needed to close the conversation.
        const std::shared_ptr<ChatRoom> room = self->m_room;
        self->endEditRoomSettingsSheet();
        if (MainWindowController* main = MainWindowController::currentMainWindowController())
            if (ConversationNavigator* navigator = main->navigator())
                navigator->closeConversation(room);
    });
}

} // namespace kivo
