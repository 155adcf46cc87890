#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "platform/json.h"

#include <optional>
#include <string_view>
#include <utility>

// The parts of an analysis record (AudioAnalysis). Each part is a plain value with the defaults
// of its stored form, is written with every key in a fixed order (nulls included) and is read
// strictly: a missing or null key takes the default, a key holding another kind throws JsonError.
// Texts and lists are implicitly shared, so a copied record shares what it does not change.

// What a reader logs goes to debugLog, which belongs to the UI thread. A worker that reads
// records keeps a collector alive meanwhile; the UI thread logs the collected lines afterwards.
class ReadLogCollector {
public:
    ReadLogCollector();
    ~ReadLogCollector();
    ReadLogCollector(const ReadLogCollector&) = delete;
    ReadLogCollector& operator=(const ReadLogCollector&) = delete;

    QStringList takeLines() { return std::exchange(m_lines, {}); }
    // To this thread's innermost collector, or straight to debugLog without one.
    static void log(const QString& line);

private:
    QStringList m_lines;
    ReadLogCollector* m_outer = nullptr;
};

// The facts of the audio file.
struct TrackInfo {
    QString filePath{};
    QString fileName = QStringLiteral("unknown");
    std::optional<QString> title = std::nullopt;
    std::optional<QString> artist = std::nullopt;
    std::optional<QString> album = std::nullopt;
    std::optional<double> duration = std::nullopt; // seconds

    void writeJson(JsonWriter& w) const;
    QByteArray toJson() const;
    static TrackInfo fromJson(const JsonValue& json);

    bool operator==(const TrackInfo&) const = default;
};

struct TempoAnalysis {
    double bpm = 120;
    double bpmConfidence = 0.5;
    double bpmHalf = 60;
    double bpmDouble = 240;
    bool isStable = true;
    double grooveScore = 0;
    double swingFactor = 0.5;

    void writeJson(JsonWriter& w) const;
    QByteArray toJson() const;
    // A missing half or double tempo is derived from the tempo just read.
    static TempoAnalysis fromJson(const JsonValue& json);

    bool operator==(const TempoAnalysis&) const = default;
};

struct EnergyAnalysis {
    double rms = 0.5;
    double dynamicRange = 0;
    double spectralFlux = 0;
    double rhythmDensity = 0;
    double energyRaw = 0.5;
    double energyNormalized = 0.5;
    int energyDJ = 5; // the energy level, 1 to 10

    void writeJson(JsonWriter& w) const;
    QByteArray toJson() const;
    // The level accepts any number and keeps its whole part (towards zero), held within int.
    static EnergyAnalysis fromJson(const JsonValue& json);

    bool operator==(const EnergyAnalysis&) const = default;
};

struct KeyAnalysis {
    std::optional<QString> key = std::nullopt;     // the musical key ("Am")
    std::optional<QString> camelot = std::nullopt; // the Camelot code ("8A")
    bool isMinor = false;
    double confidence = 0.5;
    bool isStable = true;

    void writeJson(JsonWriter& w) const;
    QByteArray toJson() const;
    // A missing minor flag is derived from the key text: minor when it holds a lowercase "m".
    static KeyAnalysis fromJson(const JsonValue& json);
    static bool keyTextIsMinor(const std::optional<QString>& key);

    bool operator==(const KeyAnalysis&) const = default;
};

struct TrackSection {
    QString type = QStringLiteral("main");
    double start = 0;
    double end = 0;
    double energy = 0.5;

    void writeJson(JsonWriter& w) const;
    QByteArray toJson() const;
    static TrackSection fromJson(const JsonValue& json); // throws unless an object

    bool operator==(const TrackSection&) const = default;
};

struct StructureAnalysis {
    QList<TrackSection> sections{};
    bool hasIntro = false;
    bool hasBuildup = false;
    bool hasDrop = false;
    bool hasBreakdown = false;
    bool hasOutro = false;

