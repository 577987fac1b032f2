/*
 * Turns a typed name into a saved ChatRoom and handles the one answer that matters. A click stores
 * the new room in m_pendingRoom and saves it; the listener compares the model of an incoming
 * answer with that pointer and passes a match to roomDidLoad or roomDidFail, which clear it again.
 * While the pointer is set, typing cannot enable Create.
 */
#include "app/Navigator/CreateRoomWindowController.h"

#include "app/MainWindow/MainWindowController.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/Localization.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/People/Profile.h"
#include "common/Services/ModelErrorAlert.h"

#include "ui_CreateRoomWindow.h"

#include <QPointer>

#include <utility>

namespace kivo {
namespace {

constexpr const char* kCreateRoomChatRoomsDisabled = "Your administrator has disabled use of chat rooms.";

} // namespace

// A delegate separate from the dialog, which it watches through a QPointer. That pointer turns
// null when the sheet is destroyed, so an answer arriving later is dropped.
class CreateRoomWindowController::CreationListener : public DravoModelDelegate {
public:
    explicit CreationListener(CreateRoomWindowController* sheet) : m_sheet(sheet) { }

    void didLoadObject(const ModelPtr& model, const ModelPtr& object) override
    {
        const auto room = std::dynamic_pointer_cast<ChatRoom>(object);
        // The comparison is by identity: an answer for a room that a later request has replaced
        // does not match and is ignored.
        if (m_sheet && room && model && model == m_sheet->m_pendingRoom)
            m_sheet->roomDidLoad(room);
    }
    void didFailWithError(const ModelPtr& model, const DravoModelError& error) override
    {
        if (m_sheet && model && model == m_sheet->m_pendingRoom)
            m_sheet->roomDidFail(error);
    }

private:
    QPointer<CreateRoomWindowController> m_sheet;
};

CreateRoomWindowController::CreateRoomWindowController(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::CreateRoomWindow>()),
      m_listener(std::make_shared<CreationListener>(this))
{
    m_ui->setupUi(this);
    setObjectName(QStringLiteral("sheet_createChatRoom_mainWindow"));
    m_ui->boldLabel->setText(applicationString("Create a Chat Room"));
    m_ui->boldLabel->setFont(KivoFonts::helveticaNeueMedium(15));
    m_ui->regularLabel->setText(applicationString("Create chat rooms to easily bring groups of people together."));
    m_ui->roomNameTextField->setPlaceholderText(applicationString("Enter a name for the chat room"));
    m_ui->button->setText(applicationString("Create"));
    m_ui->canCelButton->setText(applicationString("Cancel"));
    // The field starts empty and textChanged fires on a change, so the first state has to be set
    // by hand.
    m_ui->button->setEnabled(false);
    setAutomationIdentifier(m_ui->roomNameTextField, QStringLiteral("textfield_roomName_createRoomSheet"));
    setAutomationIdentifier(m_ui->button, QStringLiteral("button_create_createAChatRoomSheet"));
    setCancelButtonAutomationIdentifier(m_ui->canCelButton);
    connect(m_ui->roomNameTextField, &QLineEdit::textChanged, this,
            [this] { m_ui->button->setEnabled(!m_pendingRoom && isRoomNameValid()); });
    connect(m_ui->button, &QPushButton::clicked, this, &CreateRoomWindowController::clickedCreateRoom);
    connect(m_ui->canCelButton, &QPushButton::clicked, this, &CreateRoomWindowController::clickedCancel);
}

CreateRoomWindowController::~CreateRoomWindowController()
{
    // The room may outlive the sheet if something else holds it, so the listener is detached here.
    if (m_pendingRoom)
        m_pendingRoom->setDelegate(nullptr);
}

QLineEdit* CreateRoomWindowController::roomNameTextField() const
{
    return m_ui->roomNameTextField;
}
QPushButton* CreateRoomWindowController::createButton() const
{
    return m_ui->button;
}
QPushButton* CreateRoomWindowController::cancelButton() const
{
    return m_ui->canCelButton;
}

bool CreateRoomWindowController::isRoomNameValid() const
{
    return !m_ui->roomNameTextField->text().trimmed().isEmpty();
}

void CreateRoomWindowController::clickedCreateRoom()
{
    const QString name = m_ui->roomNameTextField->text();
    if (name.isEmpty())
        return;
    const std::shared_ptr<Profile> profile = Session::currentProfile();
    if (!profile || !profile->hasMessagingPermission()) {
        // The sheet is ended before the alert is shown, so the alert does not appear over it.
        clickedCancel();
        MainWindowController::showFeatureDisabledAlert(applicationString(kCreateRoomChatRoomsDisabled));
        return;
    }
    if (m_pendingRoom)
        m_pendingRoom->setDelegate(nullptr);
    auto room = std::make_shared<ChatRoom>();
    room->setDelegate(m_listener);
    room->setProfile(profile);
    room->setName(name);
    // Must be set before save(): an answer delivered during that call would otherwise match no
    // pending room and be lost.
    m_pendingRoom = room;
    m_ui->button->setEnabled(false);
    room->save();
}

void CreateRoomWindowController::clickedCancel()
{
    endAndClose();
}

void CreateRoomWindowController::endAndClose()
{
    WindowSheets::endSheet(this, ModalResponseCancel);
    close();
}

void CreateRoomWindowController::hideEvent(QHideEvent* event)
{
    m_ui->roomNameTextField->clear();
    // Clearing a field that is already empty emits no textChanged, so the button is disabled
    // explicitly. A pending room is left alone, and its answer is still handled after hiding.
    m_ui->button->setEnabled(false);
    QDialog::hideEvent(event);
}

void CreateRoomWindowController::roomDidLoad(const std::shared_ptr<ChatRoom>& room)
{
    // The member is emptied before the handler runs, so the handler sees no pending room and may
    // start another request.
    if (const std::shared_ptr<ChatRoom> done = std::exchange(m_pendingRoom, nullptr))
        done->setDelegate(nullptr);
    m_ui->button->setEnabled(isRoomNameValid());
    if (m_createdHandler)
        m_createdHandler(*this, room);
}

void CreateRoomWindowController::roomDidFail(const DravoModelError& error)
{
    if (const std::shared_ptr<ChatRoom> done = std::exchange(m_pendingRoom, nullptr))
        done->setDelegate(nullptr);
    // Covers a sheet that stays visible; when closing hides it, hideEvent disables Create again.
    m_ui->button->setEnabled(isRoomNameValid());
    endAndClose();
    if (error.isFeaturedDisabledError())
        MainWindowController::showFeatureDisabledAlert(applicationString(kCreateRoomChatRoomsDisabled));
    else
        showModelErrorAlert(error);
}

} // namespace kivo
