// Renders the ring tone of incoming calls, our own sound: a soft two-note chime struck twice, then
// a quiet pause, three seconds in all, so that played over and over it rings in a steady pattern.
// Written as "main_ringtone.wav" (16-bit mono PCM at 16 kHz) into the folder given as the only
// argument. Exit code 0 when the file was written.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 16000;
constexpr double kLength = 3.0;

// One struck note: a sine with its octave, fading out.
void strike(std::vector<double>& samples, double start, double frequency, double duration)
{
    const auto first = static_cast<std::size_t>(start * kRate);
    const auto count = static_cast<std::size_t>(duration * kRate);
    for (std::size_t i = 0; i < count && first + i < samples.size(); ++i) {
        const double t = double(i) / kRate;
        const double attack = std::min(1.0, t / 0.005);
        const double decay = std::exp(-t * 7.0);
        const double tone =
            std::sin(2 * std::numbers::pi * frequency * t) + 0.35 * std::sin(2 * std::numbers::pi * 2 * frequency * t);
        samples[first + i] += 0.45 * attack * decay * tone;
    }
}

void put16(std::FILE* file, std::uint16_t value)
{
    const unsigned char bytes[2] = {static_cast<unsigned char>(value & 0xff), static_cast<unsigned char>(value >> 8)};
    std::fwrite(bytes, 1, 2, file);
}

void put32(std::FILE* file, std::uint32_t value)
{
    put16(file, static_cast<std::uint16_t>(value & 0xffff));
    put16(file, static_cast<std::uint16_t>(value >> 16));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_ringtone <folder>\n");
        return 2;
    }
    std::vector<double> samples(static_cast<std::size_t>(kLength * kRate), 0.0);
    for (double start : {0.0, 0.9}) {
        strike(samples, start, 1318.5, 0.6);
        strike(samples, start + 0.3, 1046.5, 0.6);
    }
    const std::string path = std::string(argv[1]) + "/main_ringtone.wav";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "make_ringtone: cannot write %s\n", path.c_str());
        return 1;
    }
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::fwrite("RIFF", 1, 4, file);
    put32(file, 36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, file);
    put32(file, 16);
    put16(file, 1); // PCM
    put16(file, 1); // mono
    put32(file, kRate);
    put32(file, kRate * 2);
    put16(file, 2);
    put16(file, 16);
    std::fwrite("data", 1, 4, file);
    put32(file, bytes);
    for (double sample : samples) {
        const double clipped = std::max(-1.0, std::min(1.0, sample));
        put16(file, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(clipped * 32767))));
    }
    const bool written = std::fclose(file) == 0;
    return written ? 0 : 1;
}
