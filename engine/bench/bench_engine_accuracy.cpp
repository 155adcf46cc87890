// Accuracy of the engine's tempo, beat grid and key on songs of known tempo and key, beside the
// peer tempo estimators measured on the same files in the same run. Run by hand:
//     <build>/engine/bench_engine_accuracy [--keep DIR] [--only TEXT[,TEXT...]]
// The songs are synthesised here (drums, bass, pads, chords of a cadence), written as WAV into a
// temporary folder and removed afterwards (or kept in DIR). The peers are the programs themselves,
// each run on the same WAV when it is on the search path: `aubio tempo` of aubio-tools and the
// `bpm` program of bpm-tools. A missing one is reported as "not installed" in its column.

#include "analysis_service.h"
#include "media_file.h"
#include "process_runner.h"
#include "track_analyzer.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace mirevo::engine;

constexpr int kSongRate = 44100;
constexpr double kDrumSeconds = 40.0;
constexpr double kTempoTolerance = 0.5;

enum class Groove {
    FourOnTheFloor,
    OffbeatHats,
    SwungHats,
    Breakbeat,
    HalfTime,
    Backbeat,
    OffbeatBass,
    Shuffle,
    Triplets,
    TripletsOnFour,
    Dembow,
    LooseLoop,
    SevenFour,
    EightFour
};

const char* grooveName(Groove groove) {
    switch (groove) {
    case Groove::FourOnTheFloor: return "4x4";
    case Groove::OffbeatHats: return "offbeat-hats";
    case Groove::SwungHats: return "swung-hats";
    case Groove::Breakbeat: return "breakbeat";
    case Groove::HalfTime: return "half-time";
    case Groove::Backbeat: return "backbeat";
    case Groove::OffbeatBass: return "offbeat-bass";
    case Groove::Shuffle: return "shuffle";
    case Groove::Triplets: return "triplets";
    case Groove::TripletsOnFour:
        return "triplets-4x4";
    case Groove::Dembow: return "dembow";
    case Groove::LooseLoop: return "loose-loop";
    case Groove::SevenFour: return "7-4";
    case Groove::EightFour: return "8-4";
    }
    return "?";
}

struct Song {
    double bpm;
    Groove groove;
    int tonic;          // pitch class, 0 = C
    bool minor;
    double padIntro;    // seconds of pads without a pulse before the drums come in on beat one
};

constexpr std::array<const char*, 12> kMajorKeyNames = {"C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
constexpr std::array<const char*, 12> kMinorKeyNames = {"Cm",  "C#m", "Dm", "Ebm", "Em",  "Fm",
                                                        "F#m", "Gm",  "G#m", "Am", "Bbm", "Bm"};

std::string keyName(int tonic, bool minor) {
    return minor ? kMinorKeyNames[std::size_t(tonic)] : kMajorKeyNames[std::size_t(tonic)];
}

// ----------------------------------------------------------------------------------------------
// Synthesis

double midiToHz(double midi) {
    return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0);
}

// A second-order band filter of noise (the cookbook's biquad), for claps, snares and hats.
class Biquad {
public:
    static Biquad highPass(double hz, double q) { return make(hz, q, false); }
    static Biquad bandPass(double hz, double q) { return make(hz, q, true); }
    double operator()(double x) {
        const double y = m_b0 * x + m_b1 * m_x1 + m_b2 * m_x2 - m_a1 * m_y1 - m_a2 * m_y2;
        m_x2 = m_x1;
        m_x1 = x;
        m_y2 = m_y1;
        m_y1 = y;
        return y;
    }

private:
    static Biquad make(double hz, double q, bool band) {
        const double w = 2.0 * std::numbers::pi * hz / kSongRate;
        const double alpha = std::sin(w) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        Biquad f;
        if (band) {
            f.m_b0 = alpha / a0;
            f.m_b1 = 0.0;
            f.m_b2 = -alpha / a0;
        } else {
            f.m_b0 = (1.0 + std::cos(w)) / 2.0 / a0;
            f.m_b1 = -(1.0 + std::cos(w)) / a0;
            f.m_b2 = f.m_b0;
        }
        f.m_a1 = -2.0 * std::cos(w) / a0;
        f.m_a2 = (1.0 - alpha) / a0;
        return f;
    }
    double m_b0 = 0, m_b1 = 0, m_b2 = 0, m_a1 = 0, m_a2 = 0;
    double m_x1 = 0, m_x2 = 0, m_y1 = 0, m_y2 = 0;
};

