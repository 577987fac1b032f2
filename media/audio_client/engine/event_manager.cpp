/*
 * Runs one thread that takes events in order and turns them into client state changes, state
 * reports and calls of device handlers. Other threads post through a bounded queue and wake the
 * thread; what the thread posts itself goes to a separate list that is served first and needs no
 * lock. A device-list event compares the current devices with the kept list and posts one event
 * per difference, each holding a reference to the list its device is in. Media stream events carry
 * the generation of the session they were posted for, so late ones can be dropped. The device list
 * must be initialized before list changes can be handled, and destroying the manager joins the
 * thread before anything is freed.
 */
#include "media/audio_client/engine/event_manager.h"

#include "media/audio_client/base/media_context.h"
#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/base/qsys_event.h"
#include "media/audio_client/device/snd.h"
#include "media/audio_client/device/snd_device.h"
#include "media/audio_client/stream/stream_types.h"

#include <cstring>
#include <new>
#include <system_error>

namespace {

qlog_logger* logOf(const event_manager* manager)
{
    return manager->host->logger();
}

// Takes over the list: it is freed even when the holder can't be allocated, so the caller never
// has to free it. The new holder starts with one reference, which belongs to the caller.
event_manager_device_list* holdList(event_manager* manager, snd_device_list* list)
{
    auto* holder = new (std::nothrow) event_manager_device_list{manager, list, {1}};
    if (!holder)
        snd_device_list_free(list);
    return holder;
}

void retain(event_manager_device_list* holder)
{
    holder->references.fetch_add(1);
}

void eventManagerRelease(event_manager_device_list* holder)
{
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference. A
    // list kept by the manager and named by two queued events counts 3 and is freed by whichever
    // of them lets go last.
    if (holder && holder->references.fetch_sub(1) == 1) {
        holder->manager->host->free_devices(holder->list);
        delete holder;
    }
}

void freeEvent(event_manager_event* event)
{
    if (!event)
        return;
    // Only device events own a reference to a list; the other categories carry a null holder.
    if (event->category == EVENT_CATEGORY_DEVICE)
        eventManagerRelease(event->holder);
    delete event;
}

// True only on the manager's own thread. Before that thread has stored its id, and after it has
// cleared it, the field holds the default id, which equals no running thread, so the answer is
// then false for every caller.
bool onOwnThread(const event_manager* manager)
{
    return manager->thread_id.load() == std::this_thread::get_id();
}

// State handlers of the media stream events 4..11.

// An event of a session cleared since it was posted changes nothing: the state of the next
// session is not the old session's to set.
int setAndReport(event_manager_host* client, uint64_t generation, int32_t state, int32_t value)
{
    // A state already set is not reported again: of two equal events in a row, only the first
    // reaches report_state. Both count as handled and return 0.
    if (client->state() == state || !client->set_state_of(generation, state))
        return 0;
    client->report_state(value);
    return 0;
}

// Works like setAndReport, but also announces the media event, and does so before the state is
// reported.
int connectionHandler(event_manager_host* client, uint64_t generation, int32_t state, int32_t media_event,
                      int32_t value)
{
    if (client->state() == state || !client->set_state_of(generation, state))
        return 0;
    client->announce_connection(media_event);
    client->report_state(value);
    return 0;
}

// Maps a stream event to the client state it stands for. Dropping an event of an old session
// returns 0, so the caller treats it as handled and logs no error.
int handleMediaStreamEvent(event_manager_host* client, uint64_t generation, int32_t event, const int32_t* value)
{
    if (!value)
        return EVENT_MANAGER_ERR_MISSING;
    // The quality event depends on this check, since it sets no state and so never passes through
    // set_state_of. The other events give their generation to set_state_of as well, because the
    // session may be cleared between here and there.
    if (generation != client->session_generation()) {
        qlog_logger* log = client->logger();
        log->info(log, "ignoring event %s of a cleared session", audio_client_event_name(event));
        return 0;
    }
    switch (event) {
    case AUDIO_CLIENT_EVENT_SERVER_HUNGUP:
        return setAndReport(client, generation, AUDIO_CLIENT_STATE_SERVER_HUNGUP, *value);
    case AUDIO_CLIENT_EVENT_FAIL_TO_CONNECT:
        return setAndReport(client, generation, AUDIO_CLIENT_STATE_FAILED_TO_CONNECT, *value);
    case AUDIO_CLIENT_EVENT_DISCONNECT_NORMAL:
        return setAndReport(client, generation, AUDIO_CLIENT_STATE_DISCONNECTED_NORMALLY, *value);
    case AUDIO_CLIENT_EVENT_DISCONNECT_ABNORMAL:
        return setAndReport(client, generation, AUDIO_CLIENT_STATE_DISCONNECTED_ABNORMALLY, *value);
    case AUDIO_CLIENT_EVENT_RECONNECTING:
        return connectionHandler(client, generation, AUDIO_CLIENT_STATE_RECONNECTING, MEDIA_EVENT_AUDIO_IS_RECONNECTING,
                                 *value);
    case AUDIO_CLIENT_EVENT_CONNECTING: return setAndReport(client, generation, AUDIO_CLIENT_STATE_CONNECTING, *value);
    case AUDIO_CLIENT_EVENT_CONNECTED:
        return connectionHandler(client, generation, AUDIO_CLIENT_STATE_CONNECTED, MEDIA_EVENT_AUDIO_IS_CONNECTED,
                                 *value);
    case AUDIO_CLIENT_EVENT_QUALITY: {
        int32_t state = client->state();
        // Quality changes no state; its value is passed on as a new status of the connected state.
        // In any other state it would be reported as the status of something else, so it is only
        // logged.
        if (state == AUDIO_CLIENT_STATE_CONNECTED) {
            client->report_state(*value);
        } else {
            qlog_logger* log = client->logger();
            log->warning(log, "ignoring media stream quality event in state %s", audio_client_state_name(state));
        }
        return 0;
    }
    default: return EVENT_MANAGER_ERR_INVALID_EVENT;
    }
}

// Relies on the stream events having consecutive values from SERVER_HUNGUP to QUALITY. A new event
// must go inside that range and get a case in handleMediaStreamEvent.
bool isMediaStreamEvent(int32_t event)
{
    return event >= AUDIO_CLIENT_EVENT_SERVER_HUNGUP && event <= AUDIO_CLIENT_EVENT_QUALITY;
}

// Also guards the indexing of device_handlers, which is done with the event value itself. Check an
// event here before using it as an index.
bool isDeviceEvent(int32_t event)
{
    return event >= AUDIO_CLIENT_EVENT_DEVICE_UNAVAILABLE && event <= AUDIO_CLIENT_EVENT_DEFAULT_DEVICE_CHANGED;
}

int postDeviceEvent(event_manager* manager, int32_t event, event_manager_device_list* holder, uint32_t index)
{
    auto* record = new (std::nothrow) event_manager_event{EVENT_CATEGORY_DEVICE, event, 0, index, holder, 0};
    if (!record)
        return EVENT_MANAGER_ERR_NO_MEMORY;
    // The event's reference is taken before the post, because a failing post frees the event and
    // with it releases that reference. When the allocation above fails, the count is still
    // untouched.
    retain(holder);
    return event_manager_post(manager, record);
}

const snd_device_s* findById(const snd_device_list* list, const char* id)
{
    for (uint32_t i = 0; i < list->count; ++i) {
        if (strcmp(list->devices[i]->identifier, id) == 0)
            return list->devices[i];
    }
    return nullptr;
}

// Matches the direction as well as the identifier. If one identifier is listed both as input and
// as output, the default flag of the input must be compared with that of the old input, not with
// whichever entry comes first.
const snd_device_s* findSameKind(const snd_device_list* list, const snd_device_s* device)
{
    constexpr uint32_t kDirections = SND_DEVICE_FLAG_INPUT | SND_DEVICE_FLAG_OUTPUT;
    for (uint32_t i = 0; i < list->count; ++i) {
        const snd_device_s* other = list->devices[i];
        if (strcmp(other->identifier, device->identifier) == 0
            && (other->flags & kDirections) == (device->flags & kDirections))
            return other;
    }
    return nullptr;
}

// Compares the device layer's current list with the last one and posts the differences. The
// list is read before the list lock is taken: the device layer's lock is held around the lock of
// the list when the device layer is set up, never the other way round.
int handleDeviceListChange(event_manager* manager)
{
    {
        // An early check that saves reading the devices when there is nothing to compare with. The
        // lock is released before list_devices is called, so the list has to be checked again
        // afterwards.
        std::lock_guard<std::mutex> lock(manager->list_mutex);
        if (!manager->device_list) {
            logOf(manager)->error(logOf(manager), "last device list isn't initialized");
            return EVENT_MANAGER_ERR_NOT_READY;
        }
    }
    snd_device_list* current = nullptr;
    int status = manager->host->list_devices(&current);
    if (status != 0)
        return status;
    event_manager_device_list* fresh = holdList(manager, current);
    if (!fresh)
        return EVENT_MANAGER_ERR_NO_MEMORY;
    std::lock_guard<std::mutex> lock(manager->list_mutex);
    if (!manager->device_list) {
        // Dropped meanwhile: the session ended.
        eventManagerRelease(fresh);
        return EVENT_MANAGER_ERR_NOT_READY;
    }
    // Stays valid through the comparisons, because the manager's reference to the old list is
    // given up only after the last of them, under the same lock.
    const snd_device_list* before = manager->device_list->list;
    // The posts in these loops are made on the manager's thread, so they go to own_posts and never
    // wait for room in the queue while the list lock is held.
    for (uint32_t i = 0; status == 0 && i < current->count; ++i) {
        if (!findById(before, current->devices[i]->identifier))
            status = postDeviceEvent(manager, AUDIO_CLIENT_EVENT_DEVICE_AVAILABLE, fresh, i);
    }
    for (uint32_t i = 0; status == 0 && i < current->count; ++i) {
        const snd_device_s* now = current->devices[i];
        const snd_device_s* was = findSameKind(before, now);
        // Only a device that was already listed and has just gained the default flag counts. One
        // that appears as the default gets the available event alone, since it has no earlier
        // entry.
        if (was && (now->flags & SND_DEVICE_FLAG_DEFAULT) && !(was->flags & SND_DEVICE_FLAG_DEFAULT))
            status = postDeviceEvent(manager, AUDIO_CLIENT_EVENT_DEFAULT_DEVICE_CHANGED, fresh, i);
    }
    // A device that is gone exists only in the old list, so its event takes its index and its
    // reference from there. That keeps the old list alive until the event is handled, even though
    // the manager replaces it below.
    for (uint32_t i = 0; status == 0 && i < before->count; ++i) {
        if (!findById(current, before->devices[i]->identifier))
            status = postDeviceEvent(manager, AUDIO_CLIENT_EVENT_DEVICE_UNAVAILABLE, manager->device_list, i);
    }
    // On failure the old list stays the base for the next comparison, and the reference from
    // holdList is given back. Events already posted hold references of their own.
    if (status != 0) {
        eventManagerRelease(fresh);
        return status;
    }
    // Gives up the manager's reference to the old list; the reference from holdList becomes the
    // manager's own, so the new list needs no retain.
    eventManagerRelease(manager->device_list);
    manager->device_list = fresh;
    return 0;
}

// Calls the handler registered for a device event with the device the event names. The device
// belongs to the list held by the event, which is released right after handling, so a handler must
// copy whatever it wants to keep.
int handleDeviceEvent(event_manager* manager, const event_manager_event* event)
{
    if (!isDeviceEvent(event->event)) {
        logOf(manager)->error(logOf(manager), "unknown event %d", event->event);
        return EVENT_MANAGER_ERR_INVALID_EVENT;
    }
    // Held from reading the handler to its return: a replacement waits for this call to end.
    std::lock_guard<std::mutex> calling(manager->handler_call_mutex);
    event_manager_device_slot slot;
    {
        std::lock_guard<std::mutex> lock(manager->handlers_mutex);
        // The slot is copied so that handlers_mutex is free again during the call. A handler can
        // then register or clear handlers itself without blocking on a lock its own thread holds.
        slot = manager->device_handlers[event->event];
    }
    if (!slot.handler) {
        logOf(manager)->error(logOf(manager), "no handler for event %s", audio_client_event_name(event->event));
        return EVENT_MANAGER_ERR_NO_HANDLER;
    }
    if (!event->holder || event->device_index >= event->holder->list->count)
        return EVENT_MANAGER_ERR_MISSING;
    slot.handler(manager->host->handle(), event->event, event->holder->list->devices[event->device_index],
                 slot.user_data);
    // Set only after the handler has been called; an event that fails one of the checks above
    // leaves last_event as it was.
    manager->last_event = event->event;
    return 0;
}

// Shared by events taken from the queue and by those posted on the manager's own thread, which
// come here directly.
int runMediaStreamEvent(event_manager* manager, uint64_t generation, int32_t event, int32_t value)
{
    if (!isMediaStreamEvent(event)) {
        logOf(manager)->error(logOf(manager), "invalid media stream event %d", event);
        return EVENT_MANAGER_ERR_INVALID_EVENT;
    }
    int status = handleMediaStreamEvent(manager->host, generation, event, &value);
    if (status == 0)
        manager->last_event = event;
    return status;
}

// Runs one event and frees it whatever the outcome. A failure is only logged, because the poster
// has long since returned and can't be told.
void handle(event_manager* manager, event_manager_event* event)
{
    qlog_logger* log = logOf(manager);
    int status = 0;
    switch (event->category) {
    case EVENT_CATEGORY_DEVICE_LIST:
        status = handleDeviceListChange(manager);
        if (status != 0)
            log->error(log, "failed to handle snd event: err=%d", status);
        break;
    case EVENT_CATEGORY_DEVICE:
    case EVENT_CATEGORY_MEDIA_STREAM:
        log->info(log, "handling event %s", audio_client_event_name(event->event));
        status = event->category == EVENT_CATEGORY_DEVICE
            ? handleDeviceEvent(manager, event)
            : runMediaStreamEvent(manager, event->generation, event->event, event->value);
        if (status != 0)
            log->error(log, "failed to handle event %s: err=%d", audio_client_event_name(event->event), status);
        break;
    default: log->error(log, "received event of unknown category: %d", event->category); break;
    }
    freeEvent(event);
}

// The next event: the manager's own posts first, then the queue without waiting; none when both
// are empty.
event_manager_event* next(event_manager* manager)
{
    // No lock is needed: own_posts is touched only by the manager's thread, and by the destroy
    // call once that thread has been joined. Serving it first delivers the differences found in a
    // device list before any later queued event.
    if (!manager->own_posts.empty()) {
        event_manager_event* event = manager->own_posts.front();
        manager->own_posts.pop_front();
        return event;
    }
    std::lock_guard<std::mutex> lock(manager->queue_mutex);
    if (manager->queue.empty()) {
        if (manager->queue_terminated)
            logOf(manager)->error(logOf(manager), "error event queue eof");
        return nullptr;
    }
    event_manager_event* event = manager->queue.front();
    manager->queue.pop_front();
    // One event taken makes room for one, so a single waiting poster is woken.
    manager->queue_room.notify_one();
    return event;
}

// Handles events until both sources are empty and only then looks at the stop flag, so what was
// queued before a stop is still handled. One wake may stand for several posts, hence the draining
// before each wait. The loop relies on the wake event remembering a signal given while the thread
// is not waiting; otherwise a post made between the last look at the queue and the wait would lie
// there unnoticed.
void managerThread(event_manager* manager)
{
    manager->thread_id.store(std::this_thread::get_id());
    qlog_logger* log = logOf(manager);
    log->info(log, "audio event manager thread begin");
    qsys_event_wait(manager->wake);
    for (;;) {
        event_manager_event* event = next(manager);
        if (event) {
            handle(manager, event);
            continue;
        }
        if (manager->stop.load())
            break;
        qsys_event_wait(manager->wake);
    }
    manager->running.store(0);
    manager->thread_id.store(std::thread::id());
    log->info(log, "audio event manager thread end");
}

} // namespace

