#pragma once

// The list of chat rooms to open, the content of the main window's "Open Chat Room" sheet. Made
// for each showing through the rooms-list sheet factory (RoomSheets); it asks the service for the
// rooms at once (GET "/chat_rooms") and shows only a loading bar until they come. Then the rooms
// are listed sorted by name in any letter case, each with its number of present members beside
// "icon-user" (none present: 0 in the lighter grey beside "icon-user-disabled"), and row 0 is
// selected. A click, or Return with rows selected, hands each selected room, first row first, to
// the selection handler (the main window ends the sheet and shows the room); Return with nothing
// selected is swallowed. A failed list stops the bar and shows the error's own alert.
//
// Owned by the sheet that shows it. Main thread only. Logs nothing.

#include <QList>
#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class RoomsView;
}

class QProgressBar;
class QTableWidget;

namespace kivo {

class ChatRoom;
class DravoModelError;

class RoomsViewController : public QWidget {
    Q_OBJECT

public:
    enum Column { RoomNameColumn = 0, RoomSubscribersColumn };
    // The image name of a row's count cell (Qt::UserRole of the count's item).
    static constexpr int kImageNameRole = Qt::UserRole + 1;

    using SelectionHandler = std::function<void(RoomsViewController& list, const std::shared_ptr<ChatRoom>& room)>;

    explicit RoomsViewController(QWidget* parent = nullptr);
    ~RoomsViewController() override;

    void setSelectionHandler(SelectionHandler handler) { m_selectionHandler = std::move(handler); }
    const QList<std::shared_ptr<ChatRoom>>& rooms() const { return m_rooms; }
    std::shared_ptr<ChatRoom> roomForRow(int row) const { return m_rooms.value(row); }
    void openSelection();

    QTableWidget* tableView() const;
    QProgressBar* loadingRoomProgressIndicator() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class ListListener;
    friend class ListListener;

    void roomsDidLoad(const QList<std::shared_ptr<ChatRoom>>& rooms);
    void roomsDidFail(const DravoModelError& error);
    // Return: true when the key was swallowed or handled here.
    bool handleReturn();

    std::unique_ptr<Ui::RoomsView> m_ui;
    std::shared_ptr<ListListener> m_listener;
    std::shared_ptr<ChatRoom> m_chatRoom;
    QList<std::shared_ptr<ChatRoom>> m_rooms;
    SelectionHandler m_selectionHandler;
};

} // namespace kivo
