// The layer rules of the source tree: which folder may include which (the widget kit none of the
// windows, the windows not the shell, each floor of the record library none above it), no Qt in
// the media cores, no Qt Gui or Widgets below the user interface. The checker is tried on made-up
// cases first, then run over every source file of the checkout.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A folder prefix in which "*" stands for one folder name: "media/*/client/".
bool startsWithFolders(const std::string& text, const std::string& prefix)
{
    size_t at = 0;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (prefix[i] != '*') {
            if (at >= text.size() || text[at] != prefix[i])
                return false;
            ++at;
            continue;
        }
        const size_t slash = text.find('/', at);
        if (slash == std::string::npos || slash == at)
            return false;
        at = slash;
    }
    return true;
}

bool startsWithAny(const std::string& text, const std::vector<std::string>& prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const std::string& p) { return startsWithFolders(text, p); });
}

// The folders a file may include from, by the longest folder prefix of the file's own path.
struct Rule {
    std::string folder;
    std::vector<std::string> allowed;
    std::vector<std::string> forbidden = {}; // within what is allowed
};

// The record library's floors, bottom to top. A floor includes only itself, the floors below it and
// what lies outside the library; the record areas may include one another.
std::vector<Rule> commonFloors()
{
    const std::vector<std::string> outside = {"push/", "platform/", "media/media_types/"};
    const std::string models = "common/Models/";
    const std::vector<std::string> keyValue = {models + "Base/KeyValueRecord.h", models + "Base/ModelClass.h",
                                               models + "Base/ModelProperty.h", models + "Base/ModelValue.h"};
    const std::vector<std::vector<std::string>> floors = {
        {"common/Utilities/"},  // settings, credentials, the alert queue
        {"common/Categories/"}, // helpers on lists, dates and strings
        keyValue,               // the model base's key-value interface
        {models + "Rest/"},     // the REST layer
        {models + "Base/"},     // the model base
        {models + "Archive/"},  // the local archive
        {models},               // the record areas
        {"common/Services/"},   // what works above the records
    };
    std::vector<Rule> table;
    std::vector<std::string> allowed = outside;
    for (const std::vector<std::string>& floor : floors) {
        allowed.insert(allowed.end(), floor.begin(), floor.end());
        for (const std::string& folder : floor)
            table.push_back({folder, allowed});
    }
    return table;
}

