/*
 * Turns each server index into track items, then keeps two sets of stream ids: m_chosen, what the
 * policy wants, and m_subscribed, what was last put in force. OnIndex and OnBandwidthEstimate edit
 * m_chosen; SubscriptionChanged compares the two sets, and ChooseTracks copies the first over the
 * second and marks groups left without a stream as dropped. Once ApplyTrackMappings has given the
 * items their labels, AttachRenderers can match peer connection tracks to them and assign display
 * slots. The sets and m_profileSources hold ids, not pointers, so each use looks the item up again
 * and must cope with one that has gone.
 */
#include "media/media_client/video_client/video_track_manager.h"

#include "media/media_client/video_client/video_log.h"
#include "media/media_client/video_client/video_stats.h"
#include "media/rtc_kit/video_encoder.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>

namespace {

// A remote stream with exactly this rate counts as a low layer in OnIndex and is not raised to the
// per-track rate.
constexpr uint64_t kLowLayerBps = 50'000;
// Headroom given to stepUp when the measured one is not used: with a zero budget, or when nothing
// is chosen.
constexpr int64_t kStepHeadroomBps = 600'000;
// With less headroom than this, stepUp may still add a group but does not look for an upgrade.
constexpr int64_t kMinUpgradeHeadroomBps = 50'000;
// A downgrade must save less than this; pairSearch compares strictly, so a pair exactly 600'000
// apart is passed over.
constexpr int64_t kDowngradeLimitBps = 600'000;
// The streams a log line of track lists shows; the rest are counted.
constexpr size_t kTracksShown = 64;
// The unknown stream ids a line of refused track mappings shows.
constexpr int kUnknownIdsShown = 8;
const char* const kLocalCameraLabels[] = {"video_cameralabel", "video_fake_label"};

// Matches the whole label, case included. AttachRenderers uses it to keep the local camera's
// tracks from being matched to an item.
bool isLocalCameraLabel(const std::string& label)
{
    for (const char* local : kLocalCameraLabels)
        if (label == local)
            return true;
    return false;
}

// The header states its bound as a plain number; this stops the build if the library's simulcast
// limit ever differs from it.
static_assert(CVideoTrackManager::kMaxStreamsPerGroup == webrtc::kMaxSimulcastStreams);

} // namespace

CVideoTrackItem::CVideoTrackItem(CVideoTrackManager* manager, uint32_t streamId, CVideoRendererClient* client)
    : m_streamId(streamId), m_manager(manager), m_renderer(std::make_unique<CVideoRenderer>(nullptr, client, -1, false))
{
    // Every other member is already initialised here, because m_renderer is declared last, so the
    // renderer can query the item from this call on.
    m_renderer->SetTrackItem(this);
}

CVideoTrackItem::~CVideoTrackItem()
{
    m_renderer.reset();
}

uint32_t CVideoTrackItem::PauseType()
{
    // The order of the tests is the precedence when several flags are set: a track paused by the
    // user and also dropped reports 2, not 4.
    if (m_userPaused)
        return CVideoTrackManager::kPauseUser;
    if (m_pausedAtSource)
        return CVideoTrackManager::kPauseAtSource;
    if (m_clientPaused || m_dropped)
        return CVideoTrackManager::kPauseClient;
    return 0;
}

bool CVideoTrackItem::IsPaused()
{
    return m_userPaused || m_pausedAtSource || m_clientPaused || m_dropped;
}

// Members are initialised in the order the header declares them: m_receiveCap must stay ahead of
// m_receiveBudget, and m_maxVideos ahead of m_displaySlots, since the later ones are computed from
// the earlier. The slot vector gets its final size here; AttachRenderers takes that size as the
// number of tiles there can be.
CVideoTrackManager::CVideoTrackManager(CVideoTrackManagerOwner* owner, bool adaptiveSubscribeDisabled,
                                       unsigned processorCores)
    : m_owner(owner), m_adaptiveSubscribeDisabled(adaptiveSubscribeDisabled), m_maxVideos(processorCores > 3 ? 16 : 8),
      m_receiveCap(processorCores > 3 ? 2'400'000 : 1'200'000), m_receiveBudget(m_receiveCap),
      m_displaySlots(m_maxVideos, 0)
{
    VIDEO_LOG(VIDEO_LOG_INFO) << "max_videos: " << m_maxVideos
                              << " adaptive_subscribe: " << (adaptiveSubscribeDisabled ? "disabled" : "enabled");
}

