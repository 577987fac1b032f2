/*
 * Connects the sharing core to the application's windows by installing adapters and factories,
 * once per process. The capture registry adapter forwards window ids and sharing types to the
 * display layer. The toaster, selection windows and pointer overlays are given as factories, so
 * nothing is built until the core asks for one.
 */
#include "app/ScreenSharing/ScreenSharingWindows.h"

#include "app/ScreenSharing/MouseCursorOverlays.h"
#include "app/ScreenSharing/ScreenClientSource.h"
#include "app/ScreenSharing/ScreenClientToaster.h"
#include "app/ScreenSharing/SharingDisplay.h"
#include "app/UIKit/WindowCaptureRegistry.h"
#include "app/UIKit/WindowCaptureVisibility.h"
#include "media/screen_client/client/ScreenClient.h"
#include "media/screen_client/source/remote_control_platform.h"
#include "media/screen_client/source/screen_client_modules.h"
#include "media/screen_client/source/x11/OwnWindowRegistry.h"

namespace kivo {

namespace {

// The display layer's registry of our own windows.
class OwnWindowCaptureRegistry : public WindowCaptureRegistry {
public:
    // X11 window ids have 32 bits, so narrowing the 64-bit id loses nothing. A kind other than
    // Overlay is recorded as Window.
    void add(quint64 windowId, Kind kind, int sharingType) override
    {
        OwnWindowRegistry::shared().add(
            uint32_t(windowId), kind == Overlay ? OwnWindowRegistry::Overlay : OwnWindowRegistry::Window, sharingType);
    }
    void setSharingType(quint64 windowId, int sharingType) override
    {
        OwnWindowRegistry::shared().setSharingType(uint32_t(windowId), sharingType);
    }
    void remove(quint64 windowId) override { OwnWindowRegistry::shared().remove(uint32_t(windowId)); }
};

} // namespace

void installScreenSharingWindows()
{
    // A plain flag without a lock, which is enough because the call belongs to the main thread.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    WindowCaptureRegistry::install(std::make_shared<OwnWindowCaptureRegistry>());
    WindowCaptureVisibility::adoptEveryWindow();
    // Called for its side effect: the first use builds the object, which starts watching the root
    // window. The application object must exist by now, since the native event filter is installed
    // on it.
    SharingDisplay::shared();
    // The installed set is read, changed in one field and put back, so the other modules keep
    // their current values. The remote control platform below is handled the same way.
    screen_client_modules_s modules = screen_client_modules_installed();
    modules.makeToaster = [](const screen_client_module_context_s&) { return screen_client_toaster_create(); };
    screen_client_modules_install(modules);
    ScreenClient::installSelectionWindows([] { return ScreenClientSource::create(); });
    remote_control_platform_s platform = remote_control_platform_installed();
    platform.makeOverlays = []() -> std::unique_ptr<RemoteControlOverlays> { return MouseCursorOverlays::create(); };
    remote_control_platform_install(platform);
}

} // namespace kivo
