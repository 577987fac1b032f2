/*
 * Joins the connection, encoder, decoder, streamer, source selector and remote-control managers
 * into one client, which the caller drives through a table of operations. The caller's repeated
 * service call runs the timers without blocking and then services the connection, whose events
 * come back through two callbacks. When sharing, a periodic timer hands the current source to the
 * streamer; when viewing, received packets are decoded and reported frame by frame to the
 * application's callback. Operations, connection events and timers coordinate through a set of
 * atomic state bits, so a share or view asked for before the connection is open is sent once it
 * opens. The source has a lock of its own and is copied out before use.
 */
#include "media/screen_client/source/screen_client.h"

#include "media/audio_client/base/qlog.h"
#include "media/audio_client/base/qlog_logger.h"
#include "media/screen_client/source/remote_control_client_manager.h"
#include "media/screen_client/source/remote_control_host_manager.h"
#include "media/screen_client/source/screen_client_network_io.h"
#include "media/screen_client/source/screen_client_private.h"
#include "media/screen_client/source/vp8/screen_client_input_decoder.h"
#include "media/screen_client/source/vp8/screen_client_output_encoder.h"
#include "media/screen_client/source/vp8/screen_client_screen_streamer.h"

#include <event2/event.h>

#include <cstdarg>
#include <cstring>
#include <new>
#include <string_view>

// c must not be null; only a missing logger is tolerated, and the message is then dropped before
// its arguments are read.
void screen_client_logf(screen_client_s* c, int level, const char* format, ...)
{
    if (!c->logger)
        return;
    va_list args;
    va_start(args, format);
    c->logger->vlog(c->logger, level, format, args);
    va_end(args);
}

