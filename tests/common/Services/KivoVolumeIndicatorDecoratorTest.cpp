// The images of the volume and telephone indicators, by who looks and who is shown; and running
// work on the main thread synchronously.

#include "common/Services/KivoVolumeIndicatorDecorator.h"
#include "common/Models/People/AnonymousProfile.h"
#include "common/Utilities/RunOnMainQueue.h"
#include "tests/common/Models/CallTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSet>

#include <atomic>
#include <thread>

namespace kivo::test {
namespace kivo_volume_indicator_decorator_test {

// The images of the application's resources, by name: the image is its name.
const QSet<QString>& resourceImages()
{
    // Built once, on the first call, by the lambda and then shared by reference, so each lookup
    // during the tests searches the same set. A name missing here counts as an image the
    // application doesn't have.
    static const QSet<QString> names = [] {
        QSet<QString> all{"volume-muted",
                          "volume-muted-button",
                          "volume-mute-down",
                          "volume-mute-hover",
                          "volume-unmute-down",
                          "volume-unmute-hover",
                          "volume-no-signal",
                          "volume-no-signal-button",
                          "volume-no-signal-down",
                          "volume-no-signal-hover",
                          "volume-no-signal-muted",
                          "volume-no-signal-muted-down",
                          "volume-no-signal-muted-hover",
                          "dial-in-muted",
                          "dial-in-mute-down",
                          "dial-in-mute-hover"};
        // Adds volume-0 to volume-3 and dial-in-0 to dial-in-3, eight names on top of the sixteen
        // above. Stopping at 3 matters: the row with level 5 in the table below relies on there
        // being no volume-5.
        for (int level = 0; level <= 3; ++level)
            all << QStringLiteral("volume-%1").arg(level) << QStringLiteral("dial-in-%1").arg(level);
        return all;
    }();
    return names;
}

// A view without any drawing: the decorator reads its state from plain fields that a test sets
// beforehand, and what it writes back is kept as text or a flag for the test to compare.
class IndicatorView : public KivoVolumeIndicatorDecorable {
public:
    // The table uses -1 for muted and 0 or more for a speaking level.
    qint64 volume = 0;
    // In the table 0 and 1 give the no-signal images and 2 and 3 do not; telephone rows show
    // dial-in images even at 0.
    qint64 signal = 3;
    bool telephone = false;
    bool me = false;
    bool hovered = false;
    // A marker that no image is named after. Setting an invalid QVariant would turn it into an
    // empty string, so finding the marker intact proves that the setter was not called with one.
    QString image = "unchanged";
    QString alternate = "unchanged";
    // Empty until the decorator calls setEnabled. An empty optional equals neither true nor false,
    // so a row also fails when the call is left out.
    std::optional<bool> enabled;

    qint64 volumeLevel() const override { return volume; }
    qint64 signalLevel() const override { return signal; }
    bool isPOTS() const override { return telephone; }
    void setImage(const QVariant& value) override { image = value.toString(); }
    void setEnabled(bool value) override { enabled = value; }
    bool isCurrentUser() const override { return me; }
    bool hover() const override { return hovered; }
    void setAlternateImage(const QVariant& value) override { alternate = value.toString(); }
};

class KivoVolumeIndicatorDecoratorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The lookup answers with the name itself as the image, which lets a test compare names,
        // and with an invalid QVariant for a name outside the set.
        KivoVolumeIndicatorDecorator::setImageNamed(
            [](const QString& name) { return resourceImages().contains(name) ? QVariant(name) : QVariant(); });
    }
    // The lookup is set on the class, not on an object, so it would otherwise outlast the test
    // that installed it.
    void TearDown() override { KivoVolumeIndicatorDecorator::setImageNamed(nullptr); }
};

