// kivo-fake-presenter: a scripted presenter of the demo meeting. It starts an X server of its own
// (Xvfb, 1280 × 720, never the user's display), draws a slide on its screen and shares that screen
// on the call's screen relay with the screen-sharing client, as the named participant. Its first
// line on standard output is {"sharing": true} once the share has started; it stops and ends (its
// X server with it) when its standard input closes, or on SIGTERM or SIGINT. An X server that does
// not start, a relay that cannot be reached and a share that fails or does not start within 20 s
// end it with 1 and one line on standard error. Of the libraries' log only warnings and errors are
// written (to standard error); the token never is.
//
//   kivo-fake-presenter --relay-url URL --token TOKEN --profile ID --name NAME

#include "media/screen_client/client/ScreenClient.h"
#include "platform/Log.h"
#include "tests/fakes/FakeProgramSupport.h"
#include "tests/support/core/XvfbServer.h"

#include <QColor>
#include <QCommandLineParser>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kShareBoundMs = 20000;

volatile std::sig_atomic_t g_signalled = 0;

// The slide: a title band, a few lines of text, a bar chart and a strip of colour bars, so that
// the viewer's scaling and colours can be judged by eye.
QImage drawSlide(const QString& presenter)
{
    QImage slide(kWidth, kHeight, QImage::Format_RGB32);
    slide.fill(QColor(248, 248, 244));
    QPainter p(&slide);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient band(0, 0, kWidth, 0);
    band.setColorAt(0, QColor(28, 62, 112));
    band.setColorAt(1, QColor(52, 110, 170));
    p.fillRect(0, 0, kWidth, 140, band);
    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(56);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRect(60, 20, kWidth - 120, 80), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Sprint 42 Review"));
    QFont small = title;
    small.setPixelSize(24);
    small.setBold(false);
    p.setFont(small);
    p.drawText(QRect(62, 92, kWidth - 120, 36), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Demo Standup · presented by %1").arg(presenter));

    QFont text = small;
    text.setPixelSize(30);
    p.setFont(text);
    p.setPen(QColor(40, 40, 48));
    const QString lines[] = {QStringLiteral("• Release train on schedule"), QStringLiteral("• Mock-ups reviewed"),
                             QStringLiteral("• Beta opens to 200 users"), QStringLiteral("• Next review: Friday")};
    int y = 200;
    for (const QString& line : lines) {
        p.drawText(QRect(70, y, 560, 50), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += 70;
    }

    // Tickets closed per week.
    const int values[] = {12, 19, 15, 24, 31};
    const QColor bars[] = {QColor(70, 130, 180), QColor(90, 150, 90), QColor(190, 120, 60), QColor(150, 90, 160),
                           QColor(200, 70, 80)};
    const QRect chart(700, 190, 500, 330);
    p.setPen(QPen(QColor(120, 120, 128), 2));
    p.drawLine(chart.bottomLeft(), chart.bottomRight());
    p.drawLine(chart.bottomLeft(), chart.topLeft());
    QFont label = small;
    label.setPixelSize(20);
    p.setFont(label);
    for (int i = 0; i < 5; ++i) {
        const int h = values[i] * chart.height() / 34;
        const QRect bar(chart.left() + 30 + i * 94, chart.bottom() - h, 64, h);
        p.fillRect(bar, bars[i]);
        p.setPen(QColor(40, 40, 48));
        p.drawText(QRect(bar.left() - 10, bar.top() - 30, bar.width() + 20, 26), Qt::AlignCenter,
                   QString::number(values[i]));
        p.drawText(QRect(bar.left() - 10, chart.bottom() + 6, bar.width() + 20, 26), Qt::AlignCenter,
                   QStringLiteral("W%1").arg(i + 1));
    }

    const QColor strip[] = {Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue, Qt::black};
    const int stripWidth = kWidth / 8;
    for (int i = 0; i < 8; ++i)
        p.fillRect(i * stripWidth, kHeight - 90, stripWidth, 90, strip[i]);
    return slide;
}

// Shows `slide` in a window covering the display's screen (the capture sees windows, not the root's
// background); the window lasts as long as the connection answered, which the caller closes. None
// when the display cannot be used or its screen is not 24 bits deep.
xcb_connection_t* showOnScreen(const std::string& display, const QImage& slide)
{
    int number = 0;
    xcb_connection_t* c = xcb_connect(display.c_str(), &number);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen || screen->root_depth != 24) {
        xcb_disconnect(c);
        return nullptr;
    }
    const int w = std::min<int>(slide.width(), screen->width_in_pixels);
    const int h = std::min<int>(slide.height(), screen->height_in_pixels);
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, uint16_t(w), uint16_t(h));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    // Bands that fit one request; the slide's rows are 32-bit pixels, as the server's Z format.
    const int band = 16;
    for (int y0 = 0; y0 < h; y0 += band) {
        const int rows = std::min(band, h - y0);
        QImage part = slide.copy(0, y0, w, rows);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, uint16_t(w), uint16_t(rows), 0, int16_t(y0), 0,
                      screen->root_depth, uint32_t(part.sizeInBytes()), part.constBits());
    }
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t values[] = {pixmap, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, uint16_t(w), uint16_t(h), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_map_window(c, window);
    xcb_free_gc(c, gc);
    xcb_free_pixmap(c, pixmap);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    return c;
}

