/*
 * Plays the library in both directions. Calls the client makes go through table() to static
 * functions, which find the live instance, record the arguments and answer with the status the
 * test set. Reports to the client go the other way: the observer and renderer kept from the last
 * create, or the listener, are called from a fresh thread that is joined before the method
 * returns. The script and record fields share one mutex, and no callback runs while it is held, so
 * a callback may call straight back into the table. A create has to come before a state report or
 * a frame, since it supplies the pointers they use.
 */
#pragma once

// A scripted stand-in for the video client library's interface table, for the tests of the
// application-facing class: cameras the test lists, statuses it scripts, a record of every call
// with its arguments, and the library's threads played by threads of the test's own (a state
// report, a frame, a camera event each run on a new thread, which is joined). One instance at a
// time; the table's functions reach it through a process-wide pointer.

#include "media/media_client/video_client/video_capture_device_manager.h"
#include "media/media_client/video_client/video_client.h"
#include "media/media_client/video_client/video_client_renderer.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace videoclienttest {

// One camera of the scripted list. The flags are passed on untouched; the class tests read 1 as
// the default camera, 2 as a built-in one and 3 as both.
struct Camera {
    std::string id;
    std::string name;
    uint32_t flags = 0;
};

// What one create was handed.
struct Created {
    uint32_t serviceType = 0;
    uint32_t callId = 0;
    // A record no create has filled holds 99, so a check for 0 passes only when 0 was really
    // handed over.
    uint32_t locale = 99;
    std::string controlUrl;
    std::string token;
    // Empty optional when the parameter was null, which keeps "no server given" apart from an
    // empty string.
    std::optional<std::string> iceServer;
    bool turnServer = false;
    uint32_t testMediaMode = 99;
    bool fileMedia = false;
    uint32_t options = 99;
    std::string proxyHost;
    uint16_t proxyPort = 0;
    // Borrowed pointers: the client that made the create owns what they point to, and it must
    // still be there when a report or frame is played.
    video_client_observer_s* observer = nullptr;
    video_client_renderer_s* renderer = nullptr;
    video_client_log_callback log = nullptr;
    // Taken on the steady clock, so it can be compared with stopTimes to measure the pause between
    // a stop and the next create.
    std::chrono::steady_clock::time_point at;
};

// What a video_client_s pointer from this library really points to; the table's functions cast it
// back. Numbers start at 1, leaving 0 for calls made without a client.
struct Handle {
    int number = 0;
    bool active = false;
    uint32_t serviceType = 0;
    bool localPause = false;
};

class ScriptedVideoLibrary {
public:
    ScriptedVideoLibrary()
    {
        // Registered under the global lock, the same one the table's functions take to look the
        // instance up.
        std::lock_guard<std::mutex> lock(globalLock());
        current() = this;
    }
    ~ScriptedVideoLibrary()
    {
        // The pointer is cleared before the handles go. After this a table call has no instance to
        // reach, so clients must be finished with the library first.
        std::lock_guard<std::mutex> lock(globalLock());
        current() = nullptr;
        for (Handle* handle : m_handles)
            delete handle;
    }
    ScriptedVideoLibrary(const ScriptedVideoLibrary&) = delete;
    ScriptedVideoLibrary& operator=(const ScriptedVideoLibrary&) = delete;

    // The table is one static object shared by successive instances, as its functions look up the
    // current one at each call. The entries are positional and have to follow the member order of
    // the interface struct.
    const video_client_interface_s* table() const
    {
        static const video_client_interface_s table = {
            create,        start,          stop,        update,  setServiceType, getServiceType, setLocalPause,
            getLocalPause, setRemotePause, setListener, getList, getCurrent,     setDevice,      implementationQuery,
            isActive,      destroy};
        return &table;
    }

    // Script.
    mutable std::mutex mutex;
    // The first entry also serves as the current camera in getCurrent.
    std::vector<Camera> cameras;
    // Makes the list call return 56 without handing out a list; the call is still counted.
    bool listFails = false;
    int currentStatus = 0; // of the current-device operation
    // When not 0, the create is recorded but makes no handle and uses up no number.
    int createStatus = 0;
    int startStatus = 0;
    int stopStatus = 0;
    int updateStatus = 0;
    int serviceTypeStatus = 0;
    int setDeviceStatus = 0;