enum class Drum { Kick, Clap, Snare, Hat };

class Mixer {
public:
    Mixer(double seconds, unsigned seed) : m_out(std::size_t(seconds * kSongRate), 0.0), m_noise(seed) {}

    void drum(Drum drum, double at, double velocity = 1.0) {
        switch (drum) {
        case Drum::Kick:
            // A sine falling from 150 to 50 Hz: most of its weight below 150 Hz, like a kick drum.
            render(at, 0.35, [&](double u) {
                const double phase = 2.0 * std::numbers::pi * (50.0 * u + 100.0 * (1.0 - std::exp(-30.0 * u)) / 30.0);
                return 0.8 * velocity * std::exp(-9.0 * u) * std::sin(phase);
            });
            break;
        case Drum::Clap: {
            Biquad band = Biquad::bandPass(1500.0, 0.8);
            render(at, 0.25, [&](double u) {
                // Three quick slaps, then the room.
                double envelope = 0.0;
                for (double slap : {0.0, 0.009, 0.018}) {
                    if (u >= slap) {
                        envelope = std::max(envelope, std::exp(-(u - slap) / 0.004));
                    }
                }
                envelope = std::max(envelope, 0.5 * std::exp(-u * 18.0) * (u >= 0.018));
                return 2.5 * velocity * envelope * band(white());
            });
            break;
        }
        case Drum::Snare: {
            Biquad high = Biquad::highPass(900.0, 0.7);
            render(at, 0.3, [&](double u) {
                return velocity * (0.4 * std::exp(-u * 18.0) * high(white()) +
                                   0.45 * std::exp(-u * 22.0) * std::sin(2.0 * std::numbers::pi * 185.0 * u));
            });
            break;
        }
        case Drum::Hat: {
            Biquad high = Biquad::highPass(7000.0, 0.7);
            render(at, 0.08, [&](double u) { return 0.3 * velocity * std::exp(-u * 60.0) * high(white()); });
            break;
        }
        }
    }

    // A held tone of a few harmonics with soft edges: a pad voice, or the bass when `harmonics` is 2.
    void tone(double hz, double at, double length, double level, int harmonics, double fade) {
        render(at, length, [&](double u) {
            const double edge = std::min({1.0, u / fade, (length - u) / fade});
            double sum = 0.0;
            for (int h = 1; h <= harmonics; ++h) {
                sum += std::sin(2.0 * std::numbers::pi * hz * h * u) / h;
            }
            return level * std::max(0.0, edge) * sum;
        });
    }

    std::vector<float> finish() const {
        double peak = 1e-9;
        for (double v : m_out) {
            peak = std::max(peak, std::abs(v));
        }
        std::vector<float> out(m_out.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = float(m_out[i] / peak * 0.9);
        }
        return out;
    }

private:
    double white() { return std::uniform_real_distribution<double>(-1.0, 1.0)(m_noise); }

    template <typename Voice>
    void render(double at, double length, Voice voice) {
        const auto first = std::size_t(std::max(0.0, at) * kSongRate);
        const std::size_t count = std::size_t(length * kSongRate);
        for (std::size_t i = 0; i < count && first + i < m_out.size(); ++i) {
            m_out[first + i] += voice(double(i) / kSongRate);
        }
    }

    std::vector<double> m_out;
    std::mt19937 m_noise;
};

