// The attachment windows against the fake service: free names in Downloads, cancelling, failures,
// one window per owner, Open refusing programs, and the image preview's sizes, animation, saving
// and temporary copy.

#include "app/Chat/DownloadManager.h"
#include "app/Chat/PreviewDownloadWindowController.h"
#include "app/UIKit/KivoAlert.h"
#include "common/Models/Conversations/Attachment.h"
#include "platform/ManualClock.h"
#include "tests/app/Chat/ChatTestSupport.h"
#include "tests/support/AccountTestSupport.h"
#include "tests/support/core/ScopedEnvironment.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

namespace kivo::test {
namespace download_window_test {

using namespace std::chrono_literals;

// A GIF of three 1 × 1 frames (colours 0, 1, 2 of a four-colour table) with the given delays in
// hundredths of a second.
QByteArray threeFrameGif(std::array<int, 3> delays)
{
    QByteArray gif("GIF89a");
    // In the byte 81 the high bit announces a colour table and the low bits, 1, give its size as
    // 2^(1+1) = 4 entries.
    gif += QByteArray::fromHex("01000100"
                               "81"
                               "0000"); // 1 × 1, a table of 4
    gif += QByteArray::fromHex("ff0000"
                               "00ff00"
                               "0000ff"
                               "ffffff"); // the colours
    gif += QByteArray::fromHex("21ff0b") + "NETSCAPE2.0"
        + QByteArray::fromHex("03010000"
                              "00"); // loop
    for (int i = 0; i < 3; ++i) {
        // This block comes before the image it applies to, so each frame carries its own delay.
        gif += QByteArray::fromHex("21f904"
                                   "00");
        // The delay is two bytes, low byte first: 20 is written as 14 00 and 300 would be 2c 01.
        gif += char(delays[i] & 0xff);
        gif += char(delays[i] >> 8);
        gif += QByteArray::fromHex("00"
                                   "00");
        gif += QByteArray::fromHex("2c"
                                   "00000000"
                                   "01000100"
                                   "00");
        // Code size 2: clear (4), the colour, end (5), in 3-bit codes.
        gif += QByteArray::fromHex("02"
                                   "02");
        // Codes are packed from the lowest bit up: 4 takes bits 0 to 2, the colour bits 3 to 5,
        // and the low two bits of 5 fill bits 6 and 7. For frame 1 that is 4 + 8 + 64 = 0x4c. The
        // remaining high bit of 5 goes into the next byte as 1.
        gif += char(4 | (i << 3) | ((5 & 3) << 6));
        gif += char(5 >> 2);
        // A block of length zero ends the frame's image data.
        gif += char(0);
    }
    // The trailer byte that ends the file.
    gif += char(0x3b);
    return gif;
}

// Gives each test its own home folder, so downloads land in a temporary directory, and records
// which files would have been opened or revealed. Tests create windows with plain new and don't
// delete them; TearDown closes those still open.
class DownloadWindowTest : public AccountRecordTest {
protected:
    void SetUp() override
    {
        AccountRecordTest::SetUp();
        ASSERT_TRUE(home.isValid());
        Session::setCurrentSession(std::make_shared<Profile>());
        // No Downloads folder: the first download makes it.
        downloads = home.path() + "/Downloads/";
        // A guard before anything is written: if the path did not follow HOME, touch() and the
        // downloads would reach the user's real folder. A fatal failure in SetUp keeps the test
        // body from running. The path ends in a slash, so tests append file names directly.
        ASSERT_EQ(DownloadWindowController::downloadsDirectoryPath(), downloads);
        DownloadWindowController::setFileOpener([this](const QString& path) { opened << path; },
                                                [this](const QString& path) { revealed << path; });
    }
    void TearDown() override
    {
        // The two functions capture this fixture, so they are removed before it is destroyed.
        DownloadWindowController::setFileOpener(nullptr, nullptr);
        // topLevelWidgets() returns a list of its own, so closing windows inside the loop does not
        // disturb the iteration.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<KivoAlert*>(widget) || qobject_cast<DownloadWindowController*>(widget))
                widget->close();
        }
        AccountRecordTest::TearDown();
    }
    std::shared_ptr<Attachment> attachment(const QString& name, const QString& type, const QString& path)
    {
        auto made = std::make_shared<Attachment>();
        made->setFileName(name);
        made->setContentType(type);
        made->setUrl(path);
        return made;
    }
    // Makes an empty file so that its name is taken. The folder is created first because SetUp
    // leaves it missing; the temporary QFile closes itself at the end of its statement.
    void touch(const QString& name)
    {
        QDir().mkpath(downloads);
        QFile(downloads + name).open(QIODevice::WriteOnly);
    }
    // Finds an alert by its exact message, skipping hidden ones. Returns null when there is none,
    // so a test can poll it with waitUntil.
    KivoAlert* alertShowing(const QString& text)
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* alert = qobject_cast<KivoAlert*>(widget);
            if (alert && alert->isVisible() && alert->messageText() == text)
                return alert;
        }
        return nullptr;
    }

    // Must stay declared before the two variables below: members are initialised in order of
    // declaration, and both take their value from its path.
    QTemporaryDir home;
    ScopedEnvironment homeVariable{"HOME", home.path().toStdString()};
    ScopedEnvironment configVariable{"XDG_CONFIG_HOME", (home.path() + "/.config").toStdString()};
    QString downloads;
    QStringList opened;
    QStringList revealed;
    // How often the windows' close callback ran, in tests that pass one.
    int closed = 0;
};

