/*
 * Finds REST routes by walking from the class itself up through its superclasses, so a route of
 * its own beats an inherited one and the first added wins among equals. Results are copies, valid
 * after unlocking.
 */
#include "common/Models/Rest/RouteSet.h"

#include "common/Models/Base/ModelClass.h"

namespace kivo {

void RouteSet::addRoute(const Route& route)
{
    std::lock_guard lock(m_mutex);
    m_routes.append(route);
}

std::optional<Route> RouteSet::routeForClass(const ModelClass& objectClass, const QByteArray& method) const
{
    std::lock_guard lock(m_mutex);
    for (const ModelClass* cls = &objectClass; cls; cls = cls->superclass())
        for (const Route& route : m_routes)
            if (route.objectClass == cls && route.method == method)
                return route;
    return std::nullopt;
}

QList<Route> RouteSet::allRoutes() const
{
    std::lock_guard lock(m_mutex);
    return m_routes;
}

} // namespace kivo