// Where the drums of one bar fall, in beats from its beat one.
struct BarPattern {
    std::vector<double> kicks, claps, snares, hats;
    // Short synth-bass notes in the kick's band; none: the bass holds the root through the bar.
    std::vector<double> bass = {};
    double beats = 4.0;  // the bar's length
    // A drum loop over the sequenced drums, played by hand at a tempo of its own, and one-shots at
    // no place of the grid: a sample-based production.
    bool looseLoop = false;
};

BarPattern barOf(Groove groove) {
    const std::vector<double> quarters{0, 1, 2, 3};
    const std::vector<double> offbeats{0.5, 1.5, 2.5, 3.5};
    const std::vector<double> eighths{0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5};
    const std::vector<double> swung{0, 2.0 / 3, 1, 5.0 / 3, 2, 8.0 / 3, 3, 11.0 / 3};
    std::vector<double> triplets;
    for (int i = 0; i < 12; ++i) {
        triplets.push_back(i / 3.0);
    }
    switch (groove) {
    case Groove::FourOnTheFloor: return {quarters, {1, 3}, {}, offbeats};
    case Groove::OffbeatHats: return {quarters, {}, {}, offbeats};
    case Groove::SwungHats: return {quarters, {1, 3}, {}, swung};
    case Groove::Breakbeat: return {{0, 1.5}, {}, {1, 3}, eighths};
    case Groove::HalfTime: return {{0}, {}, {2}, eighths};
    case Groove::Backbeat: return {{0, 2}, {}, {1, 3}, eighths};
    // The bass fills the low band between the kicks, as loud as they are.
    case Groove::OffbeatBass: return {quarters, {}, {}, offbeats, offbeats};
    // A shuffled two-step: kick on 1 and the shuffled "a" of 3, snares on 2 and 4.
    case Groove::Shuffle: return {{0, 8.0 / 3}, {}, {1, 3}, swung, {0, 5.0 / 3, 8.0 / 3}};
    // 12/8 over 4/4: hats on every triplet eighth, kick and bass on 1, 3 and the last triplet of 3.
    case Groove::Triplets:
        return {{0, 2, 8.0 / 3}, {1, 3}, {}, triplets, {0, 2.0 / 3, 2, 8.0 / 3}};
    // The same over a kick on every beat, and the bass on the triplets between.
    case Groove::TripletsOnFour:
        return {quarters, {1, 3}, {}, triplets, {2.0 / 3, 5.0 / 3, 8.0 / 3, 11.0 / 3}};
    // Kick on every beat, the snare's 3-3-2 across each pair of beats.
    case Groove::Dembow: return {quarters, {}, {0.75, 1.5, 2.75, 3.5}, eighths};
    case Groove::LooseLoop: return {quarters, {1, 3}, {}, offbeats, {}, 4.0, true};
    case Groove::SevenFour: return {{0, 2, 4, 5.5}, {}, {1, 3, 6}, {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5, 5.5, 6, 6.5}, {}, 7.0};
    case Groove::EightFour:
        return {{0, 1.5, 3, 4, 5.5}, {}, {2, 6}, {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5, 5.5, 6, 6.5, 7, 7.5}, {}, 8.0};
    }
    return {};
}

// Chords of a cadence on the key's degrees (I IV V I, or i iv V i with the raised leading tone),
// one a bar: every degree is heard, the tonic most.
std::vector<std::array<int, 3>> cadence(int tonic, bool minor) {
    const int third = minor ? 3 : 4;
    const int base = 48 + tonic;  // the chords around C3..B3
    return {{base, base + third, base + 7},
            {base + 5, base + 5 + (minor ? 3 : 4), base + 12},
            {base + 7, base + 11, base + 14},
            {base, base + third, base + 7}};
}

