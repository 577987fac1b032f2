#include "media/audio_client/device/snd_gain_memory.h"

#include "tests/support/core/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace snd_gain_memory_test {

using namespace std::string_literals;
using Memory = std::shared_ptr<snd_gain_memory>;

Memory open(const std::string& path, int expected = SND_GAIN_MEMORY_OK)
{
    Memory memory;
    EXPECT_EQ(snd_gain_memory_create(path, &memory), expected) << path;
    EXPECT_TRUE(memory);
    return memory;
}

std::optional<float> lookup(const Memory& memory, const char* in, const char* out, const char* suffix)
{
    float gain = 12345.0f;
    if (snd_gain_memory_lookup(memory.get(), in, out, suffix, &gain) != SND_GAIN_MEMORY_OK) {
        EXPECT_EQ(gain, 12345.0f) << "nothing written without a memory";
        return std::nullopt;
    }
    return gain;
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gains kept by one store come back from a store made later on the same file, exactly, and beside
// what the file held before; the file is private and no temporary file stays beside it.
TEST(SndGainMemoryTest, FileRoundTrip)
{
    fakes::TemporaryFolder folder;
    const std::string path = folder.path() + "/gains";
    {
        Memory memory = open(path);
        EXPECT_EQ(snd_gain_memory_store(memory.get(), "usb-headset", "builtin-speaker", SND_GAIN_MEMORY_MIC, -6.5f), 0);
        EXPECT_EQ(snd_gain_memory_sync(memory.get()), 0);
    }
    {
        Memory memory = open(path);
        EXPECT_EQ(
            snd_gain_memory_store(memory.get(), "usb-headset", "builtin-speaker", SND_GAIN_MEMORY_SPK, -3.1415927f), 0);
        EXPECT_EQ(snd_gain_memory_sync(memory.get()), 0);
    }
    Memory memory = open(path);
    EXPECT_EQ(lookup(memory, "usb-headset", "builtin-speaker", SND_GAIN_MEMORY_MIC), -6.5f);
    EXPECT_EQ(lookup(memory, "usb-headset", "builtin-speaker", SND_GAIN_MEMORY_SPK), -3.1415927f);
    EXPECT_EQ(lookup(memory, "builtin-speaker", "usb-headset", SND_GAIN_MEMORY_MIC), std::nullopt);
    EXPECT_EQ(slurp(path),
              "com.kivo.audio.vqe.pair.usb-headset.builtin-speaker.autogain.mic=-6.5\n"
              "com.kivo.audio.vqe.pair.usb-headset.builtin-speaker.autogain.spk=-3.1415927\n");

    struct stat st { };
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);

    // The process's store is the installed file's; uninstalled, it forgets.
    ASSERT_EQ(snd_gain_memory_install(path), 0);
    EXPECT_EQ(lookup(snd_gain_memory_shared(), "usb-headset", "builtin-speaker", SND_GAIN_MEMORY_MIC), -6.5f);
    snd_gain_memory_uninstall();
    EXPECT_EQ(lookup(snd_gain_memory_shared(), "usb-headset", "builtin-speaker", SND_GAIN_MEMORY_MIC), std::nullopt);
}

// Every device pair has its own memory, also when UIDs hold dots, line breaks or '=': the same
// headset with two speakers, and pairs whose UIDs would join to the same text unescaped.
TEST(SndGainMemoryTest, EveryPairHasItsOwnMemory)
{
    fakes::TemporaryFolder folder;
    const std::string path = folder.path() + "/gains";
    const struct {
        const char* in;
        const char* out;
        float gain;
    } pairs[] = {
        {"headset", "speaker-a", -4},
        {"headset", "speaker-b", -10},
        {"alsa_card.usb", "out", -1},
        {"alsa_card", "usb.out", -2},
        {"a%2Eb", "c", -3},
        {"a.b", "c", -5},
        {"line\ncom.kivo.audio.vqe.pair.x.y.autogain.mic=7", "tab\tand=equals", -7},
    };
    Memory memory = open(path);
    for (const auto& p : pairs)
        ASSERT_EQ(snd_gain_memory_store(memory.get(), p.in, p.out, SND_GAIN_MEMORY_MIC, p.gain), 0) << p.in;
    ASSERT_EQ(snd_gain_memory_sync(memory.get()), 0);

    Memory reread = open(path);
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.in);
        EXPECT_EQ(lookup(memory, p.in, p.out, SND_GAIN_MEMORY_MIC), p.gain);
        EXPECT_EQ(lookup(reread, p.in, p.out, SND_GAIN_MEMORY_MIC), p.gain);
        EXPECT_EQ(lookup(reread, p.in, p.out, SND_GAIN_MEMORY_SPK), std::nullopt);
    }
    EXPECT_EQ(lookup(reread, "x", "y", SND_GAIN_MEMORY_MIC), std::nullopt) << "a UID wrote a line of its own";
    const std::string text = slurp(path);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(std::size(pairs)));
}

