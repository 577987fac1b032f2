#pragma once

// What the target of a camp receives: the camp, the ad-hoc meeting it would take place in and
// the state of the request. Accepting or declining it sends the matching action, whose result
// reaches the notification's delegate.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Base/DravoModelApplePushNotifiable.h"
#include "common/Models/Camps/Camp.h"
#include "common/Models/Camps/CampActionItem.h"
#include "common/Models/Meetings/AdHocMeeting.h"

#include <memory>

namespace kivo {

class CampNotification : public DravoModel, public DravoModelApplePushNotifiable, public CampActionItem {
    KIVO_MODEL(CampNotification, DravoModel)

public:
    KIVO_PROPERTY(std::shared_ptr<Camp>, camp, setCamp)
    KIVO_PROPERTY(std::shared_ptr<AdHocMeeting>, meeting, setMeeting)
    KIVO_PROPERTY(QString, status, setStatus)

    QString resourcePath() const override { return QStringLiteral("/camp_notifications"); }
    QString requestRootKeyPath() const override { return QStringLiteral("camp_notification"); }
    // Both ways: "status".
    ObjectMapping objectMapping() const override;
    // And the camp and the meeting.
    ObjectMapping responseMapping() const override;

    // "<camper> would like <duration> minutes <expiry>".
    QString alertBody() const override;

    void accept() override;
    void decline() override;
    void setDelegate(std::shared_ptr<DravoModelDelegate> delegate) override
    {
        DravoModel::setDelegate(std::move(delegate));
    }
};

} // namespace kivo
