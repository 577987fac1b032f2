// Launch and quit times of the client `kivo` against the demo service. A measuring program, not a
// test.
//
// The programs run under an X server of this program's own (Xvfb), and their windows are watched
// from outside: a window counts as shown when the X server maps a top-level window with its title
// (the map notifications of the root window's children, and title changes after the map). The
// client gets no measuring code. Each run of the client is timed from its start to its sign-in
// window shown, from there to its main window shown (it signs in through the sign-in window with
// the demo account, as `kivo --email` does), and from SIGTERM to its exit. What SIGTERM does is the
// client's own business: the table says how the runs ended (an exit code, or killed by the signal).
//
// Cold runs each get a fresh throwaway home (settings, archive, keyring and session bus of their
// own, made before the clock starts); warm runs all use one home, first used by a run that is not
// counted, so they find what the earlier runs saved (the session token among it). The floor is a
// bare Qt window (app_launch_bare_window) shown by a ten-line program, timed the same way in the
// same rounds. Each round runs the floor, a cold run and a warm run; the table gives the median of
// the rounds (and the fastest and slowest run) beside the targets: sign-in window at most 1.5 times
// the floor and at most 400 ms, sign-in to main window at most 600 ms, quit to exit at most 300 ms.
// The file system's caches are warm in both kinds of run: nothing here drops them.
//
// Usage: app_launch [--runs N] [--verbose]   (default 10 rounds; --verbose prints every window map)
//
// Started without --api-url, the program runs itself again under the demo service
// (tests/fakes/demo_account.js), which starts the fake REST service and push relay on 127.0.0.1,
// adds "--api-url URL --email E-MAIL" and writes the demo password on standard input. Each wait
// is bounded; a run that does not reach a window or does not end says so, and the program then
// ends with exit code 1.

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStartWait = 20s;  // Xvfb and a session bus with its keyring
constexpr auto kWindowWait = 30s; // each window of a run
constexpr auto kExitWait = 10s;   // the end of a run after SIGTERM

const std::set<std::string> kSignInTitles = {"Welcome to Kivo", "Sign In to Kivo"};
const std::string kMainTitle = "Kivo";
const std::string kBareTitle = "Bare window";

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// The environment of this process with `changes` applied; an empty value removes the variable.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& changes)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (!changes.count(text.substr(0, text.find('='))))
            result.push_back(text);
    }
    for (const auto& [name, value] : changes)
        if (!value.empty())
            result.push_back(name + "=" + value);
    return result;
}

// A child process: its standard input a pipe (closed when `input` has been written unless kept
// open), its standard output a pipe when asked for, its standard error into `log` (or inherited).
struct Child {
    pid_t pid = -1;
    int pidfd = -1;
    int input = -1;
    int output = -1;
    std::optional<int> status; // as waitpid gives it, once ended
};

Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment, const std::string& input,
            bool keepInputOpen, bool readOutput, const std::string& log)
{
    int in[2], out[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || (readOutput && pipe2(out, O_CLOEXEC) != 0)) {
        std::perror("app_launch: pipe");
        std::exit(1);
    }
    std::vector<char*> args, env;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    for (const std::string& entry : environment)
        env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);

    Child child;
    child.pid = fork();
    if (child.pid < 0) {
        std::perror("app_launch: fork");
        std::exit(1);
    }
    if (child.pid == 0) {
        dup2(in[0], STDIN_FILENO);
        if (readOutput)
            dup2(out[1], STDOUT_FILENO);
        else if (const int null = open("/dev/null", O_WRONLY); null >= 0)
            dup2(null, STDOUT_FILENO);
        if (!log.empty())
            if (const int file = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600); file >= 0)
                dup2(file, STDERR_FILENO);
        execve(args[0], args.data(), env.data());
        std::fprintf(stderr, "app_launch: cannot run %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    close(in[0]);
    if (readOutput) {
        close(out[1]);
        child.output = out[0];
    }
    if (!input.empty() && write(in[1], input.data(), input.size()) != ssize_t(input.size()))
        std::fprintf(stderr, "app_launch: cannot write to %s\n", argv[0].c_str());
    if (keepInputOpen)
        child.input = in[1];
    else
        close(in[1]);
    child.pidfd = int(syscall(SYS_pidfd_open, child.pid, 0));
    return child;
}

// Reaps `child` if it has ended; true once it has.
bool ended(Child& child)
{
    if (child.status)
        return true;
    int status = 0;
    if (waitpid(child.pid, &status, WNOHANG) != child.pid)
        return false;
    child.status = status;
    if (child.pidfd >= 0)
        close(child.pidfd);
    child.pidfd = -1;
    return true;
}

