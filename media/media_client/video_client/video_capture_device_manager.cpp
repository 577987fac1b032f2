/*
 * Lists the kit's cameras as C handles, keeps the chosen capture camera, and tells one listener
 * which cameras came or went. The kit's change notice goes to the attached client; DeviceChange
 * then compares a new list with the snapshot taken by Attach, reports the differences and keeps
 * the new list as the next snapshot. The choice, the snapshot, the client and the listener are
 * shared under one lock. Lists and devices handed out belong to the caller, who gives them back
 * through their own release function.
 */
#include "media/media_client/video_client/video_capture_device_manager.h"

#include "media/media_client/video_client/video_log.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kOk = 0;
constexpr int kNoMemory = 3;
constexpr int kMissing = 10;
// kNotListed means the kit is missing or could not enumerate; kNotConnected means the list was
// read but the current camera is not in it.
constexpr int kNotListed = 56;
constexpr int kNotConnected = 57;

void releaseDevice(video_capture_device_s* device)
{
    if (!device)
        return;
    std::free(device->id_text);
    std::free(device->name_text);
    std::free(device);
}

uint32_t deviceFlags(const video_capture_device_s* device)
{
    return device->flags_value;
}

const char* deviceId(const video_capture_device_s* device)
{
    return device->id_text;
}

const char* deviceName(const video_capture_device_s* device)
{
    return device->name_text;
}

// Copies both texts, so the handle outlives the strings it was made from. The zeroed allocation
// lets releaseDevice clean up a half-built handle, because freeing a null text does nothing.
video_capture_device_s* makeDevice(const char* id, const char* name, uint32_t flags)
{
    auto* device = static_cast<video_capture_device_s*>(std::calloc(1, sizeof(video_capture_device_s)));
    if (!device)
        return nullptr;
    device->release = releaseDevice;
    device->flags = deviceFlags;
    device->id = deviceId;
    device->name = deviceName;
    device->flags_value = flags;
    device->id_text = strdup(id);
    device->name_text = strdup(name);
    if (!device->id_text || !device->name_text) {
        releaseDevice(device);
        return nullptr;
    }
    return device;
}

// Also takes partly built lists: count covers only the handles already stored, and a null devices
// array is freed harmlessly when count is 0.
void releaseList(video_capture_device_list_s* list)
{
    if (!list)
        return;
    for (int32_t i = 0; i < list->count; ++i)
        if (list->devices[i])
            list->devices[i]->release(list->devices[i]);
    std::free(list->devices);
    std::free(list);
}

// The kit gives no position, so it is read from the camera's name, case-sensitively. Front is
// tested first and wins if a name matches both; a name with none of these words, such as "USB
// Camera", gets 0.
uint32_t flagsOfName(const std::string& name)
{
    auto has = [&name](const char* word) { return name.find(word) != std::string::npos; };
    if (has("Front Camera") || has("Facing front"))
        return VIDEO_CAPTURE_DEVICE_BUILT_IN | VIDEO_CAPTURE_DEVICE_FRONT;
    if (has("Back Camera") || has("Facing back"))
        return VIDEO_CAPTURE_DEVICE_BUILT_IN | VIDEO_CAPTURE_DEVICE_BACK;
    return 0;
}

// Returns a handle still owned by the list, so it must be copied or used before the list is
// released. A null list counts as empty.
video_capture_device_s* findDevice(video_capture_device_list_s* list, const char* id)
{
    for (int32_t i = 0; list && i < list->count; ++i)
        if (std::strcmp(list->devices[i]->id(list->devices[i]), id) == 0)
            return list->devices[i];
    return nullptr;
}

} // namespace

const char* video_capture_device_event_name(int32_t event)
{
    switch (event) {
    case VIDEO_CAPTURE_DEVICE_UNAVAILABLE: return "device_unavailable";
    case VIDEO_CAPTURE_DEVICE_AVAILABLE: return "device_available";
    default: return "unknown";
    }
}