const std::vector<Rule>& rules()
{
    static const std::string ac = "media/audio_client/";
    static const std::vector<Rule> table = {
        {"platform/desktop/", {"platform/"}},
        {"platform/", {"platform/"}, {"platform/desktop/"}},
        {"push/", {"push/", "platform/"}, {"platform/desktop/"}},
        // The desktop's services reach the records only through platform/'s interfaces.
        {"common/", {"common/", "push/", "platform/", "media/media_types/"}, {"platform/desktop/"}},
        {"media/media_types/", {"media/media_types/"}},
        {ac + "base/", {ac + "base/", "media/media_types/"}},
        {ac + "wire/", {ac + "wire/"}},
        {ac + "net/", {ac + "base/", ac + "wire/", ac + "net/", "media/media_types/"}},
        {ac + "codec/", {ac + "base/", ac + "codec/", "media/media_types/"}},
        {ac + "vqe/", {ac + "base/", ac + "vqe/", "media/media_types/"}},
        {ac + "device/", {ac + "base/", ac + "vqe/", ac + "device/", "media/media_types/"}},
        // Inside the audio library: engine/ over poly/ over stream/ over playout/.
        {ac + "playout/", {ac + "base/", ac + "wire/", ac + "codec/", ac + "playout/", "media/media_types/"}},
        {ac + "stream/", {ac, "media/media_types/"}, {ac + "poly/", ac + "engine/", ac + "client/"}},
        {ac + "poly/", {ac, "media/media_types/"}, {ac + "engine/", ac + "client/"}},
        {ac + "engine/", {ac, "media/media_types/"}, {ac + "client/"}},
        {ac + "client/", {"media/", "platform/"}},
        {"media/signaling_client/",
         {"media/signaling_client/", ac + "base/", ac + "net/", ac + "wire/", "media/media_types/"}},
        // The X11 display layer: the screen client's own types and the media logging only.
        {"media/screen_client/source/x11/", {ac + "base/", "media/screen_client/source/"}},
        // The screen-sharing client on the shared media services; its application-facing class also
        // on platform/.
        {"media/screen_client/source/",
         {"media/screen_client/source/", ac + "base/", ac + "net/", "media/media_types/"}},
        {"media/screen_client/client/",
         {"media/screen_client/", ac + "base/", ac + "net/", "media/media_types/", "platform/"}},
        // The RTC kit and the program's changes to it include only each other.
        // The video client's core: the kit, the signaling client and the shared media services.
        {"media/media_client/video_client/",
         {"media/media_client/video_client/", "media/rtc_kit/", "media/kit_adaptations/", "media/signaling_client/",
          ac + "base/", ac + "net/", "media/media_types/"}},
        // The application-facing video client on the library and the platform layer.
        {"media/media_client/video_client/client/", {"media/", "platform/"}},
        {"media/rtc_kit/", {"media/rtc_kit/", "media/kit_adaptations/"}},
        {"media/kit_adaptations/", {"media/rtc_kit/", "media/kit_adaptations/"}},
        {"media/", {"media/"}},
        // The user interface reaches the media libraries through their application-facing clients.
        {"app/",
         {"app/", "common/", "push/", "platform/", "media/*/client/", "media/media_client/video_client/client/",
          "media/media_types/"}},
        // The shell opens the windows; they never reach back into it.
        {"app/MainWindow/",
         {"app/", "common/", "push/", "platform/", "media/*/client/", "media/media_client/video_client/client/",
          "media/media_types/"},
         {"app/Shell/"}},
        {"app/SignIn/",
         {"app/", "common/", "push/", "platform/", "media/*/client/", "media/media_client/video_client/client/",
          "media/media_types/"},
         {"app/Shell/"}},
        {"app/Preferences/",
         {"app/", "common/", "push/", "platform/", "media/*/client/", "media/media_client/video_client/client/",
          "media/media_types/"},
         {"app/Shell/"}},
        // The windows of screen sharing implement the selector's selection windows, the core's
        // toaster and the remote-control session's pointer overlays, and register our windows with
        // the display layer's capture registry.
        {"app/ScreenSharing/",
         {"app/", "common/", "push/", "platform/", "media/*/client/", "media/media_client/video_client/client/",
          "media/media_types/", "media/screen_client/source/x11/SelectionWindows.h",
          "media/screen_client/source/x11/OwnWindowRegistry.h",
          "media/screen_client/source/x11/screen_client_source_selector.h",
          "media/screen_client/source/screen_client_modules.h", "media/screen_client/source/screen_client_source.h",
          "media/screen_client/source/remote_control_platform.h"}},
        // The headless program joins a call on the engine directly.
        {"app/headless/", {"app/", "common/", "push/", "platform/", "media/"}},
        // The widget kit lies below every window.
        {"app/UIKit/",
         {"app/UIKit/", "common/", "push/", "platform/", "media/*/client/", "media/media_client/video_client/client/",
          "media/media_types/"}},
    };
    // Each floor keeps what the library as a whole may not include.
    static const std::vector<Rule> withFloors = [] {
        std::vector<Rule> all = table;
        const std::vector<std::string> forbidden =
            std::find_if(table.begin(), table.end(), [](const Rule& r) { return r.folder == "common/"; })->forbidden;
        for (Rule& floor : commonFloors()) {
            floor.forbidden = forbidden;
            all.push_back(std::move(floor));
        }
        return all;
    }();
    return withFloors;
}

const Rule* ruleFor(const std::string& file)
{
    const Rule* best = nullptr;
    for (const Rule& rule : rules())
        if (startsWith(file, rule.folder) && (!best || rule.folder.size() > best->folder.size()))
            best = &rule;
    return best;
}

// The media cores: plain C++, no Qt at all. Only the application-facing client/ folders may use Qt Core.
bool isMediaCore(const std::string& file)
{
    return startsWith(file, "media/") && file.find("/client/") == std::string::npos;
}