// Waits for `child` to end, at most `bound`; answers when it ended.
std::optional<Clock::time_point> waitForEnd(Child& child, Clock::duration bound)
{
    const auto deadline = Clock::now() + bound;
    while (!ended(child)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return std::nullopt;
        pollfd watched{child.pidfd, POLLIN, 0};
        poll(&watched, child.pidfd >= 0 ? 1 : 0, child.pidfd >= 0 ? int(left) : 1);
    }
    return Clock::now();
}

// Closes the child's pipes, gives it `grace` to end by itself (a child that ends when its input
// closes), then SIGTERM and, should that not do, SIGKILL.
void stop(Child& child, Clock::duration grace = {})
{
    if (child.input >= 0)
        close(child.input);
    child.input = -1;
    if (child.output >= 0)
        close(child.output);
    child.output = -1;
    if (ended(child) || (grace > Clock::duration::zero() && waitForEnd(child, grace)))
        return;
    kill(child.pid, SIGTERM);
    if (!waitForEnd(child, kExitWait)) {
        kill(child.pid, SIGKILL);
        waitForEnd(child, kExitWait);
    }
}

std::string describeEnd(int status)
{
    if (WIFSIGNALED(status))
        return std::string("killed by SIG") + sigabbrev_np(WTERMSIG(status));
    return "exit code " + std::to_string(WEXITSTATUS(status));
}

// Reads one line from `fd`, at most `bound`.
std::optional<std::string> readLine(int fd, Clock::duration bound)
{
    const auto deadline = Clock::now() + bound;
    std::string line;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd watched{fd, POLLIN, 0};
        if (left <= 0 || poll(&watched, 1, int(left)) <= 0)
            return std::nullopt;
        char c;
        if (read(fd, &c, 1) != 1)
            return std::nullopt;
        if (c == '\n')
            return line;
        line += c;
    }
}

// The X server's top-level windows as they are mapped and named.
class WindowWatch {
public:
    explicit WindowWatch(const std::string& display)
    {
        m_connection = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        m_netWmName = atom("_NET_WM_NAME");
        m_utf8 = atom("UTF8_STRING");
        xcb_flush(m_connection);
    }
    ~WindowWatch() { xcb_disconnect(m_connection); }

    bool connected() const { return !xcb_connection_has_error(m_connection); }
    void setVerbose(bool verbose) { m_verbose = verbose; }

    // Forgets the windows seen so far (those of an earlier run).
    void reset()
    {
        drain();
        m_titles.clear();
    }

    // Waits until a mapped top-level window's title is one of `titles`, at most `bound`, while
    // `child` runs; answers when it was seen, or says why not in `failure`.
    std::optional<Clock::time_point> waitForWindow(const std::set<std::string>& titles, Child& child,
                                                   Clock::duration bound, std::string& failure)
    {
        const auto deadline = Clock::now() + bound;
        while (true) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                const auto seen = Clock::now();
                const std::optional<std::string> title = handle(event);
                std::free(event);
                // Qt may follow a title with " — " and the application's display name.
                if (title && titles.count(title->substr(0, title->find(" \u2014 "))))
                    return seen;
            }
            if (xcb_connection_has_error(m_connection)) {
                failure = "the connection to the X server broke";
                return std::nullopt;
            }
            if (ended(child)) {
                failure = "the program ended first (" + describeEnd(*child.status) + ")";
                return std::nullopt;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                failure = "no such window within " + std::to_string(bound / 1s) + " s";
                return std::nullopt;
            }
            pollfd watched[2] = {{xcb_get_file_descriptor(m_connection), POLLIN, 0}, {child.pidfd, POLLIN, 0}};
            poll(watched, child.pidfd >= 0 ? 2 : 1, int(left));
        }
    }

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    }

    std::string title(xcb_window_t window)
    {
        for (const auto& [property, type] :
             {std::pair{m_netWmName, m_utf8}, std::pair{xcb_atom_t(XCB_ATOM_WM_NAME), xcb_atom_t(XCB_ATOM_ANY)}}) {
            xcb_get_property_reply_t* reply = xcb_get_property_reply(
                m_connection, xcb_get_property(m_connection, 0, window, property, type, 0, 256), nullptr);
            std::string text;
            if (reply)
                text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                            xcb_get_property_value_length(reply));
            std::free(reply);
            if (!text.empty())
                return text;
        }
        return {};
    }

    // Notes a map, unmap or title change; answers the title of a window mapped or renamed now.
    std::optional<std::string> handle(xcb_generic_event_t* event)
    {
        switch (event->response_type & ~0x80) {
        case XCB_MAP_NOTIFY: {
            const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
            if (map->event != m_root)
                return std::nullopt;
            const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(m_connection, map->window, XCB_CW_EVENT_MASK, &mask);
            const std::string name = title(map->window);
            m_titles[map->window] = name;
            if (m_verbose)
                std::printf("  mapped 0x%x \"%s\"\n", map->window, name.c_str());
            return name;
        }
        case XCB_UNMAP_NOTIFY: {
            const auto* unmap = reinterpret_cast<xcb_unmap_notify_event_t*>(event);
            m_titles.erase(unmap->window);
            return std::nullopt;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if (!m_titles.count(change->window)
                || (change->atom != m_netWmName && change->atom != xcb_atom_t(XCB_ATOM_WM_NAME)))
                return std::nullopt;
            const std::string name = title(change->window);
            if (name == m_titles[change->window])
                return std::nullopt;
            m_titles[change->window] = name;
            if (m_verbose)
                std::printf("  renamed 0x%x \"%s\"\n", change->window, name.c_str());
            return name;
        }
        default: return std::nullopt;
        }
    }

    void drain()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            handle(event);
            std::free(event);
        }
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_netWmName = XCB_ATOM_NONE;
    xcb_atom_t m_utf8 = XCB_ATOM_NONE;
    bool m_verbose = false;
    std::map<xcb_window_t, std::string> m_titles;
};