class PresenterDelegate final : public kivo::ScreenClientDelegate {
public:
    void didReceiveFrame(kivo::ScreenClient*, int, int, const QByteArray&) override { }
    void screenClientDidOpen(kivo::ScreenClient* client) override
    {
        if (opened)
            return;
        opened = true;
        const screen_client_source_s screen{0, 0, 0, kHeight, kWidth, 0, SCREEN_CLIENT_SOURCE_SCREEN, 0, 0.0f};
        client->startSharingWithSource(&screen);
    }
    void screenClientDidStartSharing(kivo::ScreenClient*) override
    {
        if (sharing)
            return;
        sharing = true;
        std::printf("{\"sharing\": true}\n");
        std::fflush(stdout);
    }
    void screenClientDidFail(kivo::ScreenClient*) override { fail("the share failed"); }
    void screenClientDidCancelSelection(kivo::ScreenClient*) override { fail("the screen was not shared"); }

    void fail(const char* what)
    {
        std::fprintf(stderr, "kivo-fake-presenter: %s\n", what);
        QCoreApplication::exit(1);
    }

    bool opened = false;
    bool sharing = false;
};

} // namespace

int main(int argc, char* argv[])
{
    // The slide is drawn without a window; only the X server below is shown anything.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kivo-fake-presenter"));
    kivo::log::setLevel(kivo::log::Level::Warning);

    QCommandLineParser parser;
    const QCommandLineOption relayOption(QStringLiteral("relay-url"), QString(), QStringLiteral("url"));
    const QCommandLineOption tokenOption(QStringLiteral("token"), QString(), QStringLiteral("token"));
    const QCommandLineOption profileOption(QStringLiteral("profile"), QString(), QStringLiteral("id"));
    const QCommandLineOption nameOption(QStringLiteral("name"), QString(), QStringLiteral("name"));
    parser.addOptions({relayOption, tokenOption, profileOption, nameOption});
    bool profileOk = false;
    const bool parsed = parser.parse(QCoreApplication::arguments());
    const quint64 profileId = parser.value(profileOption).toULongLong(&profileOk);
    if (!parsed || !parser.positionalArguments().isEmpty() || parser.value(relayOption).isEmpty()
        || parser.value(tokenOption).isEmpty() || !profileOk || profileId == 0 || parser.value(nameOption).isEmpty()) {
        std::fprintf(stderr, "usage: kivo-fake-presenter --relay-url URL --token TOKEN --profile ID --name NAME\n");
        return 64;
    }

    const XvfbServer server(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24");
    if (server.display().empty()) {
        std::fprintf(stderr, "kivo-fake-presenter: Xvfb did not start\n");
        return 1;
    }
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> shown(
        showOnScreen(server.display(), drawSlide(parser.value(nameOption))), xcb_disconnect);
    if (!shown) {
        std::fprintf(stderr, "kivo-fake-presenter: cannot draw on %s\n", server.display().c_str());
        return 1;
    }
    // The screen-sharing client captures this server only, whatever display the caller had.
    qputenv("DISPLAY", QByteArray::fromStdString(server.display()));
    kivo::ScreenClient::globalInitialize();
    kivo::ScreenClient::installDisplay(QString::fromStdString(server.display()));

    int code = 1;
    {
        const auto delegate = std::make_shared<PresenterDelegate>();
        const std::shared_ptr<kivo::ScreenClient> client = kivo::ScreenClient::create(
            parser.value(relayOption), parser.value(tokenOption), profileId, parser.value(nameOption), nullptr);
        client->setDelegate(delegate);
        if (!client->open()) {
            std::fprintf(stderr, "kivo-fake-presenter: the screen-sharing client did not open\n");
            return 1;
        }
        std::atomic<bool> inputClosed{false};
        fakes::setWhenInputCloses(inputClosed);
        std::signal(SIGTERM, [](int) { g_signalled = 1; });
        std::signal(SIGINT, [](int) { g_signalled = 1; });
        QTimer::singleShot(kShareBoundMs, &application, [&delegate] {
            if (!delegate->sharing)
                delegate->fail("the share did not start within 20 s");
        });
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, &application, [&inputClosed] {
            if (inputClosed || g_signalled)
                QCoreApplication::exit(0);
        });
        watch.start(100);
        code = QCoreApplication::exec();
        client->setDelegate(std::weak_ptr<kivo::ScreenClientDelegate>());
        client->unshare();
        client->close();
        // The client's destruction stops its worker before the X server goes.
    }
    return code;
}
