#pragma once

// Questions asked of a list of participations (a call's, a roster's rows). The functions take
// lists of any participation class (QList<std::shared_ptr<T>>); null elements never pass.

#include "common/Models/Calls/CallParticipation.h"
#include "common/Models/People/Profile.h"

#include <QList>

#include <algorithm>
#include <functional>
#include <memory>

namespace kivo {

// A test of one participation of a list.
using CallParticipationTest = std::function<bool(const CallParticipation* participation)>;

// Passes a participation that is connected to video.
inline CallParticipationTest participationsConnectedToVideoFilterBlock()
{
    return [](const CallParticipation* participation) { return participation && participation->isConnectedToVideo(); };
}

// Passes a participation whose profile is `profile` (by profile id); none passes without a profile.
inline CallParticipationTest participationWithProfileFilterBlock(const std::shared_ptr<Profile>& profile)
{
    return [profile](const CallParticipation* participation) {
        return profile && participation && profile->isEqualTo(participation->profile().get());
    };
}

// The participations connected to video, in list order.
template <class T>
QList<std::shared_ptr<T>> participationsConnectedToVideo(const QList<std::shared_ptr<T>>& participations)
{
    const CallParticipationTest test = participationsConnectedToVideoFilterBlock();
    QList<std::shared_ptr<T>> connected;
    for (const std::shared_ptr<T>& participation : participations)
        if (test(participation.get()))
            connected.append(participation);
    return connected;
}

// The first participation of `profile`, or null.
template <class T>
std::shared_ptr<T> participationWithProfile(const QList<std::shared_ptr<T>>& participations,
                                            const std::shared_ptr<Profile>& profile)
{
    const CallParticipationTest test = participationWithProfileFilterBlock(profile);
    const auto found =
        std::find_if(participations.begin(), participations.end(),
                     [&test](const std::shared_ptr<T>& participation) { return test(participation.get()); });
    return found == participations.end() ? nullptr : *found;
}

} // namespace kivo