CVideoTrackManager::~CVideoTrackManager()
{
    Clear();
}

// The pointer belongs to m_tracks and is good only until OnIndex erases the stream or Clear runs,
// so callers should keep the id rather than the item.
CVideoTrackItem* CVideoTrackManager::find(uint32_t streamId)
{
    auto it = m_tracks.find(streamId);
    return it == m_tracks.end() ? nullptr : it->second.get();
}

// On a miss *track is set to null, not left as it was. A null `track` asks only whether the stream
// exists.
bool CVideoTrackManager::FindTrack(uint32_t streamId, CVideoTrackItem** track)
{
    CVideoTrackItem* item = find(streamId);
    if (track)
        *track = item;
    return item != nullptr;
}

std::vector<CVideoTrackItem*> CVideoTrackManager::SortedTracks()
{
    std::vector<CVideoTrackItem*> sorted;
    sorted.reserve(m_tracks.size());
    for (auto& [id, item] : m_tracks)
        sorted.push_back(item.get());
    return sorted;
}

// Counts groups, not streams: three simulcast layers of one camera count once. Own streams are
// left out, for which m_own is refreshed first.
uint32_t CVideoTrackManager::RemoteGroupCount()
{
    m_own = m_owner->OwnStreamIds();
    std::set<uint32_t> groups;
    for (auto& [id, item] : m_tracks)
        if (!isOwn(id))
            groups.insert(item->m_groupId);
    return static_cast<uint32_t>(groups.size());
}

uint64_t CVideoTrackManager::PerTrackBitrate()
{
    // The own camera counts as one more participant: two remote groups with the camera sending
    // make n = 3 and give 400'000, while the same two without it give 600'000.
    const uint32_t n = RemoteGroupCount() + (m_owner->SendsCamera() ? 1 : 0);
    if (n < 3)
        return 600'000;
    if (n < 5)
        return 400'000;
    return 134'000;
}

std::string CVideoTrackManager::trackListText(const std::set<int64_t>& ids)
{
    std::string text;
    size_t shown = 0;
    for (int64_t id : ids) {
        // With 70 ids, 64 are written out; the 65th finds `shown` at 64, adds "... 6 more " and
        // ends the loop.
        if (shown++ == kTracksShown) {
            text += "... " + std::to_string(ids.size() - kTracksShown) + " more ";
            break;
        }
        char part[64];
        // A negative id, such as the -1 m_subscribed starts with, must not be cast and looked up;
        // it is printed alone, like an id without a track.
        if (CVideoTrackItem* item = id >= 0 ? find(static_cast<uint32_t>(id)) : nullptr)
            std::snprintf(part, sizeof part, "%d:%d,%lu ", static_cast<int>(id), static_cast<int>(item->m_profileId),
                          static_cast<unsigned long>(item->m_bitrate / 1000));
        else
            std::snprintf(part, sizeof part, "%d ", static_cast<int>(id));
        text += part;
    }
    return text;
}