// Checks the static helpers on their own, with no window and no request to the service.
TEST_F(DownloadWindowTest, NamesSizesAndProgressTexts)
{
    touch("report.pdf");
    touch("report(1).pdf");
    touch("notes");
    QDir(downloads).mkdir("photos");
    struct Case {
        QString name, free;
    };
    // The number goes before the extension, and the first free one is taken: with report.pdf and
    // report(1).pdf present the answer is report(2).pdf. A folder such as photos occupies a name
    // too. A leading dot is dropped, and a path is flattened to one name, so the result stays
    // inside Downloads. The long name is cut to 188 letters plus ".txt", 192 characters in all,
    // keeping its extension.
    const QList<Case> cases{{"report.pdf", "report(2).pdf"},
                            {"notes", "notes(1)"},
                            {"", "(1)"},
                            {".hidden", "hidden"},
                            {"../../etc/passwd", "etc_passwd"},
                            {"photos", "photos(1)"},
                            {QString(300, 'a') + ".txt", QString(188, 'a') + ".txt"}};
    for (const Case& c : cases)
        EXPECT_EQ(DownloadWindowController::verifyFileName(c.name, downloads), c.free) << c.name.toStdString();

    // The unit does not change right at 1024: 1536 bytes stay in B and 1536 KB stay in KB, while
    // 3072 bytes become 3.00 KB.
    EXPECT_EQ(DownloadWindowController::dataSizeString(0), "0.00 B");
    EXPECT_EQ(DownloadWindowController::dataSizeString(1536), "1536.00 B");
    EXPECT_EQ(DownloadWindowController::dataSizeString(3072), "3.00 KB");
    EXPECT_EQ(DownloadWindowController::dataSizeString(1572864), "1536.00 KB");
    EXPECT_EQ(DownloadWindowController::dataSizeString(4194304), "4.00 MB");
    // 90 seconds are one and a half minutes and are shown as 2 minutes; a single second gets the
    // singular.
    EXPECT_EQ(DownloadWindowController::progressText(3072, 4194304, 10), "3.00 KB of 4.00 MB - About 10 seconds");
    EXPECT_EQ(DownloadWindowController::progressText(3072, 4194304, 90), "3.00 KB of 4.00 MB - About 2 minutes");
    EXPECT_EQ(DownloadWindowController::progressText(3072, 4194304, 1), "3.00 KB of 4.00 MB - About 1 second");
    // 100 of 400 bytes is 25 percent, as the second call shows. With 1 as the last argument the
    // value is already 100, whatever the share of bytes received.
    EXPECT_EQ(DownloadWindowController::progressValue(100, 400, 1), 100);
    EXPECT_EQ(DownloadWindowController::progressValue(100, 400, 30), 25);

    // None of these files exists, so the answer rests on the name alone; Setup.EXE shows that case
    // is ignored.
    for (const char* program : {"run.sh", "Setup.EXE", "app.desktop"})
        EXPECT_TRUE(DownloadWindowController::isProgramFile(downloads + program)) << program;
    EXPECT_FALSE(DownloadWindowController::isProgramFile(downloads + "report.pdf"));
}

