// WAV audio files (round trips, header sizes, appends, every malformed header) and the stream
// dump that writes them.

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/vqe/vqe_audio_file.h"
#include "media/audio_client/vqe/vqe_stream_dump.h"
#include "tests/media/audio_client/vqe/VqeTestSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <unistd.h>

namespace vqe_audio_file_test {

using namespace vqe_test;

// Returns the raw bytes of the file, or an empty vector when it can't be opened, so a missing file
// shows up in the callers' size and content checks rather than here.
std::vector<uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces whatever the path held, which lets a test reuse one name for many cases. The stream is
// flushed and closed when it goes out of scope, so the bytes are on disk before a reader opens the
// file.
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads a little-endian value, lowest byte first: 64 01 00 00 in hex gives 0x164 = 356. There is
// no bounds check, so the vector must reach at least at + 4 bytes. The top byte is widened to
// unsigned before its shift because a promoted int could overflow into the sign bit.
uint32_t u32At(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// A WAV file byte by byte, each field open to spoiling.
struct WavBytes {
    std::string riff = "RIFF", wave = "WAVE", fmt = "fmt ", data = "data";
    // Written exactly as set and never derived from extraField or extraBytes. A test that wants a
    // valid longer format chunk must keep the three in step; a test of a bad one sets them apart.
    uint32_t fmtSize = 16;
    uint16_t audioFormat = 1, channels = 1, bits = 16;
    uint32_t rate = 16000;
    // Written after the 16 format bytes when set: the extra-size field, then that many bytes.
    int extraField = -1;
    size_t extraBytes = 0;
    std::vector<uint8_t> between; // a chunk before "data"
    // Signed 64-bit so that -1 can mean "use the real size" while 0xFFFFFFFF still remains a value
    // that can be written.
    int64_t dataSize = -1;        // -1: the samples' size
    std::vector<int16_t> samples;
    std::vector<uint8_t> after; // bytes after the data chunk

    // Lays the fields out in file order. With the defaults the result is a 44-byte header followed
    // by the samples, which is also what the writer under test is compared with.
    std::vector<uint8_t> build() const
    {
        std::vector<uint8_t> b;
        auto text = [&](const std::string& s) { b.insert(b.end(), s.begin(), s.end()); };
        // Takes 32 bits and keeps the low 16, low byte first; u32 builds on it by sending the low
        // half before the high half.
        auto u16 = [&](uint32_t v) {
            b.push_back(static_cast<uint8_t>(v));
            b.push_back(static_cast<uint8_t>(v >> 8));
        };
        auto u32 = [&](uint32_t v) {
            u16(v & 0xFFFF);
            u16(v >> 16);
        };
        const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
        text(riff);
        // The 36 counts what follows this field in a plain header: 4 bytes of WAVE, 24 of format
        // chunk and 8 of data chunk header. Extra format bytes, between and after are not added,
        // so with those set the field is smaller than the real remainder.
        u32(36 + bytes);
        text(wave);
        text(fmt);
        u32(fmtSize);
        u16(audioFormat);
        u16(channels);
        u32(rate);
        // The byte rate and the block size below assume two bytes a sample whatever bits says, so
        // a test that changes bits spoils that one field only.
        u32(rate * channels * 2);
        u16(channels * 2);
        u16(bits);
        if (extraField >= 0) {
            u16(static_cast<uint32_t>(extraField));
            b.insert(b.end(), extraBytes, 0xEE);
        }
        b.insert(b.end(), between.begin(), between.end());
        text(data);
        // A negative dataSize gives the true byte count, for example 200 for 100 samples; anything
        // else is written as it stands, even when it disagrees with the samples that follow.
        u32(dataSize < 0 ? bytes : static_cast<uint32_t>(dataSize));
        for (int16_t s : samples)
            u16(static_cast<uint16_t>(s));
        b.insert(b.end(), after.begin(), after.end());
        return b;
    }
};

class VqeAudioFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder.path().empty());
        ASSERT_EQ(qlog_logger_create(&logger), 0);
        // Only error lines reach the errors vector, without their final newline, so tests can
        // compare whole messages. The lambda captures nothing because it is passed as a plain
        // callback; the vector travels through the user pointer.
        logger->set_callback(
            logger,
            [](int level, const char* text, void* user) {
                if (level != QLOG_LOGGER_ERROR)
                    return;
                std::string line = text;
                if (!line.empty() && line.back() == '\n')
                    line.pop_back();
                static_cast<std::vector<std::string>*>(user)->push_back(line);
            },
            &errors);
    }
    // Runs after the test body has ended, so the files and dumps held there as locals are already
    // gone and can still use the logger while they are being destroyed.
    void TearDown() override { logger->destroy(logger); }

    // Gives a file object that is initialised but not open. It reports through the fixture's
    // logger, so its refusals can be checked in errors.
    Ptr<vqe_audio_file> make()
    {
        vqe_audio_file* raw = nullptr;
        EXPECT_EQ(vqe_audio_file_create(&raw), 0);
        EXPECT_EQ(raw->init(raw, logger), 0);
        return Ptr<vqe_audio_file>(raw);
    }

    // Reads from the current position to the end of the data. The count goes in as the room
    // available and comes back as the samples delivered; the end is a successful read of 0, not an
    // error.
    std::vector<int16_t> readAll(vqe_audio_file* file)
    {
        std::vector<int16_t> all;
        for (;;) {
            // An odd block size makes reads end in the middle of a stereo pair and leaves a short
            // last block: 480 samples arrive as four blocks of 97, one of 92, then 0.
            int16_t block[97];
            uint32_t n = std::size(block);
            EXPECT_EQ(file->read(file, block, &n), 0);
            if (n == 0)
                return all;
            all.insert(all.end(), block, block + n);
        }
    }

    Folder folder;
    qlog_logger* logger = nullptr;
    std::vector<std::string> errors;
};