std::vector<float> synthesise(const Song& song, unsigned seed) {
    const double beat = 60.0 / song.bpm;
    double bar = 4.0 * beat;
    const double total = song.padIntro + kDrumSeconds;
    Mixer mix(total, seed);
    const auto chords = cadence(song.tonic, song.minor);
    // The intro: the cadence on pads at a pace of its own, with long fades, so it has no pulse.
    if (song.padIntro > 0.0) {
        const double each = 3.3;
        for (int c = 0; c * each < song.padIntro; ++c) {
            for (int note : chords[std::size_t(c) % chords.size()]) {
                mix.tone(midiToHz(note + 12), c * each, std::min(each + 0.8, song.padIntro - c * each + 0.4), 0.05, 4, 0.9);
            }
        }
    }
    const BarPattern pattern = barOf(song.groove);
    bar = pattern.beats * beat;
    // The loop: a drum break with sixteenths of a shaker, played by hand (each hit off the grid by
    // up to 25 ms) at a tempo 3 % slower than the song's, not stretched to it but started again on
    // every bar line, so its hits fall later and later through the bar and its end is cut off.
    std::mt19937 feel(seed);
    std::uniform_real_distribution<double> drift(-0.025, 0.025);
    struct LoopHit {
        Drum drum;
        double at; // seconds into the bar
        double velocity;
    };
    std::vector<LoopHit> loop;
    if (pattern.looseLoop) {
        constexpr double kLoopSlower = 1.03;
        auto hit = [&](Drum drum, double beats, double velocity) {
            const double at = beats * beat * kLoopSlower + drift(feel);
            if (at < bar) {
                loop.push_back({drum, std::max(0.0, at), velocity});
            }
        };
        for (double at = 0.0; at < pattern.beats; at += 0.25) {
            hit(Drum::Hat, at, 0.5);
        }
        for (double at : {0.0, 1.75, 2.5}) {
            hit(Drum::Kick, at, 0.5);
        }
        for (double at : {1.0, 3.0}) {
            hit(Drum::Snare, at, 0.9);
        }
    }
    int index = 0;
    for (double start = song.padIntro; start < total; start += bar, ++index) {
        for (double at : pattern.kicks) {
            mix.drum(Drum::Kick, start + at * beat);
        }
        for (double at : pattern.claps) {
            mix.drum(Drum::Clap, start + at * beat);
        }
        for (double at : pattern.snares) {
            mix.drum(Drum::Snare, start + at * beat);
        }
        for (double at : pattern.hats) {
            // Hats on the beat a little softer than those between.
            mix.drum(Drum::Hat, start + at * beat, std::fmod(at, 1.0) == 0.0 ? 0.7 : 1.0);
        }
        const auto& chord = chords[std::size_t(index) % chords.size()];
        for (int note : chord) {
            mix.tone(midiToHz(note + 12), start, bar, 0.04, 4, 0.05);
        }
        if (pattern.bass.empty()) {
            mix.tone(midiToHz(chord[0] - 12), start, bar * 0.95, 0.12, 2, 0.02);  // the bass, on the root
        }
        for (double at : pattern.bass) {
            // Plucked an octave lower, where the kick is, with a hard attack.
            mix.tone(midiToHz(chord[0] - 24), start + at * beat, 0.4 * beat, 0.45, 3, 0.004);
        }
        for (const LoopHit& hit : loop) {
            mix.drum(hit.drum, start + hit.at, hit.velocity);
        }
        if (pattern.looseLoop) {
            // A one-shot (a stab of the chord) somewhere in every other bar.
            if (index % 2 == 1) {
                const double at = std::uniform_real_distribution<double>(0.1, 0.9)(feel) * bar;
                for (int note : chord) {
                    mix.tone(midiToHz(note + 24), start + at, 0.25, 0.08, 3, 0.003);
                }
            }
        }
    }
    return mix.finish();
}

void writeWav(const std::string& path, const std::vector<float>& samples) {
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = std::uint32_t(samples.size() * 2);
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(kSongRate);
    u32(kSongRate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    for (float s : samples) {
        u16(std::uint16_t(std::int16_t(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f))));
    }
}

