// libFuzzer target: the remote-control receivers, presenter and viewer, driven by a script read
// from the input. Each step is one of: a control packet (any bytes behind a type-17 header from
// any peer) handed to the presenter's host manager with a shared source of any kind, or to the
// viewer's client manager; the presenter's answer to one of the dialogs it raised; the clock moved
// on; the viewer's own join, cancel, leave or the core's end and presentation start; the
// presenter's end of control; a viewer input event; a capture scale. The managers run over their
// real session and control-message code; the relay connection and the core are replaced at link
// time by recorders (below), the desktop by a recording injector.
//
// After every step the fuzzer aborts when an invariant breaks: at most one dialog per viewer whose
// answer still counts;
// no viewer in more than one slot; input reaches the desktop only for a viewer that holds a slot;
// every dialog's name is one line of at most 64 characters without control or bidirectional
// characters; the viewer shows no more refusals than it made requests, controls only after
// asking, and takes answers and ends of control from one peer until the presentation changes;
// the presenter's log and its refusals stay within a bound of the steps.

#include "media/audio_client/base/qlog_logger.h"
#include "media/screen_client/source/remote_control_client_manager.h"
#include "media/screen_client/source/remote_control_host_manager.h"
#include "media/screen_client/source/screen_client.h"
#include "media/screen_client/source/screen_client_control_message.h"
#include "media/screen_client/source/screen_client_network_io.h"
#include "media/screen_client/source/screen_client_packet.h"
#include "media/screen_client/source/screen_client_worker.h"

#include <google/protobuf/stubs/logging.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// What one run of the script saw.
struct Harness {
    remote_control_host_manager_s* host = nullptr;
    remote_control_client_manager_s* viewer = nullptr;
    int64_t now = 0;
    size_t steps = 0;
    // The presenter's dialogs still up: the peer that asked, the answer function and its context,
    // and whether its answer still counts (not withdrawn, no end since).
    struct Dialog {
        uint8_t peer;
        screen_client_join_dialog_result_fn result;
        void* context;
        bool live;
    };
    std::vector<Dialog> dialogs;
    uint8_t asking = 0; // the peer of the control packet being handled
    std::vector<std::function<void()>> worker;
    size_t nacks = 0;
    size_t acks = 0;
    size_t logLines = 0;
    size_t viewerRequests = 0;
    size_t denied = 0;
    bool viewerInput = false;
    // The peer whose answer the viewer took since the presentation began; -1 for none.
    int presenter = -1;
};

Harness* g = nullptr;

[[noreturn]] void fail(const char* what)
{
    fprintf(stderr, "remote_control_fuzzer: %s\n", what);
    abort();
}

void runWorker()
{
    while (!g->worker.empty()) {
        std::vector<std::function<void()>> tasks;
        tasks.swap(g->worker);
        for (auto& task : tasks)
            task();
    }
}

// One line of at most SCREEN_CLIENT_DISPLAY_NAME_LINE_MAX characters, well-formed UTF-8, without
// control or bidirectional characters and without a space at either end.
void checkShownName(const char* name)
{
    const std::string text = name ? name : "";
    if (!text.empty() && (text.front() == ' ' || text.back() == ' '))
        fail("a name with a space at an end");
    size_t characters = 0;
    for (size_t at = 0; at < text.size();) {
        const auto lead = uint8_t(text[at]);
        const size_t count = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        if (count == 0 || at + count > text.size())
            fail("a name that is not UTF-8");
        char32_t c = count == 1 ? lead : lead & (0xFF >> (count + 1));
        for (size_t i = 1; i < count; ++i) {
            if ((uint8_t(text[at + i]) & 0xC0) != 0x80)
                fail("a name that is not UTF-8");
            c = (c << 6) | (uint8_t(text[at + i]) & 0x3F);
        }
        at += count;
        ++characters;
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C || c == 0x200E
            || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
            fail("a name with a control or bidirectional character");
    }
    if (characters > SCREEN_CLIENT_DISPLAY_NAME_LINE_MAX)
        fail("a name longer than a line");
}

class CheckingInjector : public RemoteControlInjector {
public:
    void moveTo(uint8_t owner, int32_t, int32_t, bool) override { check(owner); }
    void button(uint8_t owner, int, bool, int32_t, int32_t) override { check(owner); }
    void doubleClick(uint8_t owner, int32_t, int32_t) override { check(owner); }
    void scroll(uint8_t owner, int32_t, int32_t) override { check(owner); }
    void key(uint8_t owner, uint32_t, const char* name, bool, uint64_t) override
    {
        check(owner);
        if (!name)
            fail("a key without a name");
    }
    void releaseAll(uint8_t owner) override { check(owner); }

private:
    static void check(uint8_t owner)
    {
        if (!remote_control_host_session_has_controller(remote_control_host_manager_session(g->host), owner))
            fail("input of a viewer without a slot");
    }
};