// A throwaway home with its own runtime folder, session bus and unlocked keyring (as scripts/run
// gives the client), alive until destroyed.
class Home {
public:
    Home(const std::filesystem::path& folder, const std::string& display) : m_folder(folder)
    {
        const auto home = folder / "home";
        const auto runtime = folder / "run";
        std::filesystem::create_directories(home / ".config");
        std::filesystem::create_directories(home / ".local/share");
        std::filesystem::create_directories(home / ".cache");
        std::filesystem::create_directories(runtime);
        chmod(runtime.c_str(), 0700);
        m_environment = {{"HOME", home},
                         {"KIVO_THROWAWAY_HOME", home},
                         {"XDG_RUNTIME_DIR", runtime},
                         {"XDG_CONFIG_HOME", home / ".config"},
                         {"XDG_DATA_HOME", home / ".local/share"},
                         {"XDG_CACHE_HOME", home / ".cache"},
                         {"DBUS_SESSION_BUS_ADDRESS", ""},
                         {"DISPLAY", display},
                         {"WAYLAND_DISPLAY", ""},
                         {"QT_QPA_PLATFORM", "xcb"}};
        // The session prints its bus's address once the keyring answers on it, then waits for its
        // input to close.
        m_session = spawn({"/usr/bin/dbus-run-session", "--", "/bin/bash", KIVO_SOURCE_DIR "/scripts/keyring-session",
                           "/bin/sh", "-c", "echo \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat >/dev/null"},
                          environmentWith(m_environment), {}, true, true, (folder / "session.log").string());
        if (const auto address = readLine(m_session.output, kStartWait); address && !address->empty())
            m_environment["DBUS_SESSION_BUS_ADDRESS"] = *address;
    }
    ~Home() { stop(m_session, kExitWait); }

    bool ready() const { return !m_environment.at("DBUS_SESSION_BUS_ADDRESS").empty(); }
    std::vector<std::string> environment() const { return environmentWith(m_environment); }
    std::filesystem::path log(const std::string& name) const { return m_folder / (name + ".log"); }

private:
    std::filesystem::path m_folder;
    std::map<std::string, std::string> m_environment;
    Child m_session;
};

struct ClientRun {
    double signInWindow = 0; // start -> sign-in window shown
    double mainWindow = 0;   // sign-in window -> main window shown
    double quit = 0;         // SIGTERM -> exit
    std::string end;
};

struct Service {
    std::string apiUrl, email, password;
};

std::optional<ClientRun> runClient(WindowWatch& watch, const Home& home, const Service& service, int number,
                                   std::string& failure)
{
    watch.reset();
    const auto started = Clock::now();
    Child client = spawn({KIVO_PROGRAM, "--api-url", service.apiUrl, "--email", service.email}, home.environment(),
                         service.password + "\n", false, false, home.log("kivo-" + std::to_string(number)));
    ClientRun run;
    std::string why;
    const auto signIn = watch.waitForWindow(kSignInTitles, client, kWindowWait, why);
    if (!signIn) {
        failure = "no sign-in window: " + why;
        stop(client);
        return std::nullopt;
    }
    const auto main = watch.waitForWindow({kMainTitle}, client, kWindowWait, why);
    if (!main) {
        failure = "no main window after the sign-in window: " + why;
        stop(client);
        return std::nullopt;
    }
    const auto told = Clock::now();
    kill(client.pid, SIGTERM);
    const auto gone = waitForEnd(client, kExitWait);
    if (!gone) {
        failure = "still running " + std::to_string(kExitWait / 1s) + " s after SIGTERM";
        kill(client.pid, SIGKILL);
        waitForEnd(client, kExitWait);
        return std::nullopt;
    }
    run.signInWindow = milliseconds(*signIn - started);
    run.mainWindow = milliseconds(*main - *signIn);
    run.quit = milliseconds(*gone - told);
    run.end = describeEnd(*client.status);
    return run;
}

