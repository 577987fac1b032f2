#pragma once

// The descriptions and candidates the application exchanges with the kit, and the observers of
// the asynchronous peer-connection calls. A session description guards its contents: the
// network thread adds gathered candidates (AddCandidate) while the application's thread writes
// it out (ToString). Observers are held by shared pointer until their call has run on the
// signalling thread.

#include <memory>
#include <mutex>
#include <string>

#include "media/rtc_kit/session_description.h"
#include "media/rtc_kit/webrtc_sdp.h"

namespace webrtc {
inline namespace kivo_kit {

class IceCandidateInterface {
public:
    IceCandidateInterface(std::string mid, int mline_index, cricket::Candidate candidate)
        : m_mid(std::move(mid)), m_index(mline_index), m_candidate(std::move(candidate))
    {
    }
    const std::string& sdp_mid() const { return m_mid; }
    int sdp_mline_index() const { return m_index; }
    const cricket::Candidate& candidate() const { return m_candidate; }
    bool ToString(std::string* out) const;

private:
    std::string m_mid;
    int m_index;
    cricket::Candidate m_candidate;
};

// None, with the fault in `error`, for a line that is not a candidate.
std::unique_ptr<IceCandidateInterface> CreateIceCandidate(const std::string& mid, int mline_index,
                                                          const std::string& sdp, SdpParseError* error);

class SessionDescriptionInterface {
public:
    static constexpr const char* kOffer = "offer";
    static constexpr const char* kAnswer = "answer";

    SessionDescriptionInterface(std::string type, cricket::SessionDescription description)
        : m_type(std::move(type)), m_description(std::move(description))
    {
    }
    const std::string& type() const { return m_type; }
    bool ToString(std::string* out) const;
    bool AddCandidate(const IceCandidateInterface* candidate);
    size_t number_of_mediasections() const;
    // A copy of the contents, taken under the lock.
    cricket::SessionDescription description() const;

private:
    std::string m_type;
    mutable std::mutex m_lock;
    cricket::SessionDescription m_description;
};

// None, with the fault in `error`, for an unknown type or text the parser refuses.
std::unique_ptr<SessionDescriptionInterface> CreateSessionDescription(const std::string& type, const std::string& sdp,
                                                                      SdpParseError* error);

class CreateSessionDescriptionObserver {
public:
    virtual ~CreateSessionDescriptionObserver() = default;
    // The observer takes the description.
    virtual void OnSuccess(SessionDescriptionInterface* /*desc*/) { }
    virtual void OnFailure(const std::string& /*error*/) { }
};

class SetSessionDescriptionObserver {
public:
    virtual ~SetSessionDescriptionObserver() = default;
    virtual void OnSuccess() { }
    virtual void OnFailure(const std::string& /*error*/) { }
};

} // namespace kivo_kit
} // namespace webrtc
