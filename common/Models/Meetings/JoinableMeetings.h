#pragma once

// The new complete list of the meetings the user can join, pushed on the device's channel; the
// navigator replaces its list with it.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Meetings/JoinableMeeting.h"

#include <QList>

#include <memory>

namespace kivo {

class JoinableMeetings : public DravoModel {
    KIVO_MODEL(JoinableMeetings, DravoModel)

public:
    KIVO_PROPERTY(QList<std::shared_ptr<JoinableMeeting>>, meetings, setMeetings)

    // The base keys and "meetings", each a joinable summary.
    ObjectMapping responseMapping() const override
    {
        ObjectMapping mapping = DravoModel::responseMapping();
        mapping.addRelationshipMapping(QStringLiteral("meetings"), QStringLiteral("meetings"),
                                       JoinableMeeting::staticModelClass());
        return mapping;
    }
};

} // namespace kivo