// Follows a download from its starting texts to the Open button, first with a document and then
// with a launcher file.
TEST_F(DownloadWindowTest, ADownloadTakesAFreeNameAndOpensOnlyWhatIsNoProgram)
{
    touch("report.pdf");
    touch("report(1).pdf");
    ASSERT_TRUE(service().addRoute("GET", "/files/report.pdf", Response::text("%PDF-1.4 three pages")));
    auto* window = new DownloadWindowController(attachment("report.pdf", "application/pdf", "/files/report.pdf"),
                                                [this](DownloadWindowController*) { ++closed; });
    // Read before start(): the description uses the attachment's own name, although the file will
    // be saved under another one.
    EXPECT_EQ(window->descriptionShown(), "Saving \"report.pdf\" to \"Downloads\"");
    EXPECT_EQ(window->progressTextShown(), "0.00 B of 0.00 B - Starting");
    window->show();
    window->start();
    ASSERT_TRUE(waitUntil([&] { return window->isDone(); }));
    EXPECT_EQ(window->filePath(), downloads + "report(2).pdf");
    EXPECT_EQ(window->windowTitle(), "report.pdf") << "the window keeps the attachment's name";
    QFile saved(window->filePath());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), "%PDF-1.4 three pages");
    // The saved file must carry no execute permission for owner, group or others.
    EXPECT_EQ(saved.permissions() & (QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther), 0);
    // Open passes on the path of the saved copy, not the attachment's name, and also closes the
    // window, which is why the callback has run once afterwards.
    window->userClickOpenButton();
    EXPECT_EQ(opened, QStringList{downloads + "report(2).pdf"});
    EXPECT_EQ(closed, 1);

    ASSERT_TRUE(service().addRoute("GET", "/files/start.desktop", Response::text("[Desktop Entry]\nExec=rm -rf ~\n")));
    // Declared as text/plain on purpose: the harmless type must not outweigh the .desktop name.
    // The missing close callback is allowed.
    window = new DownloadWindowController(attachment("start.desktop", "text/plain", "/files/start.desktop"), nullptr);
    window->start();
    ASSERT_TRUE(waitUntil([&] { return window->isDone(); }));
    window->userClickOpenButton();
    // The one entry is still the PDF from above. The launcher is revealed in its folder instead,
    // and an alert says why.
    EXPECT_EQ(opened.size(), 1) << "a launcher file is not opened";
    EXPECT_EQ(revealed, QStringList{downloads + "start.desktop"});
    EXPECT_NE(alertShowing("This file was not opened"), nullptr);
}

