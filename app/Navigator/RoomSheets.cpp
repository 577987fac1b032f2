/*
 * Registers three sheet builders with the main window, one for each kind of room sheet. Each
 * builder makes a new widget without a parent and returns it, so the caller of the factory has to
 * take it over. Two of them pass a room on to the main window they were called for, while the
 * third starts from a room it is given.
 */
#include "app/Navigator/RoomSheets.h"

#include "app/MainWindow/MainWindowController.h"
#include "app/Navigator/CreateRoomWindowController.h"
#include "app/Navigator/EditRoomSettingsWindowController.h"
#include "app/Navigator/RoomsViewController.h"
#include "common/Models/ChatRooms/ChatRoom.h"

#include <QPointer>

namespace kivo {

void registerRoomSheets()
{
    using Kind = MainWindowController::SheetKind;
    MainWindowController::registerSheetFactory(Kind::RoomsList, [](MainWindowController& main, const auto&) {
        auto* list = new RoomsViewController;
        // The handler may outlive the main window, so it holds a QPointer, which turns null when
        // the window goes; a later choice is then dropped.
        QPointer<MainWindowController> owner(&main);
        list->setSelectionHandler([owner](RoomsViewController& source, const std::shared_ptr<ChatRoom>& room) {
            if (owner)
                owner->roomsViewControllerDidSelectRoom(&source, room);
        });
        return static_cast<QWidget*>(list);
    });
    MainWindowController::registerSheetFactory(Kind::CreateRoom, [](MainWindowController& main, const auto&) {
        auto* sheet = new CreateRoomWindowController;
        QPointer<MainWindowController> owner(&main);
        sheet->setCreatedHandler([owner](CreateRoomWindowController& source, const std::shared_ptr<ChatRoom>& room) {
            if (owner)
                owner->createRoomWindowControllerDidCreateRoom(&source, room);
        });
        return static_cast<QWidget*>(sheet);
    });
    MainWindowController::registerSheetFactory(
        Kind::RoomSettings, [](MainWindowController&, const std::shared_ptr<void>& argument) -> QWidget* {
            // This cast checks nothing: the pointer must have begun as a shared_ptr to ChatRoom. A
            // null argument gives no sheet.
            const auto room = std::static_pointer_cast<ChatRoom>(argument);
            if (!room)
                return nullptr;
            auto* sheet = new EditRoomSettingsWindowController;
            sheet->showEditRoomSettingsWithRoom(room);
            return sheet;
        });
}

} // namespace kivo
