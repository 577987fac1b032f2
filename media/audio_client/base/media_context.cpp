/*
 * Creates media contexts and passes events between their users. A context holds eight listener
 * slots and a sync hub; subscribe fills a slot, post_event calls the matching listeners on the
 * posting thread, and unsubscribe empties the slot. These three share one recursive lock, so a
 * callback can call them again from inside a post. Each context initialises the runtime once and
 * releases it when destroyed.
 */
#include "media/audio_client/base/media_context.h"

#include "media/audio_client/base/qsys.h"

#include <new>
#include <system_error>

namespace {

// The status is kept beside the pointer so that later calls can return the same failure without
// trying again.
struct SharedContext {
    int status;
    media_context_s* context;
};

} // namespace

int media_context_get_shared(media_context_s** out)
{
    // Made once, by whichever thread comes first; the others wait for it.
    static const SharedContext shared = [] {
        SharedContext made{0, nullptr};
        made.status = media_context_create(&made.context);
        if (made.status != MEDIA_CONTEXT_OK)
            made.context = nullptr;
        return made;
    }();
    if (out)
        *out = shared.context;
    return shared.status;
}

int media_context_create(media_context_s** out)
{
    if (!out)
        return MEDIA_CONTEXT_NO_MEMORY;
    *out = nullptr;
    // Comes before the allocation, so each failure after this point has to release the runtime
    // again.
    if (qsys_apr_initialize() != 0)
        return MEDIA_CONTEXT_RUNTIME_FAILED;
    auto* context = new (std::nothrow) media_context_s;
    if (!context) {
        qsys_apr_terminate();
        return MEDIA_CONTEXT_NO_MEMORY;
    }
    // Set before the hub is made, because media_context_destroy looks at it to release the runtime
    // when that step fails.
    context->runtime_initialized = 1;
    context->subscribe = media_context_subscribe;
    context->unsubscribe = media_context_unsubscribe;
    context->post_event = media_context_post_event;
    context->get_sync_hub = media_context_get_sync_hub;
    context->destroy = media_context_destroy;
    if (media_sync_hub_create(&context->sync_hub) != MEDIA_SYNC_HUB_OK) {
        media_context_destroy(context);
        return MEDIA_CONTEXT_NO_MEMORY;
    }
    *out = context;
    return MEDIA_CONTEXT_OK;
}

int media_context_subscribe(media_context_s* context, int32_t event, media_context_callback callback, void* user_data,
                            media_context_listener_s** out)
{
    if (out)
        *out = nullptr;
    if (!context || !out)
        return MEDIA_CONTEXT_NO_MEMORY;
    try {
        std::lock_guard lock(context->listener_lock);
        // The slot is taken by reference, so the assignment below fills the array itself. If the
        // allocation fails the slot stays null and remains free.
        for (media_context_listener_s*& slot : context->listeners) {
            if (slot)
                continue;
            slot = new (std::nothrow) media_context_listener_s{event, callback, user_data};
            if (!slot)
                return MEDIA_CONTEXT_NO_MEMORY;
            *out = slot;
            return MEDIA_CONTEXT_OK;
        }
    } catch (const std::system_error&) {
        return MEDIA_CONTEXT_LOCK_FAILED;
    }
    return MEDIA_CONTEXT_NO_FREE_SLOT;
}

int media_context_unsubscribe(media_context_s* context, media_context_listener_s* listener)
{
    if (!context || !listener)
        return MEDIA_CONTEXT_OK;
    try {
        std::lock_guard lock(context->listener_lock);
        // Only records of this context are freed, so a second unsubscribe of one record is harmless.
        for (media_context_listener_s*& slot : context->listeners) {
            // The handle is only compared, not read, until it matches a slot; one that matches
            // none changes nothing and still returns OK.
            if (slot == listener) {
                delete slot;
                slot = nullptr;
                break;
            }
        }
    } catch (const std::system_error&) {
        return MEDIA_CONTEXT_LOCK_FAILED;
    }
    return MEDIA_CONTEXT_OK;
}

int media_context_post_event(media_context_s* context, int32_t event)
{
    if (!context)
        return MEDIA_CONTEXT_NO_MEMORY;
    if (!media_event_is_valid(event))
        return MEDIA_CONTEXT_OK;
    try {
        std::lock_guard lock(context->listener_lock);
        // Each slot is read when its turn comes: an earlier listener may have changed the slots.
        for (int i = 0; i < MEDIA_CONTEXT_LISTENER_SLOTS; ++i) {
            // A listener added during the post to a later slot is still called in this round,
            // while one put in an earlier slot waits for the next post.
            const media_context_listener_s* listener = context->listeners[i];
            if (!listener || listener->event != event || !listener->callback)
                continue;
            // Both values are copied out because the callback may unsubscribe its own record,
            // which deletes it. The record is not touched after the call.
            media_context_callback callback = listener->callback;
            void* user_data = listener->user_data;
            callback(event, user_data);
        }
    } catch (const std::system_error&) {
        return MEDIA_CONTEXT_LOCK_FAILED;
    }
    return MEDIA_CONTEXT_OK;
}

int media_context_get_sync_hub(media_context_s* context, media_sync_hub_s** out)
{
    if (!out)
        return MEDIA_CONTEXT_NO_MEMORY;
    *out = context ? context->sync_hub : nullptr;
    return context ? MEDIA_CONTEXT_OK : MEDIA_CONTEXT_NO_MEMORY;
}

// Takes no lock, so no other thread may be using the context by now. Listener records still
// subscribed are deleted here, and their handles must not be used afterwards. Also cleans up after
// a half-made context, whose hub may be null.
void media_context_destroy(media_context_s* context)
{
    if (!context)
        return;
    media_sync_hub_destroy(context->sync_hub);
    for (media_context_listener_s*& slot : context->listeners) {
        delete slot;
        slot = nullptr;
    }
    if (context->runtime_initialized)
        qsys_apr_terminate();
    delete context;
}

const char* media_event_name(int32_t event)
{
    switch (event) {
    case MEDIA_EVENT_AUDIO_UP_IS_BAD: return "AudioUpIsBad";
    case MEDIA_EVENT_AUDIO_UP_IS_GOOD: return "AudioUpIsGood";
    case MEDIA_EVENT_AUDIO_DOWN_IS_BAD: return "AudioDownIsBad";
    case MEDIA_EVENT_AUDIO_DOWN_IS_GOOD: return "AudioDownIsGood";
    case MEDIA_EVENT_AUDIO_IS_RECONNECTING: return "AudioIsReconnecting";
    case MEDIA_EVENT_AUDIO_IS_CONNECTED: return "AudioIsConnected";
    default: return "[unknown]";
    }
}

bool media_event_is_valid(int32_t event)
{
    // Relies on the event numbers being contiguous. A new event at the end needs this upper bound
    // moved and a name in the switch above, or post_event will ignore it.
    return event >= MEDIA_EVENT_AUDIO_UP_IS_BAD && event <= MEDIA_EVENT_AUDIO_IS_CONNECTED;
}