TEST_F(DownloadWindowTest, CancellingLeavesNoFileAndAFailureIsNeverDone)
{
    Response held = Response::text(QByteArray(4096, 'x'));
    // The service stops after 1000 of the 4096 bytes, which keeps the download unfinished for as
    // long as the test needs to cancel it.
    held.holdAfterBytes = 1000;
    ASSERT_TRUE(service().addRoute("GET", "/files/big.bin", held));
    auto* window = new DownloadWindowController(attachment("big.bin", "application/octet-stream", "/files/big.bin"),
                                                [this](DownloadWindowController*) { ++closed; });
    window->start();
    // "About" belongs to the time estimate and is absent from the "Starting" text, so its
    // appearance shows that data has arrived.
    ASSERT_TRUE(waitUntil([&] { return window->progressTextShown().contains("About"); }))
        << "the missing Downloads folder was made";
    window->userClickCloseButton();
    EXPECT_EQ(closed, 1);
    // Hidden files are listed too, so a partial file kept under a dotted name would also be found.
    EXPECT_EQ(QDir(downloads).entryList(QDir::Files | QDir::Hidden), QStringList()) << "no partial file is left";
    // Released only after the folder was checked, so the cancelled transfer was certainly
    // incomplete at that point.
    service().release("GET", "/files/big.bin");

    ASSERT_TRUE(service().addRoute("GET", "/files/broken.pdf", Response::text("gone", 500)));
    // The window goes away by itself after the failure. QPointer turns null when that happens,
    // where a plain pointer would dangle.
    QPointer<DownloadWindowController> failing(
        new DownloadWindowController(attachment("broken.pdf", "application/pdf", "/files/broken.pdf"), nullptr));
    failing->start();
    ASSERT_TRUE(waitUntil([&] { return alertShowing("Attachment Download Failed") != nullptr; }));
    EXPECT_EQ(alertShowing("Attachment Download Failed")->informativeText(),
              "There was an error downloading the file attachment.");
    EXPECT_TRUE(waitUntil([&] { return failing.isNull(); })) << "the window closed";
    EXPECT_EQ(QDir(downloads).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// The manager keeps windows by the owner's key, so the same attachment may be open once for the
// main window and once for the meeting window.
TEST_F(DownloadWindowTest, OneWindowPerOwnerUntilItCloses)
{
    Response held = Response::text("12345678");
    // Holding the reply after 2 of its 8 bytes keeps the first window busy, so its key is still in
    // use when the second request comes.
    held.holdAfterBytes = 2;
    ASSERT_TRUE(service().addRoute("GET", "/files/a.txt", held));
    DownloadManager& manager = DownloadManager::sharedManager();
    auto file = attachment("a.txt", "text/plain", "/files/a.txt");
    DownloadWindowController* first = manager.showDownloadWindowWithAttachment(file, "MainWindowController");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(manager.showDownloadWindowWithAttachment(file, "MainWindowController"), nullptr);
    EXPECT_EQ(manager.showDownloadWindowWithAttachment(file, ""), nullptr);
    DownloadWindowController* meeting = manager.showDownloadWindowWithAttachment(file, "MeetingWindowController");
    ASSERT_NE(meeting, nullptr);
    manager.closeDownloadWindowWithWindowControllerKey("MeetingWindowController");
    // Closing the window directly must free its key just as closing through the manager does; the
    // next request for that key then gets a window again.
    first->close();
    EXPECT_EQ(manager.windowForKey("MainWindowController"), nullptr);
    DownloadWindowController* again = manager.showDownloadWindowWithAttachment(file, "MainWindowController");
    ASSERT_NE(again, nullptr);
    manager.closeDownloadWindowWithWindowControllerKey("MainWindowController");
    service().release("GET", "/files/a.txt");
}

TEST_F(DownloadWindowTest, PreviewSizesFollowTheBounds)
{
    struct Case {
        QSizeF image, shown, window;
    };
    // Images shrink to fit 800 by 551 with their proportions kept: 1200 × 900 is limited by
    // height, 1200 · 551 / 900 = 734.67, and 2000 × 500 by width. Smaller ones are not enlarged.
    // The window adds 71 to the height, 551 + 71 = 622, but is at least 400 × 300, so 200 + 71 =
    // 271 becomes 300. For an empty image the expected size is a default QSizeF, which is -1 × -1
    // and not zero.
    const QList<Case> cases{{{1200, 900}, {734.67, 551}, {734.67, 622}},
                            {{2000, 500}, {800, 200}, {800, 300}},
                            {{100, 100}, {100, 100}, {400, 300}},
                            {{0, 0}, {}, {400, 300}}};
    for (const Case& c : cases) {
        const QSizeF shown = PreviewDownloadWindowController::displaySize(c.image);
        const QSizeF window = PreviewDownloadWindowController::windowSize(shown);
        EXPECT_NEAR(shown.width(), c.shown.width(), 0.01) << c.image.width();
        EXPECT_NEAR(shown.height(), c.shown.height(), 0.01) << c.image.width();
        EXPECT_NEAR(window.width(), c.window.width(), 0.01) << c.image.width();
        EXPECT_NEAR(window.height(), c.window.height(), 0.01) << c.image.width();
    }
}

TEST_F(DownloadWindowTest, APreviewAnimatesItsFramesSavesAndDeletesItsTemporaryCopy)
{
    // Frames move only when the test advances this clock, so the checks of their timing do not
    // depend on the machine's speed.
    auto clock = std::make_shared<ManualClock>();
    // Delays are in hundredths of a second, so the frames last 200 ms, 100 ms for the 0, and 500
    // ms.
    ASSERT_TRUE(service().addRoute("GET", "/files/anim.gif", Response::text(threeFrameGif({20, 0, 50}))));
    auto* window = new PreviewDownloadWindowController(
        attachment("anim.gif", "image/gif", "/files/anim.gif"), [this](DownloadWindowController*) { ++closed; }, clock);
    window->show();
    window->start();
    ASSERT_TRUE(waitUntil([&] { return window->canSave(); }));
    const QString temporary = window->downloadedFilePath();
    EXPECT_TRUE(QFileInfo::exists(temporary));
    // In Qt's permission flags 0x0077 covers the group and other bits, so nobody but the owner may
    // enter the folder.
    EXPECT_EQ(QFileInfo(QFileInfo(temporary).absolutePath()).permissions() & 0x0077, 0) << "a private folder";
    EXPECT_FALSE(temporary.startsWith(downloads));
    EXPECT_EQ(window->totalFrames(), 3);
    // The image is 1 × 1, so the window takes its minimum size.
    EXPECT_EQ(window->size(), QSize(400, 300));
    const auto colour = [&] { return window->shownImage().pixelColor(0, 0); };
    EXPECT_EQ(colour(), QColor(255, 0, 0));
    // 190 ms is just short of the first frame's 200 ms; the next 10 ms reach it exactly.
    clock->advance(190ms);
    EXPECT_EQ(window->currentFrame(), 0);
    clock->advance(10ms);
    EXPECT_EQ(window->currentFrame(), 1);
    EXPECT_EQ(colour(), QColor(0, 255, 0));
    clock->advance(100ms); // a duration of 0 is taken as 100 ms
    EXPECT_EQ(window->currentFrame(), 2);
    clock->advance(500ms);
    EXPECT_EQ(window->currentFrame(), 0) << "wraps to the first frame";

    // Occupies the name, so the saved copy has to become anim(1).gif.
    touch("anim.gif");
    // One click saves the copy, opens it and closes the window, so all three effects are checked
    // below.
    window->userClickSaveToDownloadsButton();
    EXPECT_EQ(opened, QStringList{downloads + "anim(1).gif"});
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(QFileInfo::exists(temporary)) << "closing deletes the temporary copy";
    // Time goes on after the close: a frame timer that outlived its window would fire here.
    clock->advance(1s);

    ASSERT_TRUE(service().addRoute("GET", "/files/big.png", Response::text(chatPng({1200, 900}))));
    auto* still =
        new PreviewDownloadWindowController(attachment("big.png", "image/png", "/files/big.png"), nullptr, clock);
    still->show();
    still->start();
    ASSERT_TRUE(waitUntil([&] { return still->canSave(); }));
    EXPECT_EQ(still->totalFrames(), 1);
    EXPECT_FALSE(still->isAnimating()) << "a still image starts no timer";
    // The computed 734.67 is rounded up to 735 whole pixels, both for the window and for the
    // scaled image.
    EXPECT_EQ(still->size(), QSize(735, 622));
    EXPECT_EQ(still->shownImage().size(), QSize(735, 551));
    still->close();
}

} // namespace download_window_test
} // namespace kivo::test