void checkSlots()
{
    const remote_control_host_session_s* session = remote_control_host_manager_session(g->host);
    int inUse = 0;
    for (int slot = 1; slot < REMOTE_CONTROL_SLOTS; ++slot)
        inUse += remote_control_host_session_slot_state(session, slot) != REMOTE_CONTROL_SLOT_FREE;
    int controllers = 0;
    for (int peer = 1; peer < 256; ++peer)
        controllers += remote_control_host_session_has_controller(session, uint8_t(peer));
    if (inUse != controllers)
        fail("a viewer in more than one slot");
    std::map<uint8_t, int> up;
    for (const Harness::Dialog& dialog : g->dialogs)
        if (dialog.live && ++up[dialog.peer] > 1)
            fail("two dialogs up for one viewer");
}

// Control ended (the presenter's end, or the last controller left): no dialog's answer counts.
void controlEnded(void*)
{
    for (Harness::Dialog& dialog : g->dialogs)
        dialog.live = false;
}

// ---- The glue and the toaster ------------------------------------------------------------------

void joinDialog(void*, int kind, uint32_t, const char* name, screen_client_join_dialog_result_fn result, void* context)
{
    if (kind != REMOTE_CONTROL_DIALOG_JOIN_REQUEST && kind != REMOTE_CONTROL_DIALOG_CANT_CONTROL_APP_SHARE)
        fail("a dialog of no known kind");
    checkShownName(name);
    g->dialogs.push_back({g->asking, result, context, true});
}

void runOnWorker(void*, std::function<void()> task)
{
    g->worker.push_back(std::move(task));
}

void startInput(void*, screen_client_local_event_fn, void*)
{
    g->viewerInput = true;
}

void stopInput(void*)
{
    g->viewerInput = false;
}

screen_client_glue_s g_glue = [] {
    screen_client_glue_s glue;
    glue.join_dialog = joinDialog;
    glue.run_on_worker = runOnWorker;
    glue.start_local_input = startInput;
    glue.stop_local_input = stopInput;
    return glue;
}();

void toastText(const char* text)
{
    if (!text)
        fail("a toast without text");
    if (strcmp(text, "Your control request was denied") == 0)
        ++g->denied;
    const std::string shown = text;
    const std::string prefix = "You are now controlling ";
    const std::string suffix = "'s screen";
    if (shown.rfind(prefix, 0) == 0) {
        if (shown.size() < prefix.size() + suffix.size()
            || shown.compare(shown.size() - suffix.size(), suffix.size(), suffix) != 0)
            fail("a toast of control without the presenter's name");
        checkShownName(shown.substr(prefix.size(), shown.size() - prefix.size() - suffix.size()).c_str());
    }
}

screen_client_toaster_s* makeToaster()
{
    auto* t = new screen_client_toaster_s{};
    t->toast_at = [](screen_client_toaster_s*, int32_t, int32_t, const char* text, int) { toastText(text); };
    t->toast_over = [](screen_client_toaster_s*, const screen_client_source_s*, const char* text, int) {
        toastText(text);
    };
    t->toast_main_screen = [](screen_client_toaster_s*, const char* text, int) { toastText(text); };
    t->toast_every_screen = [](screen_client_toaster_s*, const char* text, int) { toastText(text); };
    t->destroy = [](screen_client_toaster_s* t) { delete t; };
    return t;
}

// ---- The script ----------------------------------------------------------------------------------

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool done() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
};

const screen_client_source_s kSources[] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0.0f},
    {1, 0, 0, 1080, 1920, 0, SCREEN_CLIENT_SOURCE_SCREEN, 0, 1.0f},
    {2, 0, 0, 1080, 3840, 0, SCREEN_CLIENT_SOURCE_ALL_SCREENS, 0, 1.0f},
    {42, 10, 200, 90, 320, 1, SCREEN_CLIENT_SOURCE_WINDOW, 0, 1.0f},
};

int toHost(uint8_t peer, const screen_client_remote_control_event* event, void* context)
{
    const auto* source = static_cast<const screen_client_source_s*>(context);
    g->asking = peer;
    if (event->event_type == SCREEN_CLIENT_REMOTE_CONTROL_PARTCLOSE
        || event->event_type == SCREEN_CLIENT_REMOTE_CONTROL_UNEXPARTCLOSE)
        for (Harness::Dialog& dialog : g->dialogs)
            if (dialog.peer == peer)
                dialog.live = false;
    return remote_control_host_manager_handle_message(g->host, peer, source, event);
}