// A key that does not fit its 512 bytes (or lacks a UID) cannot be built: lookup and store answer
// 1 and nothing is kept under a shortened key.
TEST(SndGainMemoryTest, AKeyThatDoesNotFitCannotBeBuilt)
{
    const std::string prefix = "com.kivo.audio.vqe.pair.";
    const size_t room = 511 - prefix.size() - std::string(".out.autogain.mic").size(); // for the input UID
    const std::string fits(room, 'i');
    const std::string tooLong(room + 1, 'i');
    std::string dotted(room - 2, 'i');
    dotted += '.'; // 3 bytes once escaped

    char key[SND_GAIN_MEMORY_KEY_SIZE];
    ASSERT_EQ(snd_gain_memory_key(fits.c_str(), "out", SND_GAIN_MEMORY_MIC, key, sizeof key), 0);
    EXPECT_EQ(std::string(key).size(), 511u);
    EXPECT_EQ(std::string(key), prefix + fits + ".out.autogain.mic");

    Memory memory = open("");
    const struct {
        const char* name;
        const char* in;
        const char* out;
        int result;
    } cases[] = {
        {"511 bytes", fits.c_str(), "out", 0},
        {"512 bytes", tooLong.c_str(), "out", 1},
        {"512 bytes once escaped", dotted.c_str(), "out", 1},
        {"no input UID", nullptr, "out", 1},
        {"empty output UID", "in", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(snd_gain_memory_key(c.in, c.out, SND_GAIN_MEMORY_MIC, key, sizeof key), c.result);
        EXPECT_EQ(snd_gain_memory_store(memory.get(), c.in, c.out, SND_GAIN_MEMORY_MIC, -8), c.result);
        EXPECT_EQ(lookup(memory, c.in, c.out, SND_GAIN_MEMORY_MIC).has_value(), c.result == 0);
    }
    // Nothing went in under the first 511 bytes of the long key.
    EXPECT_EQ(lookup(memory, std::string(room - 1, 'i').c_str(), "out", SND_GAIN_MEMORY_MIC), std::nullopt);
}

// A file that is damaged, cut short or oversized gives an empty memory (never a crash), and the
// next sync replaces it whole; a missing file is an empty memory too, without complaint.
TEST(SndGainMemoryTest, ADamagedFileGivesNoMemory)
{
    const std::string good = "com.kivo.audio.vqe.pair.in.out.autogain.mic=-6\n";
    std::string oversized;
    while (oversized.size() <= SND_GAIN_MEMORY_FILE_LIMIT)
        oversized += good;
    const struct {
        const char* name;
        std::string text;
        int result;
    } cases[] = {
        {"good", good, SND_GAIN_MEMORY_OK},
        {"empty", "", SND_GAIN_MEMORY_OK},
        {"cut short", good.substr(0, good.size() - 3), SND_GAIN_MEMORY_DAMAGED},
        {"no value", good + "com.kivo.audio.vqe.pair.a.b.autogain.spk=\n", SND_GAIN_MEMORY_DAMAGED},
        {"not a number", good + "com.kivo.audio.vqe.pair.a.b.autogain.spk=-3dB\n", SND_GAIN_MEMORY_DAMAGED},
        {"not finite", good + "com.kivo.audio.vqe.pair.a.b.autogain.spk=nan\n", SND_GAIN_MEMORY_DAMAGED},
        {"no key", good + "=-3\n", SND_GAIN_MEMORY_DAMAGED},
        {"another key", good + "volume=-3\n", SND_GAIN_MEMORY_DAMAGED},
        {"blank line", good + "\n", SND_GAIN_MEMORY_DAMAGED},
        {"a NUL byte", good + "com.kivo.audio.vqe.pair.a\0b.c.autogain.mic=1\n"s, SND_GAIN_MEMORY_DAMAGED},
        {"a key of 512 bytes", good + "com.kivo.audio.vqe.pair." + std::string(488, 'x') + "=1\n",
         SND_GAIN_MEMORY_DAMAGED},
        {"binary",
         "\x7f"
         "ELF\x02\x01\x01\0\0\xff\xfe\n"s,
         SND_GAIN_MEMORY_DAMAGED},
        {"oversized", oversized, SND_GAIN_MEMORY_DAMAGED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::TemporaryFolder folder;
        const std::string path = folder.write("gains", c.text);
        ASSERT_FALSE(path.empty());
        Memory memory = open(path, c.result);
        EXPECT_EQ(lookup(memory, "in", "out", SND_GAIN_MEMORY_MIC).has_value(), c.name == std::string("good"));
        if (c.result == SND_GAIN_MEMORY_DAMAGED) {
            ASSERT_EQ(snd_gain_memory_store(memory.get(), "in", "out", SND_GAIN_MEMORY_SPK, -2), 0);
            ASSERT_EQ(snd_gain_memory_sync(memory.get()), 0);
            EXPECT_EQ(slurp(path), "com.kivo.audio.vqe.pair.in.out.autogain.spk=-2\n");
        }
    }

    fakes::TemporaryFolder folder;
    Memory missing = open(folder.path() + "/none");
    EXPECT_EQ(lookup(missing, "in", "out", SND_GAIN_MEMORY_MIC), std::nullopt);
    Memory folderAsFile = open(folder.path(), SND_GAIN_MEMORY_DAMAGED);
    EXPECT_EQ(snd_gain_memory_sync(folderAsFile.get()), SND_GAIN_MEMORY_IO_ERROR) << "a folder is never replaced";
}

// Without a file the memory lives as long as its store and sync writes nothing.
TEST(SndGainMemoryTest, WithoutAFileTheMemoryStaysInTheStore)
{
    Memory memory = open("");
    ASSERT_EQ(snd_gain_memory_store(memory.get(), "in", "out", SND_GAIN_MEMORY_MIC, -9), 0);
    EXPECT_EQ(snd_gain_memory_sync(memory.get()), 0);
    EXPECT_EQ(lookup(memory, "in", "out", SND_GAIN_MEMORY_MIC), -9.0f);
    EXPECT_EQ(lookup(open(""), "in", "out", SND_GAIN_MEMORY_MIC), std::nullopt);
}

} // namespace snd_gain_memory_test
