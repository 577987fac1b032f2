/*
 * Moves realtime state between a packet object and its wire form. Parsing unpacks the bytes into a
 * temporary RTMessage, hands the audio to the audio part, splits the profiles into three separate
 * lists and takes over the two submessages; rendering merges the lists back into profiles and
 * packs the result. The packet owns its audio part, lists, poly_info and client_status, while the
 * client statistics stay with the caller. Lists come from malloc and submessages from new, and
 * each must be released the matching way. The functions are reached through the table that
 * rt_packet_create fills.
 */
#include "media/audio_client/wire/rt_packet.h"

#include "media/audio_client/wire/qrp_header.h"
#include "media/audio_client/wire/qrp_packet.h"

#include <cstdlib>
#include <cstring>

namespace {

// Replaces *list with a copy of `count` entries of `source` (none or 0 clears); false when
// memory is short (the old list is kept).
template <typename Entry>
bool storeList(Entry** list, size_t* list_count, const Entry* source, size_t count)
{
    // The copy is finished before the old list is freed, so a failed malloc changes nothing and
    // `source` may even point into the list being replaced.
    Entry* copy = nullptr;
    if (source && count > 0) {
        copy = static_cast<Entry*>(malloc(count * sizeof(Entry)));
        if (!copy)
            return false;
        memcpy(copy, source, count * sizeof(Entry));
    } else {
        // A none source with a nonzero count is stored as an empty list, so pointer and count
        // agree.
        count = 0;
    }
    free(*list);
    *list = copy;
    *list_count = count;
    return true;
}

template <typename Entry>
void clearList(Entry** list, size_t* list_count)
{
    free(*list);
    *list = nullptr;
    *list_count = 0;
}

// A new list with room for `capacity` entries; false when memory is short.
template <typename Entry>
bool allocateList(Entry** list, size_t capacity)
{
    *list = nullptr;
    // No room needed is a success with no list; without this case, a malloc(0) that returns none
    // would look like a memory shortage.
    if (capacity == 0)
        return true;
    *list = static_cast<Entry*>(malloc(capacity * sizeof(Entry)));
    return *list != nullptr;
}

// Prepares the audio part only; the lists and submessages are not touched.
int rtInit(rt_packet* packet, uint32_t max_audio_bytes, uint32_t samples_per_frame)
{
    return packet->audio->init(packet->audio, max_audio_bytes, samples_per_frame) == 0 ? 0 : 1;
}

// The volumes, signal strengths and NTP time stamps of the message's profiles, each in message
// order; profiles without an id are skipped. Qualities, when present, replace the signal
// strengths. False when memory is short.
bool readProfiles(rt_packet* packet, const qrp::RTMessage& message)
{
    // The lists must have been cleared by the caller, because allocateList overwrites the pointers
    // without freeing them. A profile adds at most one entry to each list, so room for the number
    // of profiles is enough and the fill loop needs no bounds check.
    const int profiles = message.profiles_size();
    if (!allocateList(&packet->volumes, profiles) || !allocateList(&packet->signal_strengths, profiles)
        || !allocateList(&packet->ntp_timestamps, profiles))
        return false;
    for (const qrp::ProfileMessage& profile : message.profiles()) {
        if (!profile.has_profile_id())
            continue;
        const auto id = static_cast<int32_t>(profile.profile_id());
        // Muted wins over a volume sent along with it. A profile that only says it is not muted
        // gets level 0.
        if (profile.has_volume() || profile.has_muted()) {
            int32_t level = 0;
            if (profile.has_muted() && profile.muted())
                level = RT_PACKET_LEVEL_MUTED;
            else if (profile.has_volume())
                level = static_cast<int32_t>(0u - profile.volume());
            packet->volumes[packet->volumes_count++] = {id, level};
        }
        if (profile.has_signal_strength())
            packet->signal_strengths[packet->signal_strengths_count++] = {
                id, static_cast<int32_t>(profile.signal_strength())};
        if (profile.has_ntp_timestamp())
            packet->ntp_timestamps[packet->ntp_timestamps_count++] = {id, profile.ntp_timestamp()};
    }

    // The fill starts again at index 0, since clearList also resets the count. Unlike profiles,
    // qualities without an id are not skipped.
    if (message.qualities_size() > 0) {
        clearList(&packet->signal_strengths, &packet->signal_strengths_count);
        if (!allocateList(&packet->signal_strengths, message.qualities_size()))
            return false;
        for (const qrp::QualityMessage& quality : message.qualities())
            packet->signal_strengths[packet->signal_strengths_count++] = {
                static_cast<int32_t>(quality.profile_id()), static_cast<int32_t>(quality.signal_strength())};
    }

    // Room was allocated before it was known whether an entry would use it. Unused lists are
    // dropped here so that the getters return none for an empty list.
    if (packet->volumes_count == 0)
        clearList(&packet->volumes, &packet->volumes_count);
    if (packet->signal_strengths_count == 0)
        clearList(&packet->signal_strengths, &packet->signal_strengths_count);
    if (packet->ntp_timestamps_count == 0)
        clearList(&packet->ntp_timestamps, &packet->ntp_timestamps_count);
    return true;
}

// Works from the outside in: a refused header, payload or audio returns before the lists and
// submessages are touched. A memory shortage while reading the profiles comes later, when the new
// audio is already in place but poly_info and client_status are still the old ones. Pointers
// obtained earlier from the list and submessage getters are no longer valid after a successful
// parse.
int rtParse(rt_packet* packet, const uint8_t* bytes, size_t length)
{
    qrp::RTMessage message;
    if (qrp_packet_unpack(QRP_PACKET_TYPE_RT, bytes, length, message) != 0)
        return 1;
    if (message.has_audio()) {
        int result = packet->audio->from_message(packet->audio, &message.audio());
        if (result != 0)
            return result;
    }

    clearList(&packet->volumes, &packet->volumes_count);
    clearList(&packet->signal_strengths, &packet->signal_strengths_count);
    clearList(&packet->ntp_timestamps, &packet->ntp_timestamps_count);
    if (!readProfiles(packet, message))
        return 1;

    // Releasing detaches the submessage from the local message, which would otherwise delete it on
    // return; from here the packet owns it. A field absent from the message leaves none, not the
    // previous value.
    delete packet->poly_info;
    packet->poly_info = message.has_poly_info() ? message.release_poly_info() : nullptr;
    delete packet->client_status;
    packet->client_status = message.has_client_status() ? message.release_client_status() : nullptr;
    return 0;
}

// The profile with that id among those filled so far, or a new one at the end.
qrp::ProfileMessage* profileFor(qrp::RTMessage& message, int32_t profile_id)
{
    // Ids are compared in their unsigned wire form, so a negative id such as -1 matches the
    // 4294967295 that was stored for it.
    const auto id = static_cast<uint32_t>(profile_id);
    for (qrp::ProfileMessage& profile : *message.mutable_profiles()) {
        if (profile.profile_id() == id)
            return &profile;
    }
    qrp::ProfileMessage* profile = message.add_profiles();
    profile->set_profile_id(id);
    return profile;
}

// Builds the message from copies and leaves the packet as it is, so the sequence number does not
// move on by itself; the caller advances the audio part between frames. For example, volumes {7,
// -30} and {9, -255} with signal strengths {9, 4} and {11, 2} give three profiles: 7 with volume
// 30, 9 muted with strength 4, and 11 with strength 2 alone.
int rtRender(rt_packet* packet, uint8_t** out, size_t* out_length)
{
    qrp::RTMessage message;
    packet->audio->to_message(packet->audio, message.mutable_audio());

    // Empty slots in the caller's array are skipped.
    for (size_t i = 0; i < packet->client_stats_count; ++i) {
        if (packet->client_stats[i])
            *message.add_client_stats() = *packet->client_stats[i];
    }

    // One profile per participant: the volumes in order, then signal strengths and NTP time
    // stamps merged into the profile of the same id (or appended).
    for (size_t i = 0; i < packet->volumes_count; ++i) {
        // Added without looking for the id: a volume list that repeats an id yields two profiles,
        // and the later merges go to the first.
        const rt_packet_volume& volume = packet->volumes[i];
        qrp::ProfileMessage* profile = message.add_profiles();
        profile->set_profile_id(static_cast<uint32_t>(volume.profile_id));
        // Level -127 still travels as volume 127, while -128 and the muted level -255 are sent as
        // muted without a volume.
        if (volume.level < RT_PACKET_LEVEL_LOWEST)
            profile->set_muted(true);
        else
            profile->set_volume(static_cast<uint32_t>(-volume.level));
    }
    for (size_t i = 0; i < packet->signal_strengths_count; ++i) {
        const rt_packet_signal_strength& strength = packet->signal_strengths[i];
        profileFor(message, strength.profile_id)->set_signal_strength(static_cast<uint32_t>(strength.signal_strength));
    }
    for (size_t i = 0; i < packet->ntp_timestamps_count; ++i) {
        const rt_packet_ntp_timestamp& timestamp = packet->ntp_timestamps[i];
        profileFor(message, timestamp.profile_id)->set_ntp_timestamp(timestamp.ntp_timestamp);
    }

    // Copied, not handed over, because the message deletes its submessages when it goes out of
    // scope.
    if (packet->poly_info)
        *message.mutable_poly_info() = *packet->poly_info;
    if (packet->client_status)
        *message.mutable_client_status() = *packet->client_status;
    return qrp_packet_pack(QRP_PACKET_TYPE_RT, message, out, out_length);
}

rt_packet_audio* rtGetAudio(rt_packet* packet)
{
    return packet->audio;
}

qrp::ClientStatsMessage* const* getClientStats(const rt_packet* packet, size_t* count)
{
    *count = packet->client_stats_count;
    return packet->client_stats;
}

// Either a none array or a count of 0 resets both fields, so the render loop cannot index a
// missing array.
void setClientStats(rt_packet* packet, qrp::ClientStatsMessage* const* client_stats, size_t count)
{
    packet->client_stats = count > 0 ? client_stats : nullptr;
    packet->client_stats_count = client_stats ? count : 0;
}

// The list is lent, not copied: it stays valid until the next set of this list, parse or destroy.
const rt_packet_volume* getVolumes(const rt_packet* packet, size_t* count)
{
    *count = packet->volumes_count;
    return packet->volumes;
}

int setVolumes(rt_packet* packet, const rt_packet_volume* volumes, size_t count)
{
    return storeList(&packet->volumes, &packet->volumes_count, volumes, count) ? 0 : 1;
}

const rt_packet_signal_strength* getSignalStrengths(const rt_packet* packet, size_t* count)
{
    *count = packet->signal_strengths_count;
    return packet->signal_strengths;
}

int setSignalStrengths(rt_packet* packet, const rt_packet_signal_strength* strengths, size_t count)
{
    return storeList(&packet->signal_strengths, &packet->signal_strengths_count, strengths, count) ? 0 : 1;
}

const rt_packet_ntp_timestamp* getNtpTimestamps(const rt_packet* packet, size_t* count)
{
    *count = packet->ntp_timestamps_count;
    return packet->ntp_timestamps;
}

int setNtpTimestamps(rt_packet* packet, const rt_packet_ntp_timestamp* timestamps, size_t count)
{
    return storeList(&packet->ntp_timestamps, &packet->ntp_timestamps_count, timestamps, count) ? 0 : 1;
}

qrp::PolyMessage* getPolyInfo(const rt_packet* packet)
{
    return packet->poly_info;
}
// The message must come from new, as poly_message_dup provides, since parse and destroy delete it.
void setPolyInfo(rt_packet* packet, qrp::PolyMessage* poly_info)
{
    packet->poly_info = poly_info;
}
qrp::ClientStatusMessage* getClientStatus(const rt_packet* packet)
{
    return packet->client_status;
}
// Ownership works as for setPolyInfo.
void setClientStatus(rt_packet* packet, qrp::ClientStatusMessage* client_status)
{
    packet->client_status = client_status;
}

// The client statistics are left alone because they belong to the caller. Free and delete accept
// none, so a packet whose fields were never filled needs no special case.
void rtDestroy(rt_packet* packet)
{
    if (!packet)
        return;
    if (packet->audio)
        packet->audio->destroy(packet->audio);
    free(packet->volumes);
    free(packet->signal_strengths);
    free(packet->ntp_timestamps);
    delete packet->poly_info;
    delete packet->client_status;
    free(packet);
}

} // namespace