int CVideoTrackManager::OnIndex(const IndexFrame& index)
{
    m_own = m_owner->OwnStreamIds();
    // 1. The sources read: the first kMaxIndexSources of the index that name a stream, each group
    // with at most kMaxStreamsPerGroup distinct streams. What is refused is counted, and told in
    // one line.
    std::vector<const StreamDescriptor*> sources;
    // Decides which tracks survive step 2. A source lacking only its group, profile or bitrate is
    // still listed, so an existing track keeps its earlier values; a source refused by a bound is
    // not listed, and its track goes.
    std::set<int64_t> listed;
    std::map<uint32_t, std::set<uint32_t>> groupStreams;
    size_t withoutStreamId = 0;
    size_t pastIndexBound = 0;
    size_t pastGroupBound = 0;
    for (const StreamDescriptor& source : index.sources()) {
        if (!source.has_stream_id()) {
            ++withoutStreamId;
            continue;
        }
        // Tested before groupStreams is touched, so sources past the bound cannot add entries to
        // that map.
        if (sources.size() == kMaxIndexSources) {
            ++pastIndexBound;
            continue;
        }
        if (source.has_group_id()) {
            std::set<uint32_t>& streams = groupStreams[source.group_id()];
            // A stream already counted in the group passes even when the group is full, so
            // repeating a source costs none of the four places.
            if (!streams.count(source.stream_id()) && streams.size() == kMaxStreamsPerGroup) {
                ++pastGroupBound;
                continue;
            }
            streams.insert(source.stream_id());
        }
        sources.push_back(&source);
        listed.insert(source.stream_id());
    }
    // 2. Tracks of streams no longer listed go, with their renderers.
    for (auto it = m_tracks.begin(); it != m_tracks.end();)
        it = listed.count(it->first) ? std::next(it) : m_tracks.erase(it);

    // 3. New and updated tracks, up to the group limit.
    std::set<uint32_t> seenGroups;
    // Groups that still have a track are entered first and so hold their places; a new group gets
    // in only if room is left. With 16 videos and the camera sending, the limit is 15. Sources of
    // groups beyond it are skipped without being counted in the warning.
    for (auto& [id, item] : m_tracks)
        seenGroups.insert(item->m_groupId);
    const size_t groupLimit = m_maxVideos - (m_owner->SendsCamera() ? 1 : 0);
    size_t withoutGroupId = 0;
    size_t withoutProfileId = 0;
    size_t withoutBitrate = 0;
    for (const StreamDescriptor* source : sources) {
        // Only the first missing field is counted, so a source lacking both group and profile adds
        // one, and the counts sum to the number of sources ignored.
        size_t* missing = !source->has_group_id() ? &withoutGroupId
            : !source->has_profile_id()           ? &withoutProfileId
            : !source->has_max_bitrate_kbps()     ? &withoutBitrate
                                                  : nullptr;
        if (missing) {
            ++*missing;
            continue;
        }
        if (!seenGroups.count(source->group_id()) && seenGroups.size() >= groupLimit)
            continue;
        CVideoTrackItem* item = find(source->stream_id());
        if (!item) {
            try {
                auto made = std::make_unique<CVideoTrackItem>(this, source->stream_id(), m_owner->RendererClient());
                item = made.get();
                m_tracks.emplace(source->stream_id(), std::move(made));
            } catch (const std::bad_alloc&) {
                // The removals and additions made so far stand, but the steps after this one, from
                // rates to the initial choice, do not run for this index.
                VIDEO_LOG(VIDEO_LOG_ERROR) << "fail to allocate CVideoTrackItem";
                VIDEO_LOG(VIDEO_LOG_ERROR) << "fail to insert video track in track manager";
                return 3;
            }
        }
        item->m_groupId = source->group_id();
        // Zero marks a free entry in m_displaySlots, so a source with profile id zero goes by its
        // group id instead.
        item->m_profileId = source->profile_id() != 0 ? source->profile_id() : source->group_id();
        // Widened before the multiplication, so a large kbps value cannot overflow 32 bits.
        item->m_bitrate = static_cast<uint64_t>(source->max_bitrate_kbps()) * 1000;
        seenGroups.insert(source->group_id());
    }
    if (const size_t ignored =
            withoutStreamId + pastIndexBound + pastGroupBound + withoutGroupId + withoutProfileId + withoutBitrate) {
        std::string reasons;
        const auto add = [&reasons](size_t count, const std::string& why) {
            if (count != 0)
                reasons += (reasons.empty() ? "" : ", ") + std::to_string(count) + " " + why;
        };
        add(withoutStreamId, "without stream_id");
        add(withoutGroupId, "without group_id");
        add(withoutProfileId, "without profile_id");
        add(withoutBitrate, "without max_bitrate_kbps");
        add(pastIndexBound, "past the first " + std::to_string(kMaxIndexSources) + " of the index");
        add(pastGroupBound, "past " + std::to_string(kMaxStreamsPerGroup) + " streams of their group");
        VIDEO_LOG(VIDEO_LOG_WARNING) << "ignoring " << ignored << " of " << index.sources_size()
                                     << " index sources: " << reasons;
    }

    // 4. Remote streams send their high layer at the per-track rate; a low layer keeps its rate.
    const uint64_t perTrack = PerTrackBitrate();
    // Has to follow step 3, because the rate depends on how many groups now exist. With three
    // remote groups and no camera, a stream listed at 900 kbps becomes 400'000 and one listed at
    // 50 kbps stays at 50'000.
    for (auto& [id, item] : m_tracks)
        if (!isOwn(id) && item->m_bitrate != kLowLayerBps)
            item->m_bitrate = perTrack;
    // 5. A source's own bitrate overrides both.
    for (const StreamDescriptor* source : sources)
        if (source->has_source_bitrate_bps())
            if (CVideoTrackItem* item = find(source->stream_id()))
                item->m_bitrate = source->source_bitrate_bps();

    // 6. Profile, group, streams.
    m_profileSources.clear();
    for (auto& [id, item] : m_tracks)
        m_profileSources[item->m_profileId][item->m_groupId].insert(id);

    // 7.
    VIDEO_LOG(VIDEO_LOG_INFO) << "available tracks: [ " << trackListText(listed) << "]";

    // 8. Paused at source (the ids of the tracks only: the list may be long).
    std::set<uint32_t> pausedAtSource;
    for (uint32_t id : index.paused_at_source_ids())
        if (find(id))
            pausedAtSource.insert(id);
    for (auto& [id, item] : m_tracks) {
        item->m_pausedAtSource = pausedAtSource.count(id) != 0;
        // Sent on every index that still names the stream as paused, not only on the first.
        if (item->m_pausedAtSource)
            item->m_renderer->SendBlankFrame();
    }

    // 9. The chosen streams that still have a track.
    for (auto it = m_chosen.begin(); it != m_chosen.end();)
        it = (*it >= 0 && find(static_cast<uint32_t>(*it))) ? std::next(it) : m_chosen.erase(it);

    // 10.
    if (!m_initialChoiceMade) {
        m_chosen = highestStreamOfEachGroup();
        m_initialChoiceMade = true;
    }
    return 0;
}

