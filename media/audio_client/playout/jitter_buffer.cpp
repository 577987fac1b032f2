/*
 * Puts audio packets back in order and evens out their arrival times in a ring of slots addressed
 * by 16-bit packet index. Put files a packet by its distance from the head, tick advances the
 * clock and the statistics, and get takes the head slot. Ticks measure how late packets come, that
 * lateness sets a target depth, and the gap between target and usual depth becomes the adjustment:
 * positive holds output back, negative asks for drops. Nothing here locks, so calls on one buffer
 * must not overlap.
 */
#include "media/audio_client/playout/jitter_buffer.h"

#include "media/audio_client/base/qsys.h"
#include "media/audio_client/wire/rt_packet.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <new>

// Both presets are filled by position and must follow the field order of jitter_buffer_preset.
const jitter_buffer_preset JITTER_BUFFER_DEFAULT_PRESET = {
    20, 150, 2, 100, 50, 5, 60, 6, false, true, 320,
};

const jitter_buffer_preset JITTER_BUFFER_POLY_CLIENT_PRESET = {
    20, 20, 2, 250, 50, 10, 40, 8, true, true, 320,
};

namespace {

// 16-bit serial-number arithmetic on packet indices.
int16_t indexDistance(uint16_t from, uint16_t to)
{
    // From 65534 to 3 the unsigned difference is 5; from 3 to 65534 it is 65531, which reads as
    // -5. The sign is right only while the two lie less than half the range apart.
    return static_cast<int16_t>(static_cast<uint16_t>(to - from));
}

bool isNewer(uint16_t index, uint16_t than)
{
    return indexDistance(than, index) > 0;
}

// The index comes from the sample time; only the first packet's sequence number is used, as the
// starting point. With 320 samples per packet, an origin of time 1000 and number 7, time 1640
// gives 7 + 640 / 320 = 9.
uint16_t packetIndex(jitter_buffer_t* buffer, const rt_packet_audio* audio)
{
    if (!buffer->origin_set) {
        buffer->origin_sample_time = audio->sample_time;
        buffer->origin_seq = static_cast<uint16_t>(audio->seq);
        buffer->origin_set = true;
    }
    // Sample times wrap at 2^32: the step from the first packet is a signed distance, so a
    // packet older than the first gets an index before it.
    const auto step = static_cast<int32_t>(audio->sample_time - buffer->origin_sample_time);
    // Signed, so that a step before the origin divides as a negative number.
    const auto spp = static_cast<int64_t>(buffer->samples_per_packet);
    int64_t frames = step / spp;
    // Division cuts towards zero, but indices need rounding down: a step of -100 gives 0 with a
    // negative remainder and becomes -1, while -320 is exactly -1 and stays.
    if (step % spp < 0)
        --frames;
    return static_cast<uint16_t>(buffer->origin_seq + frames);
}

rt_packet_audio* audioOf(rt_packet* packet)
{
    return packet ? packet->audio : nullptr;
}

void jitterBufferRelease(rt_packet* packet)
{
    if (packet)
        packet->destroy(packet);
}

// Offset 0 is the next packet due. With a capacity of 20 and the head at 18, offset 3 lands in
// slot 1.
jitter_buffer_slot& slotAt(jitter_buffer_t* buffer, int32_t offset)
{
    return buffer->slots[(buffer->head + offset) % buffer->capacity];
}

// Drops n positions from the head, counting holes as well as packets, so the dropped counter can
// exceed the packets freed. Head slot and head index move together to keep later offsets right.
void dropSlots(jitter_buffer_t* buffer, int32_t n)
{
    buffer->dropped += static_cast<uint32_t>(n);
    if (n < buffer->capacity) {
        for (int32_t i = 0; i < n; ++i) {
            jitter_buffer_slot& slot = slotAt(buffer, i);
            jitterBufferRelease(slot.packet);
            slot.packet = nullptr;
        }
        buffer->head = (buffer->head + n) % buffer->capacity;
        buffer->head_index = static_cast<uint16_t>(buffer->head_index + n);
        buffer->count = std::max(0, buffer->count - n);
    } else {
        // Everything goes. The head index is left as it is, so the caller has to set it with the
        // next packet; bufferPut does so by placing that packet at offset 0.
        for (int32_t i = 0; i < buffer->capacity; ++i) {
            jitterBufferRelease(buffer->slots[i].packet);
            buffer->slots[i].packet = nullptr;
        }
        buffer->head = 0;
        buffer->count = 0;
    }
}

// --- depth statistics ---

void updateAdaptiveSize(jitter_buffer_t* buffer)
{
    // The usual depth is the one seen most often. On a tie the deeper one wins, so 3 and 5 seen
    // ten times each give 5. Without any entry the current size stands in.
    int32_t best = -1;
    int32_t bestCount = 0;
    for (int32_t depth = 0; depth < buffer->depth_histogram_size; ++depth) {
        if (buffer->depth_histogram[depth] > 0 && buffer->depth_histogram[depth] >= bestCount) {
            best = depth;
            bestCount = buffer->depth_histogram[depth];
        }
    }
    buffer->adaptive_size = best >= 0 ? best : buffer->count;
}

// Ring and histogram describe the same samples and must be emptied together; -1 marks a ring entry
// that is not counted.
void clearDepth(jitter_buffer_t* buffer)
{
    std::fill(buffer->depth_ring, buffer->depth_ring + buffer->depth_ring_size, -1);
    std::fill(buffer->depth_histogram, buffer->depth_histogram + buffer->depth_histogram_size, 0);
    buffer->depth_ring_index = 0;
    buffer->depth_ring_fill = 0;
}

void recordDepth(jitter_buffer_t* buffer)
{
    // A buffer that is or was empty, or that jumped by more than the largest depth, has left its
    // old pattern, so the earlier samples say nothing about it.
    if (buffer->count == 0 || buffer->previous_size == 0 || buffer->count - buffer->previous_size > buffer->max_depth)
        clearDepth(buffer);
    // Once the ring is full, the oldest sample leaves the histogram before it is overwritten. The
    // range check is the same as for adding, so a depth too large to be counted is not subtracted
    // either.
    int32_t& entry = buffer->depth_ring[buffer->depth_ring_index];
    if (buffer->depth_ring_fill == buffer->depth_ring_size && entry >= 0 && entry < buffer->depth_histogram_size)
        --buffer->depth_histogram[entry];
    // A size exactly one below the last tick is left out, so a steadily draining buffer does not
    // drag the usual depth down: after 5, a 4 is stored as -1, while another 5 counts.
    entry = buffer->count == buffer->previous_size - 1 ? -1 : buffer->count;
    if (entry >= 0 && entry < buffer->depth_histogram_size)
        ++buffer->depth_histogram[entry];
    buffer->depth_ring_index = (buffer->depth_ring_index + 1) % buffer->depth_ring_size;
    buffer->depth_ring_fill = std::min(buffer->depth_ring_fill + 1, buffer->depth_ring_size);
    updateAdaptiveSize(buffer);
}

// Growth beyond the usual depth that counts as sudden: the depth then taken is the size.
constexpr int32_t kSuddenGrowth = 4;

// Sets a new adjustment from the target and the depth, when none is pending.
void computeAdjustment(jitter_buffer_t* buffer)
{
    // One correction is finished before the next is worked out, otherwise the same gap would be
    // corrected twice.
    if (buffer->adjustment != 0)
        return;
    int32_t depth = buffer->adaptive_size;
    // The histogram reacts slowly: with a usual depth of 3 and 8 packets queued, the excess of 5
    // counts as sudden and 8 is used. Sizes beyond the histogram never show up in it, so they are
    // taken directly too.
    if (buffer->count - buffer->adaptive_size > kSuddenGrowth || buffer->count >= buffer->depth_histogram_size)
        depth = buffer->count;
    const int32_t difference = buffer->target - depth;
    // Growing is not started in silence, and one packet too many is tolerated: with target 4,
    // depth 5 changes nothing while depth 6 asks for two drops.
    if ((difference > 0 && !buffer->silent) || difference <= -2) {
        // Growth is limited to the free slots; a negative difference passes unchanged.
        buffer->adjustment = std::min(difference, buffer->capacity - buffer->count);
        // Range mode drops on the spot. Otherwise the negative value stays pending until
        // bufferConsumeDrop has counted it back to 0.
        if (buffer->range_mode && buffer->adjustment < 0) {
            dropSlots(buffer, -buffer->adjustment);
            buffer->adjustment = 0;
        }
        // The samples describe the depth before the correction, so counting starts over from the
        // present size.
        clearDepth(buffer);
        recordDepth(buffer);
    }
}

// --- lateness and target adaptation ---

void noteLateness(jitter_buffer_t* buffer, uint16_t index)
{
    // A negative first_index means that no packet has arrived yet; bufferPut and bufferGet test
    // for the same.
    if (buffer->first_index < 0) {
        buffer->first_index = index;
        buffer->unwrapped_index = index;
    } else {
        // Adding signed steps carries the index past the 16-bit wrap: 65535 followed by 0 goes on
        // to 65536, and a packet out of order steps back.
        buffer->unwrapped_index += indexDistance(static_cast<uint16_t>(buffer->last_index), index);
    }
    buffer->last_index = index;
    // Lateness assumes one packet per tick: first index 100, tick 10 and index 108 give 2. Ticks
    // from before the first packet shift all values alike, which does no harm because adaptTarget
    // uses only differences.
    buffer->lateness = buffer->first_index + buffer->ticks - buffer->unwrapped_index;
    buffer->window_min = std::min(buffer->window_min, buffer->lateness);
    buffer->window_max = std::max(buffer->window_max, buffer->lateness);
    buffer->window_has_arrivals = true;
}

void restartWindow(jitter_buffer_t* buffer)
{
    // The limits start the wrong way round, so the first arrival sets both.
    buffer->window_min = std::numeric_limits<int64_t>::max();
    buffer->window_max = std::numeric_limits<int64_t>::min();
    buffer->window_has_arrivals = false;
}

// The first bucket at which the running sum exceeds the threshold.
int32_t percentileBucket(const int32_t* histogram, int32_t buckets, int32_t threshold)
{
    // With counts 90, 8, 2 and threshold 98 the sums are 90, 98 and 100; only the last exceeds 98,
    // so the result is bucket 2.
    int32_t sum = 0;
    for (int32_t bucket = 0; bucket < buckets; ++bucket) {
        sum += histogram[bucket];
        if (sum > threshold)
            return bucket;
    }
    return buckets - 1;
}

void adaptTarget(jitter_buffer_t* buffer)
{
    // Without a finished window there is nothing to measure, so the target is only kept within its
    // limits.
    if (buffer->history_fill == 0) {
        buffer->target = std::clamp(buffer->target, 2, buffer->max_depth);
        return;
    }
    const int64_t* mins = buffer->history_min;
    const int64_t* maxs = buffer->history_max;
    const int32_t windows = buffer->history_fill;
    // The earliest arrival of all kept windows is the baseline, and the full spread above it is
    // the first candidate.
    const int64_t lo = *std::min_element(mins, mins + windows);
    const int64_t hi = *std::max_element(maxs, maxs + windows);
    int64_t candidate = hi - lo;
    if (!buffer->range_mode) {
        // At most 21 buckets (max depth + 1) for both presets; sized for any max depth up to 63.
        int32_t histogram[64] = {};
        const int32_t buckets = std::min(buffer->max_depth + 1, 64);
        // Each window counts once, by its worst lateness above the baseline; larger values share
        // the last bucket.
        for (int32_t i = 0; i < windows; ++i)
            ++histogram[std::min<int64_t>(maxs[i] - lo, buckets - 1)];
        // With 50 windows the thresholds are 49 and 42, so p98 is the highest bucket in use and
        // p85 the one holding the 43rd window.
        const int32_t p98 = percentileBucket(histogram, buckets, static_cast<int32_t>(0.98 * windows));
        const int32_t p85 = percentileBucket(histogram, buckets, static_cast<int32_t>(0.85 * windows));
        // If p98 is 12 and p85 is 3, the rare spikes are ignored and 3 is taken. If both are 0,
        // the full spread stays.
        if (p98 >= 1 && p98 <= 10)
            candidate = p98;
        else if (p85 > 0)
            candidate = p85;
    }
    buffer->target = static_cast<int32_t>(std::clamp<int64_t>(candidate, 2, buffer->max_depth));
    computeAdjustment(buffer);
}

// Runs on two periods: one closes a lateness window and stores it, the other sets a new target
// from the stored windows.
void adapt(jitter_buffer_t* buffer)
{
    if (buffer->ticks % buffer->window == 0) {
        // A window without arrivals still holds its inverted start limits and must not enter the
        // history.
        if (buffer->window_has_arrivals) {
            // At first the ring is limited to the early windows, so the first measurements are
            // soon replaced by newer ones.
            const bool early = buffer->ticks <= static_cast<int64_t>(buffer->early_windows) * buffer->adapt_period;
            const int32_t wrap = early ? buffer->early_windows : buffer->history_windows;
            if (buffer->history_fill < wrap && buffer->history_index != buffer->history_fill) {
                // The ring grows past the early windows: the windows kept become its oldest
                // entries and new ones go behind them, so that only written windows are counted.
                std::rotate(buffer->history_min, buffer->history_min + buffer->history_index,
                            buffer->history_min + buffer->history_fill);
                // Both arrays turn by the same amount, so an entry's minimum and maximum still
                // belong to the same window.
                std::rotate(buffer->history_max, buffer->history_max + buffer->history_index,
                            buffer->history_max + buffer->history_fill);
                buffer->history_index = buffer->history_fill;
            }
            if (buffer->history_index >= wrap)
                buffer->history_index = 0;
            buffer->history_min[buffer->history_index] = buffer->window_min;
            buffer->history_max[buffer->history_index] = buffer->window_max;
            buffer->history_index = (buffer->history_index + 1) % wrap;
            buffer->history_fill = std::min(buffer->history_fill + 1, wrap);
        }
        restartWindow(buffer);
    }
    // An empty buffer has no depth to correct, and a pending adjustment was worked out for the
    // present target.
    if (buffer->ticks % buffer->adapt_period == 0 && buffer->count != 0 && buffer->adjustment == 0)
        adaptTarget(buffer);
}

// --- operations ---

// Talk spurts: packets without audio bytes mark the sender's silent periods.
void trackTalkSpurt(jitter_buffer_t* buffer, uint16_t index, bool noAudio)
{
    // Late and repeated packets must not switch the state back.
    if (!isNewer(index, buffer->talk_index))
        return;
    buffer->talk_index = index;
    if (noAudio == buffer->silent)
        return;
    buffer->silent = noAudio;
    if (buffer->silent) {
        // Drops can be asked for as soon as silence begins, without waiting for the next
        // adaptation.
        computeAdjustment(buffer);
        // No growth is started in silence, so a positive value was already pending. From now on
        // arrivals pay it off instead of held output.
        if (buffer->adjustment > 0)
            buffer->grow_by_arrivals = true;
    } else if (buffer->adjustment > 0) {
        // Sound is back: bufferGet pays off the rest by holding output.
        buffer->grow_by_arrivals = false;
    }
}

// Takes over the packet in every case: it is stored or destroyed here, even for a bad argument. A
// late packet is destroyed and still reported as OK.
int bufferPut(jitter_buffer_t* buffer, rt_packet* packet)
{
    rt_packet_audio* audio = audioOf(packet);
    if (!buffer || !audio) {
        jitterBufferRelease(packet);
        return JITTER_BUFFER_BAD_ARGUMENT;
    }
    const uint16_t index = packetIndex(buffer, audio);
    if (buffer->first_index < 0) {
        // One before the first index, so that the first packet counts as newer in trackTalkSpurt.
        buffer->talk_index = static_cast<uint16_t>(index - 1);
        // The first packet starts the head, wherever the sender's sequence numbers begin.
        buffer->head_index = index;
    }
    trackTalkSpurt(buffer, index, audio->audio_length == 0);
    // Done before the late check, so packets that come too late to be played still push the target
    // up.
    noteLateness(buffer, index);

    const int32_t d = indexDistance(buffer->head_index, index);
    const int32_t overflowWindow = buffer->range_mode ? buffer->max_depth : buffer->capacity;
    int32_t offset;
    if (d < 0 && buffer->count > 0) {
        // Its position has already been passed while newer packets are waiting.
        ++buffer->late;
        jitterBufferRelease(packet);
        return JITTER_BUFFER_OK;
    }
    if (d < 0) {
        // Late into an empty buffer: the stream fell behind; restart the head at this packet,
        // and when it fell far behind, plan to catch up once the buffer has refilled.
        if (!buffer->silent && !buffer->range_mode && !buffer->grow_by_arrivals
            && -d > buffer->max_depth - buffer->target) {
            // With a largest depth of 20 and target 4, falling more than 16 behind gets here. An
            // adjustment of -6 then sets the hold level to the larger of 9 and 6 + 4, so 10,
            // limited by the capacity.
            buffer->adjustment = std::max(buffer->adjustment + d, -buffer->capacity);
            // Output waits until the drops would still leave the target queued: a drop taken
            // from a buffer below its target only makes the next packet late again, which at
            // the largest target (no headroom) asked for the next drop, for ever.
            if (buffer->adjustment < 0)
                buffer->hold_level = std::min(
                    buffer->capacity,
                    std::max(static_cast<int32_t>(-buffer->adjustment * 1.5), -buffer->adjustment + buffer->target));
        }
        // Without a planned catch-up, bufferTick watches for the backlog that may follow this
        // packet.
        buffer->restarted_late = !buffer->range_mode && buffer->adjustment == 0;
        buffer->head_index = index;
        offset = 0;
    } else if (d < overflowWindow) {
        // Into a buffer that ran empty, a packet still ahead of the head keeps its place (up to
        // the target), so the packets lost before it do not take the buffer's depth with them.
        // The first packet starts the head afresh, and so does every packet in range mode.
        if (buffer->count > 0)
            offset = d;
        else
            offset = buffer->last_given >= 0 && !buffer->range_mode ? std::min(d, buffer->target) : 0;
        // With the head at 100, index 103 and target 2, the offset is 2 and the head becomes 101,
        // so two holes are played before the packet.
        if (buffer->count == 0)
            buffer->head_index = static_cast<uint16_t>(index - offset);
    } else if (buffer->count == 0) {
        buffer->head_index = index;
        offset = 0;
    } else {
        // Makes just enough room: with a window of 20 and distance 22, three positions go and the
        // packet lands at 19, the last one. If that empties the whole ring, the packet starts
        // alone at the head.
        const int32_t n = d - overflowWindow + 1;
        dropSlots(buffer, n);
        offset = n >= buffer->capacity ? 0 : overflowWindow - 1;
    }

    jitter_buffer_slot& slot = slotAt(buffer, offset);
    // A second packet with the same index replaces the first, which is freed here.
    jitterBufferRelease(slot.packet);
    slot.packet = packet;
    slot.arrival_usec = qsys_time_usec();
    slot.index = index;
    if (offset == 0)
        buffer->head_index = index;
    if (offset >= buffer->count) {
        // Holes count as growth: 3 queued and offset 5 give a size of 6 and a growth of 3, which
        // is taken off the pending adjustment.
        const int32_t growth = offset + 1 - buffer->count;
        buffer->count = offset + 1;
        if (buffer->adjustment > 0 && buffer->grow_by_arrivals) {
            buffer->adjustment -= growth;
            if (buffer->adjustment <= 0 || buffer->silent)
                buffer->grow_by_arrivals = false;
            // One arrival can add more than was asked for; the surplus must not turn into a
            // request for drops.
            buffer->adjustment = std::max(buffer->adjustment, 0);
        }
    }
    return JITTER_BUFFER_OK;
}

void bufferTick(jitter_buffer_t* buffer)
{
    if (!buffer)
        return;
    // The clock that noteLateness measures against, so it has to advance once per packet duration.
    ++buffer->ticks;
    // Must run before previous_size is updated, since it compares the two.
    recordDepth(buffer);
    buffer->previous_size = buffer->count;
    if (buffer->adaptive)
        adapt(buffer);
    // A backlog released at once after a stall (the head restarted at its oldest packet, which
    // came late into the empty buffer) is shrunk now rather than at the next adaptation, and
    // until the backlog is worked off: one that arrives over several ticks is shrunk part by part,
    // each time from the size it has reached.
    if (buffer->restarted_late && buffer->adjustment == 0) {
        if (buffer->count - buffer->target > kSuddenGrowth) {
            // After the reset the only sample is the present size, so the adjustment is worked out
            // from the backlog itself rather than the usual depth.
            clearDepth(buffer);
            recordDepth(buffer);
            computeAdjustment(buffer);
        } else {
            buffer->restarted_late = false;
        }
    }
    if (!buffer->adaptive && buffer->ticks % buffer->adapt_period == 0)
        buffer->target = std::clamp(buffer->target, 2, buffer->max_depth);
}

// Hands the packet over to the caller. JITTER_BUFFER_OK with no packet is normal: output is being
// held, the buffer is empty, or the position is a hole.
int bufferGet(jitter_buffer_t* buffer, rt_packet** out)
{
    if (!out)
        return JITTER_BUFFER_BAD_ARGUMENT;
    *out = nullptr;
    if (!buffer)
        return JITTER_BUFFER_BAD_ARGUMENT;
    if (buffer->first_index < 0) {
        // Nothing has arrived yet: the head and the start-up hold wait for the first packet.
        if (!buffer->silent)
            ++buffer->empty;
        return JITTER_BUFFER_OK;
    }
    if (buffer->adjustment > 0) {
        // Each call without output lets arrivals deepen the buffer by one, so an adjustment of 3
        // holds three calls. When arrivals pay it off, bufferPut does the counting.
        ++buffer->held;
        if (!buffer->grow_by_arrivals)
            --buffer->adjustment;
        return JITTER_BUFFER_OK;
    }
    if (buffer->count == 0) {
        if (!buffer->silent)
            ++buffer->empty;
        // Playback time goes on while the buffer is empty, so a packet for a position that has
        // passed is recognised as late.
        ++buffer->head_index;
        return JITTER_BUFFER_OK;
    }
    if (buffer->adjustment < 0 && buffer->hold_level > 0) {
        // The head index stands still here, unlike in the empty case, because the queued packets
        // are still to be played.
        if (buffer->count < buffer->hold_level) {
            ++buffer->empty;
            return JITTER_BUFFER_OK;
        }
        buffer->hold_level = 0;
    }
    jitter_buffer_slot& slot = slotAt(buffer, 0);
    rt_packet* packet = slot.packet;
    slot.packet = nullptr;
    // A packet is never handed out after a newer one.
    if (packet && buffer->last_given >= 0 && !isNewer(slot.index, static_cast<uint16_t>(buffer->last_given))) {
        jitterBufferRelease(packet);
        packet = nullptr;
    }
    buffer->head = (buffer->head + 1) % buffer->capacity;
    // Moves on for holes too, so a packet for a position already played as a hole counts as old.
    buffer->last_given = buffer->head_index;
    ++buffer->head_index;
    --buffer->count;
    if (!packet && !buffer->silent)
        ++buffer->holes;
    *out = packet;
    return JITTER_BUFFER_OK;
}

// Appends to a text of that length, cutting what does not fit; *used stays below length.
__attribute__((format(printf, 4, 5))) void appendText(char* text, size_t length, size_t* used, const char* format, ...)
{
    // Needs a length of at least 1, as the subtraction would wrap at 0; bufferDescribe returns
    // before that.
    if (*used >= length - 1)
        return;
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text + *used, length - *used, format, args);
    va_end(args);
    // vsnprintf reports the length it wanted, not what fitted: with length 16 and 10 used, a text
    // of 12 would give 22, so it is cut to 15.
    if (n > 0)
        *used = std::min(*used + static_cast<size_t>(n), length - 1);
}