// The header is written twice: at open, describing no audio, and again at close with the final
// sizes. For 160 samples the data size becomes 320 and the RIFF size 36 + 320 = 356.
TEST_F(VqeAudioFileTest, NewFileHeaderIsFixedAtClose)
{
    auto file = make();
    const std::string path = folder.file("new.wav");
    vqe_audio_format format{1, 16000, 16, 0, VQE_AUDIO_FORMAT_PCM};
    ASSERT_EQ(file->open(file.get(), path.c_str(),
                         VQE_AUDIO_FILE_WRITE | VQE_AUDIO_FILE_CREATE | VQE_AUDIO_FILE_TRUNCATE, &format),
              0);
    // Before close: the sizes of 0 frames.
    std::vector<uint8_t> bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(u32At(bytes, 4), 36u);
    EXPECT_EQ(u32At(bytes, 40), 0u);
    std::vector<int16_t> samples = toneInt16(440, 16000, 160, 20000);
    // Counts samples, not bytes. It holds the number offered before the call and the number
    // written after it.
    uint32_t count = 160;
    ASSERT_EQ(file->write(file.get(), samples.data(), &count), 0);
    EXPECT_EQ(count, 160u);
    ASSERT_EQ(file->close(file.get()), 0);
    EXPECT_EQ(file->close(file.get()), 0); // closing a closed file

    bytes = readBytes(path);
    WavBytes expected;
    expected.samples = samples;
    EXPECT_EQ(bytes, expected.build()); // the whole 44-byte layout, then the samples
    EXPECT_EQ(u32At(bytes, 4), 356u);
    EXPECT_EQ(u32At(bytes, 40), 320u);
    EXPECT_TRUE(errors.empty());
}

