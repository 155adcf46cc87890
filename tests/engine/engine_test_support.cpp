#include "engine_test_support.h"

#include "process_runner.h"
#include "support/build_paths.h"
#include "support/child_processes.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QRegularExpression>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>

namespace mirevo::engine::testing {

namespace {

constexpr double kFixtureRate = 44100.0;
constexpr double kFixturePi = std::numbers::pi;

// ffmpeg's `mod`, which is not fmod: its rounding decides on which sample a hit starts.
double fixtureMod(double value, double period) {
    return value - std::floor(value / period) * period;
}

double sine(double frequency, double t) {
    return std::sin(2 * kFixturePi * frequency * t);
}

// The kick `seconds` after its hit: a sine sweeping down from 150 Hz, fading within 150 ms.
double kickAt(double level, double seconds) {
    return level * std::exp(-seconds * 25) *
           std::sin(2 * kFixturePi * (50 + 100 * std::exp(-seconds * 30)) * seconds);
}

// A mono 16-bit WAV file of the samples, converted as ffmpeg converts its own (rounded to the
// nearest step, clipped): the file holds what ffmpeg would have written, without a process start,
// which costs half a second of CPU here.
bool writeFixtureWav(const std::string& path, const std::vector<double>& samples) {
    std::string bytes;
    bytes.reserve(44 + samples.size() * 2);
    auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) {
            bytes.push_back(char((value >> (8 * i)) & 0xff));
        }
    };
    const auto dataSize = std::uint32_t(samples.size() * 2);
    bytes += "RIFF";
    put(36 + dataSize, 4);
    bytes += "WAVEfmt ";
    put(16, 4);
    put(1, 2);  // PCM
    put(1, 2);  // mono
    put(std::uint32_t(kFixtureRate), 4);
    put(std::uint32_t(kFixtureRate) * 2, 4);
    put(2, 2);
    put(16, 2);
    bytes += "data";
    put(dataSize, 4);
    for (double sample : samples) {
        const long step = std::clamp(std::lrint(sample * 32768), -32768L, 32767L);
        put(std::uint32_t(std::uint16_t(std::int16_t(step))), 2);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out.flush());
}

}  // namespace

double Noise::next() {
    // ffmpeg keeps the state as a double, so the low bits of each step are rounded away.
    std::uint64_t state = m_state < 0x1p64 ? std::uint64_t(m_state) : 0;
    state = state * 1664525 + 1013904223;
    m_state = double(state);
    return double(state) * 0x1p-64 * 2 - 1;
}

std::vector<double> renderSignal(const Signal& signal, double seconds) {
    std::vector<double> samples(std::size_t(std::llround(seconds * kFixtureRate)));
    Noise noise;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = signal(double(i) / kFixtureRate, noise);
    }
    return samples;
}