bool isQtHeader(const std::string& header)
{
    static const std::regex qt("^Q[A-Za-z]+(/.*)?$|^qt[a-z]*\\.h$");
    return std::regex_match(header, qt);
}

// What the file includes that breaks a rule, one line each; empty when it keeps them all.
// `guiHeaders` names Qt Gui and Qt Widgets headers ("QWidget", "QtGui/QImage").
std::vector<std::string> violations(const std::string& file, const std::string& text,
                                    const std::set<std::string>& guiHeaders)
{
    static const std::regex include("^\\s*#\\s*include\\s*([<\"])([^>\"]+)[>\"]");
    static const std::vector<std::string> layers = {"platform/", "push/", "common/", "media/", "app/", "tests/"};
    std::vector<std::string> found;
    const Rule* rule = ruleFor(file);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (!std::regex_search(line, match, include))
            continue;
        const std::string header = match[2];
        if (match[1] == "\"" && startsWithAny(header, layers) && rule
            && (!startsWithAny(header, rule->allowed) || startsWithAny(header, rule->forbidden)))
            found.push_back(file + ": includes " + header + " across the layers");
        if (match[1] == "<" && isMediaCore(file) && isQtHeader(header))
            found.push_back(file + ": a media core includes Qt's " + header);
        if (match[1] == "<" && !startsWith(file, "app/")) {
            const std::string name = header.substr(header.find('/') == std::string::npos ? 0 : header.find('/') + 1);
            if (guiHeaders.count(header) || startsWith(header, "QtGui/") || startsWith(header, "QtWidgets/")
                || (header.find('/') == std::string::npos && guiHeaders.count(name)))
                found.push_back(file + ": Qt Gui or Widgets below the user interface: " + header);
        }
    }
    return found;
}

