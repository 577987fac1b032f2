#pragma once

// Doubles of what the main window's actions hand over to: the call manager, and the sheets other
// areas register (join, start, schedule, enable, rooms list, create room, room settings). Each
// writes what it is asked into one shared log, in order. A sheet double is a plain dialog named
// after its kind; the test ends it with the code the real sheet would. `ActionPieces` registers
// them all (or some) and removes them again when it goes.

#include "app/MainWindow/CallManager.h"
#include "app/MainWindow/MainWindowController.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/Profile.h"

#include <QDialog>
#include <QStringList>

#include <initializer_list>
#include <memory>
#include <vector>

namespace kivo::test {

class CallManagerDouble : public CallManager {
public:
    explicit CallManagerDouble(QStringList& log) : m_log(log) { }

    // Writes for example "joinPanel attendees=301 locked=1 saved=0 sender=main": flags print as 1
    // or 0, and an attendee without an id as 0. The meeting must not be null here, unlike in the
    // join overloads, which go through name().
    void showJoinPanelForMeeting(const std::shared_ptr<Meeting>& meeting, QObject* sender) override
    {
        QStringList attendees;
        for (const std::shared_ptr<Profile>& attendee : meeting->attendees())
            attendees << QString::number(attendee->modelId().value_or(0));
        m_log << QStringLiteral("joinPanel attendees=%1 locked=%2 saved=%3 sender=%4")
                     .arg(attendees.join(','))
                     .arg(meeting->isBridgeLocked())
                     .arg(meeting->modelId().has_value())
                     .arg(sender == MainWindowController::currentMainWindowController() ? "main" : "other");
    }
    // The three overloads write lines of different shape, so the log also tells which one was
    // called: "join 701" here, "join 701 window=0 audio=0 addCaller=1" for the longest.
    void joinCallForMeeting(const std::shared_ptr<Meeting>& meeting) override
    {
        m_log << QStringLiteral("join %1").arg(name(meeting));
    }
    void joinCallForMeeting(const std::shared_ptr<Meeting>& meeting, QWidget* joinWindow, bool withAudio) override
    {
        m_log << QStringLiteral("join %1 window=%2 audio=%3")
                     .arg(name(meeting))
                     .arg(joinWindow != nullptr)
                     .arg(withAudio);
    }
    void joinCallForMeeting(const std::shared_ptr<Meeting>& meeting, QWidget* joinWindow, bool withAudio,
                            bool withAddCaller) override
    {
        m_log << QStringLiteral("join %1 window=%2 audio=%3 addCaller=%4")
                     .arg(name(meeting))
                     .arg(joinWindow != nullptr)
                     .arg(withAudio)
                     .arg(withAddCaller);
    }

private:
    // A null meeting and one without an id both read "unsaved".
    static QString name(const std::shared_ptr<Meeting>& meeting)
    {
        return meeting && meeting->modelId() ? QString::number(*meeting->modelId()) : QStringLiteral("unsaved");
    }

    QStringList& m_log;
};

// Gives both the log text and the dialog's object name. With no default case, compilers that check
// enum switches can report a kind added later; the "?" is left for values outside the enumerators.
inline const char* sheetKindName(MainWindowController::SheetKind kind)
{
    using Kind = MainWindowController::SheetKind;
    switch (kind) {
    case Kind::JoinMeeting: return "join";
    case Kind::StartMeeting: return "start";
    case Kind::ScheduleMeeting: return "schedule";
    case Kind::EnableScheduling: return "enable";
    case Kind::RoomsList: return "rooms";
    case Kind::CreateRoom: return "createRoom";
    case Kind::RoomSettings: return "roomSettings";
    case Kind::PeopleYouMayKnow: return "peopleYouMayKnow";
    }
    return "?";
}

// Registers the call manager and sheet doubles while it lives.
class ActionPieces {
public:
    using Kind = MainWindowController::SheetKind;
    // PeopleYouMayKnow has a name above but is not in this list, so a test that wants it
    // registered has to pass its own list.
    static constexpr std::initializer_list<Kind> kAllSheets = {
        Kind::JoinMeeting, Kind::StartMeeting, Kind::ScheduleMeeting, Kind::EnableScheduling,
        Kind::RoomsList,   Kind::CreateRoom,   Kind::RoomSettings};

    // Passing false or a shorter list leaves those pieces unregistered, which is how a test checks
    // what happens when one is missing.
    explicit ActionPieces(QStringList& log, bool callManager = true, std::vector<Kind> sheets = kAllSheets)
        : m_sheets(std::move(sheets))
    {
        if (callManager)
            MainWindowController::registerCallManager(std::make_shared<CallManagerDouble>(log));
        // The factory runs long after this loop, so it takes kind by value and the log by
        // reference. It writes a "make" line on each call, which lets a test see whether a sheet
        // was made again or reused.
        for (Kind kind : m_sheets)
            MainWindowController::registerSheetFactory(
                kind, [&log, kind](MainWindowController&, const std::shared_ptr<void>&) -> QWidget* {
                    log << QStringLiteral("make %1").arg(sheetKindName(kind));
                    // The rooms list is a plain pane and not a dialog, because the window shows it
                    // as the content of a launchpad sheet.
                    if (kind == Kind::RoomsList) {
                        auto* pane = new QWidget;
                        pane->setObjectName(QStringLiteral("rooms"));
                        pane->resize(300, 200);
                        return pane;
                    }
                    auto* sheet = new QDialog;
                    sheet->setObjectName(QString::fromLatin1(sheetKindName(kind)));
                    sheet->resize(300, 150);
                    return sheet;
                });
    }
    // Clears the call manager even if this object registered none, but only those sheet kinds it
    // was given.
    ~ActionPieces()
    {
        MainWindowController::registerCallManager(nullptr);
        for (Kind kind : m_sheets)
            MainWindowController::registerSheetFactory(kind, {});
    }
    // A copy would remove the registrations on its own destruction while the first object still
    // relied on them.
    ActionPieces(const ActionPieces&) = delete;
    ActionPieces& operator=(const ActionPieces&) = delete;

private:
    std::vector<Kind> m_sheets;
};

} // namespace kivo::test
