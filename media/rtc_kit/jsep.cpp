/*
 * Turns SDP text into candidate and description objects and back, leaving the grammar to the
 * parser and serializer. The create functions build an object only after the text has parsed, so a
 * caller gets a complete one or null. A description's contents are read and changed under m_lock,
 * while its type is fixed at construction and needs no lock.
 */
#include "media/rtc_kit/jsep.h"

namespace webrtc {
inline namespace kivo_kit {

bool IceCandidateInterface::ToString(std::string* out) const
{
    if (!out)
        return false;
    *out = "a=" + SdpSerializeCandidate(m_candidate);
    return true;
}

std::unique_ptr<IceCandidateInterface> CreateIceCandidate(const std::string& mid, int mline_index,
                                                          const std::string& sdp, SdpParseError* error)
{
    cricket::Candidate candidate;
    if (!SdpDeserializeCandidate(sdp, &candidate, error))
        return nullptr;
    return std::make_unique<IceCandidateInterface>(mid, mline_index, candidate);
}

bool SessionDescriptionInterface::ToString(std::string* out) const
{
    if (!out)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    *out = SdpSerialize(m_description);
    return true;
}

// Only index 0 is accepted, as a description has at most one media section, the video one.
bool SessionDescriptionInterface::AddCandidate(const IceCandidateInterface* candidate)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!candidate || !m_description.video || candidate->sdp_mline_index() != 0)
        return false;
    auto& candidates = m_description.video->candidates;
    // The duplicate search comes before the size limit, so repeating a known candidate succeeds
    // even when the list is full.
    for (const cricket::Candidate& known : candidates)
        if (known == candidate->candidate())
            return true;
    if (candidates.size() >= kMaxSdpCandidates)
        return false;
    candidates.push_back(candidate->candidate());
    return true;
}

size_t SessionDescriptionInterface::number_of_mediasections() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_description.video ? 1 : 0;
}

cricket::SessionDescription SessionDescriptionInterface::description() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_description;
}

std::unique_ptr<SessionDescriptionInterface> CreateSessionDescription(const std::string& type, const std::string& sdp,
                                                                      SdpParseError* error)
{
    // Other JSEP types such as "pranswer" are refused before the text is parsed.
    if (type != SessionDescriptionInterface::kOffer && type != SessionDescriptionInterface::kAnswer) {
        if (error)
            *error = {"", "unknown description type"};
        return nullptr;
    }
    cricket::SessionDescription description;
    if (!SdpDeserialize(sdp, &description, error))
        return nullptr;
    return std::make_unique<SessionDescriptionInterface>(type, std::move(description));
}

} // namespace kivo_kit
} // namespace webrtc
