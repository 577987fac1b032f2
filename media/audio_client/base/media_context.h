#pragma once

// The media context that the media clients of one process share: a small event bus (the audio
// engine posts how its connection fares; the video and screen-sharing clients listen) and the
// media sync hub.

#include "media/audio_client/base/media_sync_hub.h"

#include <cstdint>
#include <mutex>

enum {
    MEDIA_CONTEXT_OK = 0,
    MEDIA_CONTEXT_NO_MEMORY = 1,
    // All listener slots are taken.
    MEDIA_CONTEXT_NO_FREE_SLOT = 3,
    MEDIA_CONTEXT_LOCK_FAILED = 4,
    MEDIA_CONTEXT_RUNTIME_FAILED = 6,
};

// Media events.
enum {
    MEDIA_EVENT_AUDIO_UP_IS_BAD = 1,
    MEDIA_EVENT_AUDIO_UP_IS_GOOD = 2,
    MEDIA_EVENT_AUDIO_DOWN_IS_BAD = 3,
    MEDIA_EVENT_AUDIO_DOWN_IS_GOOD = 4,
    MEDIA_EVENT_AUDIO_IS_RECONNECTING = 5,
    MEDIA_EVENT_AUDIO_IS_CONNECTED = 6,
};

enum { MEDIA_CONTEXT_LISTENER_SLOTS = 8 };

using media_context_callback = void (*)(int32_t event, void* user_data);

struct media_context_listener_s {
    int32_t event;
    media_context_callback callback;
    void* user_data;
};

struct media_context_s {
    int (*subscribe)(media_context_s* context, int32_t event, media_context_callback callback, void* user_data,
                     media_context_listener_s** out);
    int (*unsubscribe)(media_context_s* context, media_context_listener_s* listener);
    int (*post_event)(media_context_s* context, int32_t event);
    int (*get_sync_hub)(media_context_s* context, media_sync_hub_s** out);
    void (*destroy)(media_context_s* context);

    int32_t runtime_initialized = 0;
    std::recursive_mutex listener_lock;
    media_context_listener_s* listeners[MEDIA_CONTEXT_LISTENER_SLOTS] = {};
    media_sync_hub_s* sync_hub = nullptr;
};

// The process's one context, made by the first call (also when several threads call at once)
// and kept until the process ends. 0 with the context; when making it failed, that status on
// this and every later call, and no context.
int media_context_get_shared(media_context_s** out);
// A new context: 0; 6 when the runtime cannot be initialised; 1 when it cannot be made.
int media_context_create(media_context_s** out);
// Takes the first free listener slot: 0 with the listener record in *out; 1 when memory is
// short; 3 when all slots are taken (*out is then none); 4 when the lock cannot be taken.
int media_context_subscribe(media_context_s* context, int32_t event, media_context_callback callback, void* user_data,
                            media_context_listener_s** out);
// Frees the listener record and its slot: 0 (also for none); 4 when the lock cannot be taken.
int media_context_unsubscribe(media_context_s* context, media_context_listener_s* listener);
// Calls every listener of the event, in slot order, on this thread, with the listener lock held
// (a listener may subscribe, unsubscribe or post again, but must not wait for another poster).
// Events outside 1..6 call nobody. 0; 4 when the lock cannot be taken.
int media_context_post_event(media_context_s* context, int32_t event);
// 0 with the context's sync hub.
int media_context_get_sync_hub(media_context_s* context, media_sync_hub_s** out);
// Destroys the hub and the listener records and releases the runtime.
void media_context_destroy(media_context_s* context);

// "AudioUpIsBad" ... "AudioIsConnected" for 1..6; "[unknown]" otherwise.
const char* media_event_name(int32_t event);
bool media_event_is_valid(int32_t event);
