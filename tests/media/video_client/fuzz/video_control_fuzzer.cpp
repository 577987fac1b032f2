// Received control messages: strict reading, then the text form of whatever was read, and a
// re-serialised frame that reads back to the same frame.

#include "media/media_client/video_client/video_control_message.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SignalFrame frame;
    if (!signal_frame_read(data, size, &frame))
        return 0;
    const std::string text = signal_frame_text(frame);
    if (text.empty())
        abort();
    std::string bytes;
    if (!frame.SerializeToString(&bytes))
        abort();
    SignalFrame again;
    if (!signal_frame_read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &again)
        || again.SerializeAsString() != bytes)
        abort();
    return 0;
}
