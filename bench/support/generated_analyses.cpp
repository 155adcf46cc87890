/*
 * Makes synthetic track analyses by arithmetic on the track number alone, without running the
 * analysis engine, and encodes whole libraries of them as the analysis cache's text. Nothing
 * random or clock-based goes in, so the same number and density give the same analysis on each
 * run.
 */
#include "support/generated_analyses.h"

#include "providers/analysis_cache_provider.h"

#include <cmath>
#include <cstdio>

namespace {
constexpr int kGeneratedWaveformPoints = 200;
} // namespace

// The number in hexadecimal, padded with zeros to 32 digits: 255 gives thirty zeros and "ff".
QString generatedTrackId(int i) {
    return QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
}

AudioAnalysis makeGeneratedAnalysis(int i, WaveformDensity density) {
    AudioAnalysis a;
    a.track.fileName = QStringLiteral("%1 - Track %2 (Original Mix).mp3").arg(i % 997).arg(i);
    a.track.filePath = QStringLiteral("/home/dj/Music/Techno/") + a.track.fileName;
    a.track.title = QStringLiteral("Track %1").arg(i);
    a.track.artist = QStringLiteral("Artist %1").arg(i % 997);
    // Engine density spreads lengths over 180.5 to 479.5 seconds, and neighbouring tracks differ
    // widely: track 0 lasts 180.5, track 1 lasts 180.5 + 7919 % 300 = 299.5.
    a.track.duration = density == WaveformDensity::engine ? 180.5 + (i * 7919) % 300 : 300.25 + i % 240;
    // Tempos run from 120.0 to 139.9 in steps of 0.1 and repeat after 200 tracks; track 57 gets
    // 125.7.
    a.tempo.bpm = 120.0 + (i % 200) / 10.0;
    a.tempo.bpmHalf = a.tempo.bpm / 2;
    a.tempo.bpmDouble = a.tempo.bpm * 2;
    a.tempo.bpmConfidence = 0.87;
    a.energy.energyDJ = 1 + i % 10;
    a.energy.rms = 0.3127 + (i % 50) / 1000.0;
    a.key.key = QStringLiteral("Am");
    a.key.camelot = QStringLiteral("%1A").arg(1 + i % 12);
    a.key.isMinor = true;
    a.key.confidence = 0.8125;
    for (int s = 0; s < 6; ++s) {
        a.structure.sections.append(TrackSection{
            .type = QStringLiteral("main"), .start = s * 50.0, .end = s * 50.0 + 50, .energy = 0.1 * s});
    }
    a.structure.hasDrop = true;
    a.duration = a.track.duration.value();
    a.genre = QStringLiteral("techno");
    a.label = QStringLiteral("Label %1").arg(i % 97);
    // The added part stays between 10 and 24, so the text is always a four-digit year, 2010 to
    // 2024.
    a.year = QStringLiteral("20%1").arg(10 + i % 15);
    for (int c = 0; c < 4; ++c) {
        a.cuePoints.append(CuePoint{.timestamp = 32.0 * c,
                                    .type = QStringLiteral("drop"),
                                    .name = QStringLiteral("Cue"),
                                    .energy = 0.7,
                                    .confidence = 0.6});
    }
    QByteArray waveform = "[";
    // Each value is below 1 and prints as five characters, so a point with its comma takes 32
    // characters and fits with room to spare.
    char point[96];
    // Two points per second, rounded up: 299.5 seconds give 599 points. The fixed density ignores
    // the length.
    const int points = density == WaveformDensity::engine ? int(std::ceil(*a.track.duration * 2))
                                                          : kGeneratedWaveformPoints;
    for (int p = 0; p < points; ++p) {
        // The three bands wrap at different primes, so they do not repeat in step. The comma goes
        // before each point but the first, which keeps the array valid JSON.
        const int n =
            std::snprintf(point, sizeof point, "%s{\"b\":%.3f,\"m\":%.3f,\"t\":%.3f}", p ? "," : "",
                          ((i + p) % 997) / 997.0, ((i * 7 + p) % 991) / 991.0, ((i * 13 + p) % 983) / 983.0);
        waveform.append(point, n);
    }
    waveform.append(']');
    a.waveformData = WaveformData::fromJsonText(waveform);
    a.fingerprint = QStringLiteral("fp%1").arg(i);
    // Not the time of generation: two libraries generated apart (this computer's and another
    // device's) agree on every entry they did not mean to change.
    a.analyzedAt = Timestamp{1'767'225'600'000'000 + qint64(i) * 1'000'000};
    return a;
}

QByteArray generatedLibraryText(int tracks, const char* fingerprintPrefix, WaveformDensity density) {
    AnalysisMap map;
    map.reserve(tracks);
    for (int i = 0; i < tracks; ++i) {
        AudioAnalysis analysis = makeGeneratedAnalysis(i, density);
        // Replaces the fingerprint set by makeGeneratedAnalysis, so libraries with different
        // prefixes share their ids yet differ in each entry.
        analysis.fingerprint = QString::fromLatin1(fingerprintPrefix) + QString::number(i);
        map.insert(generatedTrackId(i), makeAnalysisPtr(std::move(analysis)));
    }
    return AnalysisCacheNotifier::encode(map, {});
}
