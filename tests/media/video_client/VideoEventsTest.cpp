/*
 * Checks the text that the event classes give, how CVideoControlMessage parses received bytes and
 * answers questions about them, and who owns the stream or description that an event carries. A
 * text starts with the name of the event type, and some classes add their own values to it. A
 * message goes through Parse before its contents are asked for, and a description leaves its event
 * when it is taken.
 */
#include "media/media_client/video_client/video_events.h"

#include "media/rtc_kit/media_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace video_events_test {

std::string bytesOf(const SignalFrame& frame)
{
    return frame.SerializeAsString();
}

TEST(VideoEventsTest, TextsByFamily)
{
    EXPECT_EQ(CVideoEvent(VIDEO_EVENT_START_REQUESTED).ToText(), "StartRequested");
    EXPECT_EQ(CVideoEvent(VIDEO_EVENT_SIGNALER_PROXY_AUTH_FAILED).ToText(), "SignalerProxyAuthFailed");
    EXPECT_EQ(CVideoEvent(VIDEO_EVENT_STREAM_REMOVED).ToText(), "StreamRemoved");
    // Valid types run from 1 to 35, so both neighbours, 0 and 36, give the unknown text.
    EXPECT_EQ(CVideoEvent(0).ToText(), "[unknown]");
    EXPECT_EQ(CVideoEvent(36).ToText(), "[unknown]");
    EXPECT_TRUE(video_event_type_is_valid(1));
    EXPECT_TRUE(video_event_type_is_valid(35));
    EXPECT_FALSE(video_event_type_is_valid(36));

    EXPECT_EQ(CVideoRemotePauseEvent(VIDEO_EVENT_SET_REMOTE_PAUSE_REQUESTED, true, 7).ToText(),
              "SetRemotePauseRequested video_id=7 paused=true");
    EXPECT_EQ(CVideoHdModeEvent(VIDEO_EVENT_HD_MODE_CHANGED, false).ToText(), "HdModeChanged new_mode=Conference");
    EXPECT_EQ(CVideoHdModeEvent(VIDEO_EVENT_HD_MODE_CHANGED, true).ToText(), "HdModeChanged new_mode=HD");

    using Family = CVideoValueEvent::Family;
    // The family decides how the number is read: 1 is true as a flag and AudioUpIsBad as a media
    // event. A number without a name gives [unknown] for an ICE state but a bare unknown for a
    // service type.
    const struct {
        Family family;
        int32_t type;
        int32_t value;
        const char* text;
    } values[] = {
        {Family::IceState, VIDEO_EVENT_ICE_CONNECTION_CHANGED, 3, "IceConnectionChanged completed"},
        {Family::IceState, VIDEO_EVENT_ICE_CONNECTION_CHANGED, 7, "IceConnectionChanged [unknown]"},
        {Family::Flag, VIDEO_EVENT_SET_LOCAL_PAUSE_REQUESTED, 1, "SetLocalPauseRequested true"},
        {Family::Flag, VIDEO_EVENT_SET_LOCAL_PAUSE_REQUESTED, 0, "SetLocalPauseRequested false"},
        {Family::ServiceType, VIDEO_EVENT_SET_SERVICE_REQUESTED, 5, "SetServiceRequested cameraduplex"},
        {Family::ServiceType, VIDEO_EVENT_SET_SERVICE_REQUESTED, 6, "SetServiceRequested unknown"},
        {Family::MediaEvent, VIDEO_EVENT_MEDIA_CONTEXT_EVENT, 6, "MediaContextEvent AudioIsConnected"},
        {Family::MediaEvent, VIDEO_EVENT_MEDIA_CONTEXT_EVENT, 1, "MediaContextEvent AudioUpIsBad"},
    };
    for (const auto& v : values)
        EXPECT_EQ(CVideoValueEvent(v.type, v.family, v.value).ToText(), v.text);
    EXPECT_EQ(CVideoClientInfoEvent(VIDEO_EVENT_SEND_CLIENT_INFO, 1, 2, 3).ToText(), "SendClientInfo");
}

