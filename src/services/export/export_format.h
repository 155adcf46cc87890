#pragma once

#include <QList>
#include <QString>

#include "models/audio_analysis.h"
#include "platform/whole_file_writer.h"
#include "models/ordered_map.h"
#include "models/track_cue.h"
#include "models/track_meta.h"
#include "models/track_override.h"

#include <optional>

// The file formats a track list can be exported to. The order is the order of the dialog's
// cards (add new formats at the end only).
enum class ExportFormat { m3u, traktor, rekordbox, serato, virtualDj, csv };

inline constexpr ExportFormat kAllExportFormats[] = {ExportFormat::m3u,     ExportFormat::traktor,
                                                     ExportFormat::rekordbox, ExportFormat::serato,
                                                     ExportFormat::virtualDj, ExportFormat::csv};

// The same texts in both interface languages.
QString exportFormatLabel(ExportFormat format);
QString exportFormatExtension(ExportFormat format); // without the dot
QString exportFormatDescription(ExportFormat format);
// Whether the format's file holds cue points (the dialog offers the cue switch only then).
bool exportFormatCarriesCues(ExportFormat format);
// "ExportFormat.rekordbox", the form a stored preference names a format by.
QString exportFormatName(ExportFormat format);
std::optional<ExportFormat> exportFormatFromName(const QString& name);

// The outcome of one export; a failure has no path and its cause went to the debug console.
struct ExportResult {
    bool success = false;
    std::optional<QString> filePath;
    ExportFormat format = ExportFormat::rekordbox;
    // A failure the user is told of; none for a success and for a cancelled folder choice.
    std::optional<WriteFailure> failure = std::nullopt;
    int trackCount = 0;
};

// What the writers read: every map is a snapshot the caller owns, so a writer can run in a
// worker while the library changes on the UI thread.
struct ExportData {
    QList<TrackMeta> tracks;
    OrderedMap<AnalysisPtr> analyses;
    OrderedMap<TrackOverride> overrides;
    // None: no track has cues. Each list sorted by position.
    std::optional<OrderedMap<QList<TrackCue>>> cues;
    QString name; // the playlist's name inside the file

    const AudioAnalysis* analysisOf(const TrackMeta& track) const;
    const TrackOverride* overrideOf(const TrackMeta& track) const;
    QList<TrackCue> cuesOf(const TrackMeta& track) const;

    // The values every writer resolves the same way.
    QString title(const TrackMeta& track) const;
    QString artist(const TrackMeta& track) const; // empty when none
    QString genre(const TrackMeta& track) const;
    QString notes(const TrackMeta& track) const;
    // The tempo in use (TrackMeta::tempoInUse): a session's copy made before the DJ's last nudge
    // still goes out with the tempo its grid is drawn at.
    std::optional<double> tempo(const TrackMeta& track) const;
    // Where the DJ's grid puts a downbeat, in whole milliseconds: the analysed first beat moved by
    // the override's beat offset, at the tempo in use. Our readers take it back as the file's
    // grid anchor, and the import keeps `anchor - analysed first beat` as the offset, so the two
    // are inverses to the millisecond. An anchor before the start moves on by whole bars (the
    // same grid; neither format holds a negative one). None without an analysed beat length.
    std::optional<qint64> gridAnchorMs(const TrackMeta& track) const;
    // The grid markers a Traktor or rekordbox file gets: our anchor alone (no pad, no name, the
    // track's tempo), or, for a track whose imported grid held more, every marker kept with it,
    // the first at our anchor (its own exact position while our anchor still lies within half a
    // millisecond of it). None without an anchor.
    QList<GridMarker> gridMarkers(const TrackMeta& track) const;
    // The pad each of the track's cues goes out on (hotCuePads), around the pads its grid
    // markers hold.
    QList<int> cuePads(const TrackMeta& track, const QList<TrackCue>& cues) const;
    // A cue's name in a Traktor or rekordbox file, with its note (ExportText::cueNameWithNote):
    // its label, an empty one too (as a DJ program left it), else its displayName.
    static QString cueName(const TrackCue& cue);
    static QString location(const TrackMeta& track); // the path, else the file name
    static qint64 durationSeconds(const TrackMeta& track);
};
