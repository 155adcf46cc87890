#pragma once

#include "sample_fanout.h"

#include <memory>
#include <string>
#include <vector>

namespace mirevo::engine {

struct TempoResult {
    double bpm = 0.0;
    double confidence = 0.0;
    double firstBeat = 0.0;
    double beatInterval = 0.5;
};

struct KeyResult {
    std::string key;      // "Am", "F#", ...; empty when the audio holds no pitched content
    std::string camelot;  // "8A", ...
    double confidence = 0.0;
};

struct EnergyResult {
    double loudnessLufs = -70.0;
    double onsetRate = 0.0;  // onsets per second
    double energyRaw = 0.0;
    double energyNormalized = 0.0;
    int energyDj = 1;
};

struct SectionResult {
    std::string type;
    double start = 0.0;
    double end = 0.0;
    double energy = 0.0;
};

struct CueProposal {
    double timestamp = 0.0;
    std::string type;
    std::string name;
    double energy = 0.0;
    double confidence = 0.0;
};

struct StructureResult {
    std::vector<SectionResult> sections;
    bool hasIntro = false;
    bool hasBuildup = false;
    bool hasDrop = false;
    bool hasBreakdown = false;
    bool hasOutro = false;
    double dropTimestamp = 0.0;  // 0 when the track has no drop
    std::vector<CueProposal> cues;
    double mixEnergyStart = 0.0;
    double mixEnergyEnd = 0.0;
};

// Three band levels in 0..1: bass (below 250 Hz), mid (250 Hz to 4 kHz), treble (above).
struct WaveformPoint {
    double b = 0.0;
    double m = 0.0;
    double t = 0.0;
};

struct TrackAnalysis {
    double duration = 0.0;
    TempoResult tempo;
    KeyResult key;
    EnergyResult energy;
    StructureResult structure;
    std::vector<WaveformPoint> waveform;
};

// Waveform points per second of audio: coarse enough that a library of thousands of analyses
// stays small in the client's store, fine enough for bars and phrases.
inline constexpr int kWaveformPointsPerSecond = 2;

// The analysis of mono samples at a given rate, fed block by block while they are decoded. The
// onset curve, the spectrum and the loudness each take every block on a thread of their own as it
// arrives, so the analysis keeps pace with the decoder and only the final steps (tempo, key,
// structure), which work on the short curves, remain once the last block is in.
class TrackAnalyzer {
public:
    // `companions` read the same blocks on threads of their own (the fingerprint, say).
    explicit TrackAnalyzer(int sampleRate, std::vector<SampleFanout::Consumer> companions = {});
    ~TrackAnalyzer();
    TrackAnalyzer(const TrackAnalyzer&) = delete;
    TrackAnalyzer& operator=(const TrackAnalyzer&) = delete;

    // Returns at once; the block must stay readable until finish() returns (see SampleBlock).
    void feed(const SampleBlock& block);
    // Waits for every part to take every block and combines them. Once, after the last block.
    TrackAnalysis finish();

private:
    struct Parts;
    static std::vector<SampleFanout::Consumer> consumersFor(Parts& parts,
                                                            std::vector<SampleFanout::Consumer> companions);

    std::unique_ptr<Parts> m_parts;
    SampleFanout m_fanout;  // after the parts: its threads stop before the parts go
};

// The analysis of mono samples at the given rate, all at hand. Thread-safe.
TrackAnalysis analyzeSamples(const std::vector<float>& samples, int sampleRate);

// Parts exposed for tests and the benchmark.
// Spectral flux per hop (how much the spectrum grew) and the spectrum's total level per hop.
struct OnsetCurves {
    std::vector<double> flux;
    std::vector<double> level;
    std::vector<double> bassFlux;  // the flux below about 150 Hz: where the kick drum is
    // The level below about 150 Hz: how long a low onset rings, a kick briefly, a bass note on.
    std::vector<double> bassLevel;
    // Flux relative to the level around it: scale-free, so a steady tone gives almost nothing
    // however loud it is, and an onset in a quiet passage still counts.
    std::vector<double> salience() const;
};
OnsetCurves onsetCurves(const std::vector<float>& samples, int hop);
TempoResult estimateTempo(const OnsetCurves& curves, double framesPerSecond);
KeyResult keyFromChroma(const std::vector<double>& chroma);
std::string camelotOf(int pitchClass, bool minor);

}  // namespace mirevo::engine
