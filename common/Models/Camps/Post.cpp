/*
 * Maps a post's text in the shared mapping and its author in the response mapping alone, so this
 * class adds no author to requests.
 */
#include "common/Models/Camps/Post.h"

namespace kivo {

ObjectMapping Post::objectMapping() const
{
    ObjectMapping mapping = DravoModel::objectMapping();
    mapping.addAttributeMapping(QStringLiteral("content"), QStringLiteral("content"));
    return mapping;
}

ObjectMapping Post::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    mapping.addRelationshipMapping(QStringLiteral("profile"), QStringLiteral("profile"), Profile::staticModelClass());
    return mapping;
}

} // namespace kivo