int event_manager_create(event_manager** out, event_manager_host* host)
{
    if (!out || !host)
        return EVENT_MANAGER_ERR_ARGUMENT;
    *out = nullptr;
    auto* manager = new (std::nothrow) event_manager();
    if (!manager)
        return EVENT_MANAGER_ERR_NO_MEMORY;
    manager->host = host;
    qlog_logger* log = host->logger();
    if (!qsys_event_create(&manager->wake)) {
        log->error(log, "failed to create sync event");
        delete manager;
        return EVENT_MANAGER_ERR_SYNC_EVENT;
    }
    // Set before the thread starts: set afterwards, it could overwrite the 0 that the thread
    // stores when it ends.
    manager->running.store(1);
    try {
        manager->thread = std::thread(managerThread, manager);
    } catch (const std::system_error& e) {
        log->error(log, "failed to create event thread thread; err=%d", e.code().value());
        qsys_event_destroy(manager->wake);
        delete manager;
        return EVENT_MANAGER_ERR_THREAD;
    }
    *out = manager;
    return 0;
}

// Stops the thread, then frees the events still queued, the device list and the manager. It can't
// be called from a handler, since a thread can't join itself: the join then throws, and the
// manager is kept.
int event_manager_destroy(event_manager* manager)
{
    if (!manager)
        return EVENT_MANAGER_ERR_MISSING;
    // The flag must be set before the signal. A thread woken first could find no event and no
    // stop, and go back to waiting.
    manager->stop.store(1);
    qsys_event_signal(manager->wake);
    try {
        manager->thread.join();
    } catch (const std::system_error& e) {
        logOf(manager)->error(logOf(manager), "failed to join thread; err=%d", e.code().value());
        // Nothing is freed when the join fails, because the thread may still be using the manager.
        return EVENT_MANAGER_ERR_JOIN;
    }
    std::deque<event_manager_event*> left;
    {
        std::lock_guard<std::mutex> lock(manager->queue_mutex);
        manager->queue_terminated = true;
        // The events are moved out so that they are freed without the queue lock, since freeing
        // one can call the host to release a device list.
        left.swap(manager->queue);
        manager->queue_room.notify_all();
    }
    qsys_event_destroy(manager->wake);
    for (event_manager_event* event : left)
        freeEvent(event);
    for (event_manager_event* event : manager->own_posts)
        freeEvent(event);
    // Must come before the delete: a holder reaches the host through its pointer to the manager
    // when its last reference goes.
    eventManagerRelease(manager->device_list);
    delete manager;
    return 0;
}

