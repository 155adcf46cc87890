#include "engine_test_support.h"

#include "process_runner.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QRegularExpression>

#include <cmath>
#include <sstream>

namespace mirevo::engine::testing {

void makeAudio(const std::string& output, const std::string& source, double seconds,
               const std::vector<std::string>& extra) {
    std::vector<std::string> arguments{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "aevalsrc=" + source + ":s=44100:d=" + std::to_string(seconds)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(output);
    const auto result = runProgram(arguments);
    ASSERT_TRUE(result && result->exitCode == 0) << "ffmpeg could not write " << output;
}

void convertAudio(const std::string& input, const std::string& output, const std::vector<std::string>& extra) {
    std::vector<std::string> arguments{"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", input};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(output);
    const auto result = runProgram(arguments);
    ASSERT_TRUE(result && result->exitCode == 0) << "ffmpeg could not convert " << input;
}

std::string clickTrack(double bpm) {
    std::ostringstream s;
    s << "'if(lt(mod(t\\," << 60.0 / bpm << ")\\,0.02)\\,0.8*sin(2*PI*1000*t)\\,0)'";
    return s.str();
}

std::string kickPattern(double bpm, bool offbeatHats) {
    const double beat = 60.0 / bpm;
    std::ostringstream s;
    // The kick: a sine sweeping down from 150 Hz, fading within 150 ms of each beat.
    s << "'0.9*exp(-mod(t\\," << beat << ")*25)*sin(2*PI*(50+100*exp(-mod(t\\," << beat << ")*30))*mod(t\\," << beat
      << "))";
    if (offbeatHats) {
        s << "+0.25*lt(abs(mod(t\\," << beat << ")-" << beat / 2 << ")\\,0.015)*(random(0)*2-1)";
    }
    s << "'";
    return s.str();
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

std::string drumPattern(double bpm, const DrumPattern& pattern) {
    const double beat = 60.0 / bpm;
    const double cycle = pattern.cycleBeats * beat;
    std::ostringstream s;
    s << "'";
    for (double tone : pattern.pad) {
        s << "0.1*sin(2*PI*" << tone << "*t)+";
    }
    s << "gte(t\\," << pattern.start << ")*(0";
    // Seconds since the hit at `at` beats, repeating every cycle from the start of the drums (never
    // negative, not even in the intro, where the drums are muted).
    auto since = [&](double at) {
        std::ostringstream u;
        u << "mod(t+" << 2.0 * cycle - at * beat - std::fmod(pattern.start, cycle) << "\\," << cycle << ")";
        return u.str();
    };
    for (double at : pattern.kicks) {
        const std::string u = since(at);
        s << "+0.8*exp(-" << u << "*25)*sin(2*PI*(50+100*exp(-" << u << "*30))*" << u << ")";
    }
    for (double at : pattern.claps) {
        s << "+exp(-" << since(at) << "*25)*(random(0)*2-1)";
    }
    for (double at : pattern.snares) {
        const std::string u = since(at);
        s << "+exp(-" << u << "*30)*(0.4*(random(0)*2-1)+0.4*sin(2*PI*185*" << u << "))";
    }
    for (double at : pattern.hats) {
        s << "+0.2*exp(-" << since(at) << "*150)*(random(0)*2-1)";
    }
    s << ")'";
    return s.str();
}

std::string chord(const std::vector<double>& frequencies, double level) {
    std::ostringstream s;
    s << "'";
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
        s << (i ? "+" : "") << level << "*sin(2*PI*" << frequencies[i] << "*t)";
    }
    s << "'";
    return s.str();
}

std::string progression(const std::vector<std::vector<double>>& chords, double secondsEach) {
    const double cycle = secondsEach * double(chords.size());
    std::ostringstream s;
    s << "'";
    for (std::size_t c = 0; c < chords.size(); ++c) {
        s << (c ? "+" : "") << "between(mod(t\\," << cycle << ")\\," << secondsEach * double(c) << "\\,"
          << secondsEach * double(c + 1) - 0.001 << ")*(";
        for (std::size_t i = 0; i < chords[c].size(); ++i) {
            s << (i ? "+" : "") << "0.2*sin(2*PI*" << chords[c][i] << "*t)";
        }
        s << ")";
    }
    s << "'";
    return s.str();
}

EngineProcess::EngineProcess() {
    m_process.setProgram(testEngineBinary());
    m_process.setArguments({"--port", "0", "--data-dir", m_data.path()});
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start();
    if (!m_process.waitForStarted(10000)) {
        return;
    }
    // The engine names its port once it answers.
    const QRegularExpression line(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    QByteArray output;
    while (m_process.state() == QProcess::Running && m_process.waitForReadyRead(10000)) {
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
