#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "models/grid_marker.h"
#include "models/track_cue.h"

#include <optional>

// The library files of other DJ programs that can be read, in this order (add new ones at the
// end only).
enum class ImportFormat { rekordbox, traktor };

// "ImportFormat.rekordbox", as the diagnostics name a format.
QString importFormatName(ImportFormat format);

// "fade_in" a mix in, "fade_out" a mix out, "loop" a loop, one of our cue type ids that type,
// anything else ("cue") a custom cue.
CueType mapImportedCueType(const QString& type);

// A kind of cue that both programs have and we have no type for: where the deck starts when the
// track loads (Traktor's Load marker and rekordbox's Load cue, type 3 in both files). Such a cue is
// imported as a custom cue that keeps its kind (TrackCue::foreignKind).
inline constexpr QLatin1StringView kLoadCueKind("load");

// The kind an imported cue keeps beside its type: its own for a kind we have no type for, none
// for the kinds our types stand for.
std::optional<QString> importedForeignKind(const QString& type);

// One cue point as read from another program's library file.
struct ImportedCue {
    // The label: the name as written, without a " | note" part, and none where the name is only
    // the cue type's own name (as our writers name an unlabelled cue).
    std::optional<QString> name;
    qint64 positionMs = 0;       // from the start of the track, never below 0
    std::optional<qint64> endMs; // where the file gives the cue a length, only after the start
    // "cue", "fade_in", "fade_out", "loop" or "load"; or the id of one of our cue types ("drop",
    // "breakdown", "vocal", "buildup", "custom") where our writers' colour or name tells it.
    QString type;
    std::optional<QString> note; // the part after " | " in the name, as our writers put it
    // The hot-cue pad it is on (0 = A), kMemoryCuePad for a memory cue; none where the file
    // does not say.
    std::optional<int> hotCue;

    bool operator==(const ImportedCue&) const = default;
};

// One track as read from another program's library file, and the library track it was tied to.
struct ImportedTrack {
    QString filePath; // empty when the file names none
    std::optional<QString> matchedTrackId;
    std::optional<QString> artist;
    std::optional<QString> title;
    std::optional<double> bpm; // always finite, as written
    std::optional<QString> key;
    std::optional<QString> genre;
    std::optional<qint64> rating; // as written, kept only
    // Where the file's beat grid puts the first beat (a Traktor grid marker, a rekordbox tempo
    // anchor), in milliseconds: a grid, never a cue.
    std::optional<qint64> gridAnchorMs;
    // Every marker of the file's grid, in file order, the one that gave gridAnchorMs first.
    QList<GridMarker> gridMarkers;
    QList<ImportedCue> cues; // in file order
    // Library tracks this entry fits equally well (the same trailing folders and file name),
    // in library order; set only on an entry that matching refused to choose for.
    QStringList candidateIds;

    // The tempo, when the file names one: rekordbox writes 0.00 for "no tempo", and nothing
    // plays above 999 BPM. The import takes no other, and the preview shows no other.
    std::optional<double> namedBpm() const { return bpm && *bpm > 0 && *bpm <= 999.0 ? bpm : std::nullopt; }

    // The same record tied to a library track (the cue list is shared, not copied).
    ImportedTrack copyWith(const QString& trackId) const {
        ImportedTrack copy = *this;
        copy.matchedTrackId = trackId;
        return copy;
    }

    bool operator==(const ImportedTrack&) const = default;
};

// What reading one library file gave: every track once, matched or not, and one line per
// problem met.
struct ImportResult {
    int total = 0; // matched.size() + unmatched.size() + ambiguous.size()
    QList<ImportedTrack> matched;
    QList<ImportedTrack> unmatched;
    // Entries whose file fits several library songs equally well, each with its candidates;
    // none of them is tied to a song until the user picks one.
    QList<ImportedTrack> ambiguous;
    QStringList errors;
    // The document broke off part-way (a cut or corrupted file): only the entries before the
    // damage were read, so importing them is the user's choice.
    bool damaged = false;
    std::optional<int> declaredEntries; // as the file's collection announces them
};

// The tracks a reader completed and the problems it met, before matching.
struct ParsedLibrary {
    QList<ImportedTrack> tracks;
    QStringList errors;
    bool damaged = false;
    std::optional<int> declaredEntries;
};
