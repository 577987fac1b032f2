/*
 * Checks how text constraints become integers, flags and offer options, and how a log message
 * travels to a registered callback and a stream sink. The constraint tests build a
 * MediaConstraints, pass it to the webrtc free functions and compare the outputs. The logging
 * tests share one fixture that registers a callback and a sink for the length of a test. The sink
 * reads the call counter that the callback raises, and that is how the order of the two becomes
 * visible. Registration goes through static functions, so teardown has to undo it before the
 * fixture's objects are destroyed.
 */
#include "media/kit_adaptations/logging.h"
#include "media/kit_adaptations/media_constraints.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kit_adaptations_test {

using webrtc::MediaConstraints;
using webrtc::MediaConstraintsInterface;

TEST(MediaConstraints, IntegerLookUpReadsDecimalsWithLeadingBlanksOnly)
{
    struct Case {
        const char* text;
        bool found;
        int value;
    };
    const std::vector<Case> cases = {
        {"2", true, 2},    {"  2", true, 2}, {"-1", true, -1},  {"2x", false, 7}, {"x", false, 7},
        {"", false, 7},    {" ", false, 7},  {"0x2", false, 7}, {"2 ", false, 7}, {"99999999999", false, 7},
        {"\n2", false, 7}, {"+3", true, 3},
    };
    for (const Case& c : cases) {
        MediaConstraints constraints;
        constraints.AddOptional("numOfSimulcastLayers", c.text);
        // No accepted case yields 7, so a rejected text that still wrote to the output would show
        // up here. "99999999999" is digits only but does not fit an int, so it counts as not
        // found.
        int value = 7;
        size_t mandatory = 0;
        EXPECT_EQ(webrtc::FindConstraint(&constraints, "numOfSimulcastLayers", &value, &mandatory), c.found)
            << '"' << c.text << '"';
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        // The constraint was added as optional, so finding it must not raise the mandatory count.
        EXPECT_EQ(mandatory, 0u);
    }
}

TEST(MediaConstraints, MandatoryComesFirstAndIsCounted)
{
    // The first list is mandatory and the second optional. The layers key is in both with
    // different values, so reading 3 rather than 2 proves which list wins.
    MediaConstraints constraints({{"numOfSimulcastLayers", "3"}, {"IceRestart", "true"}},
                                 {{"numOfSimulcastLayers", "2"}, {"googUseRtpMUX", "false"}});
    int layers = 0;
    bool flag = false;
    size_t mandatory = 0;
    ASSERT_TRUE(webrtc::FindConstraint(&constraints, "numOfSimulcastLayers", &layers, &mandatory));
    EXPECT_EQ(layers, 3);
    ASSERT_TRUE(webrtc::FindConstraint(&constraints, "IceRestart", &flag, &mandatory));
    EXPECT_TRUE(flag);
    ASSERT_TRUE(webrtc::FindConstraint(&constraints, "googUseRtpMUX", &flag, &mandatory));
    EXPECT_FALSE(flag);
    // The counter adds up over calls: the two mandatory hits raise it to 2 and the optional one
    // leaves it there.
    EXPECT_EQ(mandatory, 2u);
    EXPECT_FALSE(webrtc::FindConstraint(&constraints, "absent", &flag, &mandatory));
    EXPECT_FALSE(webrtc::FindConstraint(nullptr, "IceRestart", &flag, &mandatory));
}

TEST(MediaConstraints, OfferOptionsTakeEachFoundValue)
{
    struct Case {
        const char* layers; // nullptr: not given
        int expected;
    };
    // Outside 1 to 4, or unreadable, is 1.
    const std::vector<Case> cases = {{nullptr, 1}, {"1", 1}, {"2", 2},  {"  2", 2}, {"4", 4},
                                     {"5", 1},     {"0", 1}, {"-3", 1}, {"x", 1},   {"2x", 1}};
    for (const Case& c : cases) {
        MediaConstraints constraints;
        if (c.layers)
            constraints.AddMandatory(MediaConstraintsInterface::kNumSimulcastLayers, c.layers);
        EXPECT_EQ(webrtc::ConvertConstraintsToOfferAnswerOptions(&constraints).num_simulcast_layers, c.expected)
            << (c.layers ? c.layers : "(none)");
    }

    // The receive options are integers, so "false" gives 0 and "true" gives 1; the -1 expected
    // further down means that nothing was asked for.
    MediaConstraints all({{"OfferToReceiveAudio", "false"}, {"OfferToReceiveVideo", "true"}},
                         {{"VoiceActivityDetection", "false"}, {"IceRestart", "true"}, {"googUseRtpMUX", "false"}});
    const auto options = webrtc::ConvertConstraintsToOfferAnswerOptions(&all);
    EXPECT_EQ(options.offer_to_receive_audio, 0);
    EXPECT_EQ(options.offer_to_receive_video, 1);
    EXPECT_FALSE(options.voice_activity_detection);
    EXPECT_TRUE(options.ice_restart);
    EXPECT_FALSE(options.use_rtp_mux);

    const auto defaults = webrtc::ConvertConstraintsToOfferAnswerOptions(nullptr);
    EXPECT_EQ(defaults.offer_to_receive_audio, -1);
    EXPECT_EQ(defaults.offer_to_receive_video, -1);
    EXPECT_TRUE(defaults.voice_activity_detection);
    EXPECT_TRUE(defaults.use_rtp_mux);
}