// If the kit is missing or fails to initialise, the object still works as one without cameras:
// m_kit stays null and each listing returns kNotListed.
CVideoCaptureDeviceManager::CVideoCaptureDeviceManager(std::unique_ptr<cricket::DeviceManagerInterface> kitManager)
    : m_kit(std::move(kitManager))
{
    if (!m_kit) {
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to create webrtc device manager";
    } else if (!m_kit->Init()) {
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to init webrtc device manager";
        m_kit.reset();
    }
    m_effectiveId = defaultDeviceId();
    if (m_kit)
        m_kit->SetDevicesChangeCallback([this] { onDevicesChanged(); });
}

CVideoCaptureDeviceManager::~CVideoCaptureDeviceManager()
{
    if (m_kit) {
        // Terminate stops the kit's watcher: no change notice runs after it.
        m_kit->SetDevicesChangeCallback(nullptr);
        m_kit->Terminate();
    }
    releaseList(m_snapshot);
}

// The caller must hold m_lock, except during construction. On failure *out stays null and
// everything allocated so far is released.
int CVideoCaptureDeviceManager::list(video_capture_device_list_s** out)
{
    *out = nullptr;
    std::vector<cricket::Device> devices;
    if (!m_kit || !m_kit->GetVideoCaptureDevices(&devices)) {
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to enumerate video capture devices";
        return kNotListed;
    }
    auto* made = static_cast<video_capture_device_list_s*>(std::calloc(1, sizeof(video_capture_device_list_s)));
    if (!made)
        return kNoMemory;
    made->release = releaseList;
    // Room for at least one pointer is requested, since calloc of zero elements may return null
    // and an empty camera list would then look like lack of memory.
    made->devices = static_cast<video_capture_device_s**>(
        std::calloc(devices.empty() ? 1 : devices.size(), sizeof(video_capture_device_s*)));
    if (!made->devices) {
        releaseList(made);
        return kNoMemory;
    }
    int32_t firstBuiltIn = -1;
    int32_t firstFront = -1;
    for (const cricket::Device& device : devices) {
        const uint32_t flags = flagsOfName(device.name);
        video_capture_device_s* handle = makeDevice(device.id.c_str(), device.name.c_str(), flags);
        if (!handle) {
            releaseList(made);
            return kNoMemory;
        }
        if ((flags & VIDEO_CAPTURE_DEVICE_BUILT_IN) && firstBuiltIn < 0)
            firstBuiltIn = made->count;
        if ((flags & VIDEO_CAPTURE_DEVICE_FRONT) && firstFront < 0)
            firstFront = made->count;
        made->devices[made->count++] = handle;
    }
    if (made->count > 0) {
        // One camera of a non-empty list gets the default flag: the first front one, else the
        // first built-in, else the first listed. For "USB Camera", "Back Camera", "Front Camera"
        // the indexes are firstBuiltIn 1 and firstFront 2, so 2 is chosen; without the front
        // camera it is 1, and with the USB camera alone 0.
        const int32_t chosen = firstFront >= 0 ? firstFront : firstBuiltIn >= 0 ? firstBuiltIn : 0;
        made->devices[chosen]->flags_value |= VIDEO_CAPTURE_DEVICE_DEFAULT;
    }
    *out = made;
    return kOk;
}

// An explicit choice is returned without checking that it is listed. An empty result means there
// is no camera or the listing failed.
std::string CVideoCaptureDeviceManager::defaultDeviceId()
{
    if (!m_explicitId.empty())
        return m_explicitId;
    video_capture_device_list_s* devices = nullptr;
    if (list(&devices) != kOk)
        return {};
    std::string id;
    for (int32_t i = 0; i < devices->count; ++i)
        if (devices->devices[i]->flags_value & VIDEO_CAPTURE_DEVICE_DEFAULT)
            id = devices->devices[i]->id_text;
    devices->release(devices);
    return id;
}

// DeviceChange calls the listener with the same lock held, so once this returns on another thread,
// no call to the previous listener is still running.
int CVideoCaptureDeviceManager::SetListener(video_capture_device_listener listener, void* userData)
{
    std::lock_guard lock(m_lock);
    m_listener = listener;
    m_listenerData = userData;
    return kOk;
}

int CVideoCaptureDeviceManager::GetDeviceList(video_capture_device_list_s** out)
{
    if (!out)
        return kMissing;
    std::lock_guard lock(m_lock);
    return list(out);
}