std::set<int64_t> CVideoTrackManager::highestStreamOfEachGroup()
{
    std::set<int64_t> result;
    std::set<uint32_t> picked;
    for (auto& [id, item] : m_tracks) {
        if (item->m_userPaused || isOwn(id) || picked.count(item->m_groupId))
            continue;
        CVideoTrackItem* pick = nullptr;
        // The >= lets the later, larger id win a tie: with 10 at 50'000 and 11 and 12 both at
        // 400'000, the pick is 12. stepUp and stepDown settle ties the other way.
        for (auto& [otherId, other] : m_tracks)
            if (other->m_groupId == item->m_groupId && (!pick || other->m_bitrate >= pick->m_bitrate))
                pick = other.get();
        picked.insert(item->m_groupId);
        result.insert(pick->m_streamId);
    }
    return result;
}

bool CVideoTrackManager::SubscriptionChanged() const
{
    // m_subscribed starts as {-1}, a value m_chosen does not take, so this is true until
    // ChooseTracks first runs, even with nothing chosen.
    return m_chosen != m_subscribed;
}

// Puts the choice in force. Call it when SubscriptionChanged is true; until then the bandwidth
// steps keep reckoning from the old m_subscribed.
int CVideoTrackManager::ChooseTracks()
{
    m_own = m_owner->OwnStreamIds();
    m_subscribed = m_chosen;
    VIDEO_LOG(VIDEO_LOG_INFO) << "chose tracks: [ " << trackListText(m_subscribed) << "]";
    std::set<uint32_t> subscribedGroups;
    for (int64_t id : m_subscribed)
        if (CVideoTrackItem* item = id >= 0 ? find(static_cast<uint32_t>(id)) : nullptr)
            subscribedGroups.insert(item->m_groupId);
    for (auto& [id, item] : m_tracks) {
        // Tracks paused for another reason keep their dropped flag as it was.
        if (isOwn(id) || item->m_userPaused || item->m_pausedAtSource || item->m_clientPaused)
            continue;
        const bool dropped = subscribedGroups.count(item->m_groupId) == 0;
        // The exchange returns the former value, so the blank frame goes out only when a track
        // becomes dropped, not on each later call.
        const bool was = item->m_dropped.exchange(dropped);
        if (dropped && !was)
            item->m_renderer->SendBlankFrame();
    }
    return 0;
}

