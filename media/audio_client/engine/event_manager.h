#pragma once

// event_manager: the audio client's own thread for everything that must reach the application:
// client state changes with their statuses, devices appearing and disappearing, and changes of
// the default device. Any thread posts events into a queue of 128; the manager's thread handles
// them one at a time, changes the client state, calls the session's state callback and the
// registered device callback, and posts "AudioIsReconnecting" and "AudioIsConnected" on the
// shared media context. Because every state change happens on this thread, the application
// sees them in order and never at once.
//
// A poster from another thread waits while the queue is full; nothing is dropped. Events that
// the manager's own thread posts (a media stream event runs at once; the device events of a
// device-list comparison) never wait for room: they are handled right after the event that
// made them. Handler failures are logged and the event is discarded. Device lists are shared
// between queued device events by reference count.
//
// The manager knows its client only through event_manager_host, which the audio client handle
// implements: the manager never includes or calls the handle's own functions.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

struct audio_client_s;
struct event_manager;
struct qlog_logger;
struct qsys_event;
struct snd_device_list;
struct snd_device_s;
struct snd_interface;
struct snd_s;

// The client's side of the manager. Called on the manager's thread, except logger and
// session_generation (any poster's thread); an implementation takes its own locks.
class event_manager_host {
public:
    virtual ~event_manager_host() = default;
    virtual qlog_logger* logger() = 0;
    // What the device handlers are given as their client.
    virtual audio_client_s* handle() = 0;
    virtual int32_t state() = 0;
    // The session generation an event posted now belongs to.
    virtual uint64_t session_generation() = 0;
    // Sets the state for an event of the given session generation: false (and nothing changes)
    // when that session has been cleared since.
    virtual bool set_state_of(uint64_t generation, int32_t state) = 0;
    // The state and status to the session's state callback, under the session lock; nothing
    // without a session or callback.
    virtual void report_state(int32_t status) = 0;
    // Under the session lock, when a session with audio exists: posts 5 "AudioIsReconnecting" or
    // 6 "AudioIsConnected" on the shared media context.
    virtual void announce_connection(int32_t media_event) = 0;
    // The device layer's operations (none without a device layer part).
    virtual const snd_interface* snd_api() = 0;
    // Lists the devices of the existing device layer without making one: 0; 42 without a device
    // layer; 26 when listing fails.
    virtual int list_devices(snd_device_list** out) = 0;
    virtual void free_devices(snd_device_list* list) = 0;
};

enum {
    EVENT_MANAGER_QUEUE_SIZE = 128,
    EVENT_MANAGER_EVENTS = 11,
};

// Event categories.
enum {
    EVENT_CATEGORY_DEVICE_LIST = 0,
    EVENT_CATEGORY_DEVICE = 1,
    EVENT_CATEGORY_MEDIA_STREAM = 2,
};

// Status codes of the event manager.
enum {
    EVENT_MANAGER_OK = 0,
    EVENT_MANAGER_ERR_ARGUMENT = 1,
    EVENT_MANAGER_ERR_NO_MEMORY = 2,
    EVENT_MANAGER_ERR_SND_CALLBACK = 10,
    EVENT_MANAGER_ERR_DEVICE_LIST = 26,
    EVENT_MANAGER_ERR_THREAD = 30,
    EVENT_MANAGER_ERR_JOIN = 31,
    EVENT_MANAGER_ERR_QUEUE = 33,
    EVENT_MANAGER_ERR_INVALID_EVENT = 36,
    EVENT_MANAGER_ERR_MISSING = 37,
    EVENT_MANAGER_ERR_PUSH = 38,
    EVENT_MANAGER_ERR_TERMINATE = 39,
    EVENT_MANAGER_ERR_NO_SND = 42,
    EVENT_MANAGER_ERR_NOT_READY = 43,
    EVENT_MANAGER_ERR_NO_HANDLER = 47,
    EVENT_MANAGER_ERR_SYNC_EVENT = 48,
    EVENT_MANAGER_ERR_SIGNAL = 49,
};

using event_manager_device_handler = void (*)(audio_client_s* client, int32_t event, const snd_device_s* device,
                                              void* user_data);

// A device list shared by the manager (its last list) and the queued device events.
struct event_manager_device_list {
    event_manager* manager;
    snd_device_list* list;
    std::atomic<int32_t> references;
};

struct event_manager_event {
    int32_t category;
    int32_t event;                     // 1..3 for a device event, 4..11 for a media stream event
    int32_t value;                     // media stream event: the status reported with the state
    uint32_t device_index;             // device event: the device in the holder's list
    event_manager_device_list* holder; // device event: one reference
    uint64_t generation;               // media stream event: the session generation it was posted in
};

struct event_manager_device_slot {
    event_manager_device_handler handler;
    void* user_data;
};

struct event_manager {
    int32_t last_event;
    event_manager_host* host; // borrowed
    // The queue: at most EVENT_MANAGER_QUEUE_SIZE events; posters wait for room.
    std::mutex queue_mutex;
    std::condition_variable queue_room;
    std::deque<event_manager_event*> queue;
    bool queue_terminated;
    std::thread thread;
    std::atomic<std::thread::id> thread_id;
    std::mutex list_mutex;                  // guards device_list
    event_manager_device_list* device_list; // the last list seen
    std::mutex handlers_mutex;
    event_manager_device_slot device_handlers[4]; // events 1..3
    std::mutex handler_call_mutex;                // held while a device handler is read and runs
    qsys_event* wake;
    std::atomic<uint8_t> running;
    std::atomic<uint8_t> stop;
    std::deque<event_manager_event*> own_posts; // posted by the manager's own thread
};

// 0; 1 for none; 33, 48 or 30 when the queue, the wake event or the thread cannot be made.
int event_manager_create(event_manager** out, event_manager_host* host);
// Ends the thread (after it handled what was queued) and frees the manager: 0; 37 for none; 31
// when the thread cannot be joined (the manager then stays).
int event_manager_destroy(event_manager* manager);
// Takes the device layer's current list as the last list: 0 (also when one is held); 42 without
// a device layer; 2; 26 when listing fails.
int event_manager_init_device_list(event_manager* manager);
void event_manager_drop_device_list(event_manager* manager);
// Registers the manager as the device layer's device listener: 0; 1; 10 when refused.
int event_manager_set_snd_callback(event_manager* manager, snd_s* snd);
// Post a device-list comparison (the device layer's listener, and the check after set-up).
void event_manager_device_changed(snd_s* snd, void* manager);
void event_manager_check_devices(event_manager* manager, snd_s* snd);
// 0; 37 for none or an event outside 1..3. A null handler removes that event's handler. Called
// from another thread than the manager's, it returns once a call of the old handler in progress
// has returned: from then on the old user data is never passed again.
int event_manager_set_device_handler(event_manager* manager, int32_t event, event_manager_device_handler handler,
                                     void* user_data);
// 0; 43 without a manager; 36 for an event outside 4..11; 47 without a handler (own thread); 2;
// or the post's status.
int event_manager_post_media_stream_event(event_manager* manager, int32_t event, int32_t value);
// Takes ownership of the event: 0, 38 when it could not be queued (it is then freed), 49.
int event_manager_post(event_manager* manager, event_manager_event* event);
