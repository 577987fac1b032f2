/*
 * Manages the life of a session description: setting defaults, deep copying, changing device ids,
 * range-checking numeric ids, logging and freeing. A copy owns its texts, feature array and proxy
 * settings, all on the C heap, so it outlives the caller's session and is released with one call.
 * Copying and freeing depend on each other, because feature_count tells the free functions how
 * many texts to release. Nothing here takes a lock, so callers must serialise access to a shared
 * session.
 */
#include "media/audio_client/engine/audio_client_session.h"

#include "media/audio_client/base/qlog_logger.h"

#include <cstdlib>
#include <cstring>

namespace {

// Passing a null pointer to a %s conversion is undefined, so the log line prints this word
// instead.
const char* sessionOrNull(const char* text)
{
    return text ? text : "null";
}

// A copy of the text into *out (none for none): false when the copy fails.
bool copyText(const char* text, char** out)
{
    *out = nullptr;
    if (!text)
        return true;
    *out = strdup(text);
    return *out != nullptr;
}

} // namespace

// Overwrites every field without freeing, so a session that already owns texts must be freed
// first.
int audio_client_session_init(audio_client_session* session)
{
    if (!session)
        return 1;
    memset(static_cast<void*>(session), 0, sizeof *session);
    proxy_param_init(&session->proxy);
    session->presenter = 1;
    return 0;
}

// Returns a copy that shares no text with the source, or null for a null source or when any
// allocation fails. The struct assignment carries over the plain values; the pointers it also
// brings are reset before anything can fail, or the cleanup would free the source's memory.
audio_client_session* audio_client_session_dup(const audio_client_session* source)
{
    if (!source)
        return nullptr;
    auto* copy = static_cast<audio_client_session*>(calloc(1, sizeof(audio_client_session)));
    if (!copy)
        return nullptr;
    *copy = *source;
    // Nothing owned yet: a failure below frees only what was copied.
    copy->host = copy->token = copy->websocket_url = copy->mic_device_id = copy->spk_device_id = nullptr;
    copy->features = nullptr;
    copy->feature_count = 0;
    proxy_param_init(&copy->proxy);

    bool ok = copyText(source->host, &copy->host) && copyText(source->token, &copy->token)
        && copyText(source->websocket_url, &copy->websocket_url)
        && copyText(source->mic_device_id, &copy->mic_device_id)
        && copyText(source->spk_device_id, &copy->spk_device_id);
    if (ok && source->features && source->feature_count > 0) {
        copy->features = static_cast<char**>(calloc(static_cast<size_t>(source->feature_count), sizeof(char*)));
        ok = copy->features != nullptr;
        // The count grows only after a text is copied. If the third of three fails, it stays at 2
        // and the cleanup frees exactly two texts and the array.
        for (int32_t i = 0; ok && i < source->feature_count; ++i) {
            ok = copyText(source->features[i], &copy->features[i]);
            if (ok)
                copy->feature_count = i + 1;
        }
    }
    // With no proxy field set, the freshly initialised proxy is kept and the copy step is skipped.
    if (ok
        && (source->proxy.host || source->proxy.user || source->proxy.password || source->proxy.port
            || source->proxy.type))
        ok = proxy_param_copy(&copy->proxy, &source->proxy) == 0;
    if (!ok) {
        // The array may hold fewer texts than it has room for; free it whole.
        if (copy->features && copy->feature_count == 0) {
            // audio_client_session_free_features returns early at a count of 0, so an array whose
            // first text failed would leak without this.
            free(copy->features);
            copy->features = nullptr;
        }
        audio_client_session_free(copy);
        return nullptr;
    }
    return copy;
}

void audio_client_session_free_features(audio_client_session* session)
{
    if (!session || !session->features || session->feature_count == 0)
        return;
    for (int32_t i = 0; i < session->feature_count; ++i)
        free(session->features[i]);
    free(session->features);
    session->features = nullptr;
    session->feature_count = 0;
}

// Frees the struct itself as well, so it must come from the C heap, as audio_client_session_dup
// provides; never pass one on the stack.
void audio_client_session_free(audio_client_session* session)
{
    if (!session)
        return;
    audio_client_session_free_features(session);
    free(session->host);
    free(session->websocket_url);
    free(session->token);
    free(session->mic_device_id);
    free(session->spk_device_id);
    proxy_param_clear(&session->proxy);
    free(session);
}

int audio_client_session_has_feature(const audio_client_session* session, const char* name)
{
    if (!session || !name || !session->features)
        return 0;
    for (int32_t i = 0; i < session->feature_count; ++i) {
        // The match is exact and case-sensitive; null entries, which the copy preserves, are
        // skipped.
        if (session->features[i] && strcmp(session->features[i], name) == 0)
            return 1;
    }
    return 0;
}

namespace {

// Duplicates before freeing, so a failed allocation returns 2 with the old id intact, and id may
// even point at the slot's own text. A null id clears the slot.
int replaceId(char** slot, const char* id)
{
    char* copy = nullptr;
    if (id && !(copy = strdup(id)))
        return 2;
    free(*slot);
    *slot = copy;
    return 0;
}

} // namespace

int audio_client_session_set_mic_device_id(audio_client_session* session, const char* id)
{
    return session ? replaceId(&session->mic_device_id, id) : 1;
}

int audio_client_session_set_spk_device_id(audio_client_session* session, const char* id)
{
    return session ? replaceId(&session->spk_device_id, id) : 1;
}

bool audio_client_session_without_audio(const audio_client_session* session)
{
    return session && session->mic_mute && session->spk_mute;
}

// Checks the 64-bit values before narrowing them: a call_id of 4294967296 is refused, where the
// cast would have turned it into 0. All three are checked before the first write, so a refusal
// leaves the session unchanged.
int audio_client_session_set_ids(audio_client_session* session, int64_t base_port, int64_t call_id, int64_t locale_id)
{
    constexpr int64_t kMaxId = UINT32_MAX;
    if (!session || base_port < 0 || base_port > 65535 || call_id < 0 || call_id > kMaxId || locale_id < 0
        || locale_id > kMaxId)
        return 1;
    session->base_port = static_cast<int32_t>(base_port);
    session->call_id = static_cast<uint32_t>(call_id);
    session->locale_id = static_cast<uint32_t>(locale_id);
    return 0;
}

// The token and the proxy password are left out of the line on purpose; keep them out when adding
// fields.
void audio_client_session_log(const audio_client_session* s, qlog_logger* logger)
{
    if (!s || !logger)
        return;
    logger->info(logger,
                 "session: s=%d t=%d h=%s:%d ws=%s c=%u l=%u mc=%d sc=%d mm=%d sm=%d f=%d md=%s sd=%s px=%s pxu=%s",
                 s->service, s->transport_mode, sessionOrNull(s->host), s->base_port, sessionOrNull(s->websocket_url),
                 s->call_id, s->locale_id, s->mic_codec, s->spk_codec, s->mic_mute, s->spk_mute, s->feature_count,
                 sessionOrNull(s->mic_device_id), sessionOrNull(s->spk_device_id), sessionOrNull(s->proxy.host),
                 sessionOrNull(s->proxy.user));
}