int event_manager_init_device_list(event_manager* manager)
{
    if (!manager)
        return EVENT_MANAGER_ERR_ARGUMENT;
    std::lock_guard<std::mutex> lock(manager->list_mutex);
    // A list already kept remains the base for comparisons, so a repeated call doesn't swallow
    // changes that haven't been handled yet.
    if (manager->device_list)
        return 0;
    snd_device_list* list = nullptr;
    int status = manager->host->list_devices(&list);
    if (status != 0)
        return status;
    manager->device_list = holdList(manager, list);
    return manager->device_list ? 0 : EVENT_MANAGER_ERR_NO_MEMORY;
}

// Ends the handling of device changes: later list events return EVENT_MANAGER_ERR_NOT_READY until
// a list is initialized again. Device events already posted keep their list through their own
// references and are still delivered.
void event_manager_drop_device_list(event_manager* manager)
{
    if (!manager)
        return;
    std::lock_guard<std::mutex> lock(manager->list_mutex);
    eventManagerRelease(manager->device_list);
    manager->device_list = nullptr;
}

int event_manager_set_snd_callback(event_manager* manager, snd_s* snd)
{
    const snd_interface* api = manager ? manager->host->snd_api() : nullptr;
    if (!manager || !snd || !api)
        return EVENT_MANAGER_ERR_ARGUMENT;
    // The manager is registered as a bare pointer, so the device layer must have stopped calling
    // the listener before the manager is destroyed.
    if (api->set_device_listener(snd, event_manager_device_changed, manager) != 0) {
        logOf(manager)->error(logOf(manager), "audio client set snd callback failed");
        return EVENT_MANAGER_ERR_SND_CALLBACK;
    }
    return 0;
}