int CVideoTrackManager::OnBandwidthEstimate(CVideoStats& stats)
{
    m_own = m_owner->OwnStreamIds();
    // The cap bounds the estimate: on a machine with 4 or more cores, an estimate of 5'000'000
    // gives a budget of 2'400'000.
    m_receiveBudget = std::min<uint64_t>(stats.GetAvailableReceiveBandwidth(), m_receiveCap);
    stats.SetReceiveTarget(m_receiveBudget);
    if (m_adaptiveSubscribeDisabled) {
        // Without adaptation the choice is rebuilt whole and the budget does not limit it.
        m_chosen = highestStreamOfEachGroup();
        return 0;
    }
    // Adds up what the subscribed, unpaused streams need. With a budget of 1'000'000 and three
    // streams at 400'000, budget - used is -200'000 and stepDown runs; with a budget of 1'500'000
    // stepUp gets 300'000. Signed arithmetic is needed for the negative case.
    int64_t used = 0;
    for (int64_t id : m_subscribed)
        if (CVideoTrackItem* item = id >= 0 ? find(static_cast<uint32_t>(id)) : nullptr)
            if (!item->IsPaused())
                used += static_cast<int64_t>(item->m_bitrate);
    const int64_t budget = static_cast<int64_t>(m_receiveBudget);
    // A zero budget is tested first, as otherwise any stream in use would make it a deficit.
    if (budget == 0)
        stepUp(kStepHeadroomBps);
    else if (budget - used < 0)
        stepDown(budget - used);
    else
        stepUp(budget - used);
    // The measured headroom may have been too small for any stream; this second try uses the fixed
    // one, so a poor estimate alone does not leave the choice empty.
    if (m_chosen.empty())
        stepUp(kStepHeadroomBps);
    return 0;
}

void CVideoTrackManager::stepUp(int64_t headroom)
{
    // Add the cheapest stream of a group not yet received that fits.
    CVideoTrackItem* winner = nullptr;
    // Groups are visited by profile and then group, not by stream id, so a tie in rate needs the
    // explicit id comparison below. A group with a subscribed stream is passed over here; it can
    // only be improved by the upgrade further down. At most one stream is added or exchanged per
    // call.
    for (auto& [profile, groups] : m_profileSources) {
        for (auto& [group, ids] : groups) {
            const bool subscribed =
                std::any_of(ids.begin(), ids.end(), [this](uint32_t id) { return m_subscribed.count(id) != 0; });
            if (subscribed)
                continue;
            for (uint32_t id : ids) {
                CVideoTrackItem* item = isOwn(id) ? nullptr : find(id);
                if (!item || static_cast<int64_t>(item->m_bitrate) > headroom)
                    continue;
                if (!winner || item->m_bitrate < winner->m_bitrate
                    || (item->m_bitrate == winner->m_bitrate && id < winner->m_streamId))
                    winner = item;
            }
        }
    }
    if (winner) {
        VIDEO_LOG(VIDEO_LOG_INFO) << "step up: adding " << winner->m_streamId;
        m_chosen.insert(winner->m_streamId);
        return;
    }
    if (headroom < kMinUpgradeHeadroomBps)
        return;
    // The rate difference must be below the headroom: going from 50'000 to 400'000 needs more than
    // 350'000. A pair of zeros means nothing was found.
    const StreamPair pair = pairSearch(Direction::Up, headroom);
    if (pair.first != 0 && pair.second != 0) {
        VIDEO_LOG(VIDEO_LOG_INFO) << "step up: upgrading " << pair.first << " to " << pair.second;
        // Erasing the old layer as the new one goes in keeps the group at a single chosen stream.
        m_chosen.erase(pair.first);
        m_chosen.insert(pair.second);
    }
}

