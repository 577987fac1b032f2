/*
 * Fetches the short contact list through a list find on a new lightweight record, which differs
 * from Contact only in its path.
 */
#include "common/Models/People/Contact.h"

#include "common/Models/People/Contact_Private_Lightweight.h"

namespace kivo {

void Contact::findLightweightWithSuccess(SuccessBlock success, FailureBlock failure)
{
    const auto lightweight = std::make_shared<Contact_Private_Lightweight>();
    lightweight->findWithParams({{QStringLiteral("autocomplete"), 1}}, std::move(success), std::move(failure));
}

} // namespace kivo