int32_t bufferSize(jitter_buffer_t* buffer)
{
    return buffer ? buffer->count : 0;
}

void bufferDescribe(jitter_buffer_t* buffer, char* text, size_t length)
{
    if (!buffer || !text || length == 0)
        return;
    size_t used = 0;
    appendText(text, length, &used, "t=%d h=%d s=%d as=%d hs=%d lg=%d f=%d fl=%d el=%d hl=%d do=%d dl=%d",
               buffer->target, buffer->head, buffer->count, buffer->adaptive_size, buffer->head_index,
               buffer->last_given, buffer->adjustment, static_cast<int>(buffer->held), static_cast<int>(buffer->empty),
               static_cast<int>(buffer->holes), static_cast<int>(buffer->dropped), static_cast<int>(buffer->late));
    appendText(text, length, &used, " [ ");
    for (int32_t i = 0; i < buffer->count; ++i) {
        const jitter_buffer_slot& slot = slotAt(buffer, i);
        if (slot.packet)
            appendText(text, length, &used, "%u ", static_cast<unsigned>(slot.index));
        else
            appendText(text, length, &used, "nil ");
    }
    appendText(text, length, &used, "]");
}

int32_t bufferPendingAdjustment(jitter_buffer_t* buffer)
{
    return buffer ? buffer->adjustment : 0;
}

