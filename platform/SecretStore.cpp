#include "platform/SecretStore.h"

#include "platform/SecretServiceStore.h"

namespace kivo {

std::shared_ptr<SecretStore> SecretStore::standardStore()
{
    // Never destroyed: callbacks may still be on their way while the process exits.
    static const auto* store = new std::shared_ptr<SecretStore>(std::make_shared<SecretServiceStore>());
    return *store;
}

} // namespace kivo
