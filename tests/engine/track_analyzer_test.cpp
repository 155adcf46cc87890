#include "engine_test_support.h"
#include "media_file.h"
#include "track_analyzer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace mirevo::engine;
using namespace mirevo::engine::testing;

namespace {

// Note frequencies (equal temperament, A4 = 440 Hz).
constexpr double C4 = 261.63, D4 = 293.66, Eb4 = 311.13, E4 = 329.63, F4 = 349.23, Fs4 = 369.99, G4 = 392.00,
                 A3 = 220.00, A4 = 440.00, B3 = 246.94, Gs3 = 207.65, Bb4 = 466.16, Cs5 = 554.37;

class TrackAnalyzerTest : public ::testing::Test {
protected:
    TrackAnalysis analyse(const Signal& signal, double seconds, const std::string& extension = "wav") {
        const std::string path = (m_dir.path() + "/fixture." + QString::fromStdString(extension)).toStdString();
        makeAudio(path, signal, seconds);
        const auto samples = decodeSamples(path);
        EXPECT_TRUE(samples && !samples->empty());
        return samples ? analyzeSamples(*samples, kAnalysisSampleRate) : TrackAnalysis{};
    }

    QTemporaryDir m_dir;
};

struct TempoCase {
    const char* name;
    double bpm;
    bool kick;
    bool hats;
};

class TempoTest : public TrackAnalyzerTest, public ::testing::WithParamInterface<TempoCase> {};

// Within half a BPM of the truth, and never at half or double the tempo, across the DJ range.
TEST_P(TempoTest, FindsTheTempoOfABeatPattern) {
    const TempoCase& c = GetParam();
    const TrackAnalysis analysis = analyse(c.kick ? kickPattern(c.bpm, c.hats) : clickTrack(c.bpm), 20.0);
    EXPECT_NEAR(analysis.tempo.bpm, c.bpm, 0.5);
    EXPECT_NEAR(analysis.tempo.beatInterval, 60.0 / c.bpm, 0.005);
    EXPECT_GT(analysis.tempo.confidence, 0.5);
    // The clicks start at 0: the first beat is on the grid of the first click.
    const double offset = std::fmod(analysis.tempo.firstBeat, 60.0 / c.bpm);
    EXPECT_LT(std::min(offset, 60.0 / c.bpm - offset), 0.03) << "first beat " << analysis.tempo.firstBeat;
}

INSTANTIATE_TEST_SUITE_P(DjRange, TempoTest,
                         ::testing::Values(TempoCase{"click90", 90, false, false}, TempoCase{"click100", 100, false, false},
                                           TempoCase{"click123", 123, false, false}, TempoCase{"click140", 140, false, false},
                                           TempoCase{"click174", 174, false, false}, TempoCase{"click180", 180, false, false},
                                           TempoCase{"kick96", 96, true, false}, TempoCase{"kick128", 128, true, false},
                                           TempoCase{"kick128hats", 128, true, true}, TempoCase{"kick150", 150, true, true},
                                           TempoCase{"kick172", 172, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct GrooveCase {
    const char* name;
    double bpm;
    DrumPattern pattern;
};

void PrintTo(const GrooveCase& c, std::ostream* out) {
    *out << c.name;
}

class GrooveTest : public TrackAnalyzerTest, public ::testing::WithParamInterface<GrooveCase> {};

// Claps, snares and hats fill the whole band between the kicks; the kick marks the beat. At either
// end of the DJ range, where half or double the tempo would fit too, the tempo is the one the
// drums play, and the grid starts on the kick of beat one (the pattern's first bar is at 0 s),
// never on a clap or a snare.
TEST_P(GrooveTest, TakesTheBeatFromTheKick) {
    const GrooveCase& c = GetParam();
    const TrackAnalysis analysis = analyse(drumPattern(c.bpm, c.pattern), 20.0);
    EXPECT_NEAR(analysis.tempo.bpm, c.bpm, 0.5);
    EXPECT_NEAR(analysis.tempo.beatInterval, 60.0 / c.bpm, 0.005);
    EXPECT_NEAR(analysis.tempo.firstBeat, 0.0, 0.03);
    EXPECT_GT(analysis.tempo.confidence, 0.3);
}

INSTANTIATE_TEST_SUITE_P(
    KickClapsAndHats, GrooveTest,
    ::testing::Values(GrooveCase{"FourOnTheFloor174", 174, fourOnTheFloor()},
                      GrooveCase{"FourOnTheFloor172", 172, fourOnTheFloor()},
                      GrooveCase{"FourOnTheFloor128", 128, fourOnTheFloor()},
                      GrooveCase{"FourOnTheFloor86", 86, fourOnTheFloor()},
                      GrooveCase{"OffbeatHats86", 86, fourOnTheFloor(false, true)},
                      GrooveCase{"Breakbeat174", 174, breakbeat()}, GrooveCase{"Breakbeat130", 130, breakbeat()},
                      GrooveCase{"HipHop86", 86, backbeat()}, GrooveCase{"HalfTime140", 140, halfTime()}),
    [](const auto& info) { return std::string(info.param.name); });

DrumPattern withBass(DrumPattern pattern, std::vector<double> bass) {
    pattern.bass = std::move(bass);
    return pattern;
}

DrumPattern pattern(std::vector<double> kicks, std::vector<double> claps, std::vector<double> snares,
                    std::vector<double> hats, double cycleBeats = 4.0) {
    DrumPattern result;
    result.kicks = std::move(kicks);
    result.claps = std::move(claps);
    result.snares = std::move(snares);
    result.hats = std::move(hats);
    result.cycleBeats = cycleBeats;
    return result;
}

const std::vector<double> kTripletHats{0, 1.0 / 3, 2.0 / 3, 1, 4.0 / 3,  5.0 / 3,
                                       2, 7.0 / 3, 8.0 / 3, 3, 10.0 / 3, 11.0 / 3};
const std::vector<double> kSwungHats{0, 2.0 / 3, 1, 5.0 / 3, 2, 8.0 / 3, 3, 11.0 / 3};
const std::vector<double> kEighthHats{0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5};

// Sixteenths of a hand-played loop, each a little early or late the same way in every bar.
std::vector<double> looseSixteenths(double bpm) {
    std::vector<double> hits;
    const double drift[] = {0.012, -0.02, 0.006, 0.022, -0.015, 0.0, 0.018, -0.008};
    for (int i = 0; i < 16; ++i) {
        hits.push_back(i * 0.25 + drift[i % 8] * bpm / 60.0);
    }
    return hits;
}

// Grooves of real productions where a relative of the tempo fits too: a kick on every beat of a
// slow groove with a synth bass as loud between the kicks (read at double), a dembow's 3-3-2 snare
// (read at 4:3), a shuffle and triplets over the kick, a half-time beat at drum & bass tempo, a
// loose loop over a sequenced beat and a bar of seven beats.
INSTANTIATE_TEST_SUITE_P(
    RealProductions, GrooveTest,
    ::testing::Values(
        GrooveCase{"OffbeatBass86", 86, withBass(fourOnTheFloor(false, true), {0.5, 1.5, 2.5, 3.5})},
        GrooveCase{"OffbeatBass90", 90, withBass(fourOnTheFloor(true, true), {0.5, 1.5, 2.5, 3.5})},
        GrooveCase{"Dembow95", 95, pattern({0, 1, 2, 3}, {}, {0.75, 1.5, 2.75, 3.5}, kEighthHats)},
        GrooveCase{"Shuffle170", 170,
                   withBass(pattern({0, 8.0 / 3}, {}, {1, 3}, kSwungHats), {0, 5.0 / 3, 8.0 / 3})},
        GrooveCase{
            "TripletsOverFour170", 170,
            withBass(pattern({0, 1, 2, 3}, {1, 3}, {}, kTripletHats), {2.0 / 3, 5.0 / 3, 8.0 / 3, 11.0 / 3})},
        GrooveCase{"HalfTime170", 170, halfTime()},
        GrooveCase{"LooseLoop140", 140, pattern({0, 1, 2, 3}, {1, 3}, {}, looseSixteenths(140))},
        GrooveCase{"SevenFour128", 128, pattern({0, 2, 4, 5.5}, {}, {1, 3, 6}, kEighthHats, 7.0)}),
    [](const auto& info) { return std::string(info.param.name); });

// A held chord, then the drums on beat one 3.1 s in: the grid runs back through the intro, and
// its first beat is a whole number of bars before the first kick.
TEST_F(TrackAnalyzerTest, FirstBeatIsABarLineOfTheDrumsAfterAnIntro) {
    DrumPattern pattern = fourOnTheFloor();
    pattern.start = 3.1;
    pattern.pad = {A3, C4, E4};
    const TrackAnalysis analysis = analyse(drumPattern(174, pattern), 20.0);
    const double bar = 4.0 * 60.0 / 174.0;
    EXPECT_NEAR(analysis.tempo.bpm, 174, 0.5);
    EXPECT_NEAR(analysis.tempo.firstBeat, 3.1 - 2.0 * bar, 0.03);
}

// Hand-made onset curves: pulses of the whole band every `fullEvery` frames and of the bass every
// `bassEvery` frames, on a steady level.
OnsetCurves pulseCurves(std::size_t frames, std::size_t fullEvery, std::size_t bassEvery) {
    OnsetCurves curves;
    curves.flux.assign(frames, 0.0);
    curves.level.assign(frames, 10.0);
    curves.bassFlux.assign(frames, 0.0);
    for (std::size_t i = 5; i < frames; ++i) {
        curves.flux[i] = (i - 5) % fullEvery == 0 ? 10.0 : 0.0;
        curves.bassFlux[i] = (i - 5) % bassEvery == 0 ? 5.0 : 0.0;
    }
    return curves;
}

// Evenly strong onsets every 30 frames: alone they would make the faster tempo the beat. A kick
// on every one of them agrees; a kick on every second one only makes the slower tempo the beat,
// and the split evidence shows in a lower confidence.
TEST(TempoOctaveTest, TheBassDecidesAndSplitEvidenceLowersTheConfidence) {
    const double framesPerSecond = 22050.0 / 256.0;
    const TempoResult agreed = estimateTempo(pulseCurves(3000, 30, 30), framesPerSecond);
    const TempoResult split = estimateTempo(pulseCurves(3000, 30, 60), framesPerSecond);
    EXPECT_NEAR(agreed.bpm, framesPerSecond * 60.0 / 30.0, 0.5);
    EXPECT_NEAR(split.bpm, framesPerSecond * 60.0 / 60.0, 0.5);
    EXPECT_NEAR(split.firstBeat, 5.0 / framesPerSecond, 0.01);  // on a kick
    EXPECT_GT(agreed.confidence, 0.8);
    EXPECT_LT(split.confidence, agreed.confidence - 0.1);
}

// A 12/8 feel with no kick to tell: onsets on every triplet of a beat of 30 frames, the strongest
// (a clap) on every second beat. The triplets are that beat's subdivisions, as eighth notes are.
TEST(TempoOctaveTest, TripletsMakeTheirBeatTheTempo) {
    const double framesPerSecond = 22050.0 / 256.0;
    OnsetCurves curves = pulseCurves(3000, 10, 3000);
    std::fill(curves.bassFlux.begin(), curves.bassFlux.end(), 0.0);
    for (std::size_t i = 5; i < curves.flux.size(); i += 60) {
        curves.flux[i] = 40.0;
    }
    EXPECT_NEAR(estimateTempo(curves, framesPerSecond).bpm, framesPerSecond * 60.0 / 30.0, 0.5);
}

struct KeyCase {
    const char* name;
    std::vector<std::vector<double>> chords;
    const char* key;
    const char* camelot;
};

class KeyTest : public TrackAnalyzerTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyTest, FindsTheKeyOfChords) {
    const KeyCase& c = GetParam();
    const Signal source = c.chords.size() == 1 ? chord(c.chords.front()) : progression(c.chords, 2.0);
    const TrackAnalysis analysis = analyse(source, 16.0);
    EXPECT_EQ(analysis.key.key, c.key);
    EXPECT_EQ(analysis.key.camelot, c.camelot);
    EXPECT_GT(analysis.key.confidence, 0.3);
}

INSTANTIATE_TEST_SUITE_P(
    ChordsAndProgressions, KeyTest,
    ::testing::Values(KeyCase{"AMinor", {{A3, C4, E4}}, "Am", "8A"}, KeyCase{"CMajor", {{C4, E4, G4}}, "C", "8B"},
                      KeyCase{"FSharpMinor", {{Fs4, A4, Cs5}}, "F#m", "11A"},
                      KeyCase{"EFlatMajor", {{Eb4, G4, Bb4}}, "Eb", "5B"},
                      KeyCase{"CMajorCadence", {{C4, E4, G4}, {F4, A4, C4}, {G4, B3, D4}, {C4, E4, G4}}, "C", "8B"},
                      KeyCase{"AMinorCadence", {{A3, C4, E4}, {D4, F4, A3}, {E4, Gs3, B3}, {A3, C4, E4}}, "Am", "8A"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CamelotTest, MapsEveryKeyRoundTheWheel) {
    struct Case {
        int pitchClass;
        bool minor;
        const char* code;
    };
    for (const Case& c : {Case{0, false, "8B"}, Case{9, true, "8A"}, Case{7, false, "9B"}, Case{4, true, "9A"},
                          Case{6, true, "11A"}, Case{1, false, "3B"}, Case{5, false, "7B"}, Case{8, true, "1A"},
                          Case{11, false, "1B"}, Case{3, true, "2A"}}) {
        EXPECT_EQ(camelotOf(c.pitchClass, c.minor), c.code) << c.pitchClass << (c.minor ? "m" : "");
    }
}

TEST_F(TrackAnalyzerTest, QuietPadHasLessEnergyThanALoudKickPattern) {
    const TrackAnalysis pad = analyse(chord({A3, C4, E4}, 0.01), 20.0);
    const TrackAnalysis kicks = analyse(kickPattern(128, true), 20.0);
    EXPECT_LT(pad.energy.loudnessLufs, kicks.energy.loudnessLufs);
    EXPECT_LT(pad.energy.energyNormalized, kicks.energy.energyNormalized);
    EXPECT_LE(pad.energy.energyDj, 3);
    EXPECT_GE(kicks.energy.energyDj, 6);
    EXPECT_GE(kicks.energy.onsetRate, 2.0);
}

TEST_F(TrackAnalyzerTest, SilenceHasNoKeyAndTheLowestEnergy) {
    const TrackAnalysis silence = analyse(mirevo::engine::testing::silence(), 10.0);
    EXPECT_EQ(silence.key.key, "");
    EXPECT_EQ(silence.energy.energyDj, 1);
    EXPECT_NEAR(silence.duration, 10.0, 0.05);
}

// Quiet intro, loud part, quiet breakdown, loud part, quiet outro: the loud parts are drops and
// the first one is the drop the previews start from.
TEST_F(TrackAnalyzerTest, SegmentsLoudAndQuietPartsOfATrack) {
    const double beat = 60.0 / 128.0;
    const double bar = 4 * beat;
    const double intro = 8 * bar, drop1 = 16 * bar, breakdown = 8 * bar, drop2 = 16 * bar, outro = 8 * bar;
    const Signal kick = kickPattern(128, true);
    const Signal track = [=](double t, Noise& noise) {
        const bool loud = (t >= intro && t <= intro + drop1) ||
                          (t >= intro + drop1 + breakdown && t <= intro + drop1 + breakdown + drop2);
        return (0.08 + 0.92 * (loud ? 1.0 : 0.0)) * kick(t, noise);
    };
    const TrackAnalysis analysis = analyse(track, intro + drop1 + breakdown + drop2 + outro);
    const StructureResult& s = analysis.structure;
    EXPECT_TRUE(s.hasIntro);
    EXPECT_TRUE(s.hasDrop);
    EXPECT_TRUE(s.hasOutro);
    EXPECT_NEAR(s.dropTimestamp, intro, beat);
    ASSERT_GE(s.sections.size(), 5u);
    EXPECT_EQ(s.sections.front().type, "intro");
    EXPECT_EQ(s.sections.back().type, "outro");
    EXPECT_DOUBLE_EQ(s.sections.front().start, 0.0);
    EXPECT_NEAR(s.sections.back().end, analysis.duration, 0.01);
    for (std::size_t i = 1; i < s.sections.size(); ++i) {
        EXPECT_DOUBLE_EQ(s.sections[i].start, s.sections[i - 1].end);
    }
    int drops = 0;
    for (const CueProposal& cue : s.cues) {
        drops += cue.type == "drop";
    }
    EXPECT_EQ(drops, 2);
    EXPECT_LT(s.mixEnergyStart, 0.8);
    EXPECT_LT(s.mixEnergyEnd, 0.8);
}

TEST_F(TrackAnalyzerTest, WaveformPointsFollowTheBands) {
    struct Case {
        double frequency;
        int loudestBand;  // 0 bass, 1 mid, 2 treble
    };
    for (const Case& c : {Case{60.0, 0}, Case{1000.0, 1}, Case{8000.0, 2}}) {
        const TrackAnalysis analysis = analyse(chord({c.frequency}, 0.5), 6.0);
        ASSERT_EQ(analysis.waveform.size(), std::size_t(std::ceil(6.0 * kWaveformPointsPerSecond)));
        const WaveformPoint& p = analysis.waveform[analysis.waveform.size() / 2];
        const double levels[] = {p.b, p.m, p.t};
        for (int band = 0; band < 3; ++band) {
            EXPECT_GE(levels[band], 0.0);
            EXPECT_LE(levels[band], 1.0);
            if (band != c.loudestBand) {
                EXPECT_GT(levels[c.loudestBand], levels[band]) << c.frequency << " Hz, band " << band;
            }
        }
    }
}

}  // namespace
