#pragma once

// What the meeting sheets hand a meeting to: the call manager's presenting
// (ConferenceCallManager::presentJoinPanelForMeeting) with its force and skip flags. The program's
// sheets reach the shared call manager (MeetingSheets); tests give a recording function. Main thread
// only.

#include <functional>
#include <memory>

namespace kivo {

class Meeting;

using MeetingPresenter =
    std::function<void(const std::shared_ptr<Meeting>& meeting, bool forceShow, bool shouldSkipAnswerView)>;

} // namespace kivo
