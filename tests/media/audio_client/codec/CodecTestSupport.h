#pragma once

// Helpers of the codec tests: an owned codec record made for a mode.

#include "tests/support/media/LogTestSupport.h"

#include "media/audio_client/codec/codec.h"

#include <gtest/gtest.h>

#include <memory>

struct CodecDeleter {
    void operator()(codec_t* codec) const { codec_free(codec); }
};
using CodecPtr = std::unique_ptr<codec_t, CodecDeleter>;

// A record initialised for the mode (the test fails when that does not work).
inline CodecPtr makeCodec(int mode, qlog_logger* logger = nullptr)
{
    CodecPtr codec(codec_alloc());
    EXPECT_NE(codec, nullptr);
    if (codec) {
        EXPECT_EQ(codec_init(codec.get(), mode, logger), 0) << "mode " << mode;
    }
    return codec;
}
