/*
 * Captures from one V4L2 node. open() settles the format, maps and queues the buffers and starts
 * streaming; run(), on the capturer's own thread, takes each filled buffer, converts it, calls
 * back and queues it again. Start stops an earlier capture first and undoes a half-finished open()
 * with close(). Stop wakes the thread through a pipe and joins it before close() unmaps anything,
 * because run() uses the descriptors and mappings without a lock.
 */
#include "media/rtc_kit/v4l2_video_capturer.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <libyuv/convert.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "media/kit_adaptations/logging.h"
#include "media/rtc_kit/video_receive_stream.h"

namespace cricket {
inline namespace kivo_kit {

namespace {

constexpr unsigned kBufferCount = 4;

// Repeats a call that a signal interrupted; other errors reach the caller with errno as the driver
// left it.
int xioctl(int fd, unsigned long request, void* argument)
{
    int result;
    do
        result = ioctl(fd, request, argument);
    while (result < 0 && errno == EINTR);
    return result;
}

} // namespace

bool ConvertCapturedBuffer(uint32_t fourcc, const uint8_t* data, size_t length, int width, int height,
                           webrtc::I420VideoFrame* frame)
{
    // The upper bound also keeps the size arithmetic small: 8192 x 8192 at two bytes a pixel is
    // 134217728 bytes, well within an int.
    if (!data || !frame || width <= 0 || height <= 0 || width > 8192 || height > 8192)
        return false;
    // A frame already of this size is reused, so a steady capture does not allocate for each
    // picture. Chroma widths round up: 641 luma columns need 321.
    if (frame->width() != width || frame->height() != height)
        frame->CreateEmptyFrame(width, height, width, (width + 1) / 2, (width + 1) / 2);
    uint8_t* y = frame->buffer(webrtc::kYPlane);
    uint8_t* u = frame->buffer(webrtc::kUPlane);
    uint8_t* v = frame->buffer(webrtc::kVPlane);
    const int sy = frame->stride(webrtc::kYPlane), su = frame->stride(webrtc::kUPlane),
              sv = frame->stride(webrtc::kVPlane);
    if (fourcc == V4L2_PIX_FMT_YUYV) {
        // An odd width still occupies a whole pair: 641 pixels take 642 * 2 = 1284 bytes a row.
        const size_t stride = size_t(width + (width & 1)) * 2; // two bytes a pixel, pairs of pixels
        if (length < stride * size_t(height))
            return false;
        return libyuv::YUY2ToI420(data, int(stride), y, sy, u, su, v, sv, width, height) == 0;
    }
    if (fourcc == V4L2_PIX_FMT_MJPEG) {
        int sourceWidth = 0, sourceHeight = 0;
        // A picture of another size than the format's is refused rather than decoded into it.
        if (libyuv::MJPGSize(data, length, &sourceWidth, &sourceHeight) != 0 || sourceWidth != width
            || sourceHeight != height)
            return false;
        return libyuv::MJPGToI420(data, length, y, sy, u, su, v, sv, width, height, width, height) == 0;
    }
    return false;
}

V4l2VideoCapturer::V4l2VideoCapturer(std::string node) : m_node(std::move(node)) { }

V4l2VideoCapturer::~V4l2VideoCapturer()
{
    Stop();
}

bool V4l2VideoCapturer::Start(int width, int height, int framerate, FrameCallback callback)
{
    // Checked before Stop, so that a call with bad arguments leaves a running capture alone.
    if (width <= 0 || height <= 0 || framerate <= 0 || !callback)
        return false;
    Stop();
    if (!open(width, height, framerate)) {
        close();
        return false;
    }
    // Set before the thread exists: run() clears it when it ends, and setting it afterwards could
    // overwrite that and show a dead capture as running.
    m_running = true;
    m_thread = std::thread([this, callback = std::move(callback)] { run(callback); });
    return true;
}

void V4l2VideoCapturer::Stop()
{
    // A thread whose loop ended by itself, say on a device error, is still joinable and must be
    // joined here too before m_thread can be assigned again.
    if (m_thread.joinable()) {
        const char stop = 1;
        (void)!write(m_wake[1], &stop, 1);
        m_thread.join();
    }
    close();
    m_running = false;
}

bool V4l2VideoCapturer::open(int width, int height, int framerate)
{
    // Non-blocking, so that taking a buffer when none is ready gives EAGAIN instead of a wait that
    // the wake pipe could not end.
    m_fd = ::open(m_node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0 || pipe2(m_wake, O_CLOEXEC) != 0) {
        RTC_LOG_ERRNO(LS_WARNING, errno) << "cannot open " << m_node;
        return false;
    }
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    bool taken = false;
    // The request is filled in anew each round, because the driver writes its own choice back into
    // it. It may also succeed with another pixel format, hence the comparison. YUYV comes first as
    // it needs no decoding.
    for (uint32_t fourcc : {uint32_t(V4L2_PIX_FMT_YUYV), uint32_t(V4L2_PIX_FMT_MJPEG)}) {
        format.fmt.pix.width = uint32_t(width);
        format.fmt.pix.height = uint32_t(height);
        format.fmt.pix.pixelformat = fourcc;
        format.fmt.pix.field = V4L2_FIELD_ANY;
        if (xioctl(m_fd, VIDIOC_S_FMT, &format) == 0 && format.fmt.pix.pixelformat == fourcc) {
            taken = true;
            break;
        }
    }
    if (!taken) {
        RTC_LOG(LS_WARNING) << m_node << " takes neither YUYV nor MJPEG";
        return false;
    }
    // The device may have chosen a size near the one asked for: the frames have its size.
    m_width = int(format.fmt.pix.width);
    m_height = int(format.fmt.pix.height);
    m_fourcc = format.fmt.pix.pixelformat;
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // A frame's duration as a fraction of a second: 30 frames a second is 1/30.
    parameters.parm.capture.timeperframe = {1, uint32_t(framerate)};
    xioctl(m_fd, VIDIOC_S_PARM, &parameters); // a device without rates keeps its own

    v4l2_requestbuffers request{};
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (xioctl(m_fd, VIDIOC_REQBUFS, &request) != 0 || request.count == 0) {
        RTC_LOG_ERRNO(LS_WARNING, errno) << "no capture buffers on " << m_node;
        return false;
    }
    // The driver may grant another number of buffers than asked for, so its count rules. Each must
    // be queued before the driver can fill it.
    for (uint32_t i = 0; i < request.count; ++i) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (xioctl(m_fd, VIDIOC_QUERYBUF, &buffer) != 0)
            return false;
        Mapped mapped;
        mapped.length = buffer.length;
        mapped.data = mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, buffer.m.offset);
        if (mapped.data == MAP_FAILED)
            return false;
        // Recorded before it is queued, so that close() unmaps it even if queueing fails.
        m_buffers.push_back(mapped);
        if (xioctl(m_fd, VIDIOC_QBUF, &buffer) != 0)
            return false;
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(m_fd, VIDIOC_STREAMON, &type) != 0) {
        RTC_LOG_ERRNO(LS_WARNING, errno) << "capture does not start on " << m_node;
        return false;
    }
    return true;
}

