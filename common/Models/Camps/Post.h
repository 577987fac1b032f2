#pragma once

// A short text written to a meeting or on its own.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/People/Profile.h"

#include <memory>

namespace kivo {

class Post : public DravoModel {
    KIVO_MODEL(Post, DravoModel)

public:
    KIVO_PROPERTY(QString, content, setContent)
    // The author.
    KIVO_PROPERTY(std::shared_ptr<Profile>, profile, setProfile)

    QString resourcePath() const override { return QStringLiteral("/posts"); }
    QString requestRootKeyPath() const override { return QStringLiteral("post"); }
    // Both ways: "content".
    ObjectMapping objectMapping() const override;
    // And the author, "profile".
    ObjectMapping responseMapping() const override;
};

} // namespace kivo
