/*
 * Maps a receipt's two fields from the service's keys and names them once for both directions of
 * the keyed archive.
 */
#include "common/Models/Conversations/TextMessageReceipt.h"

namespace kivo {

namespace {

std::vector<const PropertyInfo*> receiptArchivedFields()
{
    const ModelClass& cls = TextMessageReceipt::staticModelClass();
    return {cls.property(QStringLiteral("profileId")), cls.property(QStringLiteral("state"))};
}

} // namespace

ObjectMapping TextMessageReceipt::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    mapping.addAttributeMappings({{"profile_id", "profileId"}, {"state", "state"}});
    return mapping;
}

void TextMessageReceipt::encodeWithCoder(KeyedArchiver& coder) const
{
    // The base class's coding is not called, here or in initWithCoder, so this list alone decides
    // what is kept.
    encodeProperties(coder, receiptArchivedFields());
}

void TextMessageReceipt::initWithCoder(KeyedUnarchiver& coder)
{
    decodeProperties(coder, receiptArchivedFields());
}

} // namespace kivo
