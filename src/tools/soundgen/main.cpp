// Writes the sounds our game module plays into the package directory given
// on the command line, synthesized: "sound/event.wav", a short click with a
// bright ring for entity events, "sound/enter.wav", a rising two-note
// chime for entering the game, and the loops the maps' speakers play,
// "sound/ambient/hum.wav" (a low machine hum) and "sound/ambient/draught.wav"
// (a breathy whistle). 16-bit mono WAV at 22050 Hz. Run at build time; the
// same build writes the same bytes.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/common/GeneratorFiles.h"

namespace {

constexpr int RATE = 22050;
constexpr double PI = 3.14159265358979;

// A note: a sine of the given frequency with a quieter octave above, a
// 5 ms attack and an exponential decay.
struct Note {
    double start, length, frequency, decay, peak;
};

std::vector<int16_t> Render(const std::vector<Note>& notes, double seconds) {
    std::vector<double> mix(static_cast<size_t>(seconds * RATE), 0.0);
    for (const Note& n : notes) {
        size_t first = static_cast<size_t>(n.start * RATE);
        size_t count = static_cast<size_t>(n.length * RATE);
        for (size_t i = 0; i < count && first + i < mix.size(); i++) {
            double t = static_cast<double>(i) / RATE;
            double envelope = std::min(1.0, t / 0.005) * std::exp(-t * n.decay);
            double wave = std::sin(2 * PI * n.frequency * t) + 0.3 * std::sin(4 * PI * n.frequency * t);
            mix[first + i] += n.peak * envelope * wave;
        }
    }
    std::vector<int16_t> samples;
    for (double v : mix) samples.push_back(static_cast<int16_t>(std::lround(std::fmax(-1.0, std::fmin(1.0, v)) * 32767)));
    return samples;
}

// A loop: sines of the given frequencies and amplitudes, the sum swelling
// and ebbing once over the loop. Every frequency is a whole number of
// cycles over the loop, so its end runs on into its start without a click.
struct Partial {
    double frequency, amplitude;
};

std::vector<int16_t> RenderLoop(const std::vector<Partial>& partials, double seconds) {
    std::vector<int16_t> samples;
    const size_t count = static_cast<size_t>(seconds * RATE);
    for (size_t i = 0; i < count; i++) {
        double t = static_cast<double>(i) / RATE;
        double swell = 0.75 + 0.25 * std::sin(2 * PI * t / seconds);
        double v = 0;
        for (const Partial& p : partials) v += p.amplitude * std::sin(2 * PI * p.frequency * t);
        samples.push_back(static_cast<int16_t>(std::lround(std::fmax(-1.0, std::fmin(1.0, swell * v)) * 32767)));
    }
    return samples;
}

void PutLE(std::string& out, uint32_t value, int bytes) {
    for (int k = 0; k < bytes; k++) out += static_cast<char>((value >> (8 * k)) & 0xFF);
}

// The canonical 44-byte header of PCM data, then the samples.
std::string Wav(const std::vector<int16_t>& samples) {
    uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    std::string out = "RIFF";
    PutLE(out, 36 + dataBytes, 4);
    out += "WAVEfmt ";
    PutLE(out, 16, 4);
    PutLE(out, 1, 2); // PCM
    PutLE(out, 1, 2); // mono
    PutLE(out, RATE, 4);
    PutLE(out, RATE * 2, 4);
    PutLE(out, 2, 2);
    PutLE(out, 16, 2);
    out += "data";
    PutLE(out, dataBytes, 4);
    for (int16_t s : samples) PutLE(out, static_cast<uint16_t>(s), 2);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <package directory>\n", argv[0]);
        return 2;
    }
    std::string dir = std::string(argv[1]) + "/sound";
    const struct {
        const char* name;
        std::vector<Note> notes;
        double seconds;
    } sounds[] = {
        {"event.wav", {{0, 0.02, 2400, 200, 0.5}, {0.005, 0.15, 1320, 30, 0.35}}, 0.16},
        {"enter.wav", {{0, 0.4, 660, 9, 0.4}, {0.12, 0.5, 990, 7, 0.4}}, 0.62},
    };
    auto write = [&](const std::string& name, const std::vector<int16_t>& samples) {
        std::string path = dir + "/" + name;
        if (Generator::WriteFile(path, Wav(samples))) return true;
        std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], path.c_str(), std::strerror(errno));
        return false;
    };
    for (const auto& sound : sounds)
        if (!write(sound.name, Render(sound.notes, sound.seconds))) return 1;
    const struct {
        const char* name;
        std::vector<Partial> partials;
        double seconds;
    } loops[] = {
        {"ambient/hum.wav", {{55, 0.25}, {110, 0.2}, {165, 0.08}, {220, 0.05}}, 2},
        {"ambient/draught.wav", {{310, 0.12}, {311.5, 0.1}, {467, 0.06}, {622.5, 0.04}}, 2},
    };
    for (const auto& loop : loops)
        if (!write(loop.name, RenderLoop(loop.partials, loop.seconds))) return 1;
    return 0;
}