// ----------------------------------------------------------------------------------------------
// Peers

// What a peer made of one song: its tempo, or why there is none.
struct PeerTempo {
    enum class State { NotInstalled, Failed, NoTempo, Measured };
    State state = State::NotInstalled;
    double bpm = 0.0;

    static PeerTempo measured(double bpm) { return {State::Measured, bpm}; }
    bool has() const { return state == State::Measured; }
    bool within(double truth, double tolerance) const { return has() && std::abs(bpm - truth) <= tolerance; }
};

bool onSearchPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string folder = rest.substr(0, colon);
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
    return false;
}

// The tempo a peer printed: the first number of the last line that holds one, read without the
// locale (both peers print a point as the decimal mark). Nothing when no line starts with a
// positive number, as with aubio's "unknown bpm".
std::optional<double> printedTempo(std::string_view output) {
    std::optional<double> found;
    while (!output.empty()) {
        const auto end = output.find('\n');
        std::string_view line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string_view::npos) {
            continue;
        }
        line.remove_prefix(first);
        double value = 0.0;
        const auto [next, error] = std::from_chars(line.data(), line.data() + line.size(), value);
        if (error == std::errc() && std::isfinite(value) && value > 0.0) {
            found = value;
        }
    }
    return found;
}

PeerTempo peerReading(const std::optional<ProcessResult>& result) {
    if (!result || result->exitCode != 0) {
        return {PeerTempo::State::Failed};
    }
    const std::optional<double> bpm = printedTempo(result->output);
    return bpm ? PeerTempo::measured(*bpm) : PeerTempo{PeerTempo::State::NoTempo};
}

// `aubio tempo` on the WAV itself: it prints "<tempo> bpm" (with "(uncertain)" after it when it
// found fewer than ten beats) or "unknown bpm". The path is absolute, so it can never be read as
// an option.
PeerTempo aubioTempo(const std::string& wavPath) {
    return peerReading(runProgram({"aubio", "tempo", "-i", wavPath}, 1 << 16));
}

// bpm-tools' `bpm` reads 32-bit float mono samples at 44.1 kHz on its standard input; it is given
// our DJ range (its own default is 84-146 BPM).
PeerTempo bpmToolsTempo(const std::string& wavPath) {
    const auto raw = runProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", ffmpegInput(wavPath), "-f", "f32le", "-ac",
                                 "1", "-ar", std::to_string(kSongRate), "pipe:1"});
    if (!raw || raw->exitCode != 0 || raw->output.empty()) {
        return {PeerTempo::State::Failed};
    }
    return peerReading(runProgram({"bpm", "-m", "70", "-x", "180"}, 1 << 16, raw->output));
}

// ----------------------------------------------------------------------------------------------
// The table

