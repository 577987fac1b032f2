#pragma once

// The tests' own client of an Xvfb server: makes windows with known pictures, sets the window
// manager's properties by hand (the tests' stand-in for an EWMH window manager), raises, maps,
// moves the pointer. Every change is followed by a round trip, so the server has done it when a
// call returns.

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

class XTestClient {
public:
    explicit XTestClient(const std::string& display)
    {
        int screen = 0;
        c = xcb_connect(display.c_str(), &screen);
        if (xcb_connection_has_error(c))
            return;
        xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        root = s->root;
        width = s->width_in_pixels;
        height = s->height_in_pixels;
        visual = s->root_visual;
        depth = s->root_depth;
    }
    ~XTestClient() { xcb_disconnect(c); }
    XTestClient(const XTestClient&) = delete;
    XTestClient& operator=(const XTestClient&) = delete;

    bool ok() const { return !xcb_connection_has_error(c) && root != 0; }

    // The pattern's pixel at (x, y): unique below 4096 × 4096, as B G R X bytes.
    static uint32_t pattern(int x, int y)
    {
        return uint32_t(x & 0xff) | uint32_t(y & 0xff) << 8 | uint32_t(((x >> 8) & 0xf) | ((y >> 8) & 0xf) << 4) << 16;
    }

    void sync() { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        free(r);
        return a;
    }

    // Draws the pattern into `drawable` (origin at its top-left), in bands that fit one request.
    void drawPattern(xcb_drawable_t drawable, int w, int h)
    {
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, drawable, 0, nullptr);
        const int band = 16;
        std::vector<uint32_t> pixels(size_t(w) * band);
        for (int y0 = 0; y0 < h; y0 += band) {
            const int rows = std::min(band, h - y0);
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < w; ++x)
                    pixels[size_t(y) * w + x] = pattern(x, y0 + y);
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, gc, uint16_t(w), uint16_t(rows), 0, int16_t(y0), 0,
                          depth, uint32_t(w * rows * 4), reinterpret_cast<const uint8_t*>(pixels.data()));
        }
        xcb_free_gc(c, gc);
        sync();
    }

    // A mapped window of one colour, or of the pattern when `colour` is negative.
    xcb_window_t window(int x, int y, int w, int h, int64_t colour, bool overrideRedirect = false, bool map = true)
    {
        const xcb_window_t id = xcb_generate_id(c);
        uint32_t values[3];
        uint32_t mask = 0;
        int n = 0;
        xcb_pixmap_t tile = 0;
        if (colour < 0) {
            tile = xcb_generate_id(c);
            xcb_create_pixmap(c, depth, tile, root, uint16_t(w), uint16_t(h));
            drawPattern(tile, w, h);
            mask |= XCB_CW_BACK_PIXMAP;
            values[n++] = tile;
        } else {
            mask |= XCB_CW_BACK_PIXEL;
            values[n++] = uint32_t(colour);
        }
        mask |= XCB_CW_OVERRIDE_REDIRECT;
        values[n++] = overrideRedirect;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, root, int16_t(x), int16_t(y), uint16_t(w), uint16_t(h), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, mask, values);
        if (tile)
            xcb_free_pixmap(c, tile);
        if (map)
            xcb_map_window(c, id);
        sync();
        return id;
    }

    void setWords(xcb_window_t w, const char* name, xcb_atom_t type, const std::vector<uint32_t>& words)
    {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(name), type, 32, uint32_t(words.size()), words.data());
        sync();
    }
    void setText(xcb_window_t w, xcb_atom_t property, xcb_atom_t type, const std::string& text)
    {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, 8, uint32_t(text.size()), text.data());
        sync();
    }
    void raise(xcb_window_t w)
    {
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c, w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        sync();
    }

    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    int width = 0;
    int height = 0;
    xcb_visualid_t visual = 0;
    uint8_t depth = 0;
};
