#pragma once

// A webinar: a meeting of its own kind, which the call and the user interface tell apart.

#include "common/Models/Meetings/Meeting.h"

namespace kivo {

class Webinar : public Meeting {
    KIVO_MODEL(Webinar, Meeting)

public:
    QString resourcePath() const override { return QStringLiteral("/webinars"); }
};

} // namespace kivo