// Covers headers built by hand, with and without extra format bytes, and then files made by the
// writer itself. The data starts at 28 + fmtSize: 12 bytes of RIFF header, 8 of format chunk
// header, the chunk, and 8 of data header, so a 30-byte format chunk puts it at 58.
TEST_F(VqeAudioFileTest, RoundTripsOfEveryAcceptedLayout)
{
    struct Case {
        uint16_t channels;
        uint32_t rate;
        uint32_t fmtSize;
        int extraField;
        int32_t dataOffset;
    };
    const Case cases[] = {
        {1, 16000, 16, -1, 44}, {2, 44100, 16, -1, 44}, {1, 8000, 18, 0, 46},
        {2, 48000, 20, 2, 48},  {1, 32000, 30, 12, 58},
    };
    for (const Case& c : cases) {
        WavBytes wav;
        wav.channels = c.channels;
        wav.rate = c.rate;
        wav.fmtSize = c.fmtSize;
        wav.extraField = c.extraField;
        wav.extraBytes = c.extraField > 0 ? static_cast<size_t>(c.extraField) : 0;
        // The vector holds interleaved samples while format.frames counts one per channel set, so
        // 480 frames in stereo are 960 samples here.
        wav.samples = toneInt16(300, c.rate, 480u * c.channels, 12000);
        const std::string path = folder.file("layout.wav");
        writeBytes(path, wav.build());

        auto file = make();
        vqe_audio_format format{};
        ASSERT_EQ(file->open(file.get(), path.c_str(), VQE_AUDIO_FILE_READ, &format), 0) << c.fmtSize;
        EXPECT_EQ(file->data_offset, c.dataOffset);
        EXPECT_EQ(format.channels, c.channels);
        EXPECT_EQ(format.sample_rate, static_cast<int32_t>(c.rate));
        EXPECT_EQ(format.bits_per_sample, 16);
        EXPECT_EQ(format.format_tag, VQE_AUDIO_FORMAT_PCM);
        EXPECT_EQ(format.frames, 480);
        EXPECT_EQ(readAll(file.get()), wav.samples) << c.fmtSize;
    }

    // Our own writer and reader, mono and stereo at the device rates.
    for (int32_t channels : {1, 2})
        for (int32_t rate : {8000, 16000, 44100, 48000}) {
            const std::string path = folder.file("ours.wav");
            std::vector<int16_t> samples = toneInt16(500, rate, static_cast<size_t>(300 * channels), 30000);
            auto writer = make();
            vqe_audio_format format{channels, rate, 16, 0, VQE_AUDIO_FORMAT_PCM};
            ASSERT_EQ(writer->open(writer.get(), path.c_str(), VQE_AUDIO_FILE_WRITE | VQE_AUDIO_FILE_CREATE, &format),
                      0);
            uint32_t count = static_cast<uint32_t>(samples.size());
            ASSERT_EQ(writer->write(writer.get(), samples.data(), &count), 0);
            ASSERT_EQ(writer->close(writer.get()), 0);
            auto reader = make();
            vqe_audio_format read{};
            ASSERT_EQ(reader->open(reader.get(), path.c_str(), VQE_AUDIO_FILE_READ, &read), 0);
            EXPECT_EQ(read.channels, channels);
            EXPECT_EQ(read.sample_rate, rate);
            EXPECT_EQ(read.frames, 300);
            EXPECT_EQ(readAll(reader.get()), samples);
            // The writer opens without the truncate flag, so a file left from the previous round
            // would be taken as one to append to, and its different rate or channel count would
            // make the next open fail.
            std::remove(path.c_str());
        }
    EXPECT_TRUE(errors.empty());
}