void makeAudio(const std::string& output, const Signal& signal, double seconds,
               const std::vector<std::string>& extra) {
    static_assert(std::endian::native == std::endian::little, "the samples are handed over as f64le");
    const std::vector<double> samples = renderSignal(signal, seconds);
    if (extra.empty() && output.ends_with(".wav")) {
        ASSERT_TRUE(writeFixtureWav(output, samples)) << "could not write " << output;
        return;
    }
    // Only the encoding is left to ffmpeg: the samples reach it raw on its standard input.
    const std::string raw(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(double));
    std::vector<std::string> arguments{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "f64le", "-ar", "44100",
                                       "-ac", "1", "-i", "pipe:0"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(output);
    const auto result = runProgram(arguments, 64u << 20, raw);
    ASSERT_TRUE(result && result->exitCode == 0) << "ffmpeg could not write " << output;
}

void convertAudio(const std::string& input, const std::string& output, const std::vector<std::string>& extra) {
    std::vector<std::string> arguments{"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", input};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(output);
    const auto result = runProgram(arguments);
    ASSERT_TRUE(result && result->exitCode == 0) << "ffmpeg could not convert " << input;
}

Signal silence() {
    return [](double, Noise&) { return 0.0; };
}

Signal clickTrack(double bpm) {
    const double beat = 60.0 / bpm;
    return [beat](double t, Noise&) { return fixtureMod(t, beat) < 0.02 ? 0.8 * sine(1000, t) : 0.0; };
}

Signal kickPattern(double bpm, bool offbeatHats) {
    const double beat = 60.0 / bpm;
    return [beat, offbeatHats](double t, Noise& noise) {
        const double since = fixtureMod(t, beat);
        double sample = kickAt(0.9, since);
        if (offbeatHats) {
            const double hat = std::abs(since - beat / 2) < 0.015 ? 1.0 : 0.0;
            sample += 0.25 * hat * noise.next();
        }
        return sample;
    };
}
DrumPattern fourOnTheFloor(bool claps, bool hats) {
    DrumPattern pattern;
    pattern.kicks = {0, 1, 2, 3};
    if (claps) {
        pattern.claps = {1, 3};
    }
    if (hats) {
        pattern.hats = {0.5, 1.5, 2.5, 3.5};
    }
    return pattern;
}

// Hats on every eighth, with the kicks and snares given.
static DrumPattern withEighthHats(std::vector<double> kicks, std::vector<double> snares) {
    DrumPattern pattern;
    pattern.kicks = std::move(kicks);
    pattern.snares = std::move(snares);
    pattern.hats = {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5};
    return pattern;
}

DrumPattern breakbeat() {
    return withEighthHats({0, 1.5}, {1, 3});
}

DrumPattern backbeat() {
    return withEighthHats({0, 2}, {1, 3});
}

DrumPattern halfTime() {
    return withEighthHats({0}, {2});
}

Signal drumPattern(double bpm, const DrumPattern& pattern) {
    const double beat = 60.0 / bpm;
    const double cycle = pattern.cycleBeats * beat;
    // Seconds since each hit, repeating every cycle from the start of the drums, are t plus a
    // shift taken modulo the cycle (never negative, not even in the intro, where the drums are
    // muted).
    auto shifts = [&](const std::vector<double>& hits) {
        std::vector<double> result;
        for (double at : hits) {
            result.push_back(2.0 * cycle - at * beat - std::fmod(pattern.start, cycle));
        }
        return result;
    };
    return [pad = pattern.pad, start = pattern.start, cycle, beat, kicks = shifts(pattern.kicks),
            claps = shifts(pattern.claps), snares = shifts(pattern.snares), hats = shifts(pattern.hats),
            bass = shifts(pattern.bass)](double t, Noise& noise) {
        double sample = 0.0;
        for (double tone : pad) {
            sample += 0.1 * sine(tone, t);
        }
        // Every hit draws its noise on every sample, muted or not, so the noise of one part does
        // not depend on where the others fall.
        double drums = 0.0;
        for (double shift : kicks) {
            drums += kickAt(0.8, fixtureMod(t + shift, cycle));
        }
        for (double shift : claps) {
            drums += std::exp(-fixtureMod(t + shift, cycle) * 25) * noise.next();
        }
        for (double shift : snares) {
            const double since = fixtureMod(t + shift, cycle);
            drums += std::exp(-since * 30) * (0.4 * noise.next() + 0.4 * sine(185, since));
        }
        for (double shift : hats) {
            drums += 0.2 * std::exp(-fixtureMod(t + shift, cycle) * 150) * noise.next();
        }
        for (double shift : bass) {
            // Held for 40 % of a beat, as loud in the low band as the kick.
            const double since = fixtureMod(t + shift, cycle);
            if (since < 0.4 * beat) {
                const double edge = std::min({1.0, since / 0.004, (0.4 * beat - since) / 0.004});
                drums += 0.35 * edge * (sine(55, since) + 0.5 * sine(110, since) + 0.3 * sine(165, since));
            }
        }
        return sample + (t >= start ? drums : 0.0);
    };
}

Signal chord(const std::vector<double>& frequencies, double level) {
    return [frequencies, level](double t, Noise&) {
        double sample = 0.0;
        for (double frequency : frequencies) {
            sample += level * sine(frequency, t);
        }
        return sample;
    };
}

Signal progression(const std::vector<std::vector<double>>& chords, double secondsEach) {
    std::vector<Signal> held;
    for (const auto& notes : chords) {
        held.push_back(chord(notes));
    }
    const double cycle = secondsEach * double(chords.size());
    return [held, secondsEach, cycle](double t, Noise& noise) {
        // A millisecond of silence between two chords.
        const double within = fixtureMod(t, cycle);
        for (std::size_t c = 0; c < held.size(); ++c) {
            if (within >= secondsEach * double(c) && within <= secondsEach * double(c + 1) - 0.001) {
                return held[c](t, noise);
            }
        }
        return 0.0;
    };
}

EngineProcess::EngineProcess() {
    m_process.setProgram(testEngineBinary());
    m_process.setArguments({"--port", "0", "--data-dir", m_data.path()});
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    mirevo::test::endWithTheTests(m_process);
    m_process.start();
    if (!m_process.waitForStarted(60000)) {
        return;
    }
    // The engine names its port once it answers.
    const QRegularExpression line(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    QByteArray output;
    while (m_process.state() == QProcess::Running && m_process.waitForReadyRead(60000)) {
        output += m_process.readAllStandardOutput();
        const auto match = line.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            m_port = match.captured(1).toInt();
            return;
        }
    }
}

EngineProcess::~EngineProcess() {
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

std::unique_ptr<httplib::Client> EngineProcess::client() const {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", m_port);
    client->set_read_timeout(120, 0);
    return client;
}

}  // namespace mirevo::engine::testing
