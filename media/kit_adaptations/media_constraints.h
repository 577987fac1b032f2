#pragma once

// Media constraints and the offer/answer options read from them. A constraint look-up searches the
// mandatory constraints first, then the optional ones; a key found among the mandatory ones adds 1
// to the caller's count. A value that does not read as the asked type answers false and leaves
// the caller's default. Plain values; no threads, no logging.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace webrtc {
inline namespace kivo_kit {

class MediaConstraintsInterface {
public:
    struct Constraint {
        std::string key;
        std::string value;
    };
    using Constraints = std::vector<Constraint>;

    virtual ~MediaConstraintsInterface() = default;
    virtual const Constraints& GetMandatory() const = 0;
    virtual const Constraints& GetOptional() const = 0;

    static constexpr const char* kOfferToReceiveAudio = "OfferToReceiveAudio";
    static constexpr const char* kOfferToReceiveVideo = "OfferToReceiveVideo";
    static constexpr const char* kVoiceActivityDetection = "VoiceActivityDetection";
    static constexpr const char* kIceRestart = "IceRestart";
    static constexpr const char* kUseRtpMux = "googUseRtpMUX";
    static constexpr const char* kNumSimulcastLayers = "numOfSimulcastLayers";
    static constexpr const char* kEnableDtlsSrtp = "DtlsSrtpKeyAgreement";
    static constexpr const char* kMaxFrameRate = "maxFrameRate"; // of a video source, mandatory
    static constexpr const char* kValueTrue = "true";
    static constexpr const char* kValueFalse = "false";
};

// The plain constraints record the application fills.
class MediaConstraints : public MediaConstraintsInterface {
public:
    MediaConstraints() = default;
    MediaConstraints(Constraints mandatory, Constraints optional)
        : m_mandatory(std::move(mandatory)), m_optional(std::move(optional))
    {
    }
    const Constraints& GetMandatory() const override { return m_mandatory; }
    const Constraints& GetOptional() const override { return m_optional; }
    void AddMandatory(const std::string& key, const std::string& value) { m_mandatory.push_back({key, value}); }
    void AddOptional(const std::string& key, const std::string& value) { m_optional.push_back({key, value}); }

private:
    Constraints m_mandatory;
    Constraints m_optional;
};

// "true" or "false".
bool FindConstraint(const MediaConstraintsInterface* constraints, const std::string& key, bool* value,
                    size_t* mandatory_constraints);
// A decimal integer, leading blanks allowed, nothing after it, within 32 bits.
bool FindConstraint(const MediaConstraintsInterface* constraints, const std::string& key, int* value,
                    size_t* mandatory_constraints);

struct RTCOfferAnswerOptions {
    static constexpr int kUndefined = -1;
    static constexpr int kMaxOfferToReceiveMedia = 1;
    static constexpr int kOfferToReceiveMediaTrue = 1;
    static constexpr int kMinSimulcastLayers = 1;
    static constexpr int kMaxSimulcastLayers = 4;

    int offer_to_receive_video = kUndefined;
    int offer_to_receive_audio = kUndefined;
    bool voice_activity_detection = true;
    bool ice_restart = false;
    int num_simulcast_layers = 1;
    bool use_rtp_mux = true;
};

// The offer options from the constraints, in the order "OfferToReceiveAudio",
// "OfferToReceiveVideo", "VoiceActivityDetection", "IceRestart", "googUseRtpMUX" (booleans) and
// "numOfSimulcastLayers" (integer); each value found replaces the default. A number of layers
// outside 1 to 4 becomes 1. No constraints: the defaults.
RTCOfferAnswerOptions ConvertConstraintsToOfferAnswerOptions(const MediaConstraintsInterface* constraints);

} // namespace kivo_kit
} // namespace webrtc
