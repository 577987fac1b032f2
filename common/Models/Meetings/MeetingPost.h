#pragma once

// A post written to a meeting. Each kind of meeting keeps its posts below its own path; the
// meeting fills it.

#include "common/Models/Camps/Post.h"
#include "common/Models/Meetings/Meeting.h"

#include <memory>

namespace kivo {

class MeetingPost : public Post {
    KIVO_MODEL(MeetingPost, Post)

public:
    KIVO_PROPERTY(std::shared_ptr<Meeting>, meeting, setMeeting)

    // A new, unsaved post of the kind `Kind` to `meeting`.
    template <class Kind>
    static std::shared_ptr<Kind> postForMeeting(const std::shared_ptr<Meeting>& meeting)
    {
        auto post = std::make_shared<Kind>();
        post->setMeeting(meeting);
        return post;
    }
};

} // namespace kivo