// The viewer takes answers, and ends of control, from one peer only: the first that answered it.
int toViewer(uint8_t peer, const screen_client_remote_control_event* event, void*)
{
    const int before = remote_control_client_manager_state(g->viewer);
    const int result = remote_control_client_manager_handle_control_event(g->viewer, peer, event);
    if (remote_control_client_manager_state(g->viewer) != before) {
        if (g->presenter >= 0 && g->presenter != peer)
            fail("the viewer took an answer or an end from a peer that does not present");
        g->presenter = peer;
    }
    return result;
}

void receive(Reader& in, screen_client_control_callback callback, void* context)
{
    const uint8_t peer = in.byte();
    const size_t length = in.byte();
    std::vector<uint8_t> bytes = {SCREEN_CLIENT_PACKET_CONTROL, 1, peer, 0};
    for (size_t i = 0; i < length && !in.done(); ++i)
        bytes.push_back(in.byte());
    screen_client_packet packet;
    if (screen_client_packet_parse(&packet, bytes.data(), bytes.size()) != 0)
        return;
    screen_client_control_receiver receiver;
    screen_client_control_receiver_init(&receiver, &packet, callback, context);
    screen_client_control_receiver_run(&receiver);
}

void step(Reader& in)
{
    switch (in.byte() % 10) {
    case 0:
    case 1: {
        const screen_client_source_s& source = kSources[in.byte() % 4];
        receive(in, toHost, const_cast<screen_client_source_s*>(&source));
        break;
    }
    case 2: receive(in, toViewer, nullptr); break;
    case 3: {
        if (g->dialogs.empty())
            break;
        const size_t index = in.byte() % g->dialogs.size();
        const Harness::Dialog dialog = g->dialogs[index];
        g->dialogs.erase(g->dialogs.begin() + long(index));
        dialog.result(in.byte() % 3, dialog.context);
        break;
    }
    case 4: g->now += int64_t(in.byte()) * 250; break;
    case 5:
        switch (in.byte() % 5) {
        case 0:
            if (remote_control_client_manager_state(g->viewer) == REMOTE_CONTROL_CLIENT_IDLE)
                ++g->viewerRequests;
            remote_control_client_manager_join_request(g->viewer, nullptr, nullptr);
            break;
        case 1: remote_control_client_manager_cancel_join_request(g->viewer); break;
        case 2: remote_control_client_manager_leave(g->viewer); break;
        case 3:
            remote_control_client_manager_end(g->viewer);
            g->presenter = -1;
            break;
        default:
            if (remote_control_client_manager_state(g->viewer) != REMOTE_CONTROL_CLIENT_IN_CONTROL)
                g->presenter = -1;
            remote_control_client_manager_presentation_started(g->viewer);
            break;
        }
        break;
    case 6:
        // An ended share's dialogs answer nothing; the application may still answer them.
        remote_control_host_manager_end(g->host);
        controlEnded(nullptr);
        break;
    case 7: {
        screen_client_input_event_s event;
        event.kind = in.byte() % 3;
        event.action = in.byte() % 9;
        event.value1 = int32_t(in.byte()) * 8 - 64;
        event.value2 = int32_t(in.byte()) * 8 - 64;
        event.extra = int8_t(in.byte());
        remote_control_client_manager_input(g->viewer, &event);
        break;
    }
    case 8: {
        float scale;
        uint8_t raw[4] = {in.byte(), in.byte(), in.byte(), in.byte()};
        memcpy(&scale, raw, sizeof scale);
        remote_control_host_manager_set_capture_scale(g->host, scale);
        break;
    }
    default: break;
    }
    runWorker();
}

void logLine(int, const char*, void*)
{
    ++g->logLines;
}

} // namespace

// ---- The relay connection and the core, as the managers see them ------------------------------