TEST_F(KivoVolumeIndicatorDecoratorTest, ImagesByWhoLooksAndWhoIsShown)
{
    enum Viewer { SignedIn, Guest };
    // Rows are filled by position. The three flags are all bool, so changing their order here
    // would still compile and silently alter what every row means.
    struct Case {
        const char* name;
        Viewer viewer;
        bool me, hovered, telephone;
        qint64 volume, signal;
        const char* image;
        const char* alternate; // "unchanged": no pressed image set
        bool enabled;
    };
    // Hovered rows expect no pressed image. The button is disabled only when a signed-in viewer
    // looks at someone else who is muted: "other, muted" gives false, while the same state for a
    // guest, or for oneself, gives true. A guest hovering another person gets volume-2, the same
    // as without hovering, but hovering themself gets volume-mute-hover.
    const Case cases[] = {
        // Hovered: what a click would do.
        {"me, hovered, muted", SignedIn, true, true, false, -1, 3, "volume-unmute-hover", "unchanged", true},
        {"me, hovered, muted, weak", SignedIn, true, true, false, -1, 1, "volume-no-signal-muted-hover", "unchanged",
         true},
        {"other, hovered, muted", SignedIn, false, true, false, -1, 3, "volume-muted", "unchanged", false},
        {"other, hovered, speaking", SignedIn, false, true, false, 2, 3, "volume-mute-hover", "unchanged", true},
        {"other, hovered, speaking, weak", SignedIn, false, true, false, 2, 0, "volume-no-signal-hover", "unchanged",
         true},
        {"phone, hovered", SignedIn, false, true, true, 1, 3, "dial-in-mute-hover", "unchanged", true},
        {"phone, hovered, muted", SignedIn, false, true, true, -1, 3, "dial-in-muted", "unchanged", false},
        {"guest hovering another", Guest, false, true, false, 2, 3, "volume-2", "unchanged", true},
        {"guest hovering themself", Guest, true, true, false, 2, 3, "volume-mute-hover", "unchanged", true},
        // Not hovered.
        {"other, level 2", SignedIn, false, false, false, 2, 3, "volume-2", "volume-mute-down", true},
        {"other, level 2, for a guest", Guest, false, false, false, 2, 3, "volume-2", "unchanged", true},
        {"other, weak", SignedIn, false, false, false, 2, 1, "volume-no-signal", "volume-no-signal-down", true},
        {"other, muted", SignedIn, false, false, false, -1, 3, "volume-muted", "volume-mute-down", false},
        {"other, muted, weak", SignedIn, false, false, false, -1, 1, "volume-no-signal-muted",
         "volume-no-signal-muted-down", false},
        {"other, muted, for a guest", Guest, false, false, false, -1, 3, "volume-muted", "unchanged", true},
        {"me, muted", SignedIn, true, false, false, -1, 3, "volume-muted", "volume-unmute-down", true},
        {"me, muted, weak", SignedIn, true, false, false, -1, 0, "volume-no-signal-muted",
         "volume-no-signal-muted-down", true},
        {"me, level 3", SignedIn, true, false, false, 3, 2, "volume-3", "volume-mute-down", true},
        {"phone, muted", SignedIn, false, false, true, -1, 3, "dial-in-muted", "dial-in-mute-down", false},
        {"phone, level 1", SignedIn, false, false, true, 1, 0, "dial-in-1", "dial-in-mute-down", true},
        {"phone, muted, for a guest", Guest, false, false, true, -1, 3, "dial-in-muted", "dial-in-mute-down", true},
        // No image for a level above 3: the view keeps what it shows.
        {"other, level 5", SignedIn, false, false, false, 5, 3, "unchanged", "volume-mute-down", true},
    };
    for (const Case& c : cases) {
        // The explicit conversion gives both branches the same pointer type, since a guest is an
        // AnonymousProfile and a signed-in viewer a Profile.
        const std::shared_ptr<Profile> viewer =
            c.viewer == Guest ? std::shared_ptr<Profile>(AnonymousProfile::initWithId(55)) : Profile::initWithId(101);
        // Declared inside the loop, before decorate, so that each row has its own viewer.
        ScopedCurrentProfile session(viewer);
        // A new view for each row brings the "unchanged" markers and the empty enabled flag back.
        IndicatorView view;
        view.me = c.me;
        view.hovered = c.hovered;
        view.telephone = c.telephone;
        view.volume = c.volume;
        view.signal = c.signal;
        KivoVolumeIndicatorDecorator::decorate(view);
        EXPECT_EQ(view.image, c.image) << c.name;
        EXPECT_EQ(view.alternate, c.alternate) << c.name;
        EXPECT_EQ(view.enabled, c.enabled) << c.name;
    }
}

TEST_F(KivoVolumeIndicatorDecoratorTest, ImageCacheLoadsEveryIndicatorImage)
{
    const QVariantList images = KivoVolumeIndicatorDecorator::imageCache();
    // Stops the test here on a mismatch, because first() below must not be called on an empty
    // list. The set above has 24 names, so 25 valid images from it include a repeat.
    ASSERT_EQ(images.size(), 25);
    EXPECT_EQ(images.first().toString(), "volume-muted-button");
    // The own muted indicator's hover and pressed images are loaded with the rest.
    EXPECT_TRUE(images.contains(QVariant(QStringLiteral("volume-unmute-down"))));
    EXPECT_TRUE(images.contains(QVariant(QStringLiteral("volume-unmute-hover"))));
    for (const QVariant& image : images)
        EXPECT_TRUE(image.isValid());
    // Without the application's images nothing is found and a view keeps what it shows.
    KivoVolumeIndicatorDecorator::setImageNamed(nullptr);
    // The list still has entries without a lookup, but they are invalid: the earlier images are
    // not handed out again.
    EXPECT_FALSE(KivoVolumeIndicatorDecorator::imageCache().first().isValid());
    IndicatorView view;
    KivoVolumeIndicatorDecorator::decorate(view);
    EXPECT_EQ(view.image, "unchanged");
}

TEST(RunOnMainQueueTest, RunsOnTheMainThreadAndReturnsAfterIt)
{
    // On the main thread: at once, not queued.
    bool ran = false;
    // Nothing processes events between this call and the check, so work that was merely queued
    // would leave ran false.
    runOnMainQueueSync([&] { ran = true; });
    EXPECT_TRUE(ran);

    // From another thread: on the main thread, and the caller waits for it.
    const std::thread::id mainThread = std::this_thread::get_id();
    // Atomic because one thread writes these flags while another may read them.
    std::atomic<bool> onMain{false};
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        runOnMainQueueSync([&] { onMain = std::this_thread::get_id() == mainThread; });
        returned = true;
    });
    // The wait must come before join: the worker's block needs the main thread, and a main thread
    // already blocked in join could not run it, leaving both threads stuck.
    EXPECT_TRUE(waitUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_TRUE(onMain);
}

} // namespace kivo_volume_indicator_decorator_test
} // namespace kivo::test
