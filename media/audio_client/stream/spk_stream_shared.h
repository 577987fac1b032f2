#pragma once

// spk_stream_shared: what the speaker stream's parts (spk_stream.cpp and the frame production,
// quality and sync timing files) share: the stream's constants and the small helpers over its
// logger, clock and connection record. Included by those sources only.

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/codec/codec.h"
#include "media/audio_client/net/trn_conn_rec.h"
#include "media/audio_client/stream/spk_stream.h"
#include "media/audio_client/stream/stream_context.h"

#include <cstdint>

namespace spk_stream_shared {

constexpr int32_t kRate = 16000;
constexpr int kReceivePasses = 201;
constexpr int kFramePasses = 25;
constexpr uint32_t kNotReadyLimit = 751;
constexpr uint32_t kTooFullLimit = 750;
constexpr uint64_t kSecond = 1'000'000;
constexpr uint64_t kQualityRepeat = 5'000'000;
constexpr uint64_t kRumbleQuiet = 5'000'000;
constexpr uint64_t kVideoGrace = 4'000'000;
constexpr int32_t kMicGapResumed = 24;
constexpr int32_t kQuietLevel = -49;
constexpr int32_t kDelayLineFade = 960;
constexpr int64_t kDelayLimit = 500'000;
constexpr int32_t kQualityStatus = 59; // poor connection

inline qlog_logger* spk_stream_logger(const spk_stream* stream)
{
    return stream ? stream_context_get_logger(stream->context) : nullptr;
}

inline uint64_t spk_stream_now_usec(const spk_stream* stream)
{
    return stream_clock_usec(stream->clock);
}

inline bool spk_stream_speaker_muted(const spk_stream* stream)
{
    return stream->record && trn_conn_rec_get_spk_mute(stream->record) != 0;
}

inline int32_t spk_stream_own_profile(const spk_stream* stream)
{
    return stream->record ? static_cast<int32_t>(trn_conn_rec_get_locale(stream->record)) : 0;
}

inline int spk_stream_codec_rate(const spk_stream* stream)
{
    const int rate = codec_sample_rate(stream->codec);
    return rate > 0 ? rate : kRate;
}

} // namespace spk_stream_shared

#define SPK_LOG(stream, level, ...) qlog_printf(spk_stream_shared::spk_stream_logger(stream), level, __VA_ARGS__)