namespace {

using Core = screen_client_s;

// The modules on qlog_s write whole lines into a stream of ours; each line goes on to the logger
// at the level it names.
ssize_t writeModuleLine(void* cookie, const char* bytes, size_t size)
{
    // The cookie is the logger that screen_client_init gave to fopencookie.
    auto* logger = static_cast<qlog_logger*>(cookie);
    std::string_view line(bytes, size);
    int level = QLOG_LOGGER_INFO;
    size_t at = std::string_view::npos;
    // The markers are tried in this order and the first one found wins, wherever it stands.
    // "screen_client: ERROR no frame\n" goes on as "no frame" at error level, with all before the
    // marker cut off. A line without a marker keeps its whole text at info level.
    for (const auto& [name, mapped] :
         {std::pair{": ERROR ", QLOG_LOGGER_ERROR}, std::pair{": WARNING ", QLOG_LOGGER_WARNING},
          std::pair{": INFO ", QLOG_LOGGER_INFO}}) {
        at = line.find(name);
        if (at != std::string_view::npos) {
            level = mapped;
            line.remove_prefix(at + std::strlen(name));
            break;
        }
    }
    while (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    // The bytes are not null-terminated, so the length has to go along as the precision.
    if (logger)
        qlog_printf(logger, level, "%.*s", static_cast<int>(line.size()), line.data());
    // The whole size is reported as written, even for text that was cut or dropped; a smaller
    // number would make stdio see a write error.
    return static_cast<ssize_t>(size);
}

// Splits microseconds into the two fields of a timeval: 1,500,000 gives 1 second and 500,000
// microseconds. The remainder stays below a million, as timeval requires of a non-negative time.
timeval usec(int64_t value)
{
    return timeval{static_cast<time_t>(value / 1'000'000), static_cast<suseconds_t>(value % 1'000'000)};
}

// Starts the frame timer or, when it is already pending, restarts it with the new period. The
// division is in whole microseconds: 30 frames a second give 33,333. It needs a frame rate of at
// least 1, which screen_client_init and opSetFrameRate both enforce.
void armTransmit(Core* c)
{
    const timeval period = usec(1'000'000 / c->frame_rate);
    evtimer_add(c->transmit_timer, &period);
}

// Works on a copy of the source, so source_lock is not held while the toaster runs.
void toastOverCurrent(Core* c, const char* text)
{
    screen_client_source_s source;
    screen_client_current_source(c, &source);
    c->toaster->toast_over(c->toaster, &source, text, SCREEN_CLIENT_TOAST_MSEC);
}

// Only logs. Every event other than the "bad" one is named "good", which holds as long as
// subscribeMediaContext registers just these two.
void mediaContextEvent(int32_t event, void* user_data)
{
    screen_client_logf(static_cast<Core*>(user_data), QLOG_LOGGER_INFO, "Received media context event %s",
                       event == MEDIA_EVENT_AUDIO_UP_IS_BAD ? "MEDIA_EVENT_AUDIO_UP_IS_BAD"
                                                            : "MEDIA_EVENT_AUDIO_UP_IS_GOOD");
}

// Can be called at any time, also twice: slots that are empty are skipped. The listeners carry the
// client as their user data, so this has to run before the client is freed.
void unsubscribeMediaContext(Core* c)
{
    media_context_s* context = nullptr;
    if (media_context_get_shared(&context) != 0 || !context)
        return;
    for (media_context_listener_s*& listener : c->media_listeners) {
        if (listener)
            context->unsubscribe(context, listener);
        // An emptied slot keeps a later call from unsubscribing the same listener again.
        listener = nullptr;
    }
}

// Drops earlier subscriptions first, because sharing a second source without unsharing comes here
// again and would otherwise overwrite the slots of listeners that are still registered. Without a
// shared media context the share simply goes on without these events.
void subscribeMediaContext(Core* c)
{
    unsubscribeMediaContext(c);
    media_context_s* context = nullptr;
    if (media_context_get_shared(&context) != 0 || !context)
        return;
    context->subscribe(context, MEDIA_EVENT_AUDIO_UP_IS_BAD, mediaContextEvent, c, &c->media_listeners[0]);
    context->subscribe(context, MEDIA_EVENT_AUDIO_UP_IS_GOOD, mediaContextEvent, c, &c->media_listeners[1]);
}

// ---- Connection events --------------------------------------------------------------------------

void onFrame(Core* c, const uint8_t* data, size_t length)
{
    // One packet may yield several frames or none, so frames are taken until next_frame returns
    // nonzero. Each is reported synchronously from the same local record, and the pool is emptied
    // after the last one, so the application's callback must finish with a frame before it
    // returns.
    if (c->decoder->decode(c->decoder, data, length) == 0) {
        screen_client_decoded_frame_s frame;
        while (c->decoder->next_frame(c->decoder, &frame, &c->frame_pool) == 0)
            screen_client_report(c, SCREEN_CLIENT_EVENT_FRAME, &frame);
    }
    c->frame_pool.clear();
}

// Runs for the first connection as well as for a reconnection. The VIEWING and SHARED bits tell
// what the user asked for meanwhile or before the loss, and the matching packets are sent from
// here. A packet that fails is only logged, and the connection still counts as open.
void onOpen(Core* c)
{
    screen_client_logf(c, QLOG_LOGGER_INFO,
                       "_screen_client_screen_io_callback SCREEN_CLIENT_NETWORK_IO_STATE_OPEN - delegate callback: %x",
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(c->callback)));
    if (screen_client_has(c, SCREEN_CLIENT_PRIVATE_STATE_VIEWING)) {
        screen_client_logf(c, QLOG_LOGGER_INFO, "connected while viewing, sending view packet");
        if (const int err = screen_client_network_io_view(c->io))
            screen_client_logf(c, QLOG_LOGGER_ERROR,
                               "error %d sending view packet on reconnect (this will confuse users)", err);
    }
    if (screen_client_has(c, SCREEN_CLIENT_PRIVATE_STATE_SHARED)) {
        screen_client_logf(c, QLOG_LOGGER_INFO, "connected while sharing, sending share packet");
        // Frames sent on an earlier connection cannot be relied on as references, so the next one
        // has to be decodable by itself.
        c->force_key_frame = true;
        if (const int err = screen_client_network_io_share(c->io))
            screen_client_logf(c, QLOG_LOGGER_ERROR,
                               "error %d sending share packet on reconnect (this will confuse users)", err);
        else if (screen_client_has(c, SCREEN_CLIENT_PRIVATE_STATE_RECONNECTING))
            toastOverCurrent(c, "Reconnected.");
    }
    c->streamer->notify(c->streamer, SCREEN_CLIENT_STREAMER_CONNECTION_OPEN, nullptr);
    // Cleared only now, because the "Reconnected." toast above depends on this bit to tell a
    // reconnection from a first connection.
    screen_client_clear_bits(c, SCREEN_CLIENT_PRIVATE_STATE_RECONNECTING);
    screen_client_set_bits(c, SCREEN_CLIENT_PRIVATE_STATE_OPENED);
    screen_client_report(c, SCREEN_CLIENT_EVENT_OPEN);
}

// SHARED and VIEWING stay set here, so a connection that opens again resumes both in onOpen. The
// application hears of the close only when opClose asked for it, which the CLOSING bit records;
// any other close is just logged.
void onClose(Core* c)
{
    screen_client_logf(c, QLOG_LOGGER_INFO, "_screen_client_screen_io_callback SCREEN_CLIENT_NETWORK_IO_STATE_CLOSE");
    screen_client_logf(c, QLOG_LOGGER_INFO, "screen client connection closed");
    screen_client_logf(c, QLOG_LOGGER_INFO, "screen client connection state closed");
    screen_client_clear_bits(c, SCREEN_CLIENT_PRIVATE_STATE_OPENED | SCREEN_CLIENT_PRIVATE_STATE_PRESENTING);
    if (screen_client_has(c, SCREEN_CLIENT_PRIVATE_STATE_CLOSING)) {
        screen_client_logf(c, QLOG_LOGGER_INFO, "screen client connection state closed deliberately");
        screen_client_clear_bits(c, SCREEN_CLIENT_PRIVATE_STATE_CLOSING);
        screen_client_report(c, SCREEN_CLIENT_EVENT_CLOSED);
    }
}

// Further failures during the same outage return early, so the toast, the streamer's notice and
// the event come once. The RECONNECTING bit that ensures this is cleared by onOpen, or by opClose
// when the user gives up.
void onFailed(Core* c)
{
    screen_client_logf(c, QLOG_LOGGER_INFO, "_screen_client_screen_io_callback SCREEN_CLIENT_NETWORK_IO_STATE_FAILED");
    if (screen_client_has(c, SCREEN_CLIENT_PRIVATE_STATE_RECONNECTING))
        return;
    if (screen_client_has(c, SCREEN_CLIENT_PRIVATE_STATE_SHARED)) {
        toastOverCurrent(c, "Screen share has disconnected. Reconnecting...");
        c->streamer->notify(c->streamer, SCREEN_CLIENT_STREAMER_CONNECTION_FAILED, nullptr);
    }
    screen_client_clear_bits(c, SCREEN_CLIENT_PRIVATE_STATE_OPENED);
    screen_client_set_bits(c, SCREEN_CLIENT_PRIVATE_STATE_RECONNECTING);
    screen_client_report(c, SCREEN_CLIENT_EVENT_RECONNECTING);
}

// Translates connection events into state changes, calls to the modules and events for the
// application. Only the frame event uses data and length. The managers may be null, as they are
// when the remote-control option is off, hence the tests.
void onConnectionEvent(int event, const uint8_t* data, size_t length, void* context)
{
    auto* c = static_cast<Core*>(context);
    switch (event) {
    case SCREEN_CLIENT_NETWORK_IO_STATE_OPEN: onOpen(c); break;
    case SCREEN_CLIENT_NETWORK_IO_STATE_FRAME:
        if (data && length > 0)
            onFrame(c, data, length);
        break;
    // Only leaves a mark; the next transmit tick that reaches the streamer passes it on and clears
    // it.
    case SCREEN_CLIENT_NETWORK_IO_STATE_KEY_FRAME_REQUEST: c->force_key_frame = true; break;
    case SCREEN_CLIENT_NETWORK_IO_STATE_CLOSE: onClose(c); break;
    case SCREEN_CLIENT_NETWORK_IO_STATE_FAILED: onFailed(c); break;
    case SCREEN_CLIENT_NETWORK_IO_STATE_PRESENTATION_STARTED:
        // This hook is optional in a viewer manager, unlike end_control, which is called without a
        // test.
        if (c->viewer && c->viewer->presentation_started)
            c->viewer->presentation_started(c->viewer);
        screen_client_set_bits(c, SCREEN_CLIENT_PRIVATE_STATE_PRESENTING);
        screen_client_report(c, SCREEN_CLIENT_EVENT_PRESENTATION_STARTED);
        break;
    case SCREEN_CLIENT_NETWORK_IO_STATE_PRESENTATION_SWITCHED:
        // Control was held over the earlier presentation, so it ends before the application learns
        // of the switch.
        if (c->viewer)
            c->viewer->end_control(c->viewer);
        screen_client_report(c, SCREEN_CLIENT_EVENT_PRESENTATION_SWITCHED);
        break;
    case SCREEN_CLIENT_NETWORK_IO_STATE_PRESENTATION_ENDED:
        if (c->viewer)
            c->viewer->end_control(c->viewer);
        screen_client_clear_bits(c, SCREEN_CLIENT_PRIVATE_STATE_PRESENTING);
        screen_client_report(c, SCREEN_CLIENT_EVENT_PRESENTATION_ENDED);
        break;
    // Takes the same path as the user's own unshare, including the unshare packet while the
    // connection is open.
    case SCREEN_CLIENT_NETWORK_IO_STATE_SHARE_REVOKED: screen_client_unshare_internal(c); break;
    case SCREEN_CLIENT_NETWORK_IO_STATE_HEARTBEAT_REQUEST_SENT:
        screen_client_report(c, SCREEN_CLIENT_EVENT_HEARTBEAT_REQUEST_SENT);
        break;
    case SCREEN_CLIENT_NETWORK_IO_STATE_HEARTBEAT_REQUEST_RECEIVED:
        screen_client_report(c, SCREEN_CLIENT_EVENT_HEARTBEAT_REQUEST_RECEIVED);
        break;
    case SCREEN_CLIENT_NETWORK_IO_STATE_HEARTBEAT_TIMEOUT:
        screen_client_report(c, SCREEN_CLIENT_EVENT_HEARTBEAT_TIMEOUT);
        break;
    case SCREEN_CLIENT_NETWORK_IO_STATE_HEARTBEAT_RESPONSE_RECEIVED:
        screen_client_report(c, SCREEN_CLIENT_EVENT_HEARTBEAT_RESPONSE_RECEIVED);
        break;
    case SCREEN_CLIENT_NETWORK_IO_STATE_HEARTBEAT_RESPONSE_SENT:
        screen_client_report(c, SCREEN_CLIENT_EVENT_HEARTBEAT_RESPONSE_SENT);
        break;
    case SCREEN_CLIENT_NETWORK_IO_STATE_FRAME_ACKNOWLEDGED:
        // An acknowledgement can still arrive after sharing has stopped; it is dropped then.
        if (screen_client_has(c, SCREEN_CLIENT_PRIVATE_STATE_SHARED))
            c->streamer->notify(c->streamer, SCREEN_CLIENT_STREAMER_FRAME_ACKED, nullptr);
        break;
    case SCREEN_CLIENT_NETWORK_IO_STATE_PROXY_AUTH_FAILED:
        screen_client_logf(c, QLOG_LOGGER_ERROR,
                           "_screen_client_screen_io_callback SCREEN_CLIENT_NETWORK_IO_STATE_PROXY_AUTH_FAILED");
        c->force_key_frame = true;
        screen_client_report(c, SCREEN_CLIENT_EVENT_PROXY_AUTH_FAILED);
        break;
    default: break;
    }
}

// Splits remote-control messages by role: requests and input from a viewer go to the presenter's
// manager, answers and closes from the presenter's side go to the viewer's manager. The result is
// the manager's own, or -1 for an unknown type or an absent manager.
int onControlEvent(uint8_t peer, const screen_client_remote_control_event* event, void* context)
{
    auto* c = static_cast<Core*>(context);
    switch (event->event_type) {
    case SCREEN_CLIENT_REMOTE_CONTROL_OPEN:
    case SCREEN_CLIENT_REMOTE_CONTROL_KEYUP:
    case SCREEN_CLIENT_REMOTE_CONTROL_KEYDOWN:
    case SCREEN_CLIENT_REMOTE_CONTROL_MOUSEUP:
    case SCREEN_CLIENT_REMOTE_CONTROL_MOUSEDOWN:
    case SCREEN_CLIENT_REMOTE_CONTROL_MOUSEMOVE:
    case SCREEN_CLIENT_REMOTE_CONTROL_MOUSEDCLICK:
    case SCREEN_CLIENT_REMOTE_CONTROL_PARTCLOSE:
    case SCREEN_CLIENT_REMOTE_CONTROL_UNEXPARTCLOSE:
    case SCREEN_CLIENT_REMOTE_CONTROL_HSCROLL:
    case SCREEN_CLIENT_REMOTE_CONTROL_VSCROLL:
    case SCREEN_CLIENT_REMOTE_CONTROL_RIGHT_MOUSEUP:
    case SCREEN_CLIENT_REMOTE_CONTROL_RIGHT_MOUSEDOWN: {
        if (!c->presenter)
            return -1;
        screen_client_source_s source;
        // The manager gets the source as it is at this event. The copy lives on this stack, so the
        // pointer is good only during the call.
        screen_client_current_source(c, &source);
        return c->presenter->handle(c->presenter, peer, event, &source);
    }
    case SCREEN_CLIENT_REMOTE_CONTROL_ACK:
    case SCREEN_CLIENT_REMOTE_CONTROL_NACK:
    case SCREEN_CLIENT_REMOTE_CONTROL_CLOSE:
    case SCREEN_CLIENT_REMOTE_CONTROL_UNEXCLOSE: return c->viewer ? c->viewer->handle(c->viewer, peer, event) : -1;
    case SCREEN_CLIENT_REMOTE_CONTROL_ERROR: toastOverCurrent(c, event->errstr ? event->errstr : ""); return 0;
    default: return -1;
    }
}

// ---- Timers -------------------------------------------------------------------------------------

// Whether the shared screen is still one of the screens: false after unsharing it.
bool validateDesktopSource(Core* c, const screen_client_source_s& current)
{
    // count goes in as the room in the array and comes back as the number of screens found.
    screen_client_source_s screens[16];
    int count = 16;
    if (c->selector == nullptr
        || c->selector->ops->get_sources(c->selector, SCREEN_CLIENT_SOURCES_SCREENS, screens, &count) != 0) {
        // Not being able to list the screens is no proof that the shared one is gone, so the share
        // goes on.
        screen_client_logf(c, QLOG_LOGGER_WARNING,
                           "_screen_client_validate_desktop_source - unable to validate currently shared desktop");
        return true;
    }
    // Screens are matched by their four edges and not by an id, so a shared screen that changes
    // its resolution or position counts as gone too.
    for (int i = 0; i < count; ++i)
        if (screens[i].top == current.top && screens[i].left == current.left && screens[i].bottom == current.bottom
            && screens[i].right == current.right)
            return true;
    screen_client_logf(c, QLOG_LOGGER_ERROR,
                       "_screen_client_transmit - current desktop source is invalid. stopping share");
    // current refers to the copy made by transmit, so it does not change when this ends the
    // selection.
    screen_client_unshare_internal(c);
    // The toast goes to the last resort first and then to something better: the first screen
    // listed, replaced by the first whose left edge is 0. With left edges 1920 and 0 the second is
    // taken; with no screens at all the toaster gets null.
    const screen_client_source_s* where = count > 0 ? &screens[0] : nullptr;
    for (int i = 0; i < count; ++i)
        if (screens[i].left == 0) {
            where = &screens[i];
            break;
        }
    c->toaster->toast_over(c->toaster, where, "The shared screen is unavailable.", SCREEN_CLIENT_TOAST_MSEC);
    return false;
}

// One frame period's work. It runs on the timer and once more, out of turn, when opShare activates
// it. The timer keeps firing while nothing is shared, and the SHARED test makes those ticks cheap.
void transmit(evutil_socket_t, short, void* context)
{
    auto* c = static_cast<Core*>(context);
    if (!screen_client_has(c, SCREEN_CLIENT_PRIVATE_STATE_SHARED))
        return;
    screen_client_source_s source;
    int occluderCount = 0;
    screen_client_occluder_s occluders[SCREEN_CLIENT_OCCLUDERS_MAX];
    {
        // Held just for the copy, so that capturing and encoding below do not keep others waiting
        // for the source, and so that source and occluders belong to the same moment.
        std::lock_guard<std::recursive_mutex> hold(c->source_lock);
        if (c->current_id == -1)
            return;
        source = c->current;
        occluderCount = c->occluder_count;
        // Copies only the entries in use; the count must not exceed SCREEN_CLIENT_OCCLUDERS_MAX,
        // the size of the local array.
        std::memcpy(occluders, c->occluders, sizeof(screen_client_occluder_s) * static_cast<size_t>(occluderCount));
    }
    // Nothing is sent for a source that is off screen, and the presenter's manager gets no tick. A
    // wanted key frame stays marked for when the source returns.
    if (source.flags & SCREEN_CLIENT_SOURCE_FLAG_OFF_SCREEN)
        return;
    // The presenter's manager gets this value unchanged when the streamer is not run, as during a
    // reconnection.
    float scale = 1.0f;
    int result = 0;
    if (!screen_client_has(c, SCREEN_CLIENT_PRIVATE_STATE_RECONNECTING) && c->streamer) {
        // Tested before each frame of a single shared screen. On false the share has already been
        // stopped, so nothing more may be sent for it.
        if (source.type == SCREEN_CLIENT_SOURCE_SCREEN && !validateDesktopSource(c, source))
            return;
        result = c->streamer->tick(c->streamer, &source, occluderCount, occluders, c->force_key_frame, &scale);
        // The request counts as served by this tick; a failure marks it again below, so that the
        // next attempt starts from a key frame.
        c->force_key_frame = false;
    }
    // Comes after the streamer because it needs the scale that the streamer's tick wrote. It also
    // runs while reconnecting.
    if (c->presenter)
        c->presenter->tick(c->presenter, scale);
    // A failed tick is reported but does not stop the share: the timer stays armed and the next
    // period tries again.
    if (result != 0) {
        c->force_key_frame = true;
        screen_client_report(c, SCREEN_CLIENT_EVENT_FAILED);
    }
}

void trackWindow(evutil_socket_t, short, void* context)
{
    screen_client_track_window(static_cast<Core*>(context));
}

void retryWindow(evutil_socket_t, short, void* context)
{
    screen_client_retry_missing_window(static_cast<Core*>(context));
}

// ---- Operations ---------------------------------------------------------------------------------

int opStart(Core* c)
{
    // The timers start before the connection is open, which does no harm to transmit: it returns
    // at once until something is shared. The return value is that of beginning to open; the
    // outcome arrives later as a connection event.
    armTransmit(c);
    const timeval tracking = usec(SCREEN_CLIENT_TRACKING_USEC);
    evtimer_add(c->tracking_timer, &tracking);
    return screen_client_network_io_open(c->io, SCREEN_CLIENT_OPEN_TIMEOUT_SEC);
}

// Has to be called again and again, since timers fire and the connection is serviced only in here.
// The loop call takes what is ready and does not wait. Its failure is logged, the connection is
// serviced regardless, and the result is the connection's alone.
int opService(Core* c)
{
    const int err = event_base_loop(c->base, EVLOOP_NONBLOCK | EVLOOP_ONCE);
    if (err < 0)
        screen_client_logf(c, QLOG_LOGGER_ERROR, "_screen_client_service: event_base_loop failed err: %d\n", err);
    return screen_client_network_io_service(c->io);
}

// Shares the source, or with null gives up the selection in progress and returns 0. It may be
// called before the connection is open: the SHARED bit is set either way and onOpen then sends the
// packet. A failure to send is logged, and the share stays on locally.
int opShare(Core* c, const screen_client_source_s* source)
{
    // Sharing works without a selector; validateDesktopSource then accepts any screen, as it has
    // no list to compare with.
    if (screen_client_ensure_selector(c) != 0)
        screen_client_logf(c, QLOG_LOGGER_WARNING, "_screen_client_share: no share-source selector");
    screen_client_set_current_source(c, source, 0, nullptr);
    if (!source) {
        if (c->selector)
            c->selector->ops->cancel(c->selector);
        screen_client_end_selection(c);
        return 0;
    }
    // A source shared without a selection is made the selector's selection too, so that the
    // window list keeps a shared window that goes off screen.
    if (c->selector && c->selector->selected_id != source->id)
        c->selector->ops->select_source(c->selector, source);
    // A new share must begin with a frame that needs no earlier one.
    c->force_key_frame = true;
    screen_client_set_bits(c, SCREEN_CLIENT_PRIVATE_STATE_SHARED);
    subscribeMediaContext(c);
    screen_client_report(c, SCREEN_CLIENT_EVENT_SHARING_STARTED);
    // When the connection is not open yet, onOpen finds the SHARED bit and sends this packet
    // instead.
    if (screen_client_has(c, SCREEN_CLIENT_PRIVATE_STATE_OPENED)) {
        if (const int err = screen_client_network_io_share(c->io))
            screen_client_logf(
                c, QLOG_LOGGER_ERROR,
                "error %d sending share packet when state == SCREEN_CLIENT_PRIVATE_STATE_OPENED (this will confuse "
                "users)",
                err);
    }
    // The count of misses starts at zero for each shared window, so those of an earlier window do
    // not count against it.
    if (source->type == SCREEN_CLIENT_SOURCE_WINDOW) {
        c->window_tracking = true;
        c->window_misses = 0;
    }
    screen_client_source_s current;
    screen_client_current_source(c, &current);
    c->streamer->notify(c->streamer, SCREEN_CLIENT_STREAMER_SHARE_STARTED, &current);
    // The first frame goes at the next service, not up to a whole frame interval later; the
    // timer's period then counts from that tick.
    if (evtimer_pending(c->transmit_timer, nullptr))
        event_active(c->transmit_timer, 0, 1);
    // Only the toast depends on the type here; a source of an unknown type is shared all the same
    // and 0 is returned.
    switch (source->type) {
    case SCREEN_CLIENT_SOURCE_ALL_SCREENS:
        c->toaster->toast_every_screen(c->toaster, "All screens  are being shared.", SCREEN_CLIENT_TOAST_MSEC);
        break;
    case SCREEN_CLIENT_SOURCE_WINDOW:
        c->toaster->toast_over(c->toaster, &current, "This window is being shared.", SCREEN_CLIENT_TOAST_MSEC);
        break;
    case SCREEN_CLIENT_SOURCE_SCREEN:
        c->toaster->toast_over(c->toaster, &current, "This screen is being shared.", SCREEN_CLIENT_TOAST_MSEC);
        break;
    default:
        screen_client_logf(c, QLOG_LOGGER_WARNING, "_screen_client_share: unknown share type for toast: %d",
                           source->type);
    }
    return 0;
}

int opUnshare(Core* c)
{
    return screen_client_unshare_internal(c);
}

// Records the wish first and sends the packet only if the connection is open; otherwise onOpen
// sends it. It returns 0 even if sending fails, which is only logged.
int opView(Core* c)
{
    screen_client_logf(c, QLOG_LOGGER_INFO, "screen client view starting");
    screen_client_set_bits(c, SCREEN_CLIENT_PRIVATE_STATE_VIEWING);
    if (screen_client_has(c, SCREEN_CLIENT_PRIVATE_STATE_OPENED)) {
        if (const int err = screen_client_network_io_view(c->io))
            screen_client_logf(
                c, QLOG_LOGGER_ERROR,
                "error %d sending view packet when state == SCREEN_CLIENT_PRIVATE_STATE_OPENED (this will confuse "
                "users)",
                err);
    }
    return 0;
}

// Does nothing when not viewing. Control is ended before the view is given up, while the
// connection still serves the view. Without an open connection, clearing the bit is enough,
// because onOpen then sends no view packet.
int opUnview(Core* c)
{
    if (!screen_client_has(c, SCREEN_CLIENT_PRIVATE_STATE_VIEWING))
        return 0;
    if (c->viewer)
        c->viewer->end_control(c->viewer);
    screen_client_clear_bits(c, SCREEN_CLIENT_PRIVATE_STATE_VIEWING);
    if (screen_client_has(c, SCREEN_CLIENT_PRIVATE_STATE_OPENED)) {
        if (const int err = screen_client_network_io_unview(c->io))
            screen_client_logf(c, QLOG_LOGGER_ERROR, "_screen_client_unview - self->io->unview failed; err: %d ", err);
    }
    return 0;
}

int opClose(Core* c)
{
    // Timers go first in every case, so no frame is sent and no window looked up during or after
    // the close.
    evtimer_del(c->transmit_timer);
    evtimer_del(c->tracking_timer);
    evtimer_del(c->miss_timer);
    if (!screen_client_has(c, SCREEN_CLIENT_PRIVATE_STATE_OPENED | SCREEN_CLIENT_PRIVATE_STATE_RECONNECTING)) {
        // A connection still opening is given up too, so that it does not open after the close.
        screen_client_network_io_close(c->io);
        return -1;
    }
    // Both managers end their control before the connection is closed, while messages can still be
    // sent on it.
    if (c->viewer)
        c->viewer->end_control(c->viewer);
    if (c->presenter)
        c->presenter->end(c->presenter);
    screen_client_end_selection(c);
    if (screen_client_has(c, SCREEN_CLIENT_PRIVATE_STATE_OPENED)) {
        screen_client_logf(c, QLOG_LOGGER_INFO, "closing screen client connection");
        // Set before the close below, so that onClose recognises it as deliberate even if the
        // event arrives within that call. The CLOSED event is then reported from there.
        screen_client_set_bits(c, SCREEN_CLIENT_PRIVATE_STATE_CLOSING);
    } else {
        screen_client_logf(c, QLOG_LOGGER_INFO, "closing screen client connection while reconnecting");
        screen_client_clear_bits(c, SCREEN_CLIENT_PRIVATE_STATE_RECONNECTING);
        // There is no open connection whose close would bring the event, so it is reported here at
        // once.
        screen_client_report(c, SCREEN_CLIENT_EVENT_CLOSED);
    }
    return screen_client_network_io_close(c->io);
}

// The client keeps a copy of its own, and null resets it to the defaults. The presenter's manager
// is handed the caller's pointer, null included.
void opSetGlue(Core* c, const screen_client_glue_s* glue)
{
    c->glue = glue ? *glue : screen_client_glue_s{};
    if (c->presenter)
        c->presenter->set_glue(c->presenter, glue);
}

// False during a reconnection, because onFailed clears OPENED. The remote-control operations below
// then return -1, just as they do when the manager is absent.
bool isOpen(Core* c)
{
    return screen_client_has(c, SCREEN_CLIENT_PRIVATE_STATE_OPENED);
}

int opJoinRequest(Core* c, screen_client_join_result_callback callback, void* context)
{
    if (!isOpen(c) || !c->viewer)
        return -1;
    return c->viewer->join_request(c->viewer, callback, context);
}

int opCancelJoin(Core* c)
{
    return isOpen(c) && c->viewer ? c->viewer->cancel_join(c->viewer) : -1;
}

int opLeave(Core* c)
{
    return isOpen(c) && c->viewer ? c->viewer->leave(c->viewer) : -1;
}

// Ends viewers' control of this machine, through the presenter's manager; the three operations
// above concern control of someone else's.
int opEndRemoteControl(Core* c)
{
    return isOpen(c) && c->presenter ? c->presenter->end(c->presenter) : -1;
}

int opSetTargetBitrate(Core* c, uint32_t kbps)
{
    return c->encoder->set_target_bitrate(c->encoder, static_cast<int>(kbps));
}

int opSetFrameRate(Core* c, int32_t fps)
{
    // The transmit period divides by the rate: a rate below 1 is refused.
    if (fps < 1) {
        screen_client_logf(c, QLOG_LOGGER_ERROR, "_screen_client_set_frame_rate: refused frame rate %d", fps);
        return -1;
    }
    // Kept even while the timer is not running, for opStart to use. A pending timer is restarted
    // with the new period counted from now: going from 30 to 10 frames a second changes it from
    // 33,333 to 100,000 microseconds.
    c->frame_rate = static_cast<uint32_t>(fps);
    if (evtimer_pending(c->transmit_timer, nullptr))
        armTransmit(c);
    return c->encoder->set_frame_rate(c->encoder, fps);
}

int opFlush(Core* c, int msec)
{
    return screen_client_network_io_flush(c->io, msec);
}

// The client keeps ownership of the encoder, so the pointer is valid only until opDestroy; the
// same holds for the decoder below.
screen_client_output_encoder_s* opEncoder(Core* c)
{
    return c->encoder;
}

screen_client_input_decoder_s* opDecoder(Core* c)
{
    return c->decoder;
}

// Also undoes a half-built client for failInit, which is why each part is tested before it is
// released. Users go before what they use: media listeners and timers first, as they hold the
// client, then the managers and the streamer, then the encoder, toaster and connection. It reports
// nothing to the application; an orderly end is opClose's work.
void opDestroy(Core* c)
{
    if (!c)
        return;
    unsubscribeMediaContext(c);
    // Events have to be freed before the base they belong to.
    for (event* e : {c->transmit_timer, c->tracking_timer, c->miss_timer})
        if (e)
            event_free(e);
    if (c->selector)
        c->selector->ops->destroy(c->selector);
    screen_client_selection_destroy(c);
    if (c->presenter)
        c->presenter->destroy(c->presenter);
    if (c->viewer)
        c->viewer->destroy(c->viewer);
    if (c->streamer)
        c->streamer->destroy(c->streamer);
    if (c->encoder)
        c->encoder->destroy(c->encoder);
    if (c->decoder)
        c->decoder->destroy(c->decoder);
    if (c->toaster)
        c->toaster->destroy(c->toaster);
    if (c->io)
        screen_client_network_io_destroy(c->io);
    if (c->base)
        event_base_free(c->base);
    // The module log writes into the stream, so it is freed first. Closing the stream may still
    // flush text through writeModuleLine, so the caller's logger must outlive the client.
    if (c->module_log)
        qlog_free(c->module_log);
    if (c->module_log_file)
        fclose(c->module_log_file);
    proxy_param_clear(&c->proxy);
    // A capturer that the client made itself goes only here, after the encoder that was given it.
    delete c;
}

// The entries are positional and must stand in the order of screen_client_ops_s. Several share one
// signature, such as opView and opUnview, so swapping them would still compile. The table is
// static, so a client can simply keep a pointer to it.
const screen_client_ops_s kOperations = {
    opStart,
    opService,
    screen_client_select_default,
    screen_client_select_desktop,
    screen_client_select_virtual_desktop,
    screen_client_select_window,
    opShare,
    opUnshare,
    opView,
    opUnview,
    opClose,
    opSetGlue,
    opJoinRequest,
    opCancelJoin,
    opLeave,
    opEndRemoteControl,
    opSetTargetBitrate,
    opSetFrameRate,
    opFlush,
    opEncoder,
    opDecoder,
    opDestroy,
};

// Logs the failure of one module's creation and undoes the rest.
int failInit(Core* c, const char* line)
{
    // Logged before the destruction, because the logger is reached through the client. c is gone
    // afterwards, and the caller of screen_client_init is left with a null client.
    screen_client_logf(c, QLOG_LOGGER_ERROR, "%s", line);
    opDestroy(c);
    return -1;
}

} // namespace

