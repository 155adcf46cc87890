#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The library files of other DJ programs that can be read, in this order (add new ones at the
// end only).
enum class ImportFormat { rekordbox, traktor };

// "ImportFormat.rekordbox", as the diagnostics name a format.
QString importFormatName(ImportFormat format);

// One cue point as read from another program's library file.
struct ImportedCue {
    std::optional<QString> name; // as written; may be empty text
    qint64 positionMs = 0;       // from the start of the track, never below 0
    std::optional<qint64> endMs; // loops only, and only after the start
    QString type;                // "cue", "fade_in", "fade_out" or "loop"

    bool operator==(const ImportedCue&) const = default;
};

// One track as read from another program's library file, and the library track it was tied to.
struct ImportedTrack {
    QString filePath; // empty when the file names none
    std::optional<QString> matchedTrackId;
    std::optional<QString> artist;
    std::optional<QString> title;
    std::optional<double> bpm; // always finite
    std::optional<QString> key;
    std::optional<QString> genre;
    std::optional<qint64> rating; // as written, kept only
    QList<ImportedCue> cues;      // in file order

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
    int total = 0; // matched.size() + unmatched.size()
    QList<ImportedTrack> matched;
    QList<ImportedTrack> unmatched;
    QStringList errors;
};

// The tracks a reader completed and the problems it met, before matching.
struct ParsedLibrary {
    QList<ImportedTrack> tracks;
    QStringList errors;
};