void CVideoTrackManager::stepDown(int64_t deficit)
{
    // Lowering a layer is tried first, as it keeps the participant visible; a stream is dropped
    // only if no group can go lower.
    const StreamPair pair = pairSearch(Direction::Down, kDowngradeLimitBps);
    if (pair.first != 0 && pair.second != 0) {
        VIDEO_LOG(VIDEO_LOG_INFO) << "step down: downgrading " << pair.first << " to " << pair.second;
        m_chosen.erase(pair.first);
        m_chosen.insert(pair.second);
        return;
    }
    // `deficit` is negative. Only streams whose rate is within the shortfall qualify, and the
    // cheapest goes: short by 200'000 with streams at 50'000, 134'000 and 400'000, the first is
    // dropped. If all need more than the shortfall, nothing is dropped.
    const int64_t shortfall = -deficit;
    CVideoTrackItem* winner = nullptr;
    for (int64_t id : m_subscribed) {
        CVideoTrackItem* item = id >= 0 ? find(static_cast<uint32_t>(id)) : nullptr;
        if (!item || static_cast<int64_t>(item->m_bitrate) > shortfall)
            continue;
        if (!winner || item->m_bitrate < winner->m_bitrate)
            winner = item; // ascending ids: an equal rate keeps the smaller id
    }
    if (winner) {
        VIDEO_LOG(VIDEO_LOG_INFO) << "step down: dropping " << winner->m_streamId;
        m_chosen.erase(winner->m_streamId);
    }
}

// Finds the one-layer move with the smallest signed difference. Going up, that is the cheapest
// upgrade: +84'000 beats +350'000. Going down, differences are negative, so it is the largest
// saving: 600'000 to 50'000 (-550'000) beats 400'000 to 50'000 (-350'000). In both directions the
// size of the difference must stay below `limit`.
CVideoTrackManager::StreamPair CVideoTrackManager::pairSearch(Direction direction, int64_t limit)
{
    int64_t best = std::numeric_limits<int64_t>::max();
    std::vector<StreamPair> candidates;
    for (auto& [profile, groups] : m_profileSources) {
        for (auto& [group, ids] : groups) {
            if (std::any_of(ids.begin(), ids.end(), [this](uint32_t id) { return isOwn(id); }))
                continue;
            std::vector<CVideoTrackItem*> sorted;
            CVideoTrackItem* current = nullptr;
            for (uint32_t id : ids) {
                if (CVideoTrackItem* item = find(id)) {
                    sorted.push_back(item);
                    if (m_subscribed.count(id))
                        current = item;
                }
            }
            // No stream of this group is received, so there is no layer to move from.
            if (!current)
                continue;
            // Sorted so that the wanted neighbour always comes right after the current layer,
            // whichever the direction. The sort is stable and the input ascends by id, so equal
            // rates stay in id order.
            std::stable_sort(sorted.begin(), sorted.end(), [direction](CVideoTrackItem* a, CVideoTrackItem* b) {
                return direction == Direction::Up ? a->m_bitrate < b->m_bitrate : a->m_bitrate > b->m_bitrate;
            });
            auto at = std::find(sorted.begin(), sorted.end(), current);
            // The current layer is already the highest of its group, or the lowest when going
            // down.
            if (at == sorted.end() || std::next(at) == sorted.end())
                continue;
            CVideoTrackItem* next = *std::next(at);
            const int64_t diff = static_cast<int64_t>(next->m_bitrate) - static_cast<int64_t>(current->m_bitrate);
            const int64_t magnitude = diff < 0 ? -diff : diff;
            if (diff < best && magnitude < limit) {
                best = diff;
                candidates.assign(1, {current->m_streamId, next->m_streamId});
            } else if (diff == best) {
                // The limit needs no second test: `best` was set by a difference that passed it.
                candidates.emplace_back(current->m_streamId, next->m_streamId);
            }
        }
    }
    if (candidates.empty())
        return {0, 0};
    // Among equal moves the smallest current stream id wins, which makes the result repeatable.
    return *std::min_element(candidates.begin(), candidates.end(),
                             [](const StreamPair& a, const StreamPair& b) { return a.first < b.first; });
}