std::vector<Song> songs() {
    std::vector<Song> list;
    int key = 0;
    auto add = [&](double bpm, Groove groove, double intro = 0.0) {
        // Keys walk round the circle of fifths, major and minor in turn.
        list.push_back({bpm, groove, (key * 7) % 12, key % 2 == 1, intro});
        ++key;
    };
    for (double bpm : {70.0, 75.0, 80.0, 85.0, 86.0, 87.0, 88.0, 89.0, 90.0, 100.0, 110.0, 120.0, 124.0, 128.0,
                       135.0, 140.0, 150.0, 160.0, 170.0, 172.0, 174.0, 175.0, 176.0, 178.0, 180.0}) {
        add(bpm, Groove::FourOnTheFloor);
    }
    for (double bpm : {86.0, 90.0, 128.0, 174.0}) {
        add(bpm, Groove::OffbeatHats);
    }
    for (double bpm : {88.0, 122.0, 174.0}) {
        add(bpm, Groove::SwungHats);
    }
    for (double bpm : {95.0, 110.0, 130.0, 174.0}) {
        add(bpm, Groove::Breakbeat);
    }
    for (double bpm : {100.0, 120.0, 140.0}) {
        add(bpm, Groove::HalfTime);
    }
    for (double bpm : {75.0, 86.0, 92.0}) {
        add(bpm, Groove::Backbeat);
    }
    for (double bpm : {86.0, 128.0, 174.0}) {
        add(bpm, Groove::FourOnTheFloor, 11.3);
    }
    add(140.0, Groove::Breakbeat, 9.7);
    for (double bpm : {80.0, 84.0, 86.0, 87.0, 90.0, 95.0}) {
        add(bpm, Groove::OffbeatBass);
    }
    for (double bpm : {120.0, 140.0, 170.0}) {
        add(bpm, Groove::Shuffle);
    }
    for (double bpm : {120.0, 130.0}) {
        add(bpm, Groove::Triplets);
    }
    for (double bpm : {150.0, 170.0, 180.0}) {
        add(bpm, Groove::TripletsOnFour);
    }
    for (double bpm : {160.0, 170.0}) {
        add(bpm, Groove::HalfTime);
    }
    for (double bpm : {90.0, 95.0, 100.0}) {
        add(bpm, Groove::Dembow);
    }
    for (double bpm : {124.0, 140.0}) {
        add(bpm, Groove::LooseLoop);
    }
    add(128.0, Groove::SevenFour);
    add(140.0, Groove::EightFour);
    return list;
}

std::string cell(std::optional<double> bpm) {
    if (!bpm) {
        return "—";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", *bpm);
    return text;
}

std::string cell(const PeerTempo& peer) {
    switch (peer.state) {
    case PeerTempo::State::NotInstalled: return "not installed";
    case PeerTempo::State::Failed: return "failed";
    case PeerTempo::State::NoTempo: return "no tempo";
    case PeerTempo::State::Measured: return cell(std::optional<double>(peer.bpm));
    }
    return "?";
}

// "NO" for a wrong tempo, with the relative it is when it is one: half or double ("NO ×2"), or
// two or three halves ("NO 3:2"), within 2 %.
std::string wrong(double bpm, double truth) {
    const double ratio = bpm / truth;
    auto near = [&](double r) { return std::abs(ratio / r - 1.0) <= 0.02; };
    return near(2.0) ? "NO ×2" : near(0.5) ? "NO ×½" : near(1.5) || near(2.0 / 3.0) || near(0.75) || near(4.0 / 3.0) ? "NO 3:2" : "NO";
}

std::string verdict(std::optional<double> bpm, double truth) {
    return !bpm ? "—" : std::abs(*bpm - truth) <= kTempoTolerance ? "yes" : wrong(*bpm, truth);
}

// A peer that is not installed gets no verdict; one that ran and gave no tempo got it wrong.
std::string verdict(const PeerTempo& peer, double truth) {
    if (peer.state == PeerTempo::State::NotInstalled) {
        return "—";
    }
    return peer.within(truth, kTempoTolerance) ? "yes" : peer.has() ? wrong(peer.bpm, truth) : "NO";
}

// Whether a song's name holds one of the comma-separated parts of `only` (all when it is empty).
bool chosen(const std::string& name, const std::string& only) {
    if (only.empty()) {
        return true;
    }
    std::string_view rest = only;
    while (true) {
        const auto comma = rest.find(',');
        const std::string_view part = rest.substr(0, comma);
        if (!part.empty() && name.find(part) != std::string::npos) {
            return true;
        }
        if (comma == std::string_view::npos) {
            return false;
        }
        rest.remove_prefix(comma + 1);
    }
}

// "12/46", or "not installed" for a peer missing from the search path.
std::string peerSummary(bool installed, int right, int total) {
    return installed ? std::to_string(right) + "/" + std::to_string(total) : "not installed";
}

}  // namespace