// The device layer's listener. It only posts an event, so that the devices are read and compared
// on the manager's thread and not inside the device layer's call.
void event_manager_device_changed(snd_s*, void* manager)
{
    auto* m = static_cast<event_manager*>(manager);
    if (!m)
        return;
    auto* event = new (std::nothrow) event_manager_event{EVENT_CATEGORY_DEVICE_LIST, 0, 0, 0, nullptr, 0};
    if (event)
        event_manager_post(m, event);
}

// Queues the same comparison as a reported change, which posts no device events when the lists
// agree.
void event_manager_check_devices(event_manager* manager, snd_s* snd)
{
    event_manager_device_changed(snd, manager);
}

// Replaces or clears the handler of one device event. When called from another thread it can block
// until a running handler returns, so the caller must not hold a lock that a handler needs.
int event_manager_set_device_handler(event_manager* manager, int32_t event, event_manager_device_handler handler,
                                     void* user_data)
{
    if (!manager || !isDeviceEvent(event))
        return EVENT_MANAGER_ERR_MISSING;
    {
        // Released before the wait below. handleDeviceEvent takes handler_call_mutex first and
        // this lock second, so holding both here in the opposite order could deadlock.
        std::lock_guard<std::mutex> lock(manager->handlers_mutex);
        manager->device_handlers[event] = {handler, handler ? user_data : nullptr};
    }
    // A call of the old handler may be running on the manager's thread: wait for its end, so
    // that the caller may free what the old user data points at. (On the manager's own thread,
    // from inside a handler, there is nothing to wait for.)
    if (!onOwnThread(manager))
        std::lock_guard<std::mutex> waited(manager->handler_call_mutex);
    return 0;
}

