/*
 * Finds cameras by opening each video node of a folder and asking its driver what it is, and
 * reports nodes coming and going from an inotify thread. Listing the cameras and making a capturer
 * both run the same scan, listCameras, afresh, so an id from one matches in the other while the
 * camera stays plugged in. Init opens the descriptors and starts the watcher; Terminate wakes it
 * through a pipe, joins it and closes them. The lock covers the callback alone: the descriptors
 * are set before the thread starts and closed after it has ended.
 */
#include "media/rtc_kit/v4l2_device_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "media/kit_adaptations/logging.h"
#include "media/rtc_kit/v4l2_video_capturer.h"

namespace cricket {
inline namespace kivo_kit {

namespace {

bool isVideoNode(const char* name)
{
    return std::strncmp(name, "video", 5) == 0;
}

// The /dev/v4l/by-id link that resolves to `node`, or empty.
std::string linkedId(const std::string& folder, const std::string& node)
{
    // Both the link and the node go through realpath, so a relative link still compares equal to
    // the node it leads to. Without the folder, or without a matching link, the result is empty
    // and listCameras falls back to the bus info.
    const std::string byId = folder + "/v4l/by-id";
    DIR* dir = opendir(byId.c_str());
    if (!dir)
        return "";
    std::string found;
    char resolved[PATH_MAX];
    char target[PATH_MAX];
    if (!realpath(node.c_str(), target)) {
        closedir(dir);
        return "";
    }
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string link = byId + "/" + entry->d_name;
        if (realpath(link.c_str(), resolved) && std::strcmp(resolved, target) == 0) {
            found = entry->d_name;
            break;
        }
    }
    closedir(dir);
    return found;
}

} // namespace

V4l2DeviceManager::V4l2DeviceManager(std::string device_folder) : m_folder(std::move(device_folder)) { }

V4l2DeviceManager::~V4l2DeviceManager()
{
    Terminate();
}

bool V4l2DeviceManager::Init()
{
    if (m_watcher.joinable())
        return true;
    // Non-blocking, so that a read in watch() with no event to take returns at once and the thread
    // stays able to see a stop request.
    m_inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // Whichever step fails, Terminate closes what the earlier ones opened and skips what is still
    // -1. The error is logged first, because close() may change errno.
    if (m_inotify < 0 || pipe2(m_wake, O_CLOEXEC) != 0
        || inotify_add_watch(m_inotify, m_folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO) < 0) {
        RTC_LOG_ERRNO(LS_WARNING, errno) << "no watch on " << m_folder;
        Terminate();
        return false;
    }
    m_watcher = std::thread([this] { watch(); });
    return true;
}

void V4l2DeviceManager::Terminate()
{
    // The byte makes the read end of the pipe readable, which ends the watcher's poll. The join
    // comes before the closes, or the thread could poll a descriptor number already reused
    // elsewhere.
    if (m_watcher.joinable()) {
        const char stop = 1;
        (void)!write(m_wake[1], &stop, 1);
        m_watcher.join();
    }
    for (int* fd : {&m_inotify, &m_wake[0], &m_wake[1]})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
}

void V4l2DeviceManager::watch()
{
    // Aligned for inotify_event, because the records are read in place by a cast.
    alignas(inotify_event) char buffer[4096];
    while (true) {
        pollfd fds[2] = {{m_inotify, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Looked at before the events, so that a stop request wins over changes still waiting to
        // be read.
        if (fds[1].revents)
            return;
        const ssize_t length = read(m_inotify, buffer, sizeof buffer);
        bool video = false;
        // Records vary in length: a 16-byte header followed by len bytes of padded name, so a name
        // padded to 16 puts the next record 32 bytes on. A failed read gives -1 and the loop does
        // not run.
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && isVideoNode(event->name))
                video = true;
            at += sizeof(inotify_event) + event->len;
        }
        // Copied under the lock and called outside it, so that the callback may itself call
        // SetDevicesChangeCallback. One read makes at most one call, however many nodes changed.
        std::function<void()> callback;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            callback = m_callback;
        }
        if (video && callback)
            callback();
    }
}

bool V4l2DeviceManager::GetAudioInputDevices(std::vector<Device>* devices)
{
    devices->clear(); // sound devices belong to the audio client's device layer
    return true;
}

bool V4l2DeviceManager::GetAudioOutputDevices(std::vector<Device>* devices)
{
    devices->clear();
    return true;
}

bool V4l2DeviceManager::listCameras(std::vector<std::pair<Device, std::string>>* cameras)
{
    cameras->clear();
    DIR* dir = opendir(m_folder.c_str());
    if (!dir)
        return false;
    std::vector<std::string> nodes;
    while (dirent* entry = readdir(dir))
        if (isVideoNode(entry->d_name))
            nodes.push_back(m_folder + "/" + entry->d_name);
    closedir(dir);
    // readdir gives no order, so the nodes are sorted to keep the list steady. The order is
    // textual: video10 comes before video2.
    std::sort(nodes.begin(), nodes.end());
    for (const std::string& node : nodes) {
        const int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        v4l2_capability caps{};
        const bool ok = ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0;
        close(fd);
        if (!ok)
            continue;
        // capabilities describes the whole physical device, device_caps this node alone, and it is
        // filled in only when the flag is set. Without the distinction a camera's metadata node
        // would be listed as a second camera.
        const uint32_t deviceCaps = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
        if (!(deviceCaps & V4L2_CAP_VIDEO_CAPTURE))
            continue;
        Device device;
        // The field is a fixed-size array, so the length is bounded by it and not by a terminator.
        device.name = std::string(reinterpret_cast<const char*>(caps.card),
                                  strnlen(reinterpret_cast<const char*>(caps.card), sizeof caps.card));
        device.id = linkedId(m_folder, node);
        if (device.id.empty())
            device.id = std::string(reinterpret_cast<const char*>(caps.bus_info),
                                    strnlen(reinterpret_cast<const char*>(caps.bus_info), sizeof caps.bus_info));
        cameras->emplace_back(std::move(device), node);
    }
    return true;
}

bool V4l2DeviceManager::GetVideoCaptureDevices(std::vector<Device>* devices)
{
    devices->clear();
    std::vector<std::pair<Device, std::string>> cameras;
    if (!listCameras(&cameras))
        return false;
    for (auto& [device, node] : cameras)
        devices->push_back(std::move(device));
    return true;
}

std::unique_ptr<VideoCapturer> V4l2DeviceManager::CreateVideoCapturer(const Device& device)
{
    std::vector<std::pair<Device, std::string>> cameras;
    if (!listCameras(&cameras))
        return nullptr;
    // Matched by id, not by node path, since a camera may get another node number when plugged in
    // again. The first match in node order is taken.
    for (const auto& [camera, node] : cameras)
        if (camera.id == device.id)
            return std::make_unique<V4l2VideoCapturer>(node);
    return nullptr;
}

void V4l2DeviceManager::SetDevicesChangeCallback(std::function<void()> callback)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_callback = std::move(callback);
}

} // namespace kivo_kit
} // namespace cricket