// Zeroed memory is the valid empty state: the first parse, set or destroy frees whatever the
// pointers hold, so they must start as none.
int rt_packet_create(rt_packet** out)
{
    *out = nullptr;
    auto* packet = static_cast<rt_packet*>(calloc(1, sizeof(rt_packet)));
    if (!packet)
        return 1;
    // The audio part starts without a buffer or size limit; init supplies both, along with the
    // starting sequence number.
    if (rt_packet_audio_create(&packet->audio) != 0) {
        free(packet);
        return 1;
    }
    packet->init = rtInit;
    packet->parse = rtParse;
    packet->render = rtRender;
    packet->get_audio = rtGetAudio;
    packet->get_client_stats = getClientStats;
    packet->set_client_stats = setClientStats;
    packet->get_volumes = getVolumes;
    packet->set_volumes = setVolumes;
    packet->get_signal_strengths = getSignalStrengths;
    packet->set_signal_strengths = setSignalStrengths;
    packet->get_ntp_timestamps = getNtpTimestamps;
    packet->set_ntp_timestamps = setNtpTimestamps;
    packet->get_poly_info = getPolyInfo;
    packet->set_poly_info = setPolyInfo;
    packet->get_client_status = getClientStatus;
    packet->set_client_status = setClientStatus;
    packet->destroy = rtDestroy;
    *out = packet;
    return 0;
}
