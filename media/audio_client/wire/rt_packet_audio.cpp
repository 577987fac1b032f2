/*
 * Keeps the state of one audio stream direction: the frame's bytes, its sequence number and sample
 * time, and the timing values that travel with it. A sender calls init, writes each frame into the
 * buffer from get_audio, sets its length, lets to_message copy the state out and then advances. A
 * receiver feeds messages to from_message and reads the getters. max_audio_bytes decides who sizes
 * the buffer: above 0 it is fixed by init, at 0 it is replaced to fit each received payload.
 * Values of 0 are mostly left off the wire, but flags and pong carry a separate presence mark.
 */
#include "media/audio_client/wire/rt_packet_audio.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>

namespace {

// Both steps that can fail, the random bytes and the new buffer, come before the first change, so
// on failure the old state survives. Codec, times, flags and pong are not reset by a repeated
// init.
int audioInit(rt_packet_audio* audio, uint32_t max_audio_bytes, uint32_t samples_per_frame)
{
    uint8_t random[6];
    if (RAND_bytes(random, sizeof random) != 1)
        return 1;
    uint8_t* buffer = nullptr;
    // A limit of 0 allocates nothing and makes audioFromMessage size the buffer itself.
    if (max_audio_bytes > 0) {
        buffer = static_cast<uint8_t*>(calloc(max_audio_bytes, 1));
        if (!buffer)
            return 1;
    }
    free(audio->audio);
    audio->audio = buffer;
    audio->audio_length = 0;
    audio->max_audio_bytes = max_audio_bytes;
    audio->samples_per_frame = samples_per_frame;
    uint16_t seq;
    uint32_t sample_time;
    // Two random bytes start the sequence number, which keeps it within 0 to 65535 as in advance,
    // and four start the sample time. Their byte order is irrelevant because they are random.
    memcpy(&seq, random, sizeof seq);
    memcpy(&sample_time, random + sizeof seq, sizeof sample_time);
    audio->seq = seq;
    audio->sample_time = sample_time;
    return 0;
}

// Every refusal happens before the first field is changed, so a refused message leaves the
// previous state whole.
int audioFromMessage(rt_packet_audio* audio, const qrp::AudioMessage* message)
{
    if (!message)
        return 1;
    if (message->has_audio()) {
        const std::string& bytes = message->audio();
        if (audio->max_audio_bytes > 0) {
            // The buffer belongs to whoever encodes into it: keep it, refuse what does not fit.
            if (bytes.size() > audio->max_audio_bytes)
                return 1;
            // The buffer address stays the same, so a pointer from get_audio remains usable. With
            // a limit of 100, a payload of 100 bytes is copied and one of 101 is refused.
            memcpy(audio->audio, bytes.data(), bytes.size());
        } else {
            uint8_t* buffer = nullptr;
            // An empty payload leaves no buffer and length 0. Otherwise the new buffer is filled
            // before the old one is freed, and earlier get_audio pointers become invalid.
            if (!bytes.empty()) {
                buffer = static_cast<uint8_t*>(malloc(bytes.size()));
                if (!buffer)
                    return 1;
                memcpy(buffer, bytes.data(), bytes.size());
            }
            free(audio->audio);
            audio->audio = buffer;
        }
        audio->audio_length = static_cast<uint32_t>(bytes.size());
    }
    // From here to pong_time_offset, a field the message lacks keeps its earlier value, so a
    // sender can leave it out without resetting it here.
    if (message->has_seq())
        audio->seq = message->seq();
    if (message->has_sample_time())
        audio->sample_time = message->sample_time();
    if (message->has_codec())
        audio->codec = message->codec();
    if (message->has_total_frames_lost())
        audio->total_frames_lost = message->total_frames_lost();
    if (message->has_server_time())
        audio->server_time = message->server_time();
    if (message->has_client_time())
        audio->client_time = message->client_time();
    if (message->has_ntp_time())
        audio->ntp_time = message->ntp_time();
    if (message->has_echo_time())
        audio->echo_time = message->echo_time();
    if (message->has_playout_delay())
        audio->playout_delay = message->playout_delay();
    if (message->has_pong_time_offset())
        audio->pong_time_offset = message->pong_time_offset();
    // Flags and pong belong to a single message: when absent they are cleared, unlike the fields
    // above. Pong is cut to 16 bits, so 70000 would be stored as 4464.
    audio->has_flags = message->has_flags();
    audio->flags = message->has_flags() ? message->flags() : 0;
    audio->has_pong = message->has_pong();
    audio->pong = message->has_pong() ? static_cast<uint16_t>(message->pong()) : 0;
    return 0;
}

// Sequence number, sample time and lost frames are written even when 0. Other plain values are
// left out at 0, which a receiver using audioFromMessage takes as unchanged. The receive time and
// the pong time offset are not written at all.
void audioToMessage(const rt_packet_audio* audio, qrp::AudioMessage* message)
{
    message->set_seq(audio->seq);
    message->set_sample_time(audio->sample_time);
    message->set_total_frames_lost(audio->total_frames_lost);
    if (audio->codec != 0)
        message->set_codec(audio->codec);
    if (audio->audio_length != 0 && audio->audio)
        message->set_audio(audio->audio, audio->audio_length);
    if (audio->server_time != 0)
        message->set_server_time(audio->server_time);
    if (audio->client_time != 0)
        message->set_client_time(audio->client_time);
    if (audio->ntp_time != 0)
        message->set_ntp_time(audio->ntp_time);
    if (audio->playout_delay != 0)
        message->set_playout_delay(audio->playout_delay);
    if (audio->echo_time != 0)
        message->set_echo_time(audio->echo_time);
    // The presence mark decides here, not the value, so flags or a pong of 0 can still be sent.
    if (audio->has_flags)
        message->set_flags(audio->flags);
    if (audio->has_pong)
        message->set_pong(audio->pong);
}

uint32_t getSeq(const rt_packet_audio* audio)
{
    return audio->seq;
}
void setSeq(rt_packet_audio* audio, uint32_t value)
{
    audio->seq = value;
}
uint32_t getSampleTime(const rt_packet_audio* audio)
{
    return audio->sample_time;
}
void setSampleTime(rt_packet_audio* audio, uint32_t value)
{
    audio->sample_time = value;
}
uint32_t getCodec(const rt_packet_audio* audio)
{
    return audio->codec;
}
void setCodec(rt_packet_audio* audio, uint32_t value)
{
    audio->codec = value;
}
// Gives the internal buffer for writing, or none when nothing is allocated; the audio part keeps
// ownership.
uint8_t* getAudio(rt_packet_audio* audio)
{
    return audio->audio;
}
uint32_t getAudioLength(const rt_packet_audio* audio)
{
    return audio->audio_length;
}
// Tells how many bytes of the buffer count as the frame. The caller must keep the value within the
// buffer's size, because audioToMessage reads that many bytes.
void setAudioLength(rt_packet_audio* audio, uint32_t value)
{
    audio->audio_length = value;
}
uint32_t getMaxAudioBytes(const rt_packet_audio* audio)
{
    return audio->max_audio_bytes;
}
uint32_t getTotalFramesLost(const rt_packet_audio* audio)
{
    return audio->total_frames_lost;
}
void setTotalFramesLost(rt_packet_audio* audio, uint32_t value)
{
    audio->total_frames_lost = value;
}
uint64_t getServerTime(const rt_packet_audio* audio)
{
    return audio->server_time;
}
void setServerTime(rt_packet_audio* audio, uint64_t value)
{
    audio->server_time = value;
}
uint64_t getClientTime(const rt_packet_audio* audio)
{
    return audio->client_time;
}
void setClientTime(rt_packet_audio* audio, uint64_t value)
{
    audio->client_time = value;
}
uint64_t getNtpTime(const rt_packet_audio* audio)
{
    return audio->ntp_time;
}
void setNtpTime(rt_packet_audio* audio, uint64_t value)
{
    audio->ntp_time = value;
}
uint64_t getEchoTime(const rt_packet_audio* audio)
{
    return audio->echo_time;
}
void setEchoTime(rt_packet_audio* audio, uint64_t value)
{
    audio->echo_time = value;
}
uint64_t getPlayoutDelay(const rt_packet_audio* audio)
{
    return audio->playout_delay;
}
void setPlayoutDelay(rt_packet_audio* audio, uint64_t value)
{
    audio->playout_delay = value;
}
uint64_t getReceiveTime(const rt_packet_audio* audio)
{
    return audio->receive_time;
}
// Local bookkeeping: neither audioFromMessage nor audioToMessage touches this time.
void setReceiveTime(rt_packet_audio* audio, uint64_t value)
{
    audio->receive_time = value;
}

// Returns 1 and leaves *out untouched when no flags are present, which tells absent flags from
// flags of 0.
int getFlags(const rt_packet_audio* audio, uint32_t* out)
{
    if (!audio->has_flags)
        return 1;
    *out = audio->flags;
    return 0;
}

// Marks the flags present even for 0, unlike addFlags and removeFlags, where presence follows the
// resulting value.
void setFlags(rt_packet_audio* audio, uint32_t value)
{
    audio->flags = value;
    audio->has_flags = 1;
}

void clearFlags(rt_packet_audio* audio)
{
    audio->flags = 0;
    audio->has_flags = 0;
}

void addFlags(rt_packet_audio* audio, uint32_t value)
{
    audio->flags |= value;
    audio->has_flags = audio->flags != 0;
}

// Removing the last bit also removes the field from the next message: flags 5 without 4 leave 1,
// still present, and removing 1 then leaves 0, absent.
void removeFlags(rt_packet_audio* audio, uint32_t value)
{
    audio->flags &= ~value;
    audio->has_flags = audio->flags != 0;
}

int getPong(const rt_packet_audio* audio, uint16_t* out)
{
    if (!audio->has_pong)
        return 1;
    *out = audio->pong;
    return 0;
}

// A pong of 0 counts as present; only clearPong or a received message without one takes it away.
void setPong(rt_packet_audio* audio, uint16_t value)
{
    audio->pong = value;
    audio->has_pong = 1;
}

void clearPong(rt_packet_audio* audio)
{
    audio->pong = 0;
    audio->has_pong = 0;
}

// Filled from received messages only; there is no setter for it.
uint32_t getPongTimeOffset(const rt_packet_audio* audio)
{
    return audio->pong_time_offset;
}

// Moves on by n frames. With 960 samples per frame, sequence number 65534 and n = 3, the number
// becomes 65537 % 65536 = 1 and the sample time grows by 2880. The sample time wraps at 32 bits by
// unsigned arithmetic.
void advance(rt_packet_audio* audio, uint32_t n)
{
    audio->seq = (audio->seq + n) % 65536;
    audio->sample_time += n * audio->samples_per_frame;
}

void nextFrame(rt_packet_audio* audio)
{
    advance(audio, 1);
}

// Frees the buffer together with the object, so pointers from get_audio end here too.
void audioDestroy(rt_packet_audio* audio)
{
    if (!audio)
        return;
    free(audio->audio);
    free(audio);
}

} // namespace

