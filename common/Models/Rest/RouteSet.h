#pragma once

// The routes of the REST client: for a record class and an HTTP method, the path pattern to use.
// A class without a route of its own uses its nearest superclass's.

#include <QByteArray>
#include <QList>
#include <QString>

#include <mutex>
#include <optional>

namespace kivo {

class ModelClass;

struct Route {
    const ModelClass* objectClass = nullptr;
    QByteArray method;
    QString pathPattern;
};

class RouteSet {
public:
    // Safe from any thread.
    void addRoute(const Route& route);
    std::optional<Route> routeForClass(const ModelClass& objectClass, const QByteArray& method) const;
    QList<Route> allRoutes() const;

private:
    mutable std::mutex m_mutex;
    QList<Route> m_routes;
};

} // namespace kivo