// Calls the application synchronously, in the middle of whatever operation or event is under way,
// so callers put their state bits in order beforehand where the callback may look at them. The
// second copy of the address only serves to notice a change; the current address is called even
// when they differ.
void screen_client_report(screen_client_s* c, int event, const void* data)
{
    screen_client_event_callback callback = c->callback;
    if (callback != c->callback_copy) {
        screen_client_logf(c, QLOG_LOGGER_ERROR,
                           "_screen_client_set_state: callback addr has changed %x -> %x; self: %x",
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(c->callback_copy)),
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(callback)),
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)));
    }
    if (callback)
        callback(event, data, c->context);
}

// One atomic step, so changes to different bits from different threads do not undo each other and
// screen_client_get_state needs no lock.
void screen_client_set_bits(screen_client_s* c, uint32_t bits)
{
    c->state.fetch_or(bits);
}

void screen_client_clear_bits(screen_client_s* c, uint32_t bits)
{
    c->state.fetch_and(~bits);
}

// True when at least one of the bits is set, not all of them: opClose passes OPENED and
// RECONNECTING together to ask for either.
bool screen_client_has(const screen_client_s* c, uint32_t bits)
{
    return (c->state.load() & bits) != 0;
}

// The common end of a share, for the user's request, a revocation and a vanished screen. The
// SHARED bit is cleared first, so a second call, even one made from the callback reporting the
// stop, returns 0 at once. If the connection is not open no packet is needed, since onOpen will
// not announce the share again.
int screen_client_unshare_internal(screen_client_s* c)
{
    if (!screen_client_has(c, SCREEN_CLIENT_PRIVATE_STATE_SHARED))
        return 0;
    screen_client_clear_bits(c, SCREEN_CLIENT_PRIVATE_STATE_SHARED | SCREEN_CLIENT_PRIVATE_STATE_SELECTING);
    unsubscribeMediaContext(c);
    screen_client_report(c, SCREEN_CLIENT_EVENT_SHARING_STOPPED);
    // Viewers lose control before the unshare packet goes out and while the source is still in
    // place.
    if (c->presenter)
        c->presenter->end(c->presenter);
    if (screen_client_has(c, SCREEN_CLIENT_PRIVATE_STATE_OPENED)) {
        if (const int err = screen_client_network_io_unshare(c->io))
            screen_client_logf(
                c, QLOG_LOGGER_ERROR,
                "error %d sending unshare packet when state == SCREEN_CLIENT_PRIVATE_STATE_OPENED (this will confuse "
                "users)",
                err);
    }
    // Read before the selection ends, so that the streamer is told of the source that was shared;
    // its reset comes last.
    screen_client_source_s current;
    screen_client_current_source(c, &current);
    c->streamer->notify(c->streamer, SCREEN_CLIENT_STREAMER_SHARE_STOPPED, &current);
    screen_client_end_selection(c);
    c->streamer->notify(c->streamer, SCREEN_CLIENT_STREAMER_RESET, nullptr);
    return 0;
}