// Records one drop that the caller has made; it removes no packet itself. The depth samples
// restart because the size was changed on purpose.
void bufferConsumeDrop(jitter_buffer_t* buffer)
{
    if (!buffer)
        return;
    if (buffer->adjustment < 0)
        ++buffer->adjustment;
    clearDepth(buffer);
    recordDepth(buffer);
}

bool bufferIsHolding(jitter_buffer_t* buffer)
{
    if (!buffer || buffer->hold_level <= 0)
        return false;
    if (buffer->count < buffer->hold_level)
        return true;
    // Cleared once reached, so the hold does not come back when the drops lower the size again.
    buffer->hold_level = 0;
    return false;
}

// Frees the packets still queued. Also used for a half-built buffer, where any of the arrays may
// be null.
void bufferDestroy(jitter_buffer_t* buffer)
{
    if (!buffer)
        return;
    if (buffer->slots) {
        for (int32_t i = 0; i < buffer->capacity; ++i)
            jitterBufferRelease(buffer->slots[i].packet);
    }
    delete[] buffer->slots;
    delete[] buffer->depth_ring;
    delete[] buffer->depth_histogram;
    delete[] buffer->history_min;
    delete[] buffer->history_max;
    delete buffer;
}

int createWithPreset(jitter_buffer_t** out, uint32_t samples_per_packet, const jitter_buffer_preset& preset)
{
    if (!out)
        return JITTER_BUFFER_BAD_ARGUMENT;
    *out = nullptr;
    auto* buffer = new (std::nothrow) jitter_buffer_t{};
    if (!buffer)
        return JITTER_BUFFER_NO_MEMORY;
    // The history must fit both ring lengths, as adapt switches from the early one to the later
    // one.
    const int32_t historySlots = std::max(preset.early_windows, preset.history_windows);
    buffer->depth_ring_size = preset.depth_ring_factor * 50;
    buffer->depth_histogram_size = std::min(preset.capacity + 1, preset.max_depth * 3 / 2);
    // The parentheses zero the slots, so every packet pointer starts as null. The depth arrays are
    // left unset here and filled by clearDepth below.
    buffer->slots = new (std::nothrow) jitter_buffer_slot[preset.capacity]();
    buffer->depth_ring = new (std::nothrow) int32_t[buffer->depth_ring_size];
    buffer->depth_histogram = new (std::nothrow) int32_t[buffer->depth_histogram_size];
    buffer->history_min = new (std::nothrow) int64_t[historySlots]();
    buffer->history_max = new (std::nothrow) int64_t[historySlots]();
    buffer->capacity = preset.capacity;
    if (!buffer->slots || !buffer->depth_ring || !buffer->depth_histogram || !buffer->history_min
        || !buffer->history_max) {
        bufferDestroy(buffer);
        return JITTER_BUFFER_NO_MEMORY;
    }
    buffer->put = bufferPut;
    buffer->tick = bufferTick;
    buffer->get = bufferGet;
    buffer->size = bufferSize;
    buffer->describe = bufferDescribe;
    buffer->pending_adjustment = bufferPendingAdjustment;
    buffer->consume_drop = bufferConsumeDrop;
    buffer->is_holding = bufferIsHolding;
    buffer->destroy = bufferDestroy;

    buffer->target = preset.initial_target;
    buffer->max_depth = preset.max_depth;
    buffer->range_mode = preset.range_mode;
    buffer->adaptive = preset.adaptive;
    // Indices start at 0, so -1 can stand for nothing given out yet and nothing arrived yet.
    buffer->last_given = -1;
    buffer->first_index = -1;
    // packetIndex divides by this, so 0 from the caller selects the preset's value.
    buffer->samples_per_packet = samples_per_packet ? samples_per_packet : preset.samples_per_packet;
    buffer->window = preset.window;
    buffer->adapt_period = preset.adapt_period;
    buffer->early_windows = preset.early_windows;
    buffer->history_windows = preset.history_windows;
    restartWindow(buffer);
    clearDepth(buffer);
    updateAdaptiveSize(buffer);
    // The buffer is empty, so the whole target becomes the start-up hold: with target 2, the first
    // two gets after the first packet return nothing. The histogram must be cleared before this,
    // because the usual depth is read from it.
    computeAdjustment(buffer);
    *out = buffer;
    return JITTER_BUFFER_OK;
}

} // namespace

int jitter_buffer_create(jitter_buffer_t** out, uint32_t samples_per_packet)
{
    return createWithPreset(out, samples_per_packet, JITTER_BUFFER_DEFAULT_PRESET);
}

int jitter_buffer_create_poly_client(jitter_buffer_t** out, uint32_t samples_per_packet)
{
    return createWithPreset(out, samples_per_packet, JITTER_BUFFER_POLY_CLIENT_PRESET);
}