struct Received {
    std::string text;
    int severity = -1;
    std::string file;
    int line = 0;
    void* user = nullptr;
    int calls = 0;
};

void collect(const char* text, int severity, const char* file, int line, void* user)
{
    // The user pointer is the one given to SetLogCallback. The texts are copied into strings, so
    // the record does not depend on the caller's buffers after the return.
    auto* received = static_cast<Received*>(user);
    received->text = text;
    received->severity = severity;
    received->file = file;
    received->line = line;
    received->user = user;
    ++received->calls;
}

class Sink : public rtc::LogSink {
public:
    explicit Sink(Received* callbackSeen) : m_callbackSeen(callbackSeen) { }
    void OnLogMessage(const std::string& message) override
    {
        messages.push_back(message);
        // If the callback runs first, its count already includes this message. For the first
        // warning that gives 1, where the reverse order would give 0.
        callbackCallsBefore.push_back(m_callbackSeen->calls);
    }
    std::vector<std::string> messages;
    std::vector<int> callbackCallsBefore;

private:
    Received* m_callbackSeen;
};

class KitLogging : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The debug threshold also gates the callback, while the sink has its own minimum, so an
        // info message reaches the sink alone.
        rtc::LogMessage::LogToDebug(rtc::LS_WARNING);
        rtc::LogMessage::SetLogCallback(collect, &received);
        rtc::LogMessage::AddLogToStream(&sink, rtc::LS_INFO);
    }
    void TearDown() override
    {
        rtc::LogMessage::RemoveLogToStream(&sink);
        rtc::LogMessage::SetLogCallback(nullptr, nullptr);
        rtc::LogMessage::LogToDebug(rtc::LS_INFO);
    }
    // Declared before the sink that holds its address, so it is destroyed after it.
    Received received;
    Sink sink{&received};
};

TEST_F(KitLogging, CallbackFromTheDebugThresholdBeforeTheSinks)
{
    RTC_LOG(LS_INFO) << "info " << 2;
    EXPECT_EQ(received.calls, 0);
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0], "info 2");

    for (rtc::LoggingSeverity severity : {rtc::LS_WARNING, rtc::LS_ERROR}) {
        // The logging statement must stay on the very next line, or the expected line number is
        // wrong.
        const int line = __LINE__ + 1;
        rtc::LogMessage(__FILE__, line, severity).stream() << "bad " << int(severity);
        EXPECT_EQ(received.severity, severity);
        EXPECT_EQ(received.text, "bad " + std::to_string(severity));
        EXPECT_EQ(received.file, __FILE__);
        EXPECT_EQ(received.line, line);
        EXPECT_EQ(received.user, &received);
        // The info message is already in the sink, so the warning makes two and the error three.
        ASSERT_EQ(sink.messages.size(), severity == rtc::LS_WARNING ? 2u : 3u);
        EXPECT_EQ(sink.messages.back(), received.text); // no prefix, no line end
        EXPECT_EQ(sink.callbackCallsBefore.back(), received.calls);
    }
    EXPECT_EQ(received.calls, 2);

    RTC_LOG(LS_VERBOSE) << "below every minimum";
    EXPECT_EQ(sink.messages.size(), 3u);
    EXPECT_EQ(received.calls, 2);
}

TEST_F(KitLogging, SystemErrorContextEndsTheText)
{
    RTC_LOG_ERRNO(LS_ERROR, EACCES) << "open failed";
    // The expected text spells the code as hexadecimal d, which is 13, so this ties it to the
    // platform's EACCES.
    ASSERT_EQ(EACCES, 13);
    EXPECT_EQ(received.text, std::string("open failed : [0x0000000d] ") + std::strerror(13));

    // With this context only the code is appended, in lower-case hexadecimal and with no
    // description after it.
    rtc::LogMessage(__FILE__, __LINE__, rtc::LS_ERROR, rtc::ERRCTX_HRESULT, 0xABCDEF12).stream() << "other";
    EXPECT_EQ(received.text, "other : [0xabcdef12]");
}

} // namespace kit_adaptations_test