// Builds the client without connecting; opStart does that. It returns 0 with the client in *out,
// or -1 with *out null, having released whatever was already made. The logger is borrowed for the
// client's lifetime.
int screen_client_init(screen_client_s** out, uint32_t profile_id, const char* display_name, const char* url,
                       const char* token, uint32_t frame_rate, screen_client_event_callback callback, void* context,
                       Capturer* capturer, qlog_logger* logger, const proxy_param_s* proxy)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (!callback) {
        qlog_printf(logger, QLOG_LOGGER_ERROR, "screen_client_init: callback null");
        return -1;
    }
    if (!logger)
        return -1;
    if (frame_rate < 1) {
        qlog_printf(logger, QLOG_LOGGER_ERROR, "screen_client_init: frame rate %u is below 1", frame_rate);
        return -1;
    }
    auto* c = new (std::nothrow) Core();
    if (!c)
        return -1;
    // Comes first because failInit logs through it.
    c->logger = logger;
    c->options = SCREEN_CLIENT_OPTIONS;
    c->frame_rate = frame_rate;
    proxy_param_init(&c->proxy);
    // The copy is the client's own and is cleared by opDestroy, so the caller may drop its proxy
    // settings after this call.
    if (proxy && proxy_param_copy(&c->proxy, proxy) != 0)
        return failInit(c, "screen_client_init: proxy copy failed");
    c->base = event_base_new();
    if (!c->base)
        return failInit(c, "screen_client_init: event_base_new failed");
    // These two repeat until deleted, while the miss timer fires once each time it is armed. None
    // is armed yet.
    c->transmit_timer = event_new(c->base, -1, EV_PERSIST, transmit, c);
    c->tracking_timer = event_new(c->base, -1, EV_PERSIST, trackWindow, c);
    c->miss_timer = evtimer_new(c->base, retryWindow, c);
    if (!c->transmit_timer || !c->tracking_timer || !c->miss_timer || screen_client_selection_init(c) != 0)
        return failInit(c, "screen_client_init: event_new failed");
    // Only the write function is given, since the stream is never read or repositioned.
    cookie_io_functions_t functions{nullptr, writeModuleLine, nullptr, nullptr};
    c->module_log_file = fopencookie(logger, "w", functions);
    c->module_log = qlog_alloc();
    if (!c->module_log_file || !c->module_log)
        return failInit(c, "screen_client_init: module log failed");
    // Line buffering makes the stream pass text on at each newline, which writeModuleLine counts
    // on to find one level per call. It has to be set before anything is written.
    setvbuf(c->module_log_file, nullptr, _IOLBF, 0);
    qlog_init(c->module_log, c->module_log_file, "screen_client", QLOG_INFO);

    if (screen_client_network_io_init(&c->io, c->options, profile_id, display_name, url, token,
                                      proxy ? &c->proxy : nullptr, logger, onConnectionEvent, onControlEvent, c)
        != 0)
        return failInit(c, "screen_client_init: screen_client_network_io_init failed");
    const screen_client_modules_s modules = screen_client_modules_installed();
    // A capturer from the caller stays the caller's and must outlive the client; only one made
    // here is held in own_capturer and freed with it.
    c->capturer = capturer;
    if (!c->capturer) {
        if (modules.makeCapturer)
            c->own_capturer = modules.makeCapturer();
        // Without a display to capture the client still views; sharing then fails at its first frame.
        if (!c->own_capturer)
            c->own_capturer = std::make_unique<Capturer>();
        c->capturer = c->own_capturer.get();
    }
    if (screen_client_output_encoder_init(&c->encoder, static_cast<int>(frame_rate), c->capturer, c->module_log) != 0)
        return failInit(c, "screen_client_init: screen_client_output_encoder_init failed");
    screen_client_module_context_s moduleContext{c, logger, nullptr};
    c->toaster = modules.makeToaster ? modules.makeToaster(moduleContext) : screen_client_log_toaster_create(logger);
    // The toaster is made from a context that has none yet; the managers made below get the
    // context with it filled in.
    moduleContext.toaster = c->toaster;
    if (!c->toaster)
        return failInit(c, "screen_client_init: screen_client_toaster_create failed");
    if (screen_client_screen_streamer_create(&c->streamer, c->module_log, c->encoder,
                                             screen_client_streamer_link_for(c->io), static_cast<int>(frame_rate))
        != 0)
        return failInit(c, "screen_client_init: screen_client_screen_streamer_create failed");
    if (c->options & SCREEN_CLIENT_OPTION_REMOTE_CONTROL) {
        if (modules.makePresenterManager)
            c->presenter = modules.makePresenterManager(moduleContext);
        else if (remote_control_platform_installed().makeInjector)
            c->presenter = remote_control_host_manager_module(moduleContext);
        else
            c->presenter = screen_client_idle_presenter_manager_create();
        if (!c->presenter)
            return failInit(c, "screen_client_init: remote_control_host_manager_create failed");
        c->viewer = modules.makeViewerManager ? modules.makeViewerManager(moduleContext)
                                              : remote_control_client_manager_module(moduleContext);
        if (!c->viewer)
            return failInit(c, "screen_client_init: remote_control_client_manager_create failed");
    }
    // Means that no source is chosen; transmit sends nothing while it stands.
    c->current_id = -1;
    if (screen_client_input_decoder_init(&c->decoder) != 0)
        return failInit(c, "screen_client_init: screen_client_input_decoder_init failed");
    c->ops = &kOperations;
    // Set when nothing can fail any more, so events raised while the modules were being made do
    // not reach an application that has no client yet.
    c->callback = callback;
    c->callback_copy = callback;
    c->context = context;
    *out = c;
    return 0;
}

