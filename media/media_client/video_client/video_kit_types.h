#pragma once

// The kit's frames, renderers, tracks and statistics reports, under the name the video client's
// files include.

#include "media/rtc_kit/kit_video_types.h"
