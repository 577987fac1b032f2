/*
 * Sets up the process-wide REST manager, enters record classes into it and gives single requests
 * their own time-out. The first call of sharedManager ties the manager to the settings store, from
 * which it gets its base URL and credentials. registerModelClass then asks a class's prototype for
 * paths and mappings and turns them into descriptors and routes. Both request builders take the
 * time-out out of the parameters, let the base class build the request and set the interval on the
 * result.
 */
#include "common/Models/Base/DravoModelObjectManager.h"

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Base/ModelClass.h"
#include "common/Models/Base/ModelValue.h"
#include "common/Utilities/DravoSettings.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

namespace kivo {

std::shared_ptr<DravoModelObjectManager> DravoModelObjectManager::sharedManager()
{
    // Made once and kept for the whole process (never destroyed, so that no request outlives it).
    static const auto* manager = [] {
        const std::shared_ptr<DravoSettings> settings = DravoSettings::settings();
        const QString baseURL = settings->relayBaseURL();
        auto* shared =
            new std::shared_ptr<DravoModelObjectManager>(std::make_shared<DravoModelObjectManager>(QUrl(baseURL)));
        KLOG_INFO("REST client bound to %s", qPrintable(baseURL));
        const std::shared_ptr<DravoModelObjectManager> created = *shared;

        // The settings store hands its e-mail and password over whenever they change; what it
        // holds now is taken at once.
        const std::weak_ptr<DravoModelObjectManager> weakManager = created;
        // Holds the manager weakly, so the handler does nothing once the manager is gone.
        DravoSettings::setAuthorizationHandler([weakManager](const QString& user, const QString& password) {
            if (const auto manager = weakManager.lock())
                manager->httpClient().setAuthorizationHeaderWithUsername(user, password);
        });
        // Runs after the handler is installed, so that the credentials handed over by
        // updateCurrentSettings find a receiver. It uses the captured pointer because the static
        // above may still be initializing, and calling sharedManager again from within that
        // initialization is undefined behaviour.
        const auto onMain = [created, settings] {
            settings->updateCurrentSettings();
            created->httpClient().startMonitoringNetworkReachability();
        };
        // Off the main thread the work is queued, not waited for: the main thread may itself be
        // blocked on this initialization. The first caller can thus get the manager before the
        // credentials are in it.
        if (DispatchQueue::main()->isCurrent())
            onMain();
        else
            DispatchQueue::main()->async(onMain);
        return shared;
    }();
    return *manager;
}

void DravoModelObjectManager::registerModelClass(const ModelClass& modelClass)
{
    // Fetched before the path is checked, so even a class without a resource path brings the
    // manager into being.
    const std::shared_ptr<DravoModelObjectManager> manager = sharedManager();
    const DravoModel& prototype = modelClass.prototype();
    const QString path = prototype.resourcePath();
    if (path.isEmpty())
        return;
    // For a path "rooms" this gives "rooms/:modelId", the pattern for a single record.
    const QString memberPath = path + QStringLiteral("/:modelId");

    const auto responseMapping = std::make_shared<const ObjectMapping>(prototype.responseMapping());
    for (const QString& pattern : {path, memberPath}) {
        ResponseDescriptor descriptor;
        descriptor.mapping = responseMapping;
        descriptor.pathPattern = pattern;
        descriptor.keyPath = prototype.responseRootKeyPath();
        // Descriptors and routes keep the address of the class, which therefore has to live as
        // long as the manager.
        descriptor.ownerClass = &modelClass;
        manager->addResponseDescriptor(descriptor);
    }

    RequestDescriptor request;
    request.mapping = std::make_shared<const ObjectMapping>(prototype.requestMapping());
    request.objectClass = &modelClass;
    request.rootKeyPath = prototype.requestRootKeyPath();
    manager->addRequestDescriptor(request);

    RouteSet& router = manager->router();
    router.addRoute({&modelClass, "GET", memberPath});
    router.addRoute({&modelClass, "PUT", memberPath});
    router.addRoute({&modelClass, "DELETE", memberPath});
    // Creating goes to the bare path, as a new record has no id to fill into the member path.
    router.addRoute({&modelClass, "POST", path});
}

// Leaves the caller's time-out untouched when the key is absent, so callers pass in an empty
// optional and test it afterwards.
QVariantMap DravoModelObjectManager::parametersWithoutTimeout(const QVariantMap& parameters,
                                                              std::optional<double>& timeout)
{
    const auto found = parameters.constFind(QLatin1String(DravoModelRequestTimeoutKey));
    if (found == parameters.constEnd())
        return parameters;
    QVariantMap reduced = parameters;
    reduced.remove(QLatin1String(DravoModelRequestTimeoutKey));
    // A value that can't be read as a number becomes 0 and still counts as a given time-out.
    timeout = modelvalue::toDouble(*found).value_or(0.0);
    return reduced;
}

URLRequest DravoModelObjectManager::requestWithObject(const ModelPtr& object, const QByteArray& method,
                                                      const QString& path, const QVariantMap& parameters)
{
    std::optional<double> timeout;
    const QVariantMap reduced = parametersWithoutTimeout(parameters, timeout);
    URLRequest request = ObjectManager::requestWithObject(object, method, path, reduced);
    // Without the key the request keeps the interval the base class gave it.
    if (timeout)
        request.timeoutInterval = *timeout;
    return request;
}

URLRequest DravoModelObjectManager::multipartFormRequestWithObject(const ModelPtr& object, const QByteArray& method,
                                                                   const QString& path, const QVariantMap& parameters,
                                                                   const ConstructingBodyBlock& block)
{
    std::optional<double> timeout;
    const QVariantMap reduced = parametersWithoutTimeout(parameters, timeout);
    URLRequest request = ObjectManager::multipartFormRequestWithObject(object, method, path, reduced, block);
    if (timeout)
        request.timeoutInterval = *timeout;
    return request;
}

} // namespace kivo