int main(int argc, char** argv) {
    // `bpm` gets the samples on its standard input: a peer that stops reading early must fail its
    // own cell, not end the whole run with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    std::string keep;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--keep") == 0) {
            keep = argv[i + 1];
        } else if (std::strcmp(argv[i], "--only") == 0) {
            only = argv[i + 1];
        }
    }
    std::string folder = keep;
    if (folder.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "mirevo_accuracy_XXXXXX").string();
        const char* made = mkdtemp(pattern.data());
        if (!made) {
            std::fprintf(stderr, "cannot create a temporary folder under %s\n", pattern.c_str());
            return 1;
        }
        folder = made;
    } else {
        std::filesystem::create_directories(folder);
    }
    // The peers get absolute paths: a name starting with "-" would otherwise read as an option.
    folder = std::filesystem::absolute(folder).string();
    const bool aubioInstalled = onSearchPath("aubio");
    const bool bpmInstalled = onSearchPath("bpm");
    std::printf("| song | true BPM | ours | aubio | bpm-tools | ours ±%.1f | aubio ±%.1f | bpm-tools ±%.1f | beat one | "
                "confidence | key | ours | key right |\n|---|---|---|---|---|---|---|---|---|---|---|---|---|\n",
                kTempoTolerance, kTempoTolerance, kTempoTolerance);
    int total = 0, oursRight = 0, aubioRight = 0, bpmRight = 0, beatOne = 0, keysRight = 0;
    unsigned seed = 1;
    for (const Song& song : songs()) {
        char name[96];
        std::snprintf(name, sizeof name, "%s-%g%s", grooveName(song.groove), song.bpm, song.padIntro > 0 ? "-intro" : "");
        ++seed;
        if (!chosen(name, only)) {
            continue;
        }
        const std::string path = folder + "/" + name + ".wav";
        writeWav(path, synthesise(song, seed));
        const FileAnalysis file = analyzeAudioFile(path);
        const TempoResult& tempo = file.analysis.tempo;
        const std::optional<double> ours = tempo.bpm > 0 ? std::optional<double>(tempo.bpm) : std::nullopt;
        const PeerTempo aubio = aubioInstalled ? aubioTempo(path) : PeerTempo{};
        const PeerTempo peer = bpmInstalled ? bpmToolsTempo(path) : PeerTempo{};
        // Beat one: the grid's first beat a whole number of bars from where the drums come in.
        const double bar = barOf(song.groove).beats * 60.0 / song.bpm;
        const double offset = std::fmod(std::fmod(tempo.firstBeat - song.padIntro, bar) + bar, bar);
        const bool onBeatOne = std::min(offset, bar - offset) <= 0.03;
        const std::string truthKey = keyName(song.tonic, song.minor);
        const bool keyRight = file.analysis.key.key == truthKey;
        ++total;
        oursRight += ours && std::abs(*ours - song.bpm) <= kTempoTolerance;
        aubioRight += aubio.within(song.bpm, kTempoTolerance);
        bpmRight += peer.within(song.bpm, kTempoTolerance);
        beatOne += onBeatOne;
        keysRight += keyRight;
        std::printf("| %s | %g | %s | %s | %s | %s | %s | %s | %s (%.3f s) | %.2f | %s | %s | %s |\n", name, song.bpm,
                    cell(ours).c_str(), cell(aubio).c_str(), cell(peer).c_str(), verdict(ours, song.bpm).c_str(),
                    verdict(aubio, song.bpm).c_str(), verdict(peer, song.bpm).c_str(), onBeatOne ? "yes" : "NO", tempo.firstBeat,
                    tempo.confidence, truthKey.c_str(), file.analysis.key.key.c_str(), keyRight ? "yes" : "NO");
        std::fflush(stdout);
    }
    std::printf("\nWithin %.1f BPM: ours %d/%d, aubio %s, bpm-tools %s; first beat on beat one: %d/%d; key: %d/%d\n",
                kTempoTolerance, oursRight, total, peerSummary(aubioInstalled, aubioRight, total).c_str(),
                peerSummary(bpmInstalled, bpmRight, total).c_str(), beatOne, total, keysRight, total);
    if (keep.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    return 0;
}
