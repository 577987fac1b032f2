/*
 * Fetches the chat rooms, lists them in a table and hands the chosen ones to a handler. The
 * constructor starts the request, and its answer comes back through ListListener to roomsDidLoad()
 * or roomsDidFail(). m_rooms is kept in the order of the table's rows, which is what lets a
 * selected row be turned back into its room. Clicks and Return both end in openSelection().
 */
#include "app/Navigator/RoomsViewController.h"

#include "app/Navigator/RoomImages.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/KivoColors.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Services/ModelErrorAlert.h"

#include "ui_RoomsView.h"

#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QPointer>
#include <QTableWidgetItem>

#include <algorithm>

namespace kivo {

// Receives the request's answers on behalf of the list. The QPointer turns null once the widget is
// destroyed, so a late answer finds no list and is ignored.
class RoomsViewController::ListListener : public DravoModelDelegate {
public:
    explicit ListListener(RoomsViewController* list) : m_list(list) { }

    void didLoadObjects(const ModelPtr& model, const ModelList& objects) override
    {
        // Only the model of this list's own request counts. m_chatRoom is set when findAll()
        // returns, so an answer has to arrive after that to be taken.
        if (!m_list || !model || model != m_list->m_chatRoom)
            return;
        QList<std::shared_ptr<ChatRoom>> rooms;
        for (const ModelPtr& object : objects)
            if (const auto room = std::dynamic_pointer_cast<ChatRoom>(object))
                rooms.append(room);
        m_list->roomsDidLoad(rooms);
    }
    void didFailWithError(const ModelPtr& model, const DravoModelError& error) override
    {
        if (m_list && model && model == m_list->m_chatRoom)
            m_list->roomsDidFail(error);
    }

private:
    QPointer<RoomsViewController> m_list;
};

RoomsViewController::RoomsViewController(QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::RoomsView>()), m_listener(std::make_shared<ListListener>(this))
{
    m_ui->setupUi(this);
    m_ui->tableView->horizontalHeader()->setSectionResizeMode(RoomNameColumn, QHeaderView::Stretch);
    m_ui->tableView->horizontalHeader()->setSectionResizeMode(RoomSubscribersColumn, QHeaderView::Fixed);
    m_ui->tableView->setColumnWidth(RoomSubscribersColumn, 64);
    // The table gets key presses first when it has the focus, so Return has to be caught through a
    // filter.
    m_ui->tableView->installEventFilter(this);
    m_ui->tableView->hide();
    connect(m_ui->tableView, &QTableWidget::cellClicked, this, [this] { openSelection(); });
    m_chatRoom = ChatRoom::findAll(m_listener);
}

RoomsViewController::~RoomsViewController()
{
    // The model may be held elsewhere too, so it is told to stop reporting here.
    if (m_chatRoom)
        m_chatRoom->setDelegate(nullptr);
}

QTableWidget* RoomsViewController::tableView() const
{
    return m_ui->tableView;
}

QProgressBar* RoomsViewController::loadingRoomProgressIndicator() const
{
    return m_ui->loadingRoomProgressIndicator;
}

void RoomsViewController::roomsDidLoad(const QList<std::shared_ptr<ChatRoom>>& rooms)
{
    m_rooms = rooms;
    // Titles that differ only in letter case compare as equal, and the stable sort leaves them in
    // the order they arrived.
    std::stable_sort(m_rooms.begin(), m_rooms.end(), [](const auto& a, const auto& b) {
        return a->title().compare(b->title(), Qt::CaseInsensitive) < 0;
    });
    QTableWidget* table = m_ui->tableView;
    // The rows must exist before setItem() is called on them; the table then owns the items.
    table->setRowCount(int(m_rooms.size()));
    QFont nameFont = font();
    nameFont.setBold(false);
    for (int row = 0; row < m_rooms.size(); ++row) {
        const std::shared_ptr<ChatRoom>& room = m_rooms[row];
        auto* name = new QTableWidgetItem(room->name());
        name->setFont(nameFont);
        name->setForeground(RGBColor(77, 77, 77));
        // Leaving out the editable flag keeps a double click from opening a text editor in the
        // cell.
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        table->setItem(row, RoomNameColumn, name);
        const auto present = qsizetype(room->subscribers().size());
        const QString image = present > 0 ? QStringLiteral("icon-user") : QStringLiteral("icon-user-disabled");
        auto* count = new QTableWidgetItem(QIcon(roomImage(image, devicePixelRatioF())), QString::number(present));
        // A QIcon does not tell which image it was made from, so the name is kept beside it.
        count->setData(kImageNameRole, image);
        count->setForeground(present > 0 ? KivoColors::roomsViewGrayTextColor()
                                         : KivoColors::roomsViewGrayDisabledTextColor());
        count->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        table->setItem(row, RoomSubscribersColumn, count);
    }
    m_ui->loadingRoomProgressIndicator->hide();
    table->show();
    // This makes Return work at once. It opens nothing by itself, because only cellClicked is
    // connected.
    if (!m_rooms.isEmpty())
        table->selectRow(0);
}

void RoomsViewController::roomsDidFail(const DravoModelError& error)
{
    // Stopped, and the list stays hidden.
    m_ui->loadingRoomProgressIndicator->setRange(0, 1);
    // Qt animates a bar whose minimum and maximum are both 0; with 0 to 1 and value 0 it stands
    // empty.
    m_ui->loadingRoomProgressIndicator->setValue(0);
    showModelErrorAlert(error);
}

void RoomsViewController::openSelection()
{
    if (!m_selectionHandler)
        return;
    // Row numbers are copied and sorted first, since selectedRows() promises no order and the
    // handler may change the selection.
    QList<int> rows;
    for (const QModelIndex& index : m_ui->tableView->selectionModel()->selectedRows())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    // The handler may destroy this widget, so the pointer is tested before each further row.
    QPointer<RoomsViewController> self(this);
    for (int row : rows) {
        if (!self)
            return;
        if (const std::shared_ptr<ChatRoom> room = roomForRow(row))
            m_selectionHandler(*this, room);
    }
}

// Both paths return true, so Return goes no further, even with nothing selected. No member may be
// used after openSelection(), which can end with the list destroyed.
bool RoomsViewController::handleReturn()
{
    if (m_ui->tableView->selectionModel()->selectedRows().isEmpty())
        return true;
    openSelection();
    return true;
}

void RoomsViewController::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && handleReturn()) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Returning true for Return keeps it from the table; other keys, such as the arrows, pass through.
// keyPressEvent() covers the case where the widget itself receives the key.
bool RoomsViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ui->tableView && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            return handleReturn();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kivo