int screen_client_network_io_send_ack(screen_client_network_io*, uint8_t, const char*)
{
    ++g->acks;
    return 0;
}
int screen_client_network_io_send_nack(screen_client_network_io*, uint8_t, const char*)
{
    ++g->nacks;
    return 0;
}
int screen_client_network_io_send_close(screen_client_network_io*, uint8_t)
{
    return 0;
}
int screen_client_network_io_send_open(screen_client_network_io*, uint8_t, uint32_t, const char*)
{
    return 0;
}
int screen_client_network_io_send_partclose(screen_client_network_io*, uint8_t)
{
    return 0;
}
int screen_client_network_io_send_keyup(screen_client_network_io*, uint8_t, uint32_t, uint32_t)
{
    return 0;
}
int screen_client_network_io_send_keydown(screen_client_network_io*, uint8_t, uint32_t, uint32_t)
{
    return 0;
}
int screen_client_network_io_send_mouseup(screen_client_network_io*, uint8_t, uint32_t, uint32_t, uint32_t)
{
    return 0;
}
int screen_client_network_io_send_mousedown(screen_client_network_io*, uint8_t, uint32_t, uint32_t, uint32_t)
{
    return 0;
}
int screen_client_network_io_send_right_mouseup(screen_client_network_io*, uint8_t, uint32_t, uint32_t, uint32_t)
{
    return 0;
}
int screen_client_network_io_send_right_mousedown(screen_client_network_io*, uint8_t, uint32_t, uint32_t, uint32_t)
{
    return 0;
}
int screen_client_network_io_send_mousemove(screen_client_network_io*, uint8_t, uint32_t, uint32_t)
{
    return 0;
}
int screen_client_network_io_send_mousedclick(screen_client_network_io*, uint8_t, uint32_t, uint32_t)
{
    return 0;
}
int screen_client_network_io_send_hscroll(screen_client_network_io*, uint8_t, uint32_t, uint32_t, int32_t)
{
    return 0;
}
int screen_client_network_io_send_vscroll(screen_client_network_io*, uint8_t, uint32_t, uint32_t, int32_t)
{
    return 0;
}
uint32_t screen_client_network_io_profile_id(const screen_client_network_io*)
{
    return 7;
}
const char* screen_client_network_io_display_name(const screen_client_network_io*)
{
    return "Viewer";
}
screen_client_network_io* screen_client_connection(screen_client_s*)
{
    return nullptr;
}
const screen_client_glue_s* screen_client_get_glue(const screen_client_s*)
{
    return &g_glue;
}
void screen_client_set_state_remote_controlled_begin(screen_client_s*) { }
void screen_client_set_state_remote_controlled_end(screen_client_s*) { }
void screen_client_set_state_viewer_control(screen_client_s*, bool) { }
remote_control_platform_s remote_control_platform_installed()
{
    return {};
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Harness harness;
    g = &harness;
    qlog_logger* logger = nullptr;
    if (qlog_logger_create(&logger) != 0)
        return 0;
    logger->set_callback(logger, logLine, nullptr);
    screen_client_toaster_s* presenterToaster = makeToaster();
    screen_client_toaster_s* viewerToaster = makeToaster();
    // The managers only hand the connection on to the recorders above.
    auto* io = reinterpret_cast<screen_client_network_io*>(&harness);
    remote_control_platform_s platform;
    platform.makeInjector = [] { return std::make_unique<CheckingInjector>(); };
    platform.monotonicMsec = [] { return g->now; };
    if (remote_control_host_manager_create(&harness.host, io, "Presenter\n(host)", presenterToaster, nullptr,
                                           controlEnded, nullptr, platform, logger)
        != 0)
        fail("no host manager");
    remote_control_host_manager_set_dialog_callback(harness.host, &g_glue);
    remote_control_client_manager_config_s config;
    config.io = io;
    config.toaster = viewerToaster;
    config.glue = [](void*) { return static_cast<const screen_client_glue_s*>(&g_glue); };
    config.logger = logger;
    if (remote_control_client_manager_create(&harness.viewer, config) != 0)
        fail("no client manager");

    Reader in{data, size};
    while (!in.done()) {
        step(in);
        ++harness.steps;
        checkSlots();
        if (harness.denied > harness.viewerRequests)
            fail("a refusal the viewer did not ask for");
        if (harness.viewerInput && harness.viewerRequests == 0)
            fail("control the viewer did not ask for");
        // At most one refusal a step: an answered dialog, or the first request of a wait.
        if (harness.nacks > harness.steps)
            fail("more refusals than steps");
        if (harness.logLines > 8 * harness.steps + 8)
            fail("more log lines than steps");
    }
    // The application answers what is still up after the end: nothing comes of it.
    remote_control_host_manager_end(harness.host);
    for (const Harness::Dialog& dialog : harness.dialogs)
        dialog.result(REMOTE_CONTROL_ANSWER_ALLOWED, dialog.context);
    harness.dialogs.clear();
    runWorker();
    if (remote_control_host_manager_is_active(harness.host))
        fail("control after the end");

    remote_control_client_manager_destroy(harness.viewer);
    remote_control_host_manager_destroy(harness.host);
    presenterToaster->destroy(presenterToaster);
    viewerToaster->destroy(viewerToaster);
    logger->destroy(logger);
    g = nullptr;
    return 0;
}