    // Keys are snake_case ("has_intro"), "sections" first.
    void writeJson(JsonWriter& w) const;
    QByteArray toJson() const;
    // Only the sections are protected: "sections" that is not a list gives none silently, a
    // bad section gives none and a log line; a flag of another kind throws.
    static StructureAnalysis fromJson(const JsonValue& json);
    static QList<TrackSection> readSections(const JsonValue& sections);

    bool operator==(const StructureAnalysis&) const = default;
};

// A cue point proposed by the engine (the user's own cues are another record).
struct CuePoint {
    double timestamp = 0; // seconds
    QString type = QStringLiteral("unknown");
    QString name = QStringLiteral("Cue");
    double energy = 0;
    double confidence = 0;

    void writeJson(JsonWriter& w) const;
    QByteArray toJson() const;
    // "time" stands in for a missing "timestamp", "label" for a missing "name".
    static CuePoint fromJson(const JsonValue& json); // throws unless an object

    bool operator==(const CuePoint&) const = default;
};

// The engine's waveform points, a list of JSON objects held as received: the waveform views
// read them, nothing else looks inside. They are kept as their compact JSON text, which is both
// the smallest form in memory and the one a save copies straight into the stored text. Read
// from the library's stored text, they are that text's own bytes, shared with it, not a copy.
//
// A store may keep a track's points apart from its record: the record then holds, in place of
// the list, the text "analysis_waveforms_v1:" and 16 lowercase hex digits, the points text's
// hash (pointsHash). Such a value is "kept apart": it says the track has points (isEmpty() is
// false) but holds none (size() is 0, document() an empty list), and writes that same text back,
// so an edited record keeps pointing at its points. Whoever draws points asks
// WaveformPointsSource, which fetches kept-apart points from the store.
class WaveformData {
public:
    // The collection a store keeps points apart in, which is also what a marker's text starts with.
    static constexpr std::string_view kApartCollection = "analysis_waveforms_v1";

    WaveformData() = default;

    // Null gives an empty list; a marker text gives points kept apart; anything but a list of
    // objects or a well-formed marker throws JsonError.
    static WaveformData fromJson(const JsonValue& list);
    static WaveformData fromJsonText(const QByteArray& json);
    // Points kept apart under the hash of their text.
    static WaveformData keptApart(quint64 hash);

    // The stable hash that names a points text: 64-bit FNV-1a of its bytes exactly as stored.
    static quint64 pointsHash(QByteArrayView text);
    // The marker of points kept apart under `hash`, without the JSON quotes.
    static QByteArray apartMarker(quint64 hash);
    // The hash a marker names; nullopt for any other text.
    static std::optional<quint64> parseApartMarker(QByteArrayView text);

    // The points held here: 0 when there are none and when they are kept apart.
    qsizetype size() const { return m_count > 0 ? m_count : 0; }
    // No points at all: neither held here nor kept apart.
    bool isEmpty() const { return m_count == 0; }
    bool isKeptApart() const { return m_count < 0; }
    // The hash of the points kept apart; nullopt when they are held here or there are none.
    std::optional<quint64> apartHash() const {
        return isKeptApart() ? std::optional<quint64>(m_apartHash) : std::nullopt;
    }
    // The compact text of the points held here ("[]" when there are none here).
    QByteArray json() const;
    // The points held here parsed, for the views that draw them.
    JsonDocument document() const;

    // The list, or the marker's text as a JSON string when the points are kept apart.
    void writeJson(JsonWriter& w) const;
    // True when the points are bytes of `text` itself (not an equal copy): the record and the
    // stored text it was read from then hold the points once.
    bool liesIn(const QByteArray& text) const {
        return m_count > 0 && m_text.data() >= text.constData() &&
               m_text.data() + m_text.size() <= text.constData() + text.size();
    }

    // The same points, wherever they are: points held here equal the kept-apart ones their
    // text's hash names, so a record whose points went apart still equals what it was.
    bool operator==(const WaveformData& other) const;

private:
    QByteArray m_owner;    // holds the bytes of m_text: the list's own text or a larger one
    QByteArrayView m_text; // empty when the list is
    qsizetype m_count = 0; // -1: kept apart
    quint64 m_apartHash = 0;
};