void CVideoTrackManager::ApplyTrackMappings(const SubscribeAckFrame& ack)
{
    int unknown = 0;
    std::string unknownIds;
    for (const TrackMapping& mapping : ack.tracks()) {
        CVideoTrackItem* item = mapping.has_stream_id() ? find(mapping.stream_id()) : nullptr;
        if (!item) {
            // The count goes on past the eight ids shown: ten unknown mappings are reported as 10,
            // with eight ids and " ...".
            if (unknown++ < kUnknownIdsShown)
                unknownIds += " " + std::to_string(mapping.stream_id());
            continue;
        }
        // Overwrites any earlier label. An item whose label is empty is left out of
        // SyncRecordLists and matches no remote track in AttachRenderers.
        item->m_trackLabel = mapping.track_label();
    }
    // One line for them all.
    if (unknown == 1)
        VIDEO_LOG(VIDEO_LOG_WARNING) << "ignoring mapping with unknown video id:" << unknownIds;
    else if (unknown > 1)
        VIDEO_LOG(VIDEO_LOG_WARNING) << "ignoring " << unknown << " mappings with unknown video ids:" << unknownIds
                                     << (unknown > kUnknownIdsShown ? " ..." : "");
}

// Changes rates only; the choice follows at the next bandwidth estimate. An index that lists the
// stream in full replaces the value again.
void CVideoTrackManager::ApplyBitrates(const BitrateFrame& bitrates)
{
    for (const Bitrate& bitrate : bitrates.bitrates())
        if (bitrate.has_bitrate_bps())
            if (CVideoTrackItem* item = find(bitrate.stream_id()))
                item->m_bitrate = bitrate.bitrate_bps();
}

int CVideoTrackManager::SetTrackPause(CVideoTrackItem* track, uint32_t pauseType, bool paused, bool* changed)
{
    bool was = false;
    switch (pauseType) {
    case kPauseUser:
        // Read before the loop, which normally writes this same track too. The user's pause covers
        // all layers of the group, so switching layers does not undo it.
        was = track->m_userPaused;
        for (auto& [id, item] : m_tracks)
            if (item->m_groupId == track->m_groupId)
                item->m_userPaused = paused;
        track->m_userPaused = paused;
        break;
    case kPauseAtSource: was = track->m_pausedAtSource.exchange(paused); break;
    case kPauseClient: was = track->m_clientPaused.exchange(paused); break;
    // Returns before *changed is written, so the caller's value is left as it was.
    default: return 10;
    }
    if (changed)
        *changed = was != paused;
    return 0;
}

// Both pointers must be valid, and old contents are discarded. Entry i of one list belongs to
// entry i of the other, so the two pushes must stay together.
void CVideoTrackManager::SyncRecordLists(std::vector<uint32_t>* profileIds, std::vector<std::string>* labels)
{
    profileIds->clear();
    labels->clear();
    for (auto& [id, item] : m_tracks) {
        if (item->m_trackLabel.empty())
            continue;
        profileIds->push_back(item->m_profileId);
        labels->push_back(item->m_trackLabel);
    }
}