std::set<std::string> qtGuiHeaders()
{
    std::set<std::string> names;
    for (const char* module : {"QtGui", "QtWidgets"}) {
        const fs::path folder = fs::path(KIVO_QT_INCLUDE_DIR) / module;
        if (!fs::is_directory(folder))
            continue;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file() && entry.path().extension().empty())
                names.insert(entry.path().filename().string());
    }
    return names;
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(LayerRulesTest, TheCheckerFindsEachKindOfBreach)
{
    const std::set<std::string> gui = {"QWidget", "QImage"};
    struct Case {
        const char* file;
        const char* line;
        bool breaks;
    };
    const Case cases[] = {
        {"push/SocketIO/SocketIO.cpp", "#include \"common/Utilities/DravoSettings.h\"", true},
        {"push/SocketIO/SocketIO.cpp", "#include \"platform/Log.h\"", false},
        {"platform/Log.cpp", "#include \"common/Models/Base/DravoModel.h\"", true},
        {"platform/Log.cpp", "#include \"platform/desktop/LoginItems.h\"", true},
        {"platform/desktop/LoginItems.cpp", "#include \"platform/Log.h\"", false},
        {"common/Utilities/SystemProxy.h", "#include \"media/media_types/proxy_param.h\"", false},
        {"common/Utilities/AppLogger.cpp", "#include \"platform/desktop/NetworkReachability.h\"", true},
        {"common/Utilities/AppLogger.cpp", "#include \"platform/Reachability.h\"", false},
        {"app/main.cpp", "#include \"platform/desktop/DesktopServices.h\"", false},
        {"common/Utilities/DravoSettings.cpp", "#include \"media/audio_client/base/qlog.h\"", true},
        {"common/Models/Base/DravoModel.cpp", "#include \"app/headless/HeadlessSession.h\"", true},
        {"media/audio_client/base/qsys.cpp", "#include \"media/audio_client/net/qsocket.h\"", true},
        {"media/audio_client/net/qsocket.cpp", "#include \"media/audio_client/base/qsys.h\"", false},
        {"media/audio_client/codec/codec.cpp", "#include \"common/Utilities/DravoSettings.h\"", true},
        {"media/audio_client/playout/jitter_buffer.cpp", "#include <QString>", true},
        {"media/audio_client/playout/jitter_buffer.cpp", "#include \"media/audio_client/stream/mic_stream.h\"", true},
        {"media/audio_client/playout/jitter_buffer.cpp", "#include \"media/audio_client/wire/rt_packet.h\"", false},
        {"media/audio_client/stream/spk_stream.cpp", "#include \"media/audio_client/poly/poly_server.h\"", true},
        {"media/audio_client/stream/spk_stream.cpp", "#include \"media/audio_client/engine/audio_client.h\"", true},
        {"media/audio_client/stream/spk_stream.cpp", "#include \"media/audio_client/playout/jitter_buffer.h\"", false},
        {"media/audio_client/poly/poly_mode.cpp", "#include \"media/audio_client/engine/audio_client.h\"", true},
        {"media/audio_client/poly/poly_mode.cpp", "#include \"media/audio_client/stream/media_stream.h\"", false},
        {"media/audio_client/engine/audio_client.cpp", "#include \"media/audio_client/client/AudioClient.h\"", true},
        {"media/audio_client/engine/audio_client.cpp", "#include \"media/audio_client/poly/poly_mode.h\"", false},
        {"media/audio_client/client/AudioClient.cpp", "#include <QString>", false},
        {"media/audio_client/client/AudioClient.cpp", "#include \"platform/UserDefaults.h\"", false},
        {"media/audio_client/client/AudioClient.cpp", "#include \"common/Utilities/DravoSettings.h\"", true},
        {"media/screen_client/source/screen_client_network_io.cpp",
         "#include \"media/audio_client/net/async_websocket.h\"", false},
        {"media/screen_client/source/screen_client_network_io.cpp",
         "#include \"media/audio_client/engine/audio_client.h\"", true},
        {"media/screen_client/source/screen_client_packet.cpp", "#include <QByteArray>", true},
        {"media/media_client/video_client/video_signaler.cpp", "#include \"media/signaling_client/signaling_client.h\"",
         false},
        {"media/media_client/video_client/video_renderer.cpp", "#include \"media/audio_client/engine/audio_client.h\"",
         true},
        {"media/media_client/video_client/video_events.cpp", "#include <QString>", true},
        {"media/screen_client/source/x11/screen_client_display.cpp", "#include \"platform/Log.h\"", true},
        {"media/screen_client/client/ScreenClient.cpp", "#include \"platform/UserDefaults.h\"", false},
        {"common/Utilities/Alert.cpp", "#include <QWidget>", true},
        {"common/Utilities/Alert.cpp", "#  include <QtGui/QImage>", true},
        {"common/Utilities/Alert.cpp", "#include <QString>", false},
        {"app/Shell/AppDelegate.cpp", "#include <QWidget>", false},
        {"app/Shell/AppDelegate.cpp", "#include \"common/Utilities/Alert.h\"", false},
        {"app/UIKit/KivoColors.cpp", "#include \"app/Shell/AppDelegate.h\"", true},
        {"app/UIKit/KivoColors.cpp", "#include \"app/UIKit/KivoColors.h\"", false},
        {"app/UIKit/KivoColors.cpp", "#include <QWidget>", false},
        // The floors of the record library.
        {"common/Utilities/DravoSettings.cpp", "#include \"common/Categories/CommonStrings.h\"", true},
        {"common/Utilities/DravoSettings.cpp", "#include \"platform/Log.h\"", false},
        {"common/Categories/Emojize.h", "#include \"common/Models/People/Profile.h\"", true},
        {"common/Categories/Emojize.h", "#include \"common/Utilities/AttributedString.h\"", false},
        {"common/Models/Rest/ObjectManager.cpp", "#include \"common/Models/Base/DravoModel.h\"", true},
        {"common/Models/Rest/ObjectManager.cpp", "#include \"common/Models/Base/KeyValueRecord.h\"", false},
        {"common/Models/Base/ModelValue.h", "#include \"common/Models/Rest/ObjectMapping.h\"", true},
        {"common/Models/Base/DravoModel.h", "#include \"common/Models/Rest/ObjectMapping.h\"", false},
        {"common/Models/Base/DravoModel.cpp", "#include \"common/Models/Archive/DravoModelArchive.h\"", true},
        {"common/Models/Archive/TextMessageArchive.cpp", "#include \"common/Models/Conversations/TextMessage.h\"",
         true},
        {"common/Models/Archive/TextMessageArchive.cpp", "#include \"common/Models/Base/ModelClass.h\"", false},
        {"common/Models/Calls/Call.cpp", "#include \"common/Services/KivoLoginManager.h\"", true},
        {"common/Models/Calls/Call.cpp", "#include \"common/Models/Meetings/Meeting.h\"", false},
        {"common/Services/KivoLoginManager.cpp", "#include \"common/Models/Calls/Call.h\"", false},
        {"app/UIKit/KivoColors.cpp", "#include \"media/audio_client/engine/audio_client.h\"", true},
        {"app/Shell/KivoDesktopHost.cpp", "#include \"media/audio_client/net/ssl.h\"", true},
        {"app/Shell/KivoDesktopHost.cpp", "#include \"media/audio_client/engine/client/x.h\"", true},
        {"app/Shell/KivoDesktopHost.cpp", "#include \"media/audio_client/client/AudioClient.h\"", false},
        {"app/Media/CallAudioClientAdapter.cpp", "#include \"media/audio_client/engine/audio_client.h\"", true},
        {"app/Media/CallAudioClientAdapter.cpp", "#include \"media/media_types/proxy_param.h\"", false},
        {"app/MainWindow/MainWindowController.cpp", "#include \"media/screen_client/client/ScreenClient.h\"", false},
        // The sharing windows reach the selector's and the core's interfaces, not the rest of the core.
        {"app/ScreenSharing/ScreenClientSource.h", "#include \"media/screen_client/source/x11/SelectionWindows.h\"",
         false},
        {"app/ScreenSharing/ScreenClientSource.cpp", "#include \"media/screen_client/source/x11/X11Capturer.h\"", true},
        {"app/ScreenSharing/ScreenClientToaster.cpp", "#include \"media/screen_client/source/screen_client.h\"", true},
        {"app/UIKit/KivoWindow.cpp", "#include \"media/screen_client/source/x11/OwnWindowRegistry.h\"", true},
        {"app/MainWindow/MainWindowController.cpp", "#include \"app/Shell/KivoAppDelegate.h\"", true},
        {"app/MainWindow/MainWindowController.cpp", "#include \"app/SignIn/LoginManager.h\"", false},
        {"app/headless/HeadlessCall.cpp", "#include \"media/audio_client/engine/audio_client.h\"", false},
        {"media/media_client/video_client/client/VideoClient.cpp", "#include \"platform/UserDefaults.h\"", false},
        {"media/media_client/video_client/video_service.cpp", "#include \"platform/UserDefaults.h\"", true},
        {"app/Shell/KivoDesktopHost.cpp", "#include \"media/media_client/video_client/client/VideoClient.h\"", false},
        {"app/Shell/KivoDesktopHost.cpp", "#include \"media/media_client/video_client/video_service.h\"", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(!violations(c.file, c.line, gui).empty(), c.breaks) << c.file << " with " << c.line;
}

TEST(LayerRulesTest, EverySourceFileKeepsTheLayerRules)
{
    const fs::path root(KIVO_SOURCE_DIR);
    const std::set<std::string> gui = qtGuiHeaders();
    ASSERT_TRUE(gui.count("QWidget") && gui.count("QImage")) << "Qt's Gui and Widgets headers were not found";
    std::vector<std::string> found;
    size_t files = 0;
    for (const char* layer : {"platform", "push", "common", "media", "app"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / layer)) {
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp" && extension != ".c"))
                continue;
            ++files;
            const std::string file = fs::relative(entry.path(), root).generic_string();
            for (const std::string& breach : violations(file, readFile(entry.path()), gui))
                found.push_back(breach);
        }
    }
    EXPECT_GT(files, 100u);
    for (const std::string& breach : found)
        ADD_FAILURE() << breach;
}
