/*
 * Reads raw mouse events on a thread of its own and hands them to a sink as presenter events.
 * start() opens and checks the connection, selects the events and only then launches the thread,
 * which empties the event queue, translates what it finds, stamps the batch with one pointer
 * position and calls the sink. stop() wakes that thread and joins it before closing what it uses,
 * so the shared state needs no lock. The monitor list is read once at the start and served from
 * that copy until the stop.
 */
#include "media/screen_client/source/x11/XcbPresenterInput.h"

#include "media/screen_client/source/x11/XcbReply.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// Needs a working connection, since the setup data is read without a check. Right and bottom lie
// just past the last pixel: a monitor at x 1920 with width 1280 gives right 3200.
std::vector<remote_control_rect_s> monitorsOf(xcb_connection_t* c)
{
    std::vector<remote_control_rect_s> result;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // The 1 asks for active monitors only.
    XcbReply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, screen->root, 1), nullptr));
    if (reply)
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.p); it.rem; xcb_randr_monitor_info_next(&it))
            result.push_back({it.data->x, it.data->y, it.data->x + it.data->width, it.data->y + it.data->height});
    // Covers both a failed request and an empty answer, so callers get at least one rectangle.
    if (result.empty())
        result.push_back({0, 0, screen->width_in_pixels, screen->height_in_pixels});
    return result;
}

} // namespace

// Apart from the atomic stop flag, fields are written either while no thread runs or by the
// reading thread alone.
struct XcbPresenterInput::Impl {
    std::string display;
    bool acceptXTest = false;
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    uint8_t xiOpcode = 0;
    xcb_atom_t xtestAtom = XCB_NONE;
    int wake = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;
    Sink sink;
    std::vector<remote_control_rect_s> screens;
    // Whether each device is XTest's, learnt on first sight and forgotten when devices change.
    std::map<uint16_t, bool> xtestDevices;
    // Sub-pixel motion left over from earlier events.
    double restX = 0;
    double restY = 0;

    // When XTest events are accepted this answers false for each device, so nothing is filtered
    // and the server is not asked.
    bool isXTest(uint16_t device)
    {
        if (acceptXTest)
            return false;
        auto it = xtestDevices.find(device);
        if (it != xtestDevices.end())
            return it->second;
        // Only the property's presence matters: type None in the reply means that the device lacks
        // it. This waits for the server, hence the cache; a failed request is remembered as false
        // as well.
        XcbReply<xcb_input_xi_get_property_reply_t> reply(xcb_input_xi_get_property_reply(
            c, xcb_input_xi_get_property(c, device, 0, xtestAtom, XCB_ATOM_ANY, 0, 1), nullptr));
        const bool xtest = reply && reply->type != XCB_NONE;
        xtestDevices[device] = xtest;
        return xtest;
    }

    // Turns one raw event into the presenter's events; false when it is none of them.
    bool translate(const xcb_generic_event_t* event, remote_control_presenter_event_s* out)
    {
        if ((event->response_type & 0x7f) != XCB_GE_GENERIC)
            return false;
        const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
        // Generic events are shared by several extensions, and the major opcode tells XInput's
        // apart.
        if (ge->extension != xiOpcode)
            return false;
        if (ge->event_type == XCB_INPUT_HIERARCHY) {
            // A device id can be given to another device after a change, so old answers no longer
            // hold.
            xtestDevices.clear();
            return false;
        }
        // Raw motion and raw button events have the same layout, so one struct serves for all
        // three kinds.
        const auto* raw = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event);
        if (ge->event_type != XCB_INPUT_RAW_MOTION && ge->event_type != XCB_INPUT_RAW_BUTTON_PRESS
            && ge->event_type != XCB_INPUT_RAW_BUTTON_RELEASE)
            return false;
        // The events are selected on master devices, so the source id is what names the actual
        // device behind the master.
        if (isXTest(raw->sourceid))
            return false;
        *out = {};
        if (ge->event_type == XCB_INPUT_RAW_MOTION) {
            const uint32_t* mask = xcb_input_raw_button_press_valuator_mask(raw);
            const xcb_input_fp3232_t* values = xcb_input_raw_button_press_axisvalues(raw);
            const int words = xcb_input_raw_button_press_valuator_mask_length(raw);
            int index = 0;
            double dx = 0, dy = 0;
            // The mask has one bit per axis, but values are packed for the set bits alone, so
            // index advances only on those. With bits 1 and 3 set, values[0] belongs to axis 1 and
            // values[1] to axis 3, and dx stays 0.
            for (int bit = 0; bit < words * 32; ++bit) {
                if (!(mask[bit / 32] & (1u << (bit % 32))))
                    continue;
                // A 32.32 fixed-point number: integral -2 with frac 2147483648 is -1.5.
                const double v = double(values[index].integral) + double(values[index].frac) / 4294967296.0;
                if (bit == 0)
                    dx = v;
                else if (bit == 1)
                    dy = v;
                ++index;
            }
            restX += dx;
            restY += dy;
            out->kind = 1;
            // The cast cuts toward zero and the remainder is kept. Two motions of 0.6 give first 0
            // with 0.6 left, which is not reported, then 1 with about 0.2 left.
            out->dx = int32_t(restX);
            out->dy = int32_t(restY);
            restX -= out->dx;
            restY -= out->dy;
            return out->dx != 0 || out->dy != 0;
        }
        const bool down = ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS;
        switch (raw->detail) {
        case 1: out->kind = down ? 2 : 3; return true;
        case 3: out->kind = down ? 7 : 8; return true;
        case 4:
        case 5:
            out->kind = 6;
            out->delta = raw->detail == 4 ? 1 : -1;
            // A wheel click arrives as a press and a release; only the press counts, so one click
            // makes one scroll event.
            return down;
        case 6:
        case 7:
            out->kind = 5;
            out->delta = raw->detail == 6 ? 1 : -1;
            return down;
        default: return false;
        }
    }

    // The thread's body. It sleeps only after a pass that found the queue empty, because events
    // already read into XCB's queue no longer make the socket readable.
    void run()
    {
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake, POLLIN, 0}};
        std::vector<remote_control_presenter_event_s> batch;
        // A mouse that never rests keeps events coming: the stop is looked for on every pass.
        while (!stopping.load()) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                remote_control_presenter_event_s translated;
                if (translate(event, &translated))
                    batch.push_back(translated);
                free(event);
            }
            if (!batch.empty()) {
                XcbReply<xcb_query_pointer_reply_t> pointer(
                    xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr));
                for (remote_control_presenter_event_s& each : batch) {
                    // Without a reply the position stays at the zeros set by translate().
                    if (pointer) {
                        each.x = pointer->root_x;
                        each.y = pointer->root_y;
                    }
                    sink(each);
                }
                batch.clear();
                // Events read while the pointer was asked for wait in the queue.
                continue;
            }
            // An empty queue and a broken connection both end the loop above, so the error has to
            // be asked for before sleeping.
            if (xcb_connection_has_error(c))
                return;
            // Waits without a time limit; stop() ends it by writing to the wake descriptor. A
            // signal merely leads to another pass.
            if (poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
        }
    }
};

