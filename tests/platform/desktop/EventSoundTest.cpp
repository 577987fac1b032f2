// Event sounds played under an id on the session's sound server (the private PulseAudio of the test
// run): the end of a sound reaches the caller on the main thread, with 0 when it played to its end
// and an error code when it was stopped; a machine without a sound server skips.

#include "platform/desktop/EventSound.h"
#include "tests/support/TestSupport.h"
#include "tests/support/core/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace kivo::test::event_sound_test {

// A silent 16-bit mono WAV file of `milliseconds` at 16 kHz.
QString writeSilence(const QTemporaryDir& folder, const QString& name, int milliseconds)
{
    const quint32 bytes = quint32(16 * milliseconds) * 2;
    QByteArray wav;
    const auto put32 = [&wav](quint32 value) {
        for (int shift = 0; shift < 32; shift += 8)
            wav.append(char((value >> shift) & 0xff));
    };
    const auto put16 = [&wav](quint16 value) {
        wav.append(char(value & 0xff));
        wav.append(char(value >> 8));
    };
    wav.append("RIFF");
    put32(36 + bytes);
    wav.append("WAVEfmt ");
    put32(16);
    put16(1);
    put16(1);
    put32(16000);
    put32(32000);
    put16(2);
    put16(16);
    wav.append("data");
    put32(bytes);
    wav.append(QByteArray(int(bytes), '\0'));
    const QString path = folder.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(wav) != wav.size())
        return {};
    return path;
}

TEST(EventSoundTest, TheEndOfASoundReachesTheMainThread)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString shortSound = writeSilence(folder, QStringLiteral("short.wav"), 100);
    const QString longSound = writeSilence(folder, QStringLiteral("long.wav"), 5000);
    ASSERT_FALSE(shortSound.isEmpty());
    ASSERT_FALSE(longSound.isEmpty());

    // The test run's private sound server, when it has one.
    const char* privateServer = std::getenv("KIVO_TEST_PULSE_SERVER");
    const char* sessionServer = std::getenv("PULSE_SERVER");
    ScopedEnvironment server("PULSE_SERVER", privateServer ? privateServer : sessionServer);
    EventSound sound;
    std::optional<int> ended;
    bool onMainThread = false;
    const auto finished = [&](int code) {
        ended = code;
        onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    };
    const int played = sound.play(shortSound, 0.0, 41, finished);
    if (played != 0)
        GTEST_SKIP() << "no sound server takes sounds here: " << EventSound::errorString(played).toStdString();
    ASSERT_TRUE(waitUntil([&] { return ended.has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(*ended, 0);
    EXPECT_TRUE(onMainThread);

    // A long sound stopped by its id ends with an error code, and only its own call runs.
    ended.reset();
    std::optional<int> other;
    ASSERT_EQ(sound.play(longSound, 0.0, 42, finished), 0);
    ASSERT_EQ(sound.play(shortSound, 0.0, 43, [&](int code) { other = code; }), 0);
    EXPECT_EQ(sound.cancel(42), 0);
    ASSERT_TRUE(waitUntil([&] { return ended.has_value() && other.has_value(); }, std::chrono::seconds(30)));
    EXPECT_NE(*ended, 0);
    EXPECT_EQ(*other, 0);
    EXPECT_TRUE(onMainThread);
}

} // namespace kivo::test::event_sound_test
