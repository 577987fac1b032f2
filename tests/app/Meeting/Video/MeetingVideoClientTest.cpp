/*
 * Checks two sides of MeetingVideoClient: how reports made on a worker thread get to the delegate,
 * and how the static operations pass through the installed factory. The first test delivers from a
 * std::thread and then waits on the main thread, so the delegate's list is compared only after the
 * hand-over. The second begins with no factory, installs a recording one for the length of a
 * block, and reads back its log and the saved device id.
 */
#include "app/Media/MeetingVideoClient.h"
#include "platform/UserDefaults.h"
#include "tests/support/RecordingVideoClient.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

namespace kivo::test::meeting_video_client_test {

// A delegate that notes the reports it hears and on which thread.
class NotingDelegate : public QObject, public MeetingVideoClientDelegate {
public:
    QStringList heard;
    bool offMainThread = false;
    void didUpdateNumberOfTracks(MeetingVideoClient*, const QList<qint64>& ids) override
    {
        note(QStringLiteral("tracks %1").arg(ids.size()));
    }
    void videoClientDidFail(MeetingVideoClient*, int status, int control) override
    {
        note(QStringLiteral("failed %1 %2").arg(status).arg(control));
    }

private:
    void note(const QString& text)
    {
        // The application object lives in the main thread, so its thread is the one to compare
        // with. `|=` keeps one report on a wrong thread on record, whatever follows it.
        offMainThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
        heard << text;
    }
};

TEST(MeetingVideoClientTest, ReportsReachTheLivingDelegateOnTheMainThreadInOrder)
{
    auto client = std::make_shared<RecordingVideoClient>(std::make_shared<QStringList>());
    auto delegate = std::make_unique<NotingDelegate>();
    client->setDelegate(delegate.get());
    std::thread worker([client] {
        // Lists of 0 to 4 ids in turn, so the report at index 3 reads "tracks 3". The 50 reports
        // and the failure after them make the 51 waited for below.
        for (int i = 0; i < 50; ++i)
            client->deliverTracks(QList<qint64>(i % 5));
        client->deliverFailed(41, 7);
    });
    worker.join();
    ASSERT_TRUE(waitUntil([&] { return delegate->heard.size() == 51; }));
    EXPECT_FALSE(delegate->offMainThread);
    EXPECT_EQ(delegate->heard.at(3), "tracks 3");
    EXPECT_EQ(delegate->heard.last(), "failed 41 7");

    // Queued, then the delegate is gone: nothing reaches it (a freed delegate would be a crash
    // under the sanitizers).
    client->deliverFailed(19, 509);
    delegate.reset();
    // The delegate reads as null once the object is destroyed, without a setDelegate(nullptr)
    // call.
    EXPECT_EQ(client->delegate(), nullptr);
    auto other = std::make_unique<NotingDelegate>();
    client->setDelegate(other.get());
    client->setDelegate(nullptr);
    client->deliverFailed(64, 0);
    // Posted after the reports, this marker tells when they have had their turn. The flag is
    // shared so that it outlives a wait that gives up early.
    auto drained = std::make_shared<bool>(false);
    client->deliverTracks({});
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [drained] { *drained = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil([drained] { return *drained; }));
    EXPECT_TRUE(other->heard.isEmpty());
}

TEST(MeetingVideoClientTest, ClassOperationsGoToTheInstalledFactoryAndTheSavedIdToTheDefaults)
{
    MeetingVideoClient::installFactory(nullptr);
    EXPECT_FALSE(MeetingVideoClient::make());
    EXPECT_TRUE(MeetingVideoClient::devices().isEmpty());
    EXPECT_FALSE(MeetingVideoClient::currentDevice().has_value());
    MeetingVideoClient::setSavedDeviceId(std::nullopt);
    EXPECT_EQ(UserDefaults::standardUserDefaults().objectForKey(QString::fromLatin1(kVideoClientSavedDeviceId)),
              QVariant(QString()));
    {
        // The factory is installed only within this block; the check after it finds none.
        ScopedVideoFactory video;
        video.factory->cameras = {{QStringLiteral("cam-a"), QStringLiteral("Front")},
                                  {QStringLiteral("cam-b"), QStringLiteral("Desk")}};
        ASSERT_TRUE(MeetingVideoClient::make());
        EXPECT_EQ(MeetingVideoClient::devices().size(), 2);
        MeetingVideoClient::setDevice(video.factory->cameras.at(1));
        EXPECT_EQ(MeetingVideoClient::savedDeviceId(), "cam-b");
        EXPECT_EQ(*video.factory->log, (QStringList{"make", "setDevice cam-b"}));
    }
    EXPECT_FALSE(MeetingVideoClient::installedFactory());
}

} // namespace kivo::test::meeting_video_client_test
