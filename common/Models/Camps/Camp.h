#pragma once

// A request from one person (the camper) to another (the target) for a talk of some minutes
// before a given time. Accepting or declining it sends the matching action, whose result reaches
// the camp's delegate.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Camps/CampActionItem.h"
#include "common/Models/People/Profile.h"

#include <QDateTime>

#include <memory>
#include <optional>

namespace kivo {

class Camp : public DravoModel, public CampActionItem {
    KIVO_MODEL(Camp, DravoModel)

public:
    // Five minutes, before 17:00 of today.
    Camp();

    // Who asks ("profile").
    KIVO_PROPERTY(std::shared_ptr<Profile>, camper, setCamper)
    // Who is asked.
    KIVO_PROPERTY(std::shared_ptr<Profile>, target, setTarget)
    KIVO_PROPERTY(std::optional<qint64>, durationMinutes, setDurationMinutes)
    KIVO_PROPERTY(QDateTime, expiration, setExpiration)
    KIVO_PROPERTY(QString, summary, setSummary)
    // The target's modelId, sent as "target_id".
    std::optional<qint64> targetId() const;

private:
    void setTargetId(const std::optional<qint64>&) { }
    KIVO_PROPERTY_STORAGE(std::optional<qint64>, targetId, targetId, setTargetId)

public:
    QString resourcePath() const override { return QStringLiteral("/camps"); }
    QString requestRootKeyPath() const override { return QStringLiteral("camp"); }
    // Both ways: "duration_minutes", "expiration", "summary".
    ObjectMapping objectMapping() const override;
    // And the camper ("profile") and the target.
    ObjectMapping responseMapping() const override;
    // And "target_id".
    ObjectMapping requestMapping() const override;

    // "<minutes> min"; nothing without a duration.
    QString durationString() const;
    // "before <time>" in the locale's short time; nothing without an expiration.
    QString expiresAtString() const;
    // The signed-in user is the target, respectively the camper.
    bool isIncoming() const;
    bool isOutgoing() const;

    void accept() override;
    void decline() override;
    void setDelegate(std::shared_ptr<DravoModelDelegate> delegate) override
    {
        DravoModel::setDelegate(std::move(delegate));
    }
};

} // namespace kivo
