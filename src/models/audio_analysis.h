#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "models/analysis_parts.h"
#include "models/text_pool.h"
#include "platform/json.h"
#include "utils/timestamp.h"

#include <memory>
#include <optional>

// The library's record of one track: the facts of its file, tempo and beat grid, energy, key,
// structure, cue points, genre and track type with where they came from, content flags,
// waveform points and fingerprint. The library keeps one per track id; every display record
// is built from one.
//
// It has two JSON forms: its own stored form (`toJson`, `fromFullJson`), the form of each entry
// of the library store, and the engine's flat reply (`fromJson`), which is only read. Each form
// has its own defaults. Readers throw JsonError on a value of the wrong kind; the caller decides.
struct AudioAnalysis {
    TrackInfo track{};
    TempoAnalysis tempo{};
    EnergyAnalysis energy{};
    KeyAnalysis key{};
    StructureAnalysis structure{};
    Timestamp analyzedAt = Timestamp::now();
    QString analyzerVersion = QStringLiteral("unknown");
    double duration = 0; // seconds
    QString trackType = QStringLiteral("peak");
    QString trackTypeSource = QStringLiteral("waveform");
    QString genre = QStringLiteral("techno");
    std::optional<QString> subgenre = std::nullopt;
    std::optional<QString> genreSource = std::nullopt;
    std::optional<QString> label = std::nullopt;
    std::optional<QString> year = std::nullopt;
    std::optional<QString> album = std::nullopt;
    std::optional<QString> isrc = std::nullopt;
    QString bpmSource = QStringLiteral("analysis");
    QString keySource = QStringLiteral("analysis");
    bool hasVocals = false;
    bool hasHeavyBass = false;
    bool hasPads = false;
    double percussionDensity = 0;
    double mixEnergyStart = 0;
    double mixEnergyEnd = 0;
    double dropTimestamp = 30; // seconds
    QList<CuePoint> cuePoints{};
    double firstBeat = 0;      // seconds
    double beatInterval = 0.5; // seconds per beat
    bool hasArtworkEmbedded = false;
    std::optional<QString> artworkUrl = std::nullopt;
    WaveformData waveformData{}; // maybe kept apart: what draws points asks WaveformPointsSource
    std::optional<QString> fingerprint = std::nullopt;
    QString analysisSource = QStringLiteral("desktop");

    // The stored form: all 34 keys in order, nulls included.
    void writeJson(JsonWriter& w) const;
    QByteArray toJson() const;
    static AudioAnalysis fromFullJson(const JsonValue& json);

    // The engine's reply to an upload, with the file facts the caller collected.
    static AudioAnalysis fromJson(const JsonValue& reply, const TrackInfo& track,
                                  const std::optional<QString>& defaultSource = std::nullopt);

    // A copy with the given fields replaced; what is not given stays, so nothing can be cleared.
    AudioAnalysis copyWith(std::optional<TrackInfo> track = std::nullopt,
                           std::optional<QString> trackType = std::nullopt,
                           std::optional<bool> hasHeavyBass = std::nullopt) const;

    // Makes the texts that records repeat (genre, key, types, sources, tags shared by albums and
    // artists, cue and section types) the pool's copies; the value stays equal.
    void shareTexts(TextPool& pool);

    // The first cue point typed exactly "drop".
    std::optional<CuePoint> mainDrop() const;
    bool hasCuePoints() const { return !cuePoints.isEmpty(); }
    // A track type from this source is not replaced by the waveform's own classification.
    bool hasTrustedTrackType() const { return trackTypeSource == QLatin1String("beatport"); }
    bool hasTrustedBpm() const { return bpmSource == QLatin1String("id3"); }

    bool operator==(const AudioAnalysis&) const = default;
};

// The library holds its records through shared pointers to immutable values, so replacing the
// library map copies pointers, never records.
using AnalysisPtr = std::shared_ptr<const AudioAnalysis>;

inline AnalysisPtr makeAnalysisPtr(AudioAnalysis analysis) {
    return std::make_shared<const AudioAnalysis>(std::move(analysis));
}