TEST(VideoEventsTest, ReceivedControlMessageOperations)
{
    SignalFrame frame;
    frame.set_send_time(1);
    frame.set_type(SignalFrame::SubscribeAck);
    frame.mutable_error()->set_status(403);
    frame.mutable_error()->set_error_text("denied");
    // Creates the body without filling it, so that SdpAnswer below finds a body that has no
    // answer.
    frame.mutable_subscribe_ack();
    const std::string bytes = bytesOf(frame);
    CVideoControlMessage message(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(message.Length(), bytes.size());
    // A zero byte can be read just past the data; Length() doesn't count it.
    EXPECT_EQ(message.Bytes()[bytes.size()], 0);
    ASSERT_TRUE(message.Parse());
    EXPECT_EQ(message.Kind(), VIDEO_CONTROL_KIND_SUBSCRIBE_ACK);
    uint32_t status = 0;
    std::string text;
    EXPECT_TRUE(message.ErrorCheck(&status, &text));
    EXPECT_EQ(status, 403u);
    EXPECT_EQ(text, "denied");
    // The result depends on the body being there, not on the answer: with an empty SubscribeAck
    // the call returns true and overwrites the string with an empty one. Once the body is cleared
    // below, it returns false.
    std::string answer = "unchanged";
    EXPECT_TRUE(message.SdpAnswer(&answer));
    EXPECT_EQ(answer, "");
    EXPECT_FALSE(message.AtCapacity());
    EXPECT_EQ(message.Index().sources_size(), 0);

    // 206 is a status but not an error, so ErrorCheck gives false where 403 gave true, and Status
    // still tells the number.
    frame.mutable_error()->set_status(206);
    frame.clear_subscribe_ack();
    const std::string partial = bytesOf(frame);
    CVideoControlMessage second(reinterpret_cast<const uint8_t*>(partial.data()), partial.size());
    ASSERT_TRUE(second.Parse());
    EXPECT_FALSE(second.ErrorCheck(&status, &text));
    EXPECT_EQ(second.Status(), 206u);
    EXPECT_FALSE(second.SdpAnswer(&answer));

    // 0x08 is the tag of field 1 with no value after it.
    CVideoControlMessage garbage(reinterpret_cast<const uint8_t*>("\x08"), 1);
    EXPECT_FALSE(garbage.Parse());
}

TEST(VideoEventsTest, PayloadsAreOwnedOrTakenOut)
{
    auto stream = std::make_shared<webrtc::MediaStream>("remote");
    // Watches the stream without keeping it alive, so after stream.reset() only the event's
    // reference is left, and its release shows up as expiry.
    std::weak_ptr<webrtc::MediaStreamInterface> watch = stream;
    auto added = std::make_unique<CVideoStreamEvent>(VIDEO_EVENT_STREAM_ADDED, stream);
    stream.reset();
    ASSERT_FALSE(watch.expired()); // the event holds its own reference
    EXPECT_EQ(added->Stream()->label(), "remote");
    added.reset();
    EXPECT_TRUE(watch.expired());

    CVideoSessionDescriptionEvent failed(VIDEO_EVENT_CREATE_SESSION_DESCRIPTION_FAILED, nullptr);
    EXPECT_EQ(failed.Description(), nullptr);
    // Taking the description moves ownership to the caller and leaves null in the event, which
    // then looks like one made without a description.
    CVideoSessionDescriptionEvent offer(
        VIDEO_EVENT_CREATE_SESSION_DESCRIPTION_SUCCEEDED,
        std::make_unique<webrtc::SessionDescriptionInterface>("offer", cricket::SessionDescription{}));
    auto taken = offer.TakeDescription();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->type(), "offer");
    EXPECT_EQ(offer.Description(), nullptr);
}

} // namespace video_events_test
