#pragma once

// The shared object manager of the records. It is made once per process, on the first use of any
// record class, with the settings store's relay base URL ("%@://%@:%ld"), which stays fixed from
// then on. Its one addition to the object manager is the per-request time-out: parameters that
// hold DravoModelRequestTimeoutKey (seconds) give the request that time-out, and the key itself
// never reaches the server.

#include "common/Models/Rest/ObjectManager.h"

#include <memory>

namespace kivo {

class ModelClass;

inline constexpr const char* DravoModelRequestTimeoutKey = "DravoModelRequestTimeoutKey";

class DravoModelObjectManager : public ObjectManager {
public:
    using ObjectManager::ObjectManager;

    // The shared manager, made on first use.
    static std::shared_ptr<DravoModelObjectManager> sharedManager();

    // Enters a record class: response descriptors for P and P/:modelId, its request descriptor and
    // its routes GET, PUT, DELETE P/:modelId and POST P. A class without resource path enters
    // nothing. Called once per class by ModelClass::ensureRegistered.
    static void registerModelClass(const ModelClass& modelClass);

    URLRequest requestWithObject(const ModelPtr& object, const QByteArray& method, const QString& path,
                                 const QVariantMap& parameters) override;
    URLRequest multipartFormRequestWithObject(const ModelPtr& object, const QByteArray& method, const QString& path,
                                              const QVariantMap& parameters,
                                              const ConstructingBodyBlock& block) override;

private:
    // The parameters without the time-out key; the time-out when they held one.
    static QVariantMap parametersWithoutTimeout(const QVariantMap& parameters, std::optional<double>& timeout);
};

} // namespace kivo
