#pragma once

// The process-wide state the call records read (the signed-in profile, the active call), set for
// one test and put back as it was afterwards.

#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <memory>

namespace kivo::test {

// The signed-in profile for the scope of one test.
class ScopedCurrentProfile {
public:
    explicit ScopedCurrentProfile(const std::shared_ptr<Profile>& profile) : m_previous(Session::currentSession())
    {
        Session::setCurrentSession(profile);
    }
    ~ScopedCurrentProfile() { Session::setCurrentSession(m_previous); }
    ScopedCurrentProfile(const ScopedCurrentProfile&) = delete;
    ScopedCurrentProfile& operator=(const ScopedCurrentProfile&) = delete;

private:
    std::shared_ptr<Profile> m_previous;
};

// The active call for the scope of one test.
class ScopedActiveCall {
public:
    explicit ScopedActiveCall(const std::shared_ptr<Call>& call) : m_previous(Call::activeCall())
    {
        Call::setActiveCall(call);
    }
    ~ScopedActiveCall() { Call::setActiveCall(m_previous); }
    ScopedActiveCall(const ScopedActiveCall&) = delete;
    ScopedActiveCall& operator=(const ScopedActiveCall&) = delete;

private:
    std::shared_ptr<Call> m_previous;
};

// A signed-in profile with these account features.
inline std::shared_ptr<Session> signedInProfile(qint64 profileId, const QString& fullName, const QStringList& features)
{
    return Session::modelWithDictionary(QJsonObject{{"id", profileId},
                                                    {"full_name", fullName},
                                                    {"email", "user" + QString::number(profileId) + "@kivo.example"},
                                                    {"features", QJsonArray::fromStringList(features)}});
}

} // namespace kivo::test