// Zeroing gives the state the other functions expect before init: no buffer, limit 0, and no flags
// or pong present.
int rt_packet_audio_create(rt_packet_audio** out)
{
    *out = nullptr;
    auto* audio = static_cast<rt_packet_audio*>(calloc(1, sizeof(rt_packet_audio)));
    if (!audio)
        return 1;
    audio->init = audioInit;
    audio->from_message = audioFromMessage;
    audio->to_message = audioToMessage;
    audio->get_seq = getSeq;
    audio->set_seq = setSeq;
    audio->get_sample_time = getSampleTime;
    audio->set_sample_time = setSampleTime;
    audio->get_codec = getCodec;
    audio->set_codec = setCodec;
    audio->get_audio = getAudio;
    audio->get_audio_length = getAudioLength;
    audio->set_audio_length = setAudioLength;
    audio->get_max_audio_bytes = getMaxAudioBytes;
    audio->get_total_frames_lost = getTotalFramesLost;
    audio->set_total_frames_lost = setTotalFramesLost;
    audio->get_server_time = getServerTime;
    audio->set_server_time = setServerTime;
    audio->get_client_time = getClientTime;
    audio->set_client_time = setClientTime;
    audio->get_ntp_time = getNtpTime;
    audio->set_ntp_time = setNtpTime;
    audio->get_echo_time = getEchoTime;
    audio->set_echo_time = setEchoTime;
    audio->get_playout_delay = getPlayoutDelay;
    audio->set_playout_delay = setPlayoutDelay;
    audio->get_receive_time = getReceiveTime;
    audio->set_receive_time = setReceiveTime;
    audio->get_flags = getFlags;
    audio->set_flags = setFlags;
    audio->clear_flags = clearFlags;
    audio->add_flags = addFlags;
    audio->remove_flags = removeFlags;
    audio->get_pong = getPong;
    audio->set_pong = setPong;
    audio->clear_pong = clearPong;
    audio->get_pong_time_offset = getPongTimeOffset;
    audio->next_frame = nextFrame;
    audio->advance = advance;
    audio->destroy = audioDestroy;
    *out = audio;
    return 0;
}
