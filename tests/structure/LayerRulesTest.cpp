// The layer rules of the source tree: which folder may include which (the widget kit none of the
// windows), no Qt in the media cores, no Qt Gui or Widgets below the user interface. The checker
// is tried on made-up cases first, then run over every source file of the checkout.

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

bool startsWithAny(const std::string& text, const std::vector<std::string>& prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return startsWith(text, p); });
}

// The folders a file may include from, by the longest folder prefix of the file's own path.
struct Rule {
    std::string folder;
    std::vector<std::string> allowed;
    std::vector<std::string> forbidden = {}; // within what is allowed
};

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
        {ac + "engine/", {ac, "media/media_types/"}},
        {ac + "client/", {"media/", "platform/"}},
        {"media/signaling_client/",
         {"media/signaling_client/", ac + "base/", ac + "net/", ac + "wire/", "media/media_types/"}},
        {"media/", {"media/"}},
        {"app/", {"app/", "common/", "push/", "platform/", "media/"}},
        // The widget kit lies below every window.
        {"app/UIKit/", {"app/UIKit/", "common/", "push/", "platform/", "media/"}},
    };
    return table;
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
        {"media/audio_client/engine/jitter_buffer.cpp", "#include <QString>", true},
        {"media/audio_client/client/AudioClient.cpp", "#include <QString>", false},
        {"media/audio_client/client/AudioClient.cpp", "#include \"platform/UserDefaults.h\"", false},
        {"media/audio_client/client/AudioClient.cpp", "#include \"common/Utilities/DravoSettings.h\"", true},
        {"common/Utilities/Alert.cpp", "#include <QWidget>", true},
        {"common/Utilities/Alert.cpp", "#  include <QtGui/QImage>", true},
        {"common/Utilities/Alert.cpp", "#include <QString>", false},
        {"app/Shell/AppDelegate.cpp", "#include <QWidget>", false},
        {"app/Shell/AppDelegate.cpp", "#include \"common/Utilities/Alert.h\"", false},
        {"app/UIKit/KivoColors.cpp", "#include \"app/Shell/AppDelegate.h\"", true},
        {"app/UIKit/KivoColors.cpp", "#include \"app/UIKit/KivoColors.h\"", false},
        {"app/UIKit/KivoColors.cpp", "#include <QWidget>", false},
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