// Looks the effective id up in a new list, so a chosen camera that was unplugged gives
// kNotConnected. The result is a copy the caller releases; a null out asks for the status only.
int CVideoCaptureDeviceManager::GetCurrentDevice(video_capture_device_s** out)
{
    std::lock_guard lock(m_lock);
    video_capture_device_list_s* devices = nullptr;
    if (const int status = list(&devices); status != kOk)
        return status;
    int status = kOk;
    const video_capture_device_s* current = findDevice(devices, m_effectiveId.c_str());
    if (!current)
        status = kNotConnected;
    else if (out && !(*out = makeDevice(current->id_text, current->name_text, current->flags_value)))
        status = kNoMemory;
    devices->release(devices);
    return status;
}

// Null or "" drops the explicit choice and goes back to the default, which is worked out here and
// then kept until the next call.
int CVideoCaptureDeviceManager::SetCaptureDevice(const char* id)
{
    std::lock_guard lock(m_lock);
    VIDEO_LOG(VIDEO_LOG_INFO) << "setting capture device to " << (id ? id : "NULL");
    m_explicitId = id ? id : "";
    m_effectiveId = defaultDeviceId();
    return kOk;
}

void CVideoCaptureDeviceManager::Attach(CVideoCaptureDeviceClient* client)
{
    std::lock_guard lock(m_lock);
    releaseList(m_snapshot);
    m_snapshot = nullptr;
    m_client = client;
    // A snapshot that cannot be taken counts as no cameras.
    if (list(&m_snapshot) != kOk)
        m_snapshot = static_cast<video_capture_device_list_s*>(std::calloc(1, sizeof(video_capture_device_list_s)));
    // The zeroed fallback list has no release function yet; a list from list() already has this
    // one.
    if (m_snapshot)
        m_snapshot->release = releaseList;
}

// A client that is no longer the attached one changes nothing, so a late detach cannot remove its
// successor.
void CVideoCaptureDeviceManager::Detach(CVideoCaptureDeviceClient* client)
{
    std::lock_guard lock(m_lock);
    if (m_client != client)
        return;
    releaseList(m_snapshot);
    m_snapshot = nullptr;
    m_client = nullptr;
}

void CVideoCaptureDeviceManager::onDevicesChanged()
{
    std::lock_guard lock(m_lock);
    if (m_client)
        m_client->CaptureDevicesChanged();
}

int CVideoCaptureDeviceManager::DeviceChange()
{
    std::lock_guard lock(m_lock);
    video_capture_device_list_s* fresh = nullptr;
    // A failed listing keeps the old snapshot, so the changes are still found by the next
    // successful comparison.
    if (const int status = list(&fresh); status != kOk)
        return status;
    if (m_listener) {
        if (!m_snapshot) {
            fresh->release(fresh);
            return kMissing;
        }
        // Arrivals are reported before departures: with A and B in the snapshot and B and C now,
        // the listener hears C available, then A unavailable. The handles stay owned by the lists,
        // and the old snapshot is released right after, so a listener must copy what it wants to
        // keep.
        for (int32_t i = 0; i < fresh->count; ++i)
            if (!findDevice(m_snapshot, fresh->devices[i]->id_text))
                m_listener(VIDEO_CAPTURE_DEVICE_AVAILABLE, fresh->devices[i], m_listenerData);
        for (int32_t i = 0; i < m_snapshot->count; ++i)
            if (!findDevice(fresh, m_snapshot->devices[i]->id_text))
                m_listener(VIDEO_CAPTURE_DEVICE_UNAVAILABLE, m_snapshot->devices[i], m_listenerData);
    }
    releaseList(m_snapshot);
    m_snapshot = fresh;
    return kOk;
}

// Takes no lock itself, as GetCurrentDevice does, and works on its own copy of the device. A
// camera that cannot be found counts as not a back camera.
bool CVideoCaptureDeviceManager::IsBackCamera()
{
    video_capture_device_s* current = nullptr;
    if (GetCurrentDevice(&current) != kOk)
        return false;
    const bool back = current->flags_value & VIDEO_CAPTURE_DEVICE_BACK;
    current->release(current);
    return back;
}

std::string CVideoCaptureDeviceManager::EffectiveDeviceId()
{
    std::lock_guard lock(m_lock);
    return m_effectiveId;
}
