/*
 * Turns textual key/value constraints into typed values and from there into offer/answer options.
 * Both FindConstraint overloads fetch the raw text through findValue and then parse it strictly,
 * one as a fixed word and the other as a decimal integer. ConvertConstraintsToOfferAnswerOptions
 * starts from the default options and overwrites a field only where its look-up succeeds. Nothing
 * is kept between calls.
 */
#include "media/kit_adaptations/media_constraints.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace webrtc {
inline namespace kivo_kit {

namespace {

// The value of the first constraint named `key`, mandatory ones first.
const std::string* findValue(const MediaConstraintsInterface* constraints, const std::string& key,
                             size_t* mandatory_constraints)
{
    if (!constraints)
        return nullptr;
    // The first match wins when a key is repeated. A mandatory entry also hides an optional one of
    // the same key, even if its text later fails to parse.
    for (const auto& constraint : constraints->GetMandatory())
        if (constraint.key == key) {
            // Counted on finding the key, before the text is parsed, so a mandatory constraint
            // with an unreadable value still counts.
            if (mandatory_constraints)
                ++*mandatory_constraints;
            return &constraint.value;
        }
    for (const auto& constraint : constraints->GetOptional())
        if (constraint.key == key)
            return &constraint.value;
    return nullptr;
}

bool readInteger(const std::string& text, int* value)
{
    size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t'))
        ++start;
    if (start == text.size())
        return false;
    const char* begin = text.c_str() + start;
    // strtol would skip other white space and accept "0x"; only a sign and digits are a number.
    const char* digits = (*begin == '-' || *begin == '+') ? begin + 1 : begin;
    if (*digits < '0' || *digits > '9')
        return false;
    char* end = nullptr;
    // strtol reports overflow only through errno and never resets it, so an old error would make a
    // good number fail.
    errno = 0;
    const long parsed = std::strtol(begin, &end, 10);
    // long may be 64 bits wide: "2147483648" then parses without error and is refused by the
    // INT_MAX test. The end test refuses "12x" and "12 ".
    if (errno != 0 || end != text.c_str() + text.size() || parsed < INT_MIN || parsed > INT_MAX)
        return false;
    *value = static_cast<int>(parsed);
    return true;
}

} // namespace

bool FindConstraint(const MediaConstraintsInterface* constraints, const std::string& key, bool* value,
                    size_t* mandatory_constraints)
{
    const std::string* text = findValue(constraints, key, mandatory_constraints);
    if (!text)
        return false;
    if (*text == MediaConstraintsInterface::kValueTrue)
        *value = true;
    else if (*text == MediaConstraintsInterface::kValueFalse)
        *value = false;
    else
        return false;
    return true;
}

bool FindConstraint(const MediaConstraintsInterface* constraints, const std::string& key, int* value,
                    size_t* mandatory_constraints)
{
    const std::string* text = findValue(constraints, key, mandatory_constraints);
    return text && readInteger(*text, value);
}

RTCOfferAnswerOptions ConvertConstraintsToOfferAnswerOptions(const MediaConstraintsInterface* constraints)
{
    RTCOfferAnswerOptions options;
    bool flag = false;
    size_t mandatory = 0;
    // Three outcomes stay distinct: "true" gives 1, "false" gives 0, and a failed look-up keeps
    // kUndefined (-1).
    if (FindConstraint(constraints, MediaConstraintsInterface::kOfferToReceiveAudio, &flag, &mandatory))
        options.offer_to_receive_audio = flag ? RTCOfferAnswerOptions::kOfferToReceiveMediaTrue : 0;
    if (FindConstraint(constraints, MediaConstraintsInterface::kOfferToReceiveVideo, &flag, &mandatory))
        options.offer_to_receive_video = flag ? RTCOfferAnswerOptions::kOfferToReceiveMediaTrue : 0;
    if (FindConstraint(constraints, MediaConstraintsInterface::kVoiceActivityDetection, &flag, &mandatory))
        options.voice_activity_detection = flag;
    if (FindConstraint(constraints, MediaConstraintsInterface::kIceRestart, &flag, &mandatory))
        options.ice_restart = flag;
    if (FindConstraint(constraints, MediaConstraintsInterface::kUseRtpMux, &flag, &mandatory))
        options.use_rtp_mux = flag;
    int layers = 1;
    if (FindConstraint(constraints, MediaConstraintsInterface::kNumSimulcastLayers, &layers, &mandatory))
        options.num_simulcast_layers = layers;
    // Text such as "0" or "7" is a valid integer and gets this far; both end as 1.
    if (options.num_simulcast_layers < RTCOfferAnswerOptions::kMinSimulcastLayers
        || options.num_simulcast_layers > RTCOfferAnswerOptions::kMaxSimulcastLayers)
        options.num_simulcast_layers = 1;
    return options;
}

} // namespace kivo_kit
} // namespace webrtc
