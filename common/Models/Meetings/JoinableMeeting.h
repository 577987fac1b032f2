#pragma once

// The summary of a meeting as the lists of meetings and a join by meeting ID give it: the
// meeting's fields with the number of attendees. Whether it can be joined is the service's
// "joinable?" flag. A summary becomes the full record by loading the class its `klass` names by
// its modelId.

#include "common/Models/Meetings/Meeting.h"

#include <QDateTime>

#include <memory>

namespace kivo {

class JoinableMeeting : public Meeting {
    KIVO_MODEL(JoinableMeeting, Meeting)

public:
    KIVO_PROPERTY(qint64, attendeesCount, setAttendeesCount)

    QString resourcePath() const override { return QStringLiteral("/joinable_meetings"); }
    // The meeting's keys and "attendees_count".
    ObjectMapping responseMapping() const override;

    // The list of the meetings that start between the two dates ("since" and "before"); it reaches
    // the delegate. Answers the record that finds it.
    static std::shared_ptr<JoinableMeeting> findAll(std::shared_ptr<DravoModelDelegate> delegate,
                                                    const QDateTime& startDate, const QDateTime& endDate);

    // The same modelId, else the meeting's calendar test.
    bool isDuplicateOfMeeting(const Meeting* other) const override;
    // "Invited by <organizer's full name>", or the summary when there is no organizer.
    QString invitedByString() const;
    // An ad-hoc meeting of two people at most whose bridge is locked (or that is not saved yet).
    bool isOneToOneCall() const override;
};

} // namespace kivo
