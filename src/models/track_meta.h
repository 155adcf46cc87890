#pragma once

#include <QByteArray>
#include <QString>

#include "models/audio_analysis.h"
#include "models/track_override.h"
#include "platform/json.h"
#include "utils/timestamp.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <utility>

// One track as the user sees it, with its display texts already decided: what every list,
// table, session, player and export works with. Library tracks get theirs from
// `fromAnalysis`; saved sessions keep copies in the JSON form below. Other views build one from
// the required fields and then set the optional ones they know.
struct TrackMeta {
    TrackMeta() = default;
    TrackMeta(QString id, QString fileName, QString title, QString displayStyle, QString displayEnergy,
              QString confidence, std::chrono::milliseconds duration)
        : id(std::move(id)), fileName(std::move(fileName)), title(std::move(title)),
          displayStyle(std::move(displayStyle)), displayEnergy(std::move(displayEnergy)),
          confidence(std::move(confidence)), duration(duration) {}

    QString id{};
    QString fileName{};
    std::optional<QString> path = std::nullopt;
    std::optional<QString> artist = std::nullopt;
    QString title{};
    QString displayStyle{};
    QString displayEnergy{}; // "low", "medium", "high", "very_high", or a word the user typed
    std::optional<QString> trackType = std::nullopt;
    std::optional<double> bpm = std::nullopt;
    std::optional<QString> key = std::nullopt;
    std::optional<QString> camelot = std::nullopt;
    QString confidence{}; // the key confidence as a whole percentage, "88%"
    std::chrono::milliseconds duration{0};
    Timestamp addedAt = Timestamp::now();
    std::optional<QString> year = std::nullopt;
    QString origin = QStringLiteral("desktop");
    std::optional<QString> fingerprint = std::nullopt;

    // The display record of a library track: the override's style, energy word, artist, title
    // and track type win when they hold a value (an empty text too), and its BPM adjustment is
    // added to the analysed tempo; its notes, artwork, beat offset and tags do not enter the
    // record.
    static TrackMeta fromAnalysis(const QString& trackId, const AudioAnalysis& analysis,
                                  const TrackOverride* trackOverride);
    static TrackMeta fromAnalysis(const QString& trackId, const AudioAnalysis& analysis,
                                  const std::optional<TrackOverride>& trackOverride = std::nullopt) {
        return fromAnalysis(trackId, analysis, trackOverride ? &*trackOverride : nullptr);
    }

    // The record the mixing views (smart suggest, Camelot wheel) build for a library track: the
    // override's artist, title, style and energy word as in fromAnalysis, but the track type of
    // the analysis (the scoring trusts the classifier over a hand-typed type), origin "desktop"
    // and no year or fingerprint.
    static TrackMeta mixingRecord(const QString& trackId, const AudioAnalysis& analysis,
                                  const TrackOverride* trackOverride);

    // The one title a track shows everywhere: the override's title (an empty one too), else the
    // title tag unless empty, else the file name without its extension. The edit dialog compares
    // with the same title, so an untouched track never reads as edited.
    static QString displayTitle(const AudioAnalysis& analysis, const TrackOverride* trackOverride);

    // The tempo a track plays at everywhere: the DJ's whenever the DJ gave one (an imported tempo,
    // the waveform editor's nudge or tap), kept as a correction of the analysed tempo and so the
    // analysed tempo plus the BPM adjustment, also when the analysis found no tempo (0); without an
    // adjustment, the analysed tempo. The grid, the rows, the player, the exports, the suggestions
    // and the rules all read this one rule.
    static double tempoInUse(double analysedBpm, std::optional<double> bpmAdjust);
    static double tempoInUse(const AudioAnalysis& analysis, const TrackOverride* trackOverride);
    // The same rule for a record handed around (a loaded track, a session's copy, an export):
    // the tempo in use of its analysis and override as they stand now, else the tempo the record
    // carries (a track with no analysis in the library).
    static std::optional<double> tempoInUse(const TrackMeta& track, const AudioAnalysis* analysis,
                                            const TrackOverride* trackOverride);
    // Whether a tempo is one to count on: a finite number above 0. An engine that found no beat
    // (silence, a spoken word) reports 0; such a track has no beats to snap to, is no tempo match
    // and stays out of every tempo range and average.
    static bool hasTempo(std::optional<double> bpm) { return bpm && std::isfinite(*bpm) && *bpm > 0; }
    // The type a track counts as everywhere (charts, exports, rows): the one the DJ set in the
    // override, even empty, else the analysis's; none without either.
    static const QString* typeInUse(const AudioAnalysis* analysis, const TrackOverride* trackOverride);

    // The word for an energy level: above 7 "very_high", above 5 "high", above 3 "medium",
    // else "low".
    static QString energyWord(int level);
    // A file name without its last ".ext" (at least one character after the dot).
    static QString titleFromFileName(const QString& fileName);

    // 17 keys in order, nulls included; "durationMs" whole milliseconds, "addedAt" ISO text.
    void writeJson(JsonWriter& w) const;
    QByteArray toJson() const;
    // "id", "fileName" and "title" must be texts, "durationMs" an integer; throws JsonError.
    static TrackMeta fromJson(const JsonValue& json);

    bool operator==(const TrackMeta&) const = default;
};
