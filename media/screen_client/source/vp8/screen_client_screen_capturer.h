#pragma once

// The capture steps of the presenter's screen pipeline, on a `Capturer`: the share source's
// picture by source type (a window shown as a slide show is taken as the second monitor when
// there are several), composed with the same client's windows above a shared window at their
// place and the cursor at the pointer less its hot spot, then converted to I420. Coordinates are
// the display's (origin top-left, y down). Used on one thread at a time; 0 or -1 with a log line.

#include "media/screen_client/source/Capturer.h"
#include "media/screen_client/source/screen_client_source.h"
#include "media/screen_client/source/vp8/screen_client_frame.h"

struct qlog_s;

struct screen_client_screen_capturer_s {
    Capturer* capturer = nullptr;
    qlog_s* log = nullptr;
    CaptureImage composed; // the last composed picture
    int32_t pointer_x = 0; // the pointer relative to the picture's origin at the last capture
    int32_t pointer_y = 0;
};

// The rectangle a share source covers.
CaptureRect screen_client_source_rect(const screen_client_source_s& source);

// Takes `source` into `out` (sized to the picture).
int screen_client_screen_capturer_capture(screen_client_screen_capturer_s& capturer,
                                          const screen_client_source_s& source, screen_client_frame_s& out);

// Draws the same client's windows above `window` (none for a screen) and the cursor into `image`,
// whose top-left is `origin` on the display; records the pointer relative to `origin`.
void screen_client_screen_capturer_compose(screen_client_screen_capturer_s& capturer, int64_t window,
                                           CaptureRect origin, CaptureImage& image);