std::optional<double> runFloor(WindowWatch& watch, const std::vector<std::string>& environment, std::string& failure)
{
    watch.reset();
    const auto started = Clock::now();
    Child window = spawn({KIVO_BARE_WINDOW}, environment, {}, false, false, {});
    const auto shown = watch.waitForWindow({kBareTitle}, window, kWindowWait, failure);
    stop(window);
    if (!shown)
        return std::nullopt;
    return milliseconds(*shown - started);
}

struct Figures {
    std::vector<double> values;
    double median() const
    {
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        return n == 0 ? 0 : (n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2);
    }
    double lowest() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
    double highest() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
};

std::string cell(const Figures& figures)
{
    char text[64];
    std::snprintf(text, sizeof text, "%6.0f (%4.0f-%4.0f)", figures.median(), figures.lowest(), figures.highest());
    return text;
}

const char* verdict(bool met)
{
    return met ? "met" : "MISSED";
}

// Runs this program again under the demo service, which adds the service's address and e-mail and
// writes the password on standard input.
int runUnderDemo(char** argv, int runs)
{
    const std::string self = std::filesystem::canonical("/proc/self/exe");
    const std::string timeout = std::to_string(120 + runs * 3 * 60);
    std::vector<std::string> args = {
        "node", "--no-deprecation", KIVO_SOURCE_DIR "/tests/fakes/demo_account.js", "--client-timeout", timeout, self};
    for (char** arg = argv + 1; *arg; ++arg)
        args.push_back(*arg);
    std::vector<char*> raw;
    for (std::string& arg : args)
        raw.push_back(arg.data());
    raw.push_back(nullptr);
    execvp("node", raw.data());
    std::perror("app_launch: cannot run node");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 10;
    bool verbose = false;
    Service service;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--verbose")
            verbose = true;
        else if (arg == "--api-url" && i + 1 < argc)
            service.apiUrl = argv[++i];
        else if (arg == "--email" && i + 1 < argc)
            service.email = argv[++i];
        else {
            std::fprintf(stderr, "usage: app_launch [--runs N] [--verbose]\n");
            return 64;
        }
    }
    if (service.apiUrl.empty())
        return runUnderDemo(argv, runs);
    std::getline(std::cin, service.password);
    if (service.email.empty() || service.password.empty()) {
        std::fprintf(stderr, "app_launch: the demo service gave no e-mail or password\n");
        return 1;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    char scratchTemplate[] = "/tmp/kivo-app-launch.XXXXXX";
    if (!mkdtemp(scratchTemplate)) {
        std::perror("app_launch: mkdtemp");
        return 1;
    }
    const std::filesystem::path scratch = scratchTemplate;
    int status = 0;
    {
        // The X server picks a free display and writes its number on the pipe.
        int displayPipe[2];
        if (pipe(displayPipe) != 0) {
            std::perror("app_launch: pipe");
            return 1;
        }
        Child xserver = spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(displayPipe[1]), "-screen", "0",
                               "1280x800x24", "-nolisten", "tcp"},
                              environmentWith({}), {}, false, false, (scratch / "xvfb.log").string());
        close(displayPipe[1]);
        const auto number = readLine(displayPipe[0], kStartWait);
        close(displayPipe[0]);
        const std::string display = ":" + number.value_or("");
        std::optional<WindowWatch> watch;
        if (number)
            watch.emplace(display);
        if (!watch || !watch->connected()) {
            std::fprintf(stderr, "app_launch: the X server did not start (see %s)\n", (scratch / "xvfb.log").c_str());
            stop(xserver);
            std::filesystem::remove_all(scratch);
            return 1;
        }
        watch->setVerbose(verbose);
        std::printf("app_launch: %s against the demo service at %s, under Xvfb %s, %d rounds\n", KIVO_PROGRAM,
                    service.apiUrl.c_str(), display.c_str(), runs);

        Figures floor, coldSignIn, coldMain, coldQuit, warmSignIn, warmMain, warmQuit;
        std::map<std::string, int> ends;
        std::string failure;
        const auto bareRuntime = scratch / "bare-run";
        std::filesystem::create_directories(bareRuntime);
        chmod(bareRuntime.c_str(), 0700);
        const std::vector<std::string> bareEnvironment = environmentWith({{"DISPLAY", display},
                                                                          {"WAYLAND_DISPLAY", ""},
                                                                          {"QT_QPA_PLATFORM", "xcb"},
                                                                          {"XDG_RUNTIME_DIR", bareRuntime}});

        Home warmHome(scratch / "warm", display);
        std::optional<ClientRun> first =
            warmHome.ready() ? runClient(*watch, warmHome, service, 0, failure) : std::nullopt;
        if (!warmHome.ready())
            failure = "no session bus with a keyring";
        if (!first) {
            std::fprintf(stderr, "app_launch: the first run in the warm home failed: %s\n", failure.c_str());
            status = 1;
        }
        for (int round = 1; round <= runs && status == 0; ++round) {
            const std::optional<double> bare = runFloor(*watch, bareEnvironment, failure);
            if (!bare) {
                std::fprintf(stderr, "app_launch: round %d, the bare window: %s\n", round, failure.c_str());
                status = 1;
                break;
            }
            floor.values.push_back(*bare);

            std::optional<ClientRun> cold;
            {
                Home coldHome(scratch / ("cold-" + std::to_string(round)), display);
                if (coldHome.ready())
                    cold = runClient(*watch, coldHome, service, round, failure);
                else
                    failure = "no session bus with a keyring";
            }
            if (!cold) {
                std::fprintf(stderr, "app_launch: round %d, cold run: %s (logs in %s)\n", round, failure.c_str(),
                             scratch.c_str());
                status = 1;
                break;
            }
            const std::optional<ClientRun> warm = runClient(*watch, warmHome, service, round, failure);
            if (!warm) {
                std::fprintf(stderr, "app_launch: round %d, warm run: %s (logs in %s)\n", round, failure.c_str(),
                             scratch.c_str());
                status = 1;
                break;
            }
            coldSignIn.values.push_back(cold->signInWindow);
            coldMain.values.push_back(cold->mainWindow);
            coldQuit.values.push_back(cold->quit);
            warmSignIn.values.push_back(warm->signInWindow);
            warmMain.values.push_back(warm->mainWindow);
            warmQuit.values.push_back(warm->quit);
            ++ends[cold->end];
            ++ends[warm->end];
            std::printf("round %2d: floor %4.0f ms | cold %4.0f %4.0f %4.0f ms | warm %4.0f %4.0f %4.0f ms\n", round,
                        *bare, cold->signInWindow, cold->mainWindow, cold->quit, warm->signInWindow, warm->mainWindow,
                        warm->quit);
        }

        if (status == 0) {
            const double floorMedian = floor.median();
            const double signInLimit = std::min(1.5 * floorMedian, 400.0);
            std::printf("\nmedian (fastest-slowest) of %d rounds, in ms\n", runs);
            std::printf("%-34s %-20s %-20s %s\n", "", "cold", "warm", "target");
            std::printf("%-34s %-20s %-20s\n", "floor: bare Qt window shown", cell(floor).c_str(), cell(floor).c_str());
            std::printf("%-34s %-20s %-20s <= 1.5 x floor = %.0f and <= 400: cold %s, warm %s\n",
                        "start -> sign-in window shown", cell(coldSignIn).c_str(), cell(warmSignIn).c_str(),
                        1.5 * floorMedian, verdict(coldSignIn.median() <= signInLimit),
                        verdict(warmSignIn.median() <= signInLimit));
            std::printf("%-34s %-20s %-20s <= 600: cold %s, warm %s\n", "sign-in -> main window shown",
                        cell(coldMain).c_str(), cell(warmMain).c_str(), verdict(coldMain.median() <= 600),
                        verdict(warmMain.median() <= 600));
            std::printf("%-34s %-20s %-20s <= 300: cold %s, warm %s\n", "quit (SIGTERM) -> exit",
                        cell(coldQuit).c_str(), cell(warmQuit).c_str(), verdict(coldQuit.median() <= 300),
                        verdict(warmQuit.median() <= 300));
            std::printf("how the client ended after SIGTERM:");
            for (const auto& [end, count] : ends)
                std::printf(" %s (%d runs)", end.c_str(), count);
            std::printf("\n");
        }
        stop(xserver);
    }
    if (status == 0)
        std::filesystem::remove_all(scratch);
    else
        std::fprintf(stderr, "app_launch: the logs are kept in %s\n", scratch.c_str());
    return status;
}