// On another thread, 0 means that the event was queued. On the manager's thread the event is
// handled before the call returns, ahead of anything queued, and the result is that of the
// handling.
int event_manager_post_media_stream_event(event_manager* manager, int32_t event, int32_t value)
{
    if (!manager)
        return EVENT_MANAGER_ERR_NOT_READY;
    if (!isMediaStreamEvent(event)) {
        logOf(manager)->error(logOf(manager), "invalid media stream event %d", event);
        return EVENT_MANAGER_ERR_INVALID_EVENT;
    }
    // Read at posting time, not at handling time. An event posted in generation 5 and handled in
    // generation 6 is thereby recognized as belonging to the old session.
    const uint64_t generation = manager->host->session_generation();
    if (onOwnThread(manager))
        return runMediaStreamEvent(manager, generation, event, value);
    auto* record =
        new (std::nothrow) event_manager_event{EVENT_CATEGORY_MEDIA_STREAM, event, value, 0, nullptr, generation};
    if (!record)
        return EVENT_MANAGER_ERR_NO_MEMORY;
    return event_manager_post(manager, record);
}

// Takes ownership of the event, whatever it returns, so the caller must not touch it afterwards.
// From other threads it blocks while the queue holds EVENT_MANAGER_QUEUE_SIZE events.
int event_manager_post(event_manager* manager, event_manager_event* event)
{
    if (!manager || !event) {
        freeEvent(event);
        return EVENT_MANAGER_ERR_PUSH;
    }
    qlog_logger* log = logOf(manager);
    switch (event->category) {
    case EVENT_CATEGORY_DEVICE_LIST: log->info(log, "event manager=%p posting snd event", manager); break;
    case EVENT_CATEGORY_DEVICE:
    case EVENT_CATEGORY_MEDIA_STREAM:
        log->info(log, "event manager=%p posting event %s", manager, audio_client_event_name(event->event));
        break;
    default:
        // Only logged here: the event is queued all the same, and the handling side logs it again
        // and frees it.
        log->error(log, "event manager=%p posting event have invalid event category: %d", manager, event->category);
        break;
    }
    if (onOwnThread(manager)) {
        // Waiting for room here would wait for this very thread.
        manager->own_posts.push_back(event);
        return 0;
    }
    {
        std::unique_lock<std::mutex> lock(manager->queue_mutex);
        manager->queue_room.wait(
            lock, [manager] { return manager->queue_terminated || manager->queue.size() < EVENT_MANAGER_QUEUE_SIZE; });
        if (manager->queue_terminated) {
            // The lock isn't needed for the logging and freeing that follow, and freeing may call
            // into the host.
            lock.unlock();
            log->error(log, "failed to push onto event queue; err=%d", EVENT_MANAGER_ERR_PUSH);
            freeEvent(event);
            return EVENT_MANAGER_ERR_PUSH;
        }
        manager->queue.push_back(event);
    }
    // The event is already in the queue at this point, so it is not freed when the signal fails.
    // It is handled at the next wake, and posting it again would deliver it twice.
    if (!qsys_event_signal(manager->wake)) {
        log->error(log, "failed to signal worker thread event");
        return EVENT_MANAGER_ERR_SIGNAL;
    }
    return 0;
}
