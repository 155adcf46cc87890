#pragma once

#include <QByteArray>
#include <QString>

#include "utils/timestamp.h"

#include <optional>
#include <string_view>

class JsonValue;
class JsonWriter;

// The kinds of cue a user places. The stored form is the id; the order is the order of the
// editor's buttons and menus (add new kinds at the end only).
enum class CueType { mixIn, mixOut, drop, breakdown, vocal, buildup, loop, custom };

inline constexpr CueType kAllCueTypes[] = {CueType::mixIn,     CueType::mixOut, CueType::drop,
                                           CueType::breakdown, CueType::vocal,  CueType::buildup,
                                           CueType::loop,      CueType::custom};

// "mix_in", "mix_out", "drop", "breakdown", "vocal", "buildup", "loop", "custom".
QString cueTypeId(CueType type);
// Only the exact ids are known; any other text (also "mixIn" or "DROP") is a custom cue.
CueType cueTypeFromId(const QString& id);
// English in both interface languages.
QString cueTypeDisplayName(CueType type);
quint32 cueTypeColor(CueType type); // ARGB
// The name of the type's glyph in the Material icon set.
QString cueTypeIconName(CueType type);

// "CueType.mixIn", for logs.
QString cueTypeText(CueType type);

// The snapping that was active when a cue was placed; stored as "free", "beat" or "bar".
enum class CueSnapMode { free, beat, bar };

QString cueSnapModeId(CueSnapMode mode);
// "beat" and "bar" exactly; anything else is free.
CueSnapMode cueSnapModeFromId(const QString& id);
// "CueSnapMode.beat", for logs.
QString cueSnapModeText(CueSnapMode mode);

// Traktor and rekordbox both have eight hot-cue pads (A to H); a cue on none of them is a
// memory cue, which they keep with the track in any number.
inline constexpr int kHotCuePadCount = 8;
inline constexpr int kMemoryCuePad = -1;

// A hot-cue number as DJ programs write it: a pad (0 to 7) or kMemoryCuePad; none for any other.
inline std::optional<int> hotCueOf(qint64 number) {
    if (number < kMemoryCuePad || number >= kHotCuePadCount) {
        return std::nullopt;
    }
    return int(number);
}

// One of the user's own cues of a track, as CueService keeps it (the cue points the engine
// proposes are another record, CuePoint).
struct TrackCue {
    QString id; // "cue_<creation milliseconds>_<running number>"
    QString trackId;
    CueType type = CueType::custom;
    qint64 positionMs = 0;
    // Cues imported from other DJ software may have an end, and a loop the editor places at the
    // playhead has one; every other cue of ours is a point.
    std::optional<qint64> endPositionMs;
    CueSnapMode snapMode = CueSnapMode::free;
    std::optional<QString> label;
    std::optional<QString> note;
    std::optional<QString> customColor; // "#RRGGBB" (or "#AARRGGBB") in place of the type colour
    bool isPublic = false;              // never set here; a stored value is kept as it is
    Timestamp createdAt = Timestamp::now();
    Timestamp updatedAt = Timestamp::now();
    // Where another DJ program keeps a cue we imported, so our exports put it back there: its
    // hot-cue pad (0 = A), or kMemoryCuePad for a memory cue. None for a cue placed here; the
    // exports give those the pads left free, in order of position.
    std::optional<int> hotCue;
    // The kind another DJ program gave a cue where we have no type for it ("load", the marker
    // a deck starts from when the track loads). The cue is one of ours of `type` (custom) here,
    // and our exports write that kind back.
    std::optional<QString> foreignKind;

    // The label when it is not empty, else the type's display name.
    QString displayName() const;
    // "MM:SS.cc" (hundredths truncated; minutes take more digits from 100 on), and "MM:SS".
    QString formattedTime() const;
    QString formattedTimeShort() const;
    // The custom colour when it reads as hexadecimal, else the type colour.
    quint32 color() const;
    QString iconName() const { return cueTypeIconName(type); }
    // "TrackCue(drop @ 01:15, track=t1)", for logs.
    QString toString() const;

    // Every field kept but these; the copy is stamped as changed now unless updatedAt is given.
    // clearNote drops the note whatever `note` says.
    TrackCue copyWith(std::optional<qint64> newPositionMs = std::nullopt,
                      std::optional<QString> newNote = std::nullopt, bool clearNote = false,
                      std::optional<Timestamp> newUpdatedAt = std::nullopt) const;

    // The twelve keys in their fixed order, absent optional values written as null; then
    // "hotCue" and "foreignKind", only on a cue that has them.
    void writeJson(JsonWriter& out) const;
    QByteArray toJson() const;
    // "id" and "trackId" are required; the other keys fall back to their defaults (the times to
    // now). Throws JsonError for a value of the wrong kind, a fractional position or a date
    // that does not parse.
    static TrackCue fromJson(const JsonValue& json);

    // The same cue whatever was edited.
    friend bool operator==(const TrackCue& a, const TrackCue& b) { return a.id == b.id; }

    // Whether the two are shown alike but for where they lie (position and end): the same cue
    // with the same type, snap mode, label, note and colour. A view that drew one can follow a
    // drag of it by moving what it drew.
    bool looksLikeButTimes(const TrackCue& other) const {
        return id == other.id && type == other.type && snapMode == other.snapMode && label == other.label &&
               note == other.note && customColor == other.customColor;
    }
};

// The pad each cue of a track's list (sorted by position) goes out on, kMemoryCuePad for none: a
// cue keeps its own pad unless a cue before it holds that pad already, a memory cue stays one, and
// every other cue takes the lowest pad still free, while one is. `held` pads (a grid marker's) are
// taken before any cue's.
QList<int> hotCuePads(const QList<TrackCue>& cues, const QList<int>& held = {});

// Whether two lists of cues are shown alike: the same cues in the same order, each where the
// other lies and looking like it.
bool sameCueLooks(const QList<TrackCue>& a, const QList<TrackCue>& b);

// A date of a cue record (also of a cue pair): absent or null is now; text that is no ISO-8601
// date, or a value of another kind, makes the record unreadable (JsonError).
Timestamp readCueRecordTime(const JsonValue& json, std::string_view key);
