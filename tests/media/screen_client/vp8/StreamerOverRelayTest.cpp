// The frame streamer over a real relay connection to the fake screen relay: frames leave as
// screen packets of type 1 that decode, and the relay's acknowledgements reach the quality
// control when it granted the capability.

#include "media/screen_client/source/screen_client_network_io.h"
#include "media/screen_client/source/vp8/screen_client_input_decoder.h"
#include "media/screen_client/source/vp8/screen_client_screen_streamer.h"

#include "tests/fakes/screen_relay/FakeScreenRelay.h"
#include "tests/media/screen_client/vp8/SyntheticCapturer.h"
#include "tests/support/core/StepUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace streamer_over_relay_test {

using namespace std::chrono_literals;

// Stands in for the application between network and streamer: it counts opened connections and
// passes acknowledgements on. The network layer hands the object back as the context pointer, so
// it has to stay in place while the connection exists.
struct Presenter {
    screen_client_network_io* io = nullptr;
    screen_client_screen_streamer_s* streamer = nullptr;
    int opened = 0;

    static void onEvent(int event, const uint8_t*, size_t, void* context)
    {
        auto* self = static_cast<Presenter*>(context);
        if (event == SCREEN_CLIENT_NETWORK_IO_STATE_OPEN)
            ++self->opened;
        // The network connection exists before the streamer and after it, so an event may arrive
        // while the pointer is null.
        if (event == SCREEN_CLIENT_NETWORK_IO_STATE_FRAME_ACKNOWLEDGED && self->streamer)
            self->streamer->notify(self->streamer, SCREEN_CLIENT_STREAMER_FRAME_ACKED, nullptr);
    }
    static int onControl(uint8_t, const screen_client_remote_control_event*, void*) { return 0; }
};

TEST(StreamerOverRelay, FramesLeaveAsScreenPacketsAndAcknowledgementsReachQualityControl)
{
    screen_client_network_io_global_initialize();
    fakes::FakeScreenRelay relay;
    ASSERT_TRUE(relay.start());
    relay.setGrantedCapabilities("8");

    Presenter presenter;
    ASSERT_EQ(screen_client_network_io_init(&presenter.io, 8, 5, "Presenter", relay.url("/screen/4711").c_str(),
                                            "token", nullptr, nullptr, Presenter::onEvent, Presenter::onControl,
                                            &presenter),
              0);
    // Nothing runs in the background on the presenter's side: the connection advances only when
    // this is called. The short sleep keeps the waiting loops from spinning.
    auto service = [&] {
        screen_client_network_io_service(presenter.io);
        std::this_thread::sleep_for(2ms);
    };
    ASSERT_EQ(screen_client_network_io_open(presenter.io, 5), 0);
    ASSERT_TRUE(kivo::test::stepUntil(
        service, [&] { return presenter.opened > 0; }, 10s));

    SyntheticCapturer capturer(SyntheticCapturer::Content::StaticPage);
    screen_client_output_encoder_s* encoder = nullptr;
    ASSERT_EQ(screen_client_output_encoder_init(&encoder, 5, &capturer, nullptr), 0);
    ASSERT_EQ(screen_client_screen_streamer_create(&presenter.streamer, nullptr, encoder,
                                                   screen_client_streamer_link_for(presenter.io), 5),
              0);
    // The connection opened before there was a streamer, and onEvent only counts that event, so
    // the test reports it here. Without it, quality control would not be enabled.
    presenter.streamer->notify(presenter.streamer, SCREEN_CLIENT_STREAMER_CONNECTION_OPEN, nullptr);
    EXPECT_TRUE(presenter.streamer->qos_enabled);
    ASSERT_EQ(screen_client_network_io_share(presenter.io), 0);

    const screen_client_source_s source{0, 0, 0, 90, 160, 0, SCREEN_CLIENT_SOURCE_SCREEN, 0, 1.0f};
    const int connection = relay.openConnections().back();
    auto tickAndService = [&] {
        float scale = 1.0f;
        EXPECT_EQ(presenter.streamer->tick(presenter.streamer, &source, 0, nullptr, false, &scale), 0);
        service();
    };
    // Acknowledged bytes appear only after the whole circle: a frame sent by tick, the relay's
    // answer, onEvent, and the streamer's notify.
    EXPECT_TRUE(kivo::test::stepUntil(
        tickAndService, [&] { return presenter.streamer->qos->acked_bytes > 0; }, 10s));

    const std::vector<fakes::RelayPacket> frames = relay.received(connection, SCREEN_CLIENT_PACKET_FRAME);
    // With two frames or more, at least one is decoded that follows another.
    ASSERT_GE(frames.size(), 2u);
    screen_client_input_decoder_s* decoder = nullptr;
    ASSERT_EQ(screen_client_input_decoder_init(&decoder), 0);
    std::vector<uint8_t> pool;
    // One decoder takes all frames in the order they arrived, since later VP8 frames may build on
    // earlier ones. The payload starts after a header of 4 bytes; the size check above the
    // decoding keeps the subtraction from wrapping.
    for (const fakes::RelayPacket& packet : frames) {
        ASSERT_GT(packet.bytes.size(), 4u);
        EXPECT_EQ(packet.bytes[1], SCREEN_CLIENT_PACKET_FLAG_MEDIA);
        ASSERT_EQ(decoder->decode(decoder, packet.bytes.data() + 4, packet.bytes.size() - 4), 0);
        screen_client_decoded_frame_s frame;
        ASSERT_EQ(decoder->next_frame(decoder, &frame, &pool), 0);
        EXPECT_EQ(frame.width, 160u);
        EXPECT_EQ(frame.height, 90u);
    }
    decoder->destroy(decoder);

    // The streamer goes first, as it uses both the encoder and the connection. Its pointer is
    // cleared so that an event raised while the connection is torn down does not reach a destroyed
    // object.
    presenter.streamer->destroy(presenter.streamer);
    presenter.streamer = nullptr;
    encoder->destroy(encoder);
    screen_client_network_io_destroy(presenter.io);
    relay.stop();
    screen_client_network_io_global_terminate();
}

} // namespace streamer_over_relay_test