    // Record.
    std::vector<Created> creates;
    // Calls are written down before their status is looked at, so refused ones appear here too.
    std::vector<int> starts, stops, destroys, updates; // handle numbers
    std::vector<std::chrono::steady_clock::time_point> stopTimes;
    std::vector<uint32_t> serviceTypes;
    std::vector<std::pair<uint32_t, bool>> remotePauses;
    std::vector<bool> localPauses;
    std::vector<std::pair<int, std::optional<std::string>>> deviceSelections; // handle number (0 none), id
    int listCalls = 0;
    int listReleases = 0;
    int deviceReleases = 0;
    // Lets a test see that a request was dropped before the client even asked whether it was
    // active.
    int activeQueries = 0;
    video_capture_device_listener listener = nullptr;
    void* listenerContext = nullptr;

    // Runs f under the record's lock and returns its result by the type the caller names, which
    // cannot be deduced from the arguments. f must not call another locking method such as
    // lastCreate(), because the mutex is not recursive.
    template <typename T, typename F>
    T read(F f) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return f();
    }
    // Applies several script changes as one step, so a client's queue cannot see half of them. The
    // change must touch the fields directly and not call the locking methods.
    void set(const std::function<void(ScriptedVideoLibrary&)>& change)
    {
        std::lock_guard<std::mutex> lock(mutex);
        change(*this);
    }
    // Returns a copy, so the caller can use it without the lock. With no create so far it is a
    // default record whose observer and renderer are null.
    Created lastCreate() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return creates.empty() ? Created() : creates.back();
    }
    size_t createCount() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return creates.size();
    }
    // Flips the handles behind the client's back: nothing is recorded, as no table function is
    // called.
    void setActive(bool active)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (Handle* handle : m_handles)
            handle->active = active;
    }

    // The library's threads.
    void reportState(int32_t state, uint32_t status, uint32_t controlStatus)
    {
        // The copy is taken and the lock released before the observer is called; an observer that
        // calls into the table would otherwise wait for a mutex this thread holds.
        const Created created = lastCreate();
        std::thread([&] { created.observer->service_state(created.observer, state, status, controlStatus); }).join();
    }
    void reportCameraSendAvailable(bool available)
    {
        const Created created = lastCreate();
        std::thread([&] { created.observer->camera_send_available(created.observer, available); }).join();
    }
    // What the renderer left in its output arguments. An hd of -1 means it wrote nothing there.
    struct Rendered {
        int width = 0;
        int height = 0;
        int hd = -1;
    };
    // A frame of w × h pixels whose bytes count up from `seed` (none: a call without pixels); the
    // buffer is overwritten as soon as the call returns, as the renderer's is reused.
    Rendered render(uint32_t displayId, uint32_t videoId, uint32_t profileId, uint32_t pauseType, int w, int h,
                    std::optional<uint8_t> seed, size_t length = 0)
    {
        const Created created = lastCreate();
        Rendered out;
        std::thread([&] {
            std::vector<uint8_t> pixels(seed ? static_cast<size_t>(w) * h * 4 : 0);
            // The cast wraps at 256: with seed 10, byte 0 is 10, byte 245 is 255 and byte 246 is
            // 0.
            for (size_t i = 0; i < pixels.size(); ++i)
                pixels[i] = static_cast<uint8_t>(*seed + i);
            const video_client_frame_info_s info{displayId, videoId, profileId, pauseType};
            // Width and height go in as the frame's size and may come back as the size wanted for
            // the display; a renderer that leaves them alone returns the frame's own.
            out.width = w;
            out.height = h;
            // A length of 0 means the buffer's true size. Another value is passed on as it is, so
            // a 4 × 4 frame of 64 bytes can be announced with 8.
            created.renderer->render(created.renderer->ctx, &info, seed ? pixels.data() : nullptr,
                                     length ? length : pixels.size(), &out.width, &out.height, &out.hd);
            std::fill(pixels.begin(), pixels.end(), 0xEE);
        }).join();
        return out;
    }
    void deviceEvent(int32_t event)
    {
        video_capture_device_listener function = nullptr;
        void* context = nullptr;
        {
            // Function and context are read together so they belong to the same registration, then
            // called without the lock, since a listener may list the cameras again.
            std::lock_guard<std::mutex> lock(mutex);
            function = listener;
            context = listenerContext;
        }
        std::thread([&] {
            if (function)
                function(event, nullptr, context);
        }).join();
    }