const screen_client_ops_s* screen_client_operations(const screen_client_s* c)
{
    return c ? c->ops : nullptr;
}

// The bits are a snapshot and may change right after; a null client reads as 0, with no bit set.
uint32_t screen_client_get_state(const screen_client_s* c)
{
    return c ? c->state.load() : 0;
}

// Returns the id and the matching source from the same moment, -1 when there is none; out may be
// null if only the id is wanted. The lock is recursive, so a thread that already holds it may call
// this.
int64_t screen_client_current_source(screen_client_s* c, screen_client_source_s* out)
{
    std::lock_guard<std::recursive_mutex> hold(c->source_lock);
    if (out)
        *out = c->current;
    return c->current_id;
}

screen_client_network_io* screen_client_connection(screen_client_s* c)
{
    return c ? c->io : nullptr;
}

// Points into the client itself, so the contents change with the next opSetGlue and the pointer
// ends with the client.
const screen_client_glue_s* screen_client_get_glue(const screen_client_s* c)
{
    return c ? &c->glue : nullptr;
}

// Refused when nothing is shared. The application is told first, even if a missing streamer or
// selector then keeps the modules from being notified.
void screen_client_set_state_remote_controlled_begin(screen_client_s* c)
{
    if (!screen_client_has(c, SCREEN_CLIENT_PRIVATE_STATE_SHARED)) {
        screen_client_logf(c, QLOG_LOGGER_WARNING, "_screen_client_set_state_remote_controlled_begin - not sharing.");
        return;
    }
    screen_client_report(c, SCREEN_CLIENT_EVENT_REMOTE_CONTROLLED);
    if (!c->streamer || !c->selector) {
        screen_client_logf(c, QLOG_LOGGER_WARNING,
                           "_screen_client_set_state_remote_controlled_begin - streamer or selector is null.");
        return;
    }
    c->streamer->notify(c->streamer, REMOTE_CONTROLLED_BEGIN, nullptr);
    c->selector->ops->remote_controlled_begin(c->selector);
}

// Unlike the beginning, this does not ask for the SHARED bit: screen_client_unshare_internal
// clears it before ending the presenter's control, so an end reported from there would be lost.
// Streamer and selector are tested separately, and each is told if present.
void screen_client_set_state_remote_controlled_end(screen_client_s* c)
{
    screen_client_report(c, SCREEN_CLIENT_EVENT_REMOTE_CONTROLLED_ENDED);
    if (c->streamer)
        c->streamer->notify(c->streamer, REMOTE_CONTROLLED_END, nullptr);
    if (c->selector)
        c->selector->ops->remote_controlled_end(c->selector);
}

// Only passes the change on as an event; no state bit records that this viewer has control.
void screen_client_set_state_viewer_control(screen_client_s* c, bool taken)
{
    screen_client_report(c, taken ? SCREEN_CLIENT_EVENT_CONTROL_TAKEN : SCREEN_CLIENT_EVENT_CONTROL_ENDED);
}
