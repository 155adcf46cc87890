#pragma once

#include <QProcess>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace httplib {
class Client;
}

namespace mirevo::engine::testing {

// Uniform noise in [-1, 1] from the generator of ffmpeg's expression `random()`, state kept as a
// double as ffmpeg keeps it: the drums keep the noise they were tuned with, and a file gets the same
// noise on every run.
class Noise {
public:
    double next();

private:
    double m_state = 0.0;
};

// The audio of a fixture: its sample at `t` seconds. Samples are asked for in order from 0 s, and
// every file draws from a fresh `Noise`, so a signal can be written to several files alike.
using Signal = std::function<double(double t, Noise& noise)>;

// The samples of `seconds` of a signal at 44.1 kHz.
std::vector<double> renderSignal(const Signal& signal, double seconds);

// Writes an audio file of a signal, encoded by ffmpeg (the output's extension picks the format);
// extra arguments go before the output (codec, tags, a second input). A plain .wav is written
// here, as ffmpeg would write its samples. Fails the current test when the file is not written.
void makeAudio(const std::string& output, const Signal& signal, double seconds,
               const std::vector<std::string>& extra = {});

// Re-encodes a file into another format (the output's extension picks it).
void convertAudio(const std::string& input, const std::string& output, const std::vector<std::string>& extra = {});

// Nothing at all.
Signal silence();
// A click (a 20 ms burst of 1 kHz) on every beat at the given tempo.
Signal clickTrack(double bpm);
// A kick drum (a falling 50-150 Hz thump) on every beat, with closed hi-hat noise off the beat.
Signal kickPattern(double bpm, bool offbeatHats);
// Where the drums of one pattern fall, in beats from the start of a cycle of `cycleBeats` beats
// (the pattern repeats from the file's start, so its first beat is at 0 s).
struct DrumPattern {
    double cycleBeats = 4.0;
    std::vector<double> kicks;   // a kick drum, as in kickPattern
    std::vector<double> claps;   // a burst of noise, no body below 150 Hz to speak of
    std::vector<double> snares;  // noise over a 185 Hz body
    std::vector<double> hats;    // a short, quieter tick of noise
    std::vector<double> bass;    // short synth-bass notes (55 Hz, a hard attack): the kick's band
    double start = 0.0;          // seconds before the drums come in, on beat one
    std::vector<double> pad;     // tones (Hz) held through the whole file, intro included
};
// Four kicks a bar, claps on 2 and 4, hats on the off-beats: the four-on-the-floor of house to
// drum & bass. `claps` and `hats` leave those out.
DrumPattern fourOnTheFloor(bool claps = true, bool hats = true);
// Kick on 1 and the "and" of 2, snare on 2 and 4, hats on every eighth.
DrumPattern breakbeat();
// Kick on 1 and 3, snare on 2 and 4, hats on every eighth: hip-hop's backbeat.
DrumPattern backbeat();
// Kick on 1, snare on 3, hats on every eighth: the half-time beat of dubstep and trap.
DrumPattern halfTime();
// The pattern played at the given tempo.
Signal drumPattern(double bpm, const DrumPattern& pattern);
// Sine tones summed, each note a frequency in Hz.
Signal chord(const std::vector<double>& frequencies, double level = 0.2);
// Chords one after the other, each held for `secondsEach` and repeated through the file.
Signal progression(const std::vector<std::vector<double>>& chords, double secondsEach);

// The built engine program, started on a free port of 127.0.0.1 with a temporary data folder.
class EngineProcess {
public:
    EngineProcess();
    ~EngineProcess();
    bool started() const { return m_port > 0; }
    int port() const { return m_port; }
    QString dataFolder() const { return m_data.path(); }
    std::unique_ptr<httplib::Client> client() const;

private:
    QTemporaryDir m_data;
    QProcess m_process;
    int m_port = -1;
};

}  // namespace mirevo::engine::testing
