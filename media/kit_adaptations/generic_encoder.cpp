/*
 * Drives either one encoder or up to four simulcast encoders behind a single set of calls.
 * InitEncode stores the codec, splits its bitrates over the streams and prepares a frame of each
 * stream's size; Encode then hands every ready stream the input itself, a scaled copy or a flat
 * frame. The stream count in the stored codec decides which path Encode and SetRates take, so
 * InitEncode has to come first. Stored bitrates and the frame rate are shared under the rates
 * lock, and the disabled streams are kept as bits of an atomic mask.
 */
#include "media/kit_adaptations/generic_encoder.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "media/kit_adaptations/i420_frame_fill.h"
#include "media/kit_adaptations/logging.h"

namespace webrtc {
inline namespace kivo_kit {

namespace {

// A stream's own frame is reused from picture to picture, so the times and rotation of the current
// input have to be copied to it before each encode.
void stamp(const I420VideoFrame& input, I420VideoFrame* frame)
{
    frame->set_timestamp(input.timestamp());
    frame->set_ntp_time_ms(input.ntp_time_ms());
    frame->set_render_time_ms(input.render_time_ms());
    frame->set_rotation(input.rotation());
}

// Multiplies in 64 bits before dividing, and rounds down: part 300 of sum 400 with whole 1000
// gives 750, while three parts of 1 share a whole of 100 as 33 each. A sum of 0 gives 0 instead of
// dividing by zero.
uint32_t share(uint32_t part, uint32_t whole, uint32_t sum)
{
    return sum == 0 ? 0 : static_cast<uint32_t>(uint64_t(part) * whole / sum);
}

// Whether an encoder initialised with a would be initialised the same with b, but for the start
// bitrate and the frame rate, which a running encoder takes as rates.
bool sameButRates(const VideoCodec& a, const VideoCodec& b)
{
    // The simulcastStream entries are not compared; with simulcast, InitEncode clears them before
    // the settings get here. A new codec setting has to be added to this list, or changing it
    // would leave a running encoder on the old value.
    const VideoCodecVP8 &x = a.VP8, &y = b.VP8;
    return a.codecType == b.codecType && a.plName == b.plName && a.plType == b.plType && a.width == b.width
        && a.height == b.height && a.maxBitrate == b.maxBitrate && a.minBitrate == b.minBitrate
        && a.targetBitrate == b.targetBitrate && a.qpMax == b.qpMax && a.mode == b.mode
        && a.numberOfSimulcastStreams == b.numberOfSimulcastStreams
        && x.pictureLossIndicationOn == y.pictureLossIndicationOn && x.feedbackModeOn == y.feedbackModeOn
        && x.complexity == y.complexity && x.resilience == y.resilience
        && x.numberOfTemporalLayers == y.numberOfTemporalLayers && x.denoisingOn == y.denoisingOn
        && x.errorConcealmentOn == y.errorConcealmentOn && x.automaticResizeOn == y.automaticResizeOn
        && x.frameDroppingOn == y.frameDroppingOn && x.keyFrameInterval == y.keyFrameInterval;
}

} // namespace

// Builds the text in pieces through one reused buffer; each piece ends with a space so that the
// next can follow directly. The VP8 fields appear for VP8 codecs only.
std::string DescribeCodec(const VideoCodec& c)
{
    char text[1024];
    int n = std::snprintf(text, sizeof text,
                          "codecType=%d plType=%d width=%d height=%d startBitrate=%d maxBitrate=%d minBitrate=%d "
                          "targetBitrate=%d maxFramerate=%d qpMax=%d numberOfSimulcastStreams=%d mode=%d ",
                          int(c.codecType), int(c.plType), int(c.width), int(c.height), int(c.startBitrate),
                          int(c.maxBitrate), int(c.minBitrate), int(c.targetBitrate), int(c.maxFramerate), int(c.qpMax),
                          int(c.numberOfSimulcastStreams), int(c.mode));
    // snprintf answers a negative number on failure, which would turn into a huge length when
    // cast; such a piece is added as empty.
    std::string out(text, static_cast<size_t>(std::max(n, 0)));
    if (c.codecType == kVideoCodecVP8) {
        const VideoCodecVP8& v = c.VP8;
        n = std::snprintf(text, sizeof text,
                          "pictureLossIndicationOn=%d feedbackModeOn=%d complexity=%d resilience=%d "
                          "numberOfTemporalLayers=%d denoisingOn=%d errorConcealmentOn=%d automaticResizeOn=%d "
                          "frameDroppingOn=%d keyFrameInterval=%d ",
                          int(v.pictureLossIndicationOn), int(v.feedbackModeOn), v.complexity, v.resilience,
                          int(v.numberOfTemporalLayers), int(v.denoisingOn), int(v.errorConcealmentOn),
                          int(v.automaticResizeOn), int(v.frameDroppingOn), v.keyFrameInterval);
        out.append(text, static_cast<size_t>(std::max(n, 0)));
    }
    // Layers are listed from two streams up. The count is capped again because this function also
    // takes codecs that have not been through InitEncode.
    if (c.numberOfSimulcastStreams > 1)
        for (int i = 0; i < std::min<int>(c.numberOfSimulcastStreams, kMaxSimulcastStreams); ++i) {
            const SimulcastStream& s = c.simulcastStream[i];
            n = std::snprintf(text, sizeof text,
                              "Layer[%d] width=%d height=%d numberOfTemporalLayers=%d maxBitrate=%d targetBitrate=%d "
                              "minBitrate=%d qpMax=%d ",
                              i, int(s.width), int(s.height), int(s.numberOfTemporalLayers), int(s.maxBitrate),
                              int(s.targetBitrate), int(s.minBitrate), int(s.qpMax));
            out.append(text, static_cast<size_t>(std::max(n, 0)));
        }
    return out;
}

// No encoder exists until InitEncode calls the factory, so rate and parameter calls made earlier
// have no encoder to reach.
VCMGenericEncoder::VCMGenericEncoder(EncoderFactory factory, VCMRateObserver* rate_observer, bool internal_source)
    : m_factory(std::move(factory)), m_rateObserver(rate_observer), m_internalSource(internal_source)
{
}

// With no factory, only stream 0 can have an encoder, so a codec with two or more simulcast
// streams fails to initialise at stream 1.
VCMGenericEncoder::VCMGenericEncoder(std::unique_ptr<VideoEncoder> encoder, VCMRateObserver* rate_observer,
                                     bool internal_source)
    : m_rateObserver(rate_observer), m_internalSource(internal_source)
{
    m_streams[0].encoder = std::move(encoder);
}

VCMGenericEncoder::~VCMGenericEncoder()
{
    Release();
}

// Returns 0, or -1 at the first stream that fails. The stored bitrates and frame rate are replaced
// only after every stream has succeeded.
int32_t VCMGenericEncoder::InitEncode(const VideoCodec& settings, int32_t number_of_cores, size_t max_payload_size)
{
    m_codec = settings;
    if (m_codec.numberOfSimulcastStreams > kMaxSimulcastStreams)
        m_codec.numberOfSimulcastStreams = kMaxSimulcastStreams;
    // A 16:9 codec is encoded as 4:3 of the same height.
    if (m_codec.width == m_codec.height * 16 / 9)
        m_codec.width = static_cast<uint16_t>(m_codec.height * 4 / 3);

    // Entries of unused streams stay 0, so BitRate() counts only the streams in use.
    uint32_t bitrates[kMaxSimulcastStreams] = {};
    const int n = streamCount();
    // Stream 0 is spared even when the count is 0, because the path without simulcast encodes with
    // it.
    for (int i = std::max(n, 1); i < kMaxSimulcastStreams; ++i)
        releaseStream(i);
    if (n == 0) {
        Stream& stream = m_streams[0];
        if (!initStream(0, m_codec, number_of_cores, max_payload_size)) {
            RTC_LOG(LS_ERROR) << "Failed to initialize the encoder associated with payload name: " << m_codec.plName;
            RTC_LOG(LS_ERROR) << "dump codec: " << DescribeCodec(m_codec);
            return -1;
        }
        // An input of another size (a 16:9 picture for a codec made 4:3) is scaled to the codec's.
        stream.frame.CreateEmptyFrame(m_codec.width, m_codec.height, m_codec.width, (m_codec.width + 1) / 2,
                                      (m_codec.width + 1) / 2);
        stream.initialised = true;
        // The codec's bitrates are in kilobits per second and the stored ones in bits: a start of
        // 300 is kept as 300000.
        bitrates[0] = m_codec.startBitrate * 1000;
    } else {
        uint32_t sumMax = 0, sumTarget = 0, sumMin = 0;
        for (int i = 0; i < n; ++i) {
            sumMax += m_codec.simulcastStream[i].maxBitrate;
            sumTarget += m_codec.simulcastStream[i].targetBitrate;
            sumMin += m_codec.simulcastStream[i].minBitrate;
        }
        for (int i = 0; i < n; ++i) {
            Stream& stream = m_streams[i];
            const SimulcastStream& layer = m_codec.simulcastStream[i];
            VideoCodec own = m_codec;
            // Each encoder is given a plain single-stream codec; with the layers cleared as well,
            // it sees nothing of the other streams.
            own.numberOfSimulcastStreams = 0;
            std::fill(std::begin(own.simulcastStream), std::end(own.simulcastStream), SimulcastStream());
            own.width = layer.width;
            own.height = layer.height;
            own.qpMax = layer.qpMax;
            // Each kind of bitrate is split by its own sum. With targets of 100 and 300 and a
            // codec start of 800, the streams start at 200 and 600.
            own.startBitrate = share(layer.targetBitrate, m_codec.startBitrate, sumTarget);
            own.maxBitrate = share(layer.maxBitrate, m_codec.maxBitrate, sumMax);
            own.minBitrate = share(layer.minBitrate, m_codec.minBitrate, sumMin);
            // Start and maximum are split by different weights, so a stream's start can come out
            // above its maximum: a start share of 200 with a maximum share of 150 is cut to 150.
            if (own.startBitrate > own.maxBitrate)
                own.startBitrate = own.maxBitrate;
            // A layer wider than 640 gets two cores only if there are more cores than streams:
            // with three streams, a 960 wide layer gets two of four cores, but one when there are
            // only three.
            const int cores = layer.width <= 640 ? 1 : (n < number_of_cores ? 2 : 1);
            if (!initStream(i, own, cores, max_payload_size)) {
                RTC_LOG(LS_ERROR) << "Failed to initialize VP8 simulcast idx: " << i;
                return -1;
            }
            // Compared with the codec's size after the 4:3 change, so a 960x720 layer of a
            // 1280x720 codec counts as unscaled; Encode still scales a 1280x720 input for it,
            // through its own size check.
            stream.scaled = layer.width != m_codec.width || layer.height != m_codec.height;
            if (!stream.frame.CreateEmptyFrame(layer.width, layer.height, layer.width, (layer.width + 1) / 2,
                                               (layer.width + 1) / 2)) {
                // A kept encoder still has this flag set from the previous initialisation; it is
                // cleared so that Encode and RequestFrame pass over a stream without a usable
                // frame.
                stream.initialised = false;
                RTC_LOG(LS_ERROR) << "Failed to initialize VP8 simulcast idx: " << i;
                return -1;
            }
            bitrates[i] = own.startBitrate * 1000;
            stream.initialised = true;
        }
    }
    std::lock_guard<std::recursive_mutex> guard(m_ratesLock);
    for (int i = 0; i < kMaxSimulcastStreams; ++i)
        m_streams[i].bitrate = bitrates[i];
    m_frameRate = m_codec.maxFramerate;
    return 0;
}

// On the full initialisation path the initialised flag is left false even on success; InitEncode
// sets it once the stream's frame has been prepared too.
bool VCMGenericEncoder::initStream(int i, const VideoCodec& own, int32_t cores, size_t max_payload_size)
{
    Stream& stream = m_streams[i];
    // Cores and payload size are not part of the codec settings, so they are compared separately.
    // Keeping the encoder also needs a frame rate above 0, since that is passed on as a rate.
    if (stream.initialised && stream.encoder && own.maxFramerate > 0 && stream.cores == cores
        && stream.maxPayloadSize == max_payload_size && sameButRates(stream.settings, own)) {
        stream.settings = own;
        // An encoder that refuses the new rates is not given up: control falls through to a full
        // initialisation.
        if (stream.encoder->SetRates(own.startBitrate, own.maxFramerate) >= 0)
            return true;
    }
    stream.initialised = false;
    // An existing encoder is initialised again in place; the factory is asked only when the stream
    // has none.
    if (!stream.encoder && m_factory)
        stream.encoder = m_factory();
    if (!stream.encoder || stream.encoder->InitEncode(own, cores, max_payload_size) != 0)
        return false;
    // Remembered only after success, as the values the next call compares against.
    stream.settings = own;
    stream.cores = cores;
    stream.maxPayloadSize = max_payload_size;
    return true;
}

// Clears the stored state under the rates lock but releases the encoder outside it, so BitRate()
// and FrameRate() do not wait for the encoder.
void VCMGenericEncoder::releaseStream(int i)
{
    Stream& stream = m_streams[i];
    {
        std::lock_guard<std::recursive_mutex> guard(m_ratesLock);
        stream.initialised = false;
        stream.scaled = false;
        stream.bitrate = 0;
    }
    if (stream.encoder)
        stream.encoder->Release();
    if (m_factory)
        stream.encoder.reset();
}

int32_t VCMGenericEncoder::Encode(const I420VideoFrame& frame, const CodecSpecificInfo* /*info*/,
                                  const std::vector<FrameType>& types)
{
    m_rotation = frame.rotation();
    // Handed over before any stream encodes, so that the callback knows the rotation when this
    // frame's encoded images arrive.
    if (m_callback)
        m_callback->SetRotation(m_rotation);
    const int n = streamCount();
    if (n == 0) {
        if (!m_streams[0].encoder)
            return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
        CodecSpecificInfo specific;
        specific.codecType = m_codec.codecType;
        specific.simulcastIdx = 0;
        Stream& stream = m_streams[0];
        // A zero-size frame means that none was prepared, and the input then goes to the encoder
        // unscaled.
        if (!stream.frame.IsZeroSize()
            && (frame.width() != stream.frame.width() || frame.height() != stream.frame.height())) {
            if (!ScaleCentre(frame, &stream.frame))
                return WEBRTC_VIDEO_CODEC_ERROR;
            stamp(frame, &stream.frame);
            return stream.encoder->Encode(stream.frame, &specific, &types);
        }
        return stream.encoder->Encode(frame, &specific, &types);
    }
    // Read once before the loop, so a change made meanwhile by SetSimulcastStreamsEnabled applies
    // to all streams from the next frame on.
    const uint32_t disabled = m_disabledMask.load();
    for (int i = 0; i < n; ++i) {
        Stream& stream = m_streams[i];
        if (!stream.encoder || !stream.initialised)
            continue;
        CodecSpecificInfo specific;
        specific.codecType = kVideoCodecVP8;
        specific.simulcastIdx = i;
        // Each encoder gets a list holding just its own type. When the caller's list is shorter
        // than the stream count, the remaining streams get delta frames: one key frame entry with
        // three streams asks only stream 0 for a key frame.
        const std::vector<FrameType> one{size_t(i) < types.size() ? types[size_t(i)] : kDeltaFrame};
        const I420VideoFrame* input = &frame;
        // Bit i stands for stream i, so a mask of 4 disables stream 2 alone. The flat picture
        // overwrites the stream's own frame, never the caller's input.
        if (disabled & (1u << i)) {
            i420_frame_fill_planes(&stream.frame, 0);
            input = &stream.frame;
        } else if (stream.scaled || frame.width() != stream.frame.width() || frame.height() != stream.frame.height()) {
            // An input not of the stream's size is scaled as well: an encoder takes its own size only.
            if (!ScaleCentre(frame, &stream.frame))
                continue;
            input = &stream.frame;
        }
        if (input == &stream.frame)
            stamp(frame, &stream.frame);
        const int32_t result = stream.encoder->Encode(*input, &specific, &one);
        // The first failure ends the call, so later streams do not get this frame; a stream whose
        // scaling fails is merely skipped.
        if (result < 0) {
            RTC_LOG(LS_ERROR) << "Encode error " << result << " on stream: " << i;
            return result;
        }
    }
    return 0;
}

// Takes bits per second, gives the encoders kilobits per second and stores bits again, so
// BitRate() reports the rounded and capped values rather than the exact request.
int32_t VCMGenericEncoder::SetRates(uint32_t bitrate_bps, uint32_t framerate)
{
    uint32_t rates[kMaxSimulcastStreams] = {};
    const int n = streamCount();
    if (n == 0) {
        if (m_streams[0].encoder) {
            // Adding 500 rounds to the nearest kilobit: 1499 becomes 1 and 1500 becomes 2.
            rates[0] = std::min<uint32_t>(m_codec.maxBitrate, (bitrate_bps + 500) / 1000);
            const int32_t result = m_streams[0].encoder->SetRates(rates[0], framerate);
            // With a frame rate of 0, a refusal by the encoder is not treated as an error.
            if (framerate != 0 && result < 0) {
                RTC_LOG(LS_ERROR) << "SetRates error " << result << " on stream: 0";
                return result;
            }
        }
    } else {
        uint64_t sumMax = 0;
        for (int i = 0; i < n; ++i)
            sumMax += m_codec.simulcastStream[i].maxBitrate;
        for (int i = 0; i < n; ++i) {
            const uint32_t max = m_codec.simulcastStream[i].maxBitrate;
            // The product can exceed 32 bits, hence the 64-bit arithmetic. With maxima of 100 and
            // 300, a request of 200000 gives 50 and 150; a request of 1000000 gives 250 and 750,
            // which the next line caps to 100 and 300.
            const uint64_t part = sumMax == 0 ? 0 : uint64_t(max) * bitrate_bps / sumMax;
            rates[i] = static_cast<uint32_t>(std::min<uint64_t>(max, (part + 500) / 1000));
            if (!m_streams[i].encoder)
                continue;
            const int32_t result = m_streams[i].encoder->SetRates(rates[i], framerate);
            if (framerate != 0 && result < 0) {
                RTC_LOG(LS_ERROR) << "SetRates error " << result << " on stream: " << i;
                return result;
            }
        }
    }
    {
        // Reached only when no encoder's refusal ended the call, so after an early return
        // BitRate() and FrameRate() still give the previous values.
        std::lock_guard<std::recursive_mutex> guard(m_ratesLock);
        for (int i = 0; i < kMaxSimulcastStreams; ++i)
            m_streams[i].bitrate = rates[i] * 1000;
        m_frameRate = framerate;
    }
    // Called with the lock released, and told the bitrate that was requested, not the capped sum.
    if (m_rateObserver)
        m_rateObserver->OnSetRates(bitrate_bps, static_cast<int>(framerate));
    return 0;
}

// Goes by which encoders exist rather than by the stream count, and stops at the first one that
// fails.
int32_t VCMGenericEncoder::SetChannelParameters(uint32_t packet_loss, int64_t rtt)
{
    for (int i = 0; i < kMaxSimulcastStreams; ++i) {
        if (!m_streams[i].encoder)
            continue;
        const int32_t result = m_streams[i].encoder->SetChannelParameters(packet_loss, rtt);
        if (result < 0) {
            RTC_LOG(LS_ERROR) << "SetChannelParameters error " << result << " on stream: " << i;
            return result;
        }
    }
    return 0;
}

int32_t VCMGenericEncoder::SetPeriodicKeyFrames(bool enable)
{
    for (int i = 0; i < kMaxSimulcastStreams; ++i) {
        if (!m_streams[i].encoder)
            continue;
        const int32_t result = m_streams[i].encoder->SetPeriodicKeyFrames(enable);
        if (result < 0)
            return result;
    }
    return 0;
}

// Only stream 0 is asked, whatever the stream count.
int32_t VCMGenericEncoder::CodecConfigParameters(uint8_t* buffer, int32_t size)
{
    return m_streams[0].encoder ? m_streams[0].encoder->CodecConfigParameters(buffer, size)
                                : WEBRTC_VIDEO_CODEC_UNINITIALIZED;
}

// Encodes whatever the stream's own frame holds at the moment, since there is no input picture
// here. Unlike Encode, it passes the whole list of types to every stream.
int32_t VCMGenericEncoder::RequestFrame(const std::vector<FrameType>& types)
{
    for (int i = 0; i < kMaxSimulcastStreams; ++i) {
        Stream& stream = m_streams[i];
        if (!stream.encoder || !stream.initialised)
            continue;
        const int32_t result = stream.encoder->Encode(stream.frame, nullptr, &types);
        if (result < 0) {
            RTC_LOG(LS_ERROR) << "RequestFrame Encode error " << result << " on stream: " << i;
            return result;
        }
    }
    return 0;
}

// Reaches only encoders that exist now, so with a factory it has to be called after InitEncode,
// and again when a later InitEncode makes further encoders. A null callback is passed on to the
// encoders too.
int32_t VCMGenericEncoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback)
{
    if (callback)
        callback->SetInternalSource(m_internalSource);
    m_callback = callback;
    for (int i = 0; i < kMaxSimulcastStreams; ++i) {
        if (!m_streams[i].encoder)
            continue;
        const int32_t result = m_streams[i].encoder->RegisterEncodeCompleteCallback(callback);
        if (result < 0) {
            RTC_LOG(LS_ERROR) << "RegisterEncodeCompleteCallback error " << result << " on stream: " << i;
            return result;
        }
    }
    return 0;
}

// Also forgets the callback, which therefore has to be registered again after the next InitEncode.
int32_t VCMGenericEncoder::Release()
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_ratesLock);
        m_frameRate = 0;
        m_callback = nullptr;
    }
    // A given encoder (no factory) stays; the factory's are made again at initialisation.
    for (int i = 0; i < kMaxSimulcastStreams; ++i)
        releaseStream(i);
    return 0;
}

uint32_t VCMGenericEncoder::BitRate() const
{
    std::lock_guard<std::recursive_mutex> guard(m_ratesLock);
    uint32_t sum = 0;
    for (const Stream& stream : m_streams)
        sum += stream.bitrate;
    return sum;
}

uint32_t VCMGenericEncoder::FrameRate() const
{
    std::lock_guard<std::recursive_mutex> guard(m_ratesLock);
    return m_frameRate;
}

void VCMGenericEncoder::SetSimulcastStreamsEnabled(const std::map<int, bool>& enabled)
{
    // Streams missing from the map keep their state. An entry of 1 with false sets bit value 2 in
    // the mask, and 1 with true clears it; each change is one atomic step, so Encode can read the
    // mask without a lock.
    for (const auto& [index, on] : enabled) {
        if (index < 0 || index >= kMaxSimulcastStreams)
            continue;
        if (on)
            m_disabledMask.fetch_and(~(1u << index));
        else
            m_disabledMask.fetch_or(1u << index);
    }
}

} // namespace kivo_kit
} // namespace webrtc