void CVideoTrackManager::AttachRenderers(const std::vector<CVideoRemoteTrack>& tracks)
{
    // 1. Remote tracks to the items with their labels; 2. dropped groups keep a tile.
    std::vector<CVideoTrackItem*> display;
    std::set<uint32_t> noted;
    for (const CVideoRemoteTrack& remote : tracks) {
        if (isLocalCameraLabel(remote.label))
            continue;
        for (auto& [id, item] : m_tracks) {
            // The empty test keeps items that have no mapping yet from matching a remote track
            // with an empty label. The first match in id order takes the track.
            if (!item->m_trackLabel.empty() && item->m_trackLabel == remote.label) {
                item->m_renderer->AttachTrack(remote.track);
                display.push_back(item.get());
                noted.insert(item->m_groupId);
                break;
            }
        }
    }
    for (auto& [id, item] : m_tracks) {
        // One tile per group: `noted` holds back the other layers of a dropped group, and any
        // group already shown by a live track.
        if (item->m_dropped && !noted.count(item->m_groupId)) {
            display.push_back(item.get());
            noted.insert(item->m_groupId);
        }
    }
    // 3. Renderers whose track is gone.
    const int32_t n = static_cast<int32_t>(display.size());
    for (auto& [id, item] : m_tracks) {
        const std::shared_ptr<KitVideoTrack> track = item->m_renderer->GetTrack();
        const bool given = track && std::any_of(tracks.begin(), tracks.end(), [&](const CVideoRemoteTrack& remote) {
                               return remote.track == track;
                           });
        if (given)
            continue;
        // Read once before the detach, as both arguments depend on it. The second is true for an
        // id beyond the tile count: with two tiles, display id 3.
        const int32_t displayId = item->m_renderer->GetDisplayId();
        item->m_renderer->Detach(!item->m_dropped && displayId != -1, displayId > n);
    }
    // 4. Keep the slots whose participant is still shown.
    std::map<uint32_t, int> unclaimed;
    // Counted, not just noted, because one profile may have several groups on display and needs a
    // slot for each.
    for (CVideoTrackItem* item : display)
        ++unclaimed[item->m_profileId];
    std::map<uint32_t, int> kept;
    // Slots are kept in place so that tiles do not jump. With profiles 7, 7 and 9 on display and
    // slots [7, 5, 9, 0], 5 is freed, and one 7 and the 9 stay.
    for (uint32_t& slot : m_displaySlots) {
        if (slot == 0)
            continue;
        if (unclaimed[slot] > 0) {
            --unclaimed[slot];
            ++kept[slot];
        } else {
            slot = 0;
        }
    }
    // 5. New participants take the first free slots.
    for (CVideoTrackItem* item : display) {
        // Continuing that example, the first 7 and the 9 use up their kept slots, and the second 7
        // takes the freed one, giving [7, 7, 9, 0].
        if (kept[item->m_profileId] > 0) {
            --kept[item->m_profileId];
            continue;
        }
        auto freeSlot = std::find(m_displaySlots.begin(), m_displaySlots.end(), 0u);
        // Stopping early is enough: the items that follow either have a kept slot or would find
        // none free either.
        if (freeSlot == m_displaySlots.end())
            break;
        *freeSlot = item->m_profileId;
    }
    // 6. Close the gaps with the last tiles.
    for (size_t i = 0; i < m_displaySlots.size(); ++i) {
        if (m_displaySlots[i] != 0)
            continue;
        size_t last = m_displaySlots.size();
        // Searches from the end, so each gap costs one move and the tiles between stay put: [7, 0,
        // 9, 4] becomes [7, 4, 9, 0]. Testing before the decrement keeps the unsigned index from
        // wrapping.
        for (size_t j = m_displaySlots.size(); j-- > i + 1;) {
            if (m_displaySlots[j] != 0) {
                last = j;
                break;
            }
        }
        if (last == m_displaySlots.size())
            break;
        m_displaySlots[i] = m_displaySlots[last];
        m_displaySlots[last] = 0;
    }
    // 7. Each shown item takes its participant's slot.
    std::vector<bool> taken(m_displaySlots.size(), false);
    for (CVideoTrackItem* item : display) {
        for (size_t i = 0; i < m_displaySlots.size(); ++i) {
            // `taken` gives two items of one profile different slots. An item whose profile found
            // no slot gets no display id here.
            if (!taken[i] && m_displaySlots[i] == item->m_profileId) {
                taken[i] = true;
                item->m_renderer->SetDisplayId(static_cast<int32_t>(i) + 1);
                break;
            }
        }
    }
}

// Leaves items and m_displaySlots alone, so a later AttachRenderers can put participants back in
// the places they had.
void CVideoTrackManager::DetachAllRenderers()
{
    for (auto& [id, item] : m_tracks) {
        const bool shown = item->m_renderer->GetDisplayId() != -1;
        item->m_renderer->Detach(shown, shown);
    }
}

void CVideoTrackManager::Clear()
{
    m_tracks.clear();
    m_profileSources.clear();
    // Zeroed, not emptied, since the vector's size is the tile limit. m_chosen keeps its ids; the
    // next OnIndex removes those without a track.
    std::fill(m_displaySlots.begin(), m_displaySlots.end(), 0u);
}
