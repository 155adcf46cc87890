#pragma once

#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include "models/audio_analysis.h"
#include "models/detected_track.h"
#include "models/ordered_map.h"
#include "models/track_meta.h"

#include <optional>

// The rules of a detection card: how a detection is found in the library, how it fits the track
// now playing, and the texts, colours and records the card shows and hands on. Pure functions.

// The library prepared for finding detections: artists and titles lower-cased and trimmed, the
// cut titles, an exact index and the library's artists grouped, made once per library version so
// a card never scans the whole library twice on every build.
class DetectionLibraryIndex {
public:
    struct Match {
        QString trackId;
        AnalysisPtr analysis;
    };

    DetectionLibraryIndex() = default;
    explicit DetectionLibraryIndex(const OrderedMap<AnalysisPtr>& library);

    // First the library analysis with the same artist and title (lower-cased, trimmed); else the
    // first, in library order, whose artist equals or contains the detection's or is contained
    // in it, and whose title likewise, or whose cut title equals the detection's or begins it or
    // is begun by it. A detection without artist or title matches nothing: the empty text is
    // contained in every text.
    std::optional<Match> find(const QString& artist, const QString& title) const;

    qsizetype size() const { return m_entries.size(); }

private:
    struct Entry {
        QString trackId;
        AnalysisPtr analysis;
        QString title;
        QString cutTitle;
    };
    struct Artist {
        QString name;
        QList<qsizetype> entries; // library order
    };

    QList<Entry> m_entries;
    QHash<QString, qsizetype> m_exact; // artist "\n" title -> first entry
    QList<Artist> m_artists;           // non-empty artists of entries with a title
};

// The title before its first "(", "[" or "-", trimmed.
QString detectionCutTitle(const QString& title);

struct DetectionCompatibility {
    int score = 0;
    bool bpmOk = false;
    bool keyOk = false;
    bool operator==(const DetectionCompatibility&) const = default;
};

// None without a playing track's analysis or when the detection has neither tempo nor Camelot
// code; always from the detection's own values, against the playing track's tempo in use.
std::optional<DetectionCompatibility> detectionCompatibility(const DetectedTrack& detection,
                                                             const AudioAnalysis* playing,
                                                             const TrackOverride* playingOverride = nullptr);
// The four codes that mix with `code` ("8A": 8A, 7A, 9A, 8B); empty for a text that is no code.
QStringList compatibleCamelotCodes(const QString& code);

// What the card shows: the library match's values where it has them, else the detection's.
struct DetectionShownValues {
    std::optional<double> bpm;
    std::optional<QString> key;
    std::optional<QString> camelot;
    std::optional<int> energy;
    std::optional<QString> genre;
    std::optional<QString> subgenre;
    std::optional<QString> trackType;
    std::optional<double> duration;
    bool intro = false;
    bool drop = false;
    bool breakdown = false;
    bool outro = false;
    bool vocals = false;
    bool heavyBass = false;

    bool anyStructure() const { return intro || drop || breakdown || outro || vocals || heavyBass; }
};
DetectionShownValues detectionShownValues(const DetectedTrack& detection, const AudioAnalysis* match,
                                          const TrackOverride* matchOverride = nullptr);

// Green from 70, amber from 40, red below.
QColor detectionScoreColor(int score);
// Grey without a level; up to 3 green, 4–5 amber, 6–7 orange, 8 and above red.
QColor detectionEnergyColor(std::optional<int> level);
// "VERY HIGH" / "MUY ALTA", "HIGH" / "ALTA", "MEDIUM" / "MEDIA", "LOW" / "BAJA".
QString detectionEnergyWord(int level, bool spanish);
// "5m ago", "1h ago", "6d ago", then "05/03"; the parts of a UTC time are its UTC parts. A time
// ahead of now (a clock set otherwise) is `justNow`.
QString detectionRelativeDate(const DetectedTrack& detection, const QDateTime& now, bool spanish,
                              const QString& justNow);
// "DETECTIONS · 05/03/2025 14:07" without the heading: "05/03/2025 14:07".
QString detectionDateTimeText(const DetectedTrack& detection);
// Whole seconds as "4:05".
QString detectionDurationText(double seconds);
// "Warm-up", "Peak Time", …; another type with its first letter in capitals.
QString detectionTrackTypeLabel(const QString& type);

// The record "Add to session" hands to the flow designer: the detection's own values first, the
// library match only filling gaps (its tempo in use).
TrackMeta detectionSessionTrack(const DetectedTrack& detection, const AudioAnalysis* match,
                                const TrackOverride* matchOverride, Timestamp now);
// "Artist - Title [128 BPM] [8A] [E7] [techno]" from the shown values.
QString detectionLongCopy(const DetectedTrack& detection, const DetectionShownValues& shown);
// "Artist - Title [130 BPM] [9A]" from the detection's own tempo and code.
QString detectionShortCopy(const DetectedTrack& detection);

enum class DetectionSearchSite { youtube, beatport, soundcloud };
// The site's base address (scheme and host) followed by its search path and "artist title"
// percent-encoded as a URI component.
QString detectionSearchUrl(DetectionSearchSite site, const QString& baseAddress, const QString& artist,
                           const QString& title);
// Only http and https addresses with a host are opened: cloud data can carry any scheme.
bool isOpenableWebAddress(const QString& address);

// Where the card's preview plays from: a library file, or the engine stream of a track id.
struct DetectionPreviewSource {
    QString filePath;       // a local file, when not empty
    QString streamTrackId;  // else the engine's preview of this track
    bool operator==(const DetectionPreviewSource&) const = default;
};
// The matched analysis's file; else the first analysis in library order whose artist and title
// (lower-cased, not trimmed) equal the detection's, or, both given, are contained in them.
std::optional<DetectionPreviewSource> detectionPreviewSource(const DetectedTrack& detection,
                                                             const std::optional<DetectionLibraryIndex::Match>& match,
                                                             const OrderedMap<AnalysisPtr>& library);
// Where a file preview starts: a third of the whole seconds, rounded.
qint64 detectionPreviewStartSeconds(qint64 durationMs);