// Each case spoils a valid file in one respect and expects a single error line, a closed
// descriptor and unchanged bytes, both when opening to read and when opening to append.
TEST_F(VqeAudioFileTest, MalformedHeadersAreRefusedWithTheirMessage)
{
    struct Case {
        const char* name;
        std::function<void(WavBytes&)> spoil;
        // Cuts are chosen against the chunk limits: the RIFF header ends at byte 12, the format
        // chunk at 36 and the data header at 44, so keeping 11, 35 or 40 bytes stops inside one of
        // them.
        size_t keep; // bytes of the file kept, 0 for all
        const char* message;
    };
    // Some cases must get past one check to reach the next. "extra past end" has a size of 18 +
    // 60000 that agrees with its extra field, so it fails only where the data header should be.
    // "data past end" claims 202 bytes where 200 follow. "list chunk" shows that a chunk between
    // format and data is refused, not skipped.
    const std::vector<Case> cases = {
        {"empty", [](WavBytes&) {}, 1, "vqe_audio_file: could not read RIFF chunk"},
        {"short riff", [](WavBytes&) {}, 11, "vqe_audio_file: could not read RIFF chunk"},
        {"riff id", [](WavBytes& w) { w.riff = "RIFX"; }, 0, "vqe_audio_file: could not find RIFF chunk ID"},
        {"wave id", [](WavBytes& w) { w.wave = "AVI "; }, 0, "vqe_audio_file: could not find WAVE chunk ID"},
        {"short fmt", [](WavBytes&) {}, 35, "vqe_audio_file: could not read format chunk"},
        {"fmt id", [](WavBytes& w) { w.fmt = "fmtX"; }, 0, "vqe_audio_file: could not find format chunk ID"},
        {"fmt size", [](WavBytes& w) { w.fmtSize = 14; }, 0, "vqe_audio_file: bad format chunk size"},
        {"float", [](WavBytes& w) { w.audioFormat = 3; }, 0, "vqe_audio_file: data format must be 16-bit PCM"},
        {"8 bit", [](WavBytes& w) { w.bits = 8; }, 0, "vqe_audio_file: data format must be 16-bit PCM"},
        {"no channels", [](WavBytes& w) { w.channels = 0; }, 0, "vqe_audio_file: bad channel count"},
        {"short extra", [](WavBytes& w) { w.fmtSize = 18; }, 37, "vqe_audio_file: could not read extra format data"},
        {"cbSize", [](WavBytes& w) { w.fmtSize = 20, w.extraField = 0, w.extraBytes = 2; }, 0,
         "vqe_audio_file: fmt->cksize does not match cbSize"},
        {"huge fmt", [](WavBytes& w) { w.fmtSize = 0xFFFFFFF0u, w.extraField = 0xFFFF; }, 0,
         "vqe_audio_file: fmt->cksize does not match cbSize"},
        {"extra past end", [](WavBytes& w) { w.fmtSize = 18 + 60000, w.extraField = 60000; }, 0,
         "vqe_audio_file: could not read data chunk header"},
        {"list chunk", [](WavBytes& w) { w.between = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'}; }, 0,
         "vqe_audio_file: could not find data chunk ID"},
        {"short data header", [](WavBytes&) {}, 40, "vqe_audio_file: could not read data chunk header"},
        {"data past end", [](WavBytes& w) { w.dataSize = 2 * 100 + 2; }, 0,
         "vqe_audio_file: data chunk size past end of file"},
        {"data size huge", [](WavBytes& w) { w.dataSize = 0xFFFFFFFFu; }, 0,
         "vqe_audio_file: data chunk size past end of file"},
    };
    for (const Case& c : cases) {
        WavBytes wav;
        wav.samples.assign(100, 1);
        c.spoil(wav);
        std::vector<uint8_t> bytes = wav.build();
        // Since 0 means "keep everything", the empty file can't ask for 0 bytes directly: it asks
        // for 1 and has that one taken off here.
        if (c.keep)
            bytes.resize(c.keep - (std::string(c.name) == "empty" ? 1 : 0));
        const std::string path = folder.file("bad.wav");
        writeBytes(path, bytes);
        // For reading, and for appending to it (a file with data is checked the same way).
        for (int32_t flags : {VQE_AUDIO_FILE_READ, VQE_AUDIO_FILE_WRITE}) {
            errors.clear();
            auto file = make();
            // Matches the unspoiled header, so when appending, the refusal comes from the damaged
            // field and not from a difference between the caller's format and a good file.
            vqe_audio_format format{1, 16000, 16, 0, VQE_AUDIO_FORMAT_PCM};
            if (bytes.empty() && flags == VQE_AUDIO_FILE_WRITE)
                continue; // an empty file is a new file to a writer
            EXPECT_EQ(file->open(file.get(), path.c_str(), flags, &format), 1) << c.name;
            // Stops the test if the count is wrong, because the next line reads the first element.
            ASSERT_EQ(errors.size(), 1u) << c.name;
            EXPECT_EQ(errors[0], c.message) << c.name;
            EXPECT_EQ(file->descriptor, -1) << c.name; // left closed
        }
        EXPECT_EQ(readBytes(path), bytes) << c.name; // and untouched
    }
}

// Opening for writing without the truncate flag continues an existing file. The second round must
// find the 100 samples of the first, add 50 after them and leave one header that covers all 150.
TEST_F(VqeAudioFileTest, AppendingChecksTheFormatAndKeepsTheSamples)
{
    const std::string path = folder.file("append.wav");
    std::vector<int16_t> first = toneInt16(440, 16000, 100, 9000);
    std::vector<int16_t> second = toneInt16(880, 16000, 50, 9000);
    vqe_audio_format format{1, 16000, 16, 0, VQE_AUDIO_FORMAT_PCM};
    for (const auto* part : {&first, &second}) {
        auto file = make();
        ASSERT_EQ(file->open(file.get(), path.c_str(), VQE_AUDIO_FILE_WRITE | VQE_AUDIO_FILE_CREATE, &format), 0);
        uint32_t count = static_cast<uint32_t>(part->size());
        ASSERT_EQ(file->write(file.get(), part->data(), &count), 0);
    } // destroy closes and fixes the header
    auto reader = make();
    vqe_audio_format read{};
    ASSERT_EQ(reader->open(reader.get(), path.c_str(), VQE_AUDIO_FILE_READ, &read), 0);
    EXPECT_EQ(read.frames, 150);
    std::vector<int16_t> both = first;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(readAll(reader.get()), both);
    reader->close(reader.get());

    // Another rate is refused, and the file keeps what it had.
    auto other = make();
    vqe_audio_format wrongRate{1, 48000, 16, 0, VQE_AUDIO_FORMAT_PCM};
    EXPECT_EQ(other->open(other.get(), path.c_str(), VQE_AUDIO_FILE_WRITE, &wrongRate), 1);
    EXPECT_EQ(errors, std::vector<std::string>{"vqe_audio_file: write format mismatch"});
    // 44 bytes of header and 150 samples of two bytes: the refused open neither cut the file nor
    // added to it.
    EXPECT_EQ(readBytes(path).size(), 44u + 300u);
}

// The reader must go by the data chunk's size. The 12 bytes after it would otherwise come out as
// six more samples. The second half uses one object for a series of refused calls, whose messages
// are then compared in order.
TEST_F(VqeAudioFileTest, ReadsStopAtTheDataChunkAndMisuseIsRefused)
{
    WavBytes wav;
    wav.samples = {1, 2, 3, 4, 5};
    wav.after = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'a', 'b', 'c', 'd'};
    const std::string path = folder.file("trailing.wav");
    writeBytes(path, wav.build());
    auto file = make();
    vqe_audio_format format{};
    ASSERT_EQ(file->open(file.get(), path.c_str(), VQE_AUDIO_FILE_READ, &format), 0);
    EXPECT_EQ(readAll(file.get()), wav.samples);

    errors.clear();
    // Opening an object that is already open is refused, so it has to be closed before the flag
    // check below can be reached.
    EXPECT_EQ(file->open(file.get(), path.c_str(), VQE_AUDIO_FILE_READ, &format), 1);
    file->close(file.get());
    EXPECT_EQ(file->open(file.get(), path.c_str(), 0, &format), 1);
    int16_t sample = 0;
    uint32_t count = 1;
    // On a closed file, read gives the same message as an open without flags, which is why that
    // line stands twice in the expected list, while write has a message of its own.
    EXPECT_EQ(file->read(file.get(), &sample, &count), 1);
    EXPECT_EQ(file->write(file.get(), &sample, &count), 1);
    vqe_audio_format eightBit{1, 16000, 8, 0, VQE_AUDIO_FORMAT_PCM};
    EXPECT_EQ(file->open(file.get(), folder.file("new8.wav").c_str(), VQE_AUDIO_FILE_WRITE | VQE_AUDIO_FILE_CREATE,
                         &eightBit),
              1);
    // A failure of the system's open returns its error number, unlike the refusals above, which
    // return 1.
    EXPECT_EQ(file->open(file.get(), folder.file("missing.wav").c_str(), VQE_AUDIO_FILE_READ, &format), ENOENT);
    const std::vector<std::string> expected = {
        "vqe_audio_file: file already open",
        "vqe_audio_file: file open mode must include APR_READ or APR_WRITE",
        "vqe_audio_file: file open mode must include APR_READ or APR_WRITE",
        "vqe_audio_file: write failed - no file object",
        "vqe_audio_file: data format must be 16-bit PCM",
        "vqe_audio_file: apr_file_open failed; aerr: " + std::to_string(ENOENT),
    };
    EXPECT_EQ(errors, expected);

    // An open descriptor: read through it; a refused one is closed all the same.
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The object takes over the descriptor whether or not the open succeeds, so the caller must
    // not close it afterwards. The fcntl calls below prove this: they return -1 for a descriptor
    // that is no longer open.
    ASSERT_EQ(file->open_os_file(file.get(), fd, VQE_AUDIO_FILE_READ, &format), 0);
    EXPECT_EQ(readAll(file.get()), wav.samples);
    file->close(file.get());
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(file->open_os_file(file.get(), fd, 0, &format), 1);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

// --- Stream dump -------------------------------------------------------------------------------

class VqeStreamDumpTest : public VqeAudioFileTest {
protected:
    // Capacity is the number of samples a buffered stream can hold, and count the number of
    // streams, indexed from 0. Note that init takes the logger before the object itself.
    Ptr<vqe_stream_dump> makeDump(uint32_t capacity, uint32_t count)
    {
        vqe_stream_dump* raw = nullptr;
        EXPECT_EQ(vqe_stream_dump_create(&raw), 0);
        EXPECT_EQ(raw->init(logger, raw, capacity, count), 0);
        return Ptr<vqe_stream_dump>(raw);
    }
    std::string pathOf(vqe_stream_dump* dump, uint32_t index)
    {
        // Larger than the 511 characters a dump path may have, so get_path never has to cut the
        // result here.
        char path[600] = {};
        EXPECT_EQ(dump->get_path(dump, index, path, sizeof path), 0);
        return path;
    }
};

// Capacity must be above 0 and the stream count between 1 and 1024. The limit is tested from both
// sides: 1025 is refused and 1024 accepted.
TEST_F(VqeStreamDumpTest, InitRefusals)
{
    for (auto [capacity, count] : {std::pair{0u, 1u}, {10u, 0u}, {10u, 1025u}}) {
        vqe_stream_dump* raw = nullptr;
        ASSERT_EQ(vqe_stream_dump_create(&raw), 0);
        // Takes ownership before init is tried, so an object whose init is refused is still
        // destroyed.
        Ptr<vqe_stream_dump> dump(raw);
        EXPECT_EQ(raw->init(logger, raw, capacity, count), 1) << capacity << " " << count;
    }
    auto dump = makeDump(10, 1024);
    EXPECT_EQ(dump->init(logger, dump.get(), 10, 2), 1); // already initialised
}

// A path is the folder, one slash, the local date and time, then the stream's name or, without
// one, its three-digit index. The name has to be set before the open that builds the path from it.
TEST_F(VqeStreamDumpTest, DatedFilesInTheFolderWithOrWithoutSlash)
{
    auto dump = makeDump(1000, 4);
    ASSERT_EQ(dump->set_name(dump.get(), 0, "p_ecan"), 0);
    ASSERT_EQ(dump->open(dump.get(), 0, folder.path().c_str(), 0), 0);
    ASSERT_EQ(dump->open(dump.get(), 3, (folder.path() + "/").c_str(), 0), 0);
    EXPECT_EQ(dump->open(dump.get(), 0, folder.path().c_str(), 0), 1); // already open
    // Month and day may have one digit, while the time parts always have two.
    const std::string dated = R"(\d{4}-\d{1,2}-\d{1,2}__\d{2}-\d{2}-\d{2}__)";
    const std::string named = pathOf(dump.get(), 0);
    const std::string numbered = pathOf(dump.get(), 3);
    // The folder's own path is escaped before it becomes part of the pattern, so a dot or bracket
    // in it matches only itself.
    EXPECT_TRUE(
        std::regex_match(named,
                         std::regex(std::regex_replace(folder.path(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)")
                                    + "/" + dated + "p_ecan\\.wav")))
        << named;
    EXPECT_TRUE(std::regex_search(numbered, std::regex("/" + dated + "stream_003\\.wav$"))) << numbered;
    EXPECT_EQ(numbered.find("//"), std::string::npos) << numbered;
    EXPECT_EQ(numbered.rfind(folder.path() + "/", 0), 0u) << numbered;

    // Unbuffered: straight to the file. A stream never opened takes writes and ignores them.
    std::vector<int16_t> frame = toneInt16(1000, 16000, 160, 5000);
    EXPECT_EQ(dump->write(dump.get(), 0, frame.data(), 160), 0);
    EXPECT_EQ(dump->write(dump.get(), 1, frame.data(), 160), 0);
    // With four streams the last index is 3, so 4 is an error, whereas an index in range that was
    // never opened is quietly accepted by write but refused by close.
    EXPECT_EQ(dump->write(dump.get(), 4, frame.data(), 160), 1);
    EXPECT_EQ(dump->close(dump.get(), 0), 0);
    EXPECT_EQ(dump->close(dump.get(), 1), 1);
    EXPECT_EQ(pathOf(dump.get(), 0), named); // the path stays known after close
    char small[8];
    // A buffer that is too small gets a cut path and still a result of 0: 8 bytes hold 7
    // characters and the terminator.
    EXPECT_EQ(dump->get_path(dump.get(), 0, small, sizeof small), 0);
    EXPECT_EQ(std::string(small), named.substr(0, 7));
    EXPECT_EQ(dump->get_path(dump.get(), 1, small, sizeof small), 1); // never opened

    auto reader = make();
    vqe_audio_format format{};
    ASSERT_EQ(reader->open(reader.get(), named.c_str(), VQE_AUDIO_FILE_READ, &format), 0);
    EXPECT_EQ(format.sample_rate, 16000);
    EXPECT_EQ(format.channels, 1);
    EXPECT_EQ(readAll(reader.get()), frame);
    // Stream 3 is still open when the dump goes: destroy closes it.
}

// A buffered stream has only its header on disk until close. A write that fits in part succeeds
// and loses the rest, a write to a full buffer fails, and a write of no samples succeeds even
// then.
TEST_F(VqeStreamDumpTest, BufferedStreamsKeepWhatFitsAndWriteAtClose)
{
    auto dump = makeDump(1000, 2);
    ASSERT_EQ(dump->open(dump.get(), 1, folder.path().c_str(), 1), 0);
    const std::string path = pathOf(dump.get(), 1);
    std::vector<int16_t> samples = toneInt16(250, 16000, 1200, 7000);
    EXPECT_EQ(dump->write(dump.get(), 1, samples.data(), 600), 0);
    EXPECT_EQ(readBytes(path).size(), 44u);                              // nothing on disk yet
    EXPECT_EQ(dump->write(dump.get(), 1, samples.data() + 600, 600), 0); // 400 fit, 200 dropped
    EXPECT_EQ(dump->write(dump.get(), 1, samples.data(), 1), 1);         // full
    EXPECT_EQ(dump->write(dump.get(), 1, samples.data(), 0), 0);
    ASSERT_EQ(dump->close(dump.get(), 1), 0);

    auto reader = make();
    vqe_audio_format format{};
    ASSERT_EQ(reader->open(reader.get(), path.c_str(), VQE_AUDIO_FILE_READ, &format), 0);
    EXPECT_EQ(format.frames, 1000);
    EXPECT_EQ(readAll(reader.get()), std::vector<int16_t>(samples.begin(), samples.begin() + 1000));

    // Buffering off frees the buffer.
    EXPECT_NE(dump->streams[1].buffer, nullptr);
    EXPECT_EQ(dump->set_buffered(dump.get(), 1, 0), 0);
    EXPECT_EQ(dump->streams[1].buffer, nullptr);
    EXPECT_EQ(dump->set_buffered(dump.get(), 2, 1), 1);
}

// Names with a slash are refused, as are missing or empty folders. The folder is then listed to
// show that only the one successful open left a file in it.
TEST_F(VqeStreamDumpTest, NeverWritesOutsideItsFolder)
{
    auto dump = makeDump(100, 2);
    EXPECT_EQ(dump->set_name(dump.get(), 0, "../escape"), 1);
    EXPECT_EQ(dump->set_name(dump.get(), 0, "a/b"), 1);
    EXPECT_EQ(dump->set_name(dump.get(), 2, "fine"), 1);
    EXPECT_EQ(dump->open(dump.get(), 0, "", 0), 1);
    EXPECT_EQ(dump->open(dump.get(), 0, nullptr, 0), 1);
    // A name longer than 255 characters is cut; a path past 511 characters is refused.
    EXPECT_EQ(dump->set_name(dump.get(), 0, std::string(300, 'n').c_str()), 0);
    EXPECT_EQ(std::string(dump->streams[0].name), std::string(255, 'n'));
    ASSERT_EQ(dump->set_name(dump.get(), 0, std::string(200, 'n').c_str()), 0);
    // The two long parts, the date, the slashes and the extension already make at least 526
    // characters before the folder's own path is added.
    EXPECT_EQ(dump->open(dump.get(), 0, (folder.path() + "/" + std::string(300, 'd')).c_str(), 0), 1);
    ASSERT_EQ(dump->open(dump.get(), 0, folder.path().c_str(), 0), 0);
    const std::string path = pathOf(dump.get(), 0);
    // The tail compared is 4 characters of extension, 200 of name and the last underscore of the
    // date, which shows that the name was used in full.
    EXPECT_EQ(path.substr(path.size() - 4 - 200 - 1), "_" + std::string(200, 'n') + ".wav");
    // Must come before the links below are made, since they are entries in the same folder.
    std::vector<std::string> inFolder;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        inFolder.push_back(entry.path().string());
    EXPECT_EQ(inFolder, std::vector<std::string>{path});

    // A symbolic link waiting at the stream's path is not followed. The links cover the next
    // seconds, so the opening below meets one of them.
    Folder elsewhere;
    const std::string target = elsewhere.file("victim");
    writeBytes(target, {'k', 'e', 'e', 'p'});
    // The file name holds the second of the opening, which can't be known in advance, so links are
    // laid for this second and the four after it.
    const time_t now = time(nullptr);
    for (time_t t = now; t < now + 5; ++t) {
        struct tm local { };
        localtime_r(&t, &local);
        char name[128];
        // Has to reproduce the dump's naming exactly, with month and day unpadded and the time
        // padded. A mismatch would let the open create a fresh file and return 0, which the check
        // below would report.
        snprintf(name, sizeof name, "%d-%d-%d__%02d-%02d-%02d__linked.wav", local.tm_year + 1900, local.tm_mon + 1,
                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        ASSERT_EQ(symlink(target.c_str(), folder.file(name).c_str()), 0);
    }
    ASSERT_EQ(dump->set_name(dump.get(), 1, "linked"), 0);
    EXPECT_NE(dump->open(dump.get(), 1, folder.path().c_str(), 0), 0);
    // A failed open alone would not show that nothing went through the link, so the target's four
    // bytes are compared as well.
    EXPECT_EQ(readBytes(target), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
}

} // namespace vqe_audio_file_test
