/*
 * Sends a meeting ID and hands back the meeting it names. joinWithPIN() puts the ID into a new
 * record and saves it; the request mapping sends "pin", the response mapping fills the same
 * record's meeting, and the success callback reads it from there.
 */
#include "common/Models/Meetings/PinJoin.h"

#include "common/Models/Meetings/JoinableMeeting.h"

namespace kivo {

ObjectMapping PinJoin::requestMapping() const
{
    ObjectMapping mapping = DravoModel::requestMapping();
    mapping.addAttributeMapping(QStringLiteral("pin"), QStringLiteral("pin"));
    return mapping;
}

ObjectMapping PinJoin::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    // The property is typed as Meeting, but the class given here makes the answer a
    // JoinableMeeting.
    mapping.addRelationshipMapping(QStringLiteral("meeting"), QStringLiteral("meeting"),
                                   JoinableMeeting::staticModelClass());
    return mapping;
}

void PinJoin::joinWithPIN(const QString& pin, JoinSuccessBlock success, JoinFailureBlock failure)
{
    auto join = std::make_shared<PinJoin>();
    join->setPin(pin);
    // The answer is mapped into the join itself, which the callbacks keep until then.
    join->saveWithSuccess(
        [join, success](const ModelPtr&, const ModelList&) {
            // Calling an empty std::function throws, so both callbacks are tested first.
            if (success)
                success(join->meeting());
        },
        [failure](const DravoModelError& error) {
            if (failure)
                failure(error);
        });
}

} // namespace kivo
