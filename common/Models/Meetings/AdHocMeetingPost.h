#pragma once

// A post to an ad-hoc meeting.

#include "common/Models/Meetings/MeetingPost.h"

namespace kivo {

class AdHocMeetingPost : public MeetingPost {
    KIVO_MODEL(AdHocMeetingPost, MeetingPost)

public:
    QString resourcePath() const override { return QStringLiteral("/ad_hoc_meetings/:meeting.modelId/posts"); }
};

} // namespace kivo
