#pragma once

// The profile of a guest who joined a meeting by meeting ID and name. A current profile of this
// class marks a guest session.

#include "common/Models/People/Profile.h"

namespace kivo {

class AnonymousProfile : public Profile {
    KIVO_MODEL(AnonymousProfile, Profile)

public:
    QString responseRootKeyPath() const override { return QStringLiteral("anonymous_profile"); }
};

} // namespace kivo
