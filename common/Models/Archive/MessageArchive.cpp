/*
 * Reads the conversation id out of a message, and runs archive work on the background context
 * followed by a save, for the class template in the header to share.
 */
#include "common/Models/Archive/MessageArchive.h"

#include "common/Models/Archive/DravoCoreDataManager.h"
#include "common/Models/Base/ModelClass.h"

namespace kivo {

std::optional<qint64> conversationIdOfMessage(const DravoModel& message, bool* found)
{
    const PropertyInfo* field = message.modelClass().property(QStringLiteral("conversation"));
    // A conversation without an id still counts as found, so the caller sets an empty id on the
    // row; with no conversation it leaves the row's id alone.
    const ModelPtr conversation =
        field && field->kind == PropertyKind::Record ? field->get(message).value<ModelPtr>() : nullptr;
    *found = conversation != nullptr;
    return conversation ? conversation->modelId() : std::nullopt;
}

void archiveOnBackgroundContext(std::function<void(const DravoModelArchive::ContextPtr& context)> work)
{
    DravoCoreDataManager& manager = DravoCoreDataManager::sharedManager();
    const DravoModelArchive::ContextPtr context = manager.backgroundObjectContext();
    context->performBlock([&manager, work = std::move(work), context] {
        work(context);
        manager.saveContext(context);
    });
}

} // namespace kivo