private:
    static std::mutex& globalLock()
    {
        static std::mutex lock;
        return lock;
    }
    static ScriptedVideoLibrary*& current()
    {
        static ScriptedVideoLibrary* library = nullptr;
        return library;
    }
    // Runs f on the current instance with both locks held, global first and then the instance's.
    // The other methods take just one of the two, which leaves no opposite order to deadlock on. f
    // must not call with() again, as neither mutex is recursive.
    template <typename F>
    static auto with(F f)
    {
        std::lock_guard<std::mutex> global(globalLock());
        ScriptedVideoLibrary& self = *current();
        std::lock_guard<std::mutex> lock(self.mutex);
        return f(self);
    }
    static int number(video_client_s* client) { return client ? reinterpret_cast<Handle*>(client)->number : 0; }
    // Allocates with malloc, terminator included ("cam-1" takes 6 bytes), so the release functions
    // must use free and not delete.
    static char* copy(const std::string& text)
    {
        char* out = static_cast<char*>(std::malloc(text.size() + 1));
        std::memcpy(out, text.c_str(), text.size() + 1);
        return out;
    }
    // Builds a device object that owns its two strings. The lambdas capture nothing, which lets
    // them convert to the struct's plain function pointers.
    static video_capture_device_s* makeDevice(const Camera& camera)
    {
        auto* device = new video_capture_device_s{};
        device->id_text = copy(camera.id);
        device->name_text = copy(camera.name);
        device->flags_value = camera.flags;
        device->id = [](const video_capture_device_s* d) -> const char* { return d->id_text; };
        device->name = [](const video_capture_device_s* d) -> const char* { return d->name_text; };
        device->flags = [](const video_capture_device_s* d) { return d->flags_value; };
        // Counts the release, then frees the strings before the object that holds their pointers.
        device->release = [](video_capture_device_s* d) {
            with([](ScriptedVideoLibrary& self) { return ++self.deviceReleases; });
            std::free(d->id_text);
            std::free(d->name_text);
            delete d;
        };
        return device;
    }

    static int create(video_client_s** out, const video_client_params_s* params, video_client_observer_s* observer,
                      video_client_renderer_s* renderer, video_client_log_callback log, void*)
    {
        // The strings are copied out of the parameters here, so the record does not depend on how
        // long the caller keeps them.
        return with([&](ScriptedVideoLibrary& self) {
            Created c;
            c.serviceType = params->service_type;
            c.callId = params->call_id;
            c.locale = params->locale;
            c.controlUrl = params->control_url ? params->control_url : "";
            c.token = params->token ? params->token : "";
            if (params->ice_server_conf)
                c.iceServer = params->ice_server_conf;
            c.turnServer = params->turn_server_conf != nullptr;
            c.testMediaMode = params->test_media_mode;
            c.fileMedia = params->file_media != nullptr;
            c.options = params->options;
            c.proxyHost = params->proxy.host ? params->proxy.host : "";
            c.proxyPort = params->proxy.port;
            c.observer = observer;
            c.renderer = renderer;
            c.log = log;
            c.at = std::chrono::steady_clock::now();
            // Recorded ahead of the status check, so a refused create counts as well; in that case
            // the out pointer is left unwritten.
            self.creates.push_back(c);
            if (self.createStatus != 0)
                return self.createStatus;
            // The number is the count of handles so far plus one: after one refused create the
            // next successful one still becomes number 1.
            auto* handle = new Handle{static_cast<int>(self.m_handles.size()) + 1, false, params->service_type, false};
            self.m_handles.push_back(handle);
            *out = reinterpret_cast<video_client_s*>(handle);
            return 0;
        });
    }
    static int start(video_client_s* client)
    {
        return with([&](ScriptedVideoLibrary& self) {
            self.starts.push_back(number(client));
            // A refused start leaves the handle as it was, and likewise for stop and the service
            // type below.
            if (self.startStatus == 0)
                reinterpret_cast<Handle*>(client)->active = true;
            return self.startStatus;
        });
    }
    static int stop(video_client_s* client)
    {
        return with([&](ScriptedVideoLibrary& self) {
            self.stops.push_back(number(client));
            self.stopTimes.push_back(std::chrono::steady_clock::now());
            if (self.stopStatus == 0)
                reinterpret_cast<Handle*>(client)->active = false;
            return self.stopStatus;
        });
    }
    static int update(video_client_s* client)
    {
        return with([&](ScriptedVideoLibrary& self) {
            self.updates.push_back(number(client));
            return self.updateStatus;
        });
    }
    static int setServiceType(video_client_s* client, uint32_t type)
    {
        return with([&](ScriptedVideoLibrary& self) {
            self.serviceTypes.push_back(type);
            if (self.serviceTypeStatus == 0)
                reinterpret_cast<Handle*>(client)->serviceType = type;
            return self.serviceTypeStatus;
        });
    }
    static uint32_t getServiceType(video_client_s* client)
    {
        return with([&](ScriptedVideoLibrary&) { return reinterpret_cast<Handle*>(client)->serviceType; });
    }
    static int setLocalPause(video_client_s* client, bool pause)
    {
        return with([&](ScriptedVideoLibrary& self) {
            self.localPauses.push_back(pause);
            reinterpret_cast<Handle*>(client)->localPause = pause;
            return 0;
        });
    }
    static bool getLocalPause(video_client_s* client)
    {
        return with([&](ScriptedVideoLibrary&) { return reinterpret_cast<Handle*>(client)->localPause; });
    }
    static int setRemotePause(video_client_s*, uint32_t videoId, bool pause)
    {
        return with([&](ScriptedVideoLibrary& self) {
            self.remotePauses.emplace_back(videoId, pause);
            return 0;
        });
    }
    static int setListener(video_capture_device_listener function, void* context)
    {
        return with([&](ScriptedVideoLibrary& self) {
            self.listener = function;
            self.listenerContext = context;
            return 0;
        });
    }
    static int getList(video_capture_device_list_s** out)
    {
        const std::vector<Camera> cameras = with([&](ScriptedVideoLibrary& self) {
            ++self.listCalls;
            return self.listFails ? std::vector<Camera>() : self.cameras;
        });
        // Returns before the out pointer is written, so a failed listing leaves nothing to
        // release.
        if (with([](ScriptedVideoLibrary& self) { return self.listFails; }))
            return 56;
        auto* list = new video_capture_device_list_s{};
        list->count = static_cast<int32_t>(cameras.size());
        list->devices = new video_capture_device_s*[cameras.size() + 1];
        for (size_t i = 0; i < cameras.size(); ++i)
            list->devices[i] = makeDevice(cameras[i]);
        // Frees the devices directly instead of through their own release, so deviceReleases
        // counts just the devices handed out by getCurrent.
        list->release = [](video_capture_device_list_s* l) {
            with([](ScriptedVideoLibrary& self) { return ++self.listReleases; });
            for (int32_t i = 0; i < l->count; ++i) {
                std::free(l->devices[i]->id_text);
                std::free(l->devices[i]->name_text);
                delete l->devices[i];
            }
            delete[] l->devices;
            delete l;
        };
        *out = list;
        return 0;
    }
    static int getCurrent(video_capture_device_s** out)
    {
        const auto [status, camera] = with([&](ScriptedVideoLibrary& self) {
            // With no cameras and a status of 0 this yields a device with an empty id; a test that
            // wants "no current camera" sets currentStatus.
            return std::make_pair(self.currentStatus, self.cameras.empty() ? Camera() : self.cameras.front());
        });
        if (status != 0)
            return status;
        // The out pointer may be null when a caller wants the status alone.
        if (out)
            *out = makeDevice(camera);
        return 0;
    }
    static int setDevice(video_client_s* client, const char* id)
    {
        return with([&](ScriptedVideoLibrary& self) {
            // A null id is kept as an empty optional, distinct from an empty string.
            self.deviceSelections.emplace_back(number(client), id ? std::optional<std::string>(id) : std::nullopt);
            return self.setDeviceStatus;
        });
    }
    static int implementationQuery(video_client_s*) { return 0; }
    static bool isActive(video_client_s* client)
    {
        return with([&](ScriptedVideoLibrary& self) {
            ++self.activeQueries;
            return reinterpret_cast<Handle*>(client)->active;
        });
    }
    static void destroy(video_client_s* client)
    {
        with([&](ScriptedVideoLibrary& self) {
            self.destroys.push_back(number(client));
            // The handle is marked inactive but not deleted, so a later call with the old pointer
            // still finds its number and shows up in the record.
            reinterpret_cast<Handle*>(client)->active = false;
            return 0;
        });
    }

    // Owned until the destructor, destroyed clients included; the size gives the next handle's
    // number, so entries must not be removed.
    std::vector<Handle*> m_handles;
};

} // namespace videoclienttest