void V4l2VideoCapturer::close()
{
    // Streaming stops before the buffers are unmapped. After an open() that failed early this call
    // merely fails, and its result is ignored.
    if (m_fd >= 0) {
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        xioctl(m_fd, VIDIOC_STREAMOFF, &type);
    }
    for (const Mapped& mapped : m_buffers)
        munmap(mapped.data, mapped.length);
    m_buffers.clear();
    for (int* fd : {&m_fd, &m_wake[0], &m_wake[1]})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

void V4l2VideoCapturer::run(FrameCallback callback)
{
    // One frame serves the whole capture: the next buffer overwrites it, so a callback that keeps
    // a picture beyond its return needs a copy.
    webrtc::I420VideoFrame frame;
    while (true) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents)
            break;
        if (fds[0].revents & (POLLERR | POLLHUP)) {
            RTC_LOG(LS_WARNING) << "capture ended on " << m_node;
            break;
        }
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (xioctl(m_fd, VIDIOC_DQBUF, &buffer) != 0) {
            if (errno == EAGAIN)
                continue;
            RTC_LOG_ERRNO(LS_WARNING, errno) << "capture ended on " << m_node;
            break;
        }
        // The index and length come from the driver and are held to what was mapped. A buffer that
        // does not convert skips the callback but is still queued again below, or the driver would
        // run out of buffers.
        if (buffer.index < m_buffers.size()
            && ConvertCapturedBuffer(m_fourcc, static_cast<const uint8_t*>(m_buffers[buffer.index].data),
                                     std::min<size_t>(buffer.bytesused, m_buffers[buffer.index].length), m_width,
                                     m_height, &frame)) {
            const int64_t now = KitTimeMillis();
            frame.set_render_time_ms(now);
            // 90 ticks a millisecond, so 1000 ms becomes 90000. The cast keeps the low 32 bits,
            // which wrap after about 13 hours.
            frame.set_timestamp(static_cast<uint32_t>(now * 90));
            callback(frame);
        }
        if (xioctl(m_fd, VIDIOC_QBUF, &buffer) != 0)
            break;
    }
    // Reached on a device error as well as on Stop. The descriptors and mappings stay until Stop
    // or the next Start releases them.
    m_running = false;
}

} // namespace kivo_kit
} // namespace cricket