XcbPresenterInput::XcbPresenterInput(const std::string& display, bool acceptXTest) : d(std::make_unique<Impl>())
{
    d->display = display;
    d->acceptXTest = acceptXTest;
}

XcbPresenterInput::~XcbPresenterInput()
{
    // The thread holds a bare pointer to the Impl, so it must be joined before that is destroyed.
    stop();
}

// Starting again first ends the earlier run. The connection stays in a local until the version
// check has passed, so an early failure leaves the object stopped. Returns false when the display,
// XInput or the wake descriptor cannot be had.
bool XcbPresenterInput::start(Sink sink)
{
    stop();
    xcb_connection_t* c = xcb_connect(d->display.empty() ? nullptr : d->display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c, &xcb_input_id);
    XcbReply<xcb_input_xi_query_version_reply_t> version;
    // Assigned straight to the member because the holder cannot be copied; it still frees the
    // reply.
    if (xi && xi->present)
        version.p = xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 1), nullptr);
    // Refuses 2.0 and accepts 2.1. From 2.1 on, raw events arrive even while another client holds
    // a grab.
    if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 1)) {
        xcb_disconnect(c);
        return false;
    }
    d->c = c;
    d->xiOpcode = xi->major_opcode;
    d->root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const char* name = "XTEST Device";
    XcbReply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr));
    d->xtestAtom = atom ? atom->atom : XCB_NONE;
    d->screens = monitorsOf(c);
    // The request expects the mask words right behind the header, and the 1 is the count of those
    // 32-bit words.
    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } selection = {{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                   XCB_INPUT_XI_EVENT_MASK_RAW_MOTION | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS
                       | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE};
    // Hierarchy events may be selected only for all devices, which is why they need a mask apart
    // from the one for masters.
    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } hierarchy = {{XCB_INPUT_DEVICE_ALL, 1}, XCB_INPUT_XI_EVENT_MASK_HIERARCHY};
    xcb_input_xi_select_events(c, d->root, 1, &selection.head);
    xcb_input_xi_select_events(c, d->root, 1, &hierarchy.head);
    // Selected before the thread runs: the first event cannot be missed.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    d->wake = eventfd(0, EFD_CLOEXEC);
    if (d->wake < 0) {
        xcb_disconnect(c);
        d->c = nullptr;
        return false;
    }
    d->sink = std::move(sink);
    // Fractions and device answers from an earlier run must not leak into this one, and after the
    // next lines the thread owns them.
    d->restX = d->restY = 0;
    d->stopping = false;
    d->xtestDevices.clear();
    d->thread = std::thread([impl = d.get()] { impl->run(); });
    return true;
}

void XcbPresenterInput::stop()
{
    // Still joinable if the thread has already ended by itself on an error, so it is joined in
    // that case too.
    if (d->thread.joinable()) {
        // Set before the write, so that the woken thread finds it. The descriptor and the
        // connection are closed only after the join, because the thread polls both. Each step
        // checks its handle, so calling this twice or before start() is harmless.
        d->stopping = true;
        const uint64_t one = 1;
        (void)!write(d->wake, &one, sizeof one);
        d->thread.join();
    }
    if (d->wake >= 0)
        close(d->wake);
    d->wake = -1;
    if (d->c)
        xcb_disconnect(d->c);
    d->c = nullptr;
    d->sink = nullptr;
}

std::vector<remote_control_rect_s> XcbPresenterInput::screens()
{
    // Read when reading starts: the presenter's events ask for them one by one.
    if (d->c)
        return d->screens;
    // When not started, a short-lived connection is used; if it fails the list is empty.
    std::vector<remote_control_rect_s> result;
    xcb_connection_t* c = xcb_connect(d->display.empty() ? nullptr : d->display.c_str(), nullptr);
    if (!xcb_connection_has_error(c))
        result = monitorsOf(c);
    xcb_disconnect(c);
    return result;
}
