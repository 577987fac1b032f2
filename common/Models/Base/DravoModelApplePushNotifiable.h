#pragma once

// A record that gives the text of a desktop notification about itself; the application's
// notification manager asks a pushed record for it.

#include <QString>

namespace kivo {

class DravoModelApplePushNotifiable {
public:
    virtual ~DravoModelApplePushNotifiable() = default;

    virtual QString alertBody() const { return {}; }
};

} // namespace kivo
