/*
 * Resolves what an exported file says about a track: for title, artist, genre and notes an
 * override field comes first, then the track's tag or its analysis, where there is one. The
 * getters reach both through analysisOf and overrideOf, which hand out pointers that own nothing,
 * so don't keep one longer than the maps it came from. Both grid methods start from the same
 * helper, gridAnchorSeconds, and so agree on where the grid lies. The functions on ExportFormat
 * are plain lookups over the enum.
 */
#include "services/export/export_format.h"

#include "domain/beat_grid.h"
#include "services/export/export_text.h"

#include <cmath>

QString exportFormatLabel(ExportFormat format) {
    switch (format) {
    case ExportFormat::m3u: return QStringLiteral("M3U Playlist");
    case ExportFormat::traktor: return QStringLiteral("Traktor NML");
    case ExportFormat::rekordbox: return QStringLiteral("Rekordbox XML");
    case ExportFormat::serato: return QStringLiteral("Serato CSV");
    case ExportFormat::virtualDj: return QStringLiteral("VirtualDJ");
    case ExportFormat::csv: return QStringLiteral("CSV Analytics");
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new format lacks its case.
    return {};
}

QString exportFormatExtension(ExportFormat format) {
    switch (format) {
    case ExportFormat::m3u: return QStringLiteral("m3u8");
    case ExportFormat::traktor: return QStringLiteral("nml");
    // Two formats share xml and two share csv, so the extension alone does not tell the format.
    case ExportFormat::rekordbox:
    case ExportFormat::virtualDj: return QStringLiteral("xml");
    case ExportFormat::serato:
    case ExportFormat::csv: return QStringLiteral("csv");
    }
    return {};
}

QString exportFormatDescription(ExportFormat format) {
    switch (format) {
    case ExportFormat::m3u: return QStringLiteral("Playlist universal");
    case ExportFormat::traktor: return QStringLiteral("Native Instruments Traktor Pro");
    case ExportFormat::rekordbox: return QStringLiteral("Pioneer Rekordbox");
    case ExportFormat::serato: return QStringLiteral("Serato DJ Pro/Lite");
    case ExportFormat::virtualDj: return QStringLiteral("VirtualDJ Database");
    case ExportFormat::csv: return QStringLiteral("Excel / Google Sheets");
    }
    return {};
}

bool exportFormatCarriesCues(ExportFormat format) {
    // Every format but these two counts as carrying cues, so a new one does too unless it is named
    // here.
    return format != ExportFormat::m3u && format != ExportFormat::serato;
}

QString exportFormatName(ExportFormat format) {
    // Indexed by the enum's value: the entries must keep the enum's order, and a new format needs
    // one here or the index runs past the end.
    static const char* const names[] = {"m3u", "traktor", "rekordbox", "serato", "virtualDj", "csv"};
    return QStringLiteral("ExportFormat.") + QLatin1String(names[int(format)]);
}

std::optional<ExportFormat> exportFormatFromName(const QString& name) {
    for (ExportFormat format : kAllExportFormats) {
        // The whole name has to match, prefix and case included; "rekordbox" alone finds nothing.
        if (exportFormatName(format) == name) {
            return format;
        }
    }
    return std::nullopt;
}

const AudioAnalysis* ExportData::analysisOf(const TrackMeta& track) const {
    const AnalysisPtr* found = analyses.find(track.id);
    // Null has two causes: no entry for the track, or an entry that holds a null pointer.
    return found ? found->get() : nullptr;
}

const TrackOverride* ExportData::overrideOf(const TrackMeta& track) const {
    return overrides.find(track.id);
}

QList<TrackCue> ExportData::cuesOf(const TrackMeta& track) const {
    if (!cues) {
        return {};
    }
    return cues->value(track.id);
}

QString ExportData::title(const TrackMeta& track) const {
    const TrackOverride* o = overrideOf(track);
    // A title that is set wins even when it is empty; only an unset one falls back to the track's.
    return o && o->title ? *o->title : track.title;
}

QString ExportData::artist(const TrackMeta& track) const {
    const TrackOverride* o = overrideOf(track);
    if (o && o->artist) {
        return *o->artist;
    }
    return track.artist.value_or(QString());
}

QString ExportData::genre(const TrackMeta& track) const {
    const TrackOverride* o = overrideOf(track);
    // The override's style serves as the genre; without one the analysed genre is used.
    if (o && o->style) {
        return *o->style;
    }
    const AudioAnalysis* a = analysisOf(track);
    return a ? a->genre : QString();
}

QString ExportData::notes(const TrackMeta& track) const {
    const TrackOverride* o = overrideOf(track);
    return o && o->notes ? *o->notes : QString();
}

QString ExportData::cueName(const TrackCue& cue) {
    // An empty label is how a DJ program left the cue (rekordbox's unnamed memory cues; a cue
    // named here always has text): written as such, it comes back as such.
    return ExportText::cueNameWithNote(cue.label ? *cue.label : cue.displayName(), cue.note);
}

QString ExportData::location(const TrackMeta& track) {
    return track.path ? *track.path : track.fileName;
}

qint64 ExportData::durationSeconds(const TrackMeta& track) {
    // The division drops the remainder: a count of 245999 gives 245.
    return track.duration.count() / 1000;
}

std::optional<double> ExportData::tempo(const TrackMeta& track) const {
    return TrackMeta::tempoInUse(track, analysisOf(track), overrideOf(track));
}

namespace {

// The anchor of the grid in use in seconds, moved on by whole bars when it lies before the start.
std::optional<double> gridAnchorSeconds(const AudioAnalysis* analysis, const TrackOverride* o) {
    // Written as a negated comparison so that a NaN beat length is refused along with zero and
    // negative ones.
    if (!analysis || !(analysis->beatInterval > 0)) {
        return std::nullopt;
    }
    const std::optional<BeatGrid> grid = BeatGrid::fromAnalysis(
        *analysis, o ? o->beatOffset.value_or(0.0) : 0.0, o ? o->bpmAdjust.value_or(0.0) : 0.0);
    if (!grid) {
        return std::nullopt;
    }
    double anchor = grid->originSeconds;
    if (anchor < 0) {
        // A bar is taken as four beats. With beats of 0.5 s and an anchor at -0.3 s, the bar is 2
        // s, ceil(0.15) is 1, and the anchor moves to 1.7 s. An anchor exactly one bar early lands
        // on 0.
        const double bar = 4 * grid->beatSeconds;
        anchor += std::ceil(-anchor / bar) * bar;
    }
    return anchor;
}

} // namespace

std::optional<qint64> ExportData::gridAnchorMs(const TrackMeta& track) const {
    const std::optional<double> anchor = gridAnchorSeconds(analysisOf(track), overrideOf(track));
    if (!anchor) {
        return std::nullopt;
    }
    return std::llround(*anchor * 1000.0);
}

QList<GridMarker> ExportData::gridMarkers(const TrackMeta& track) const {
    const TrackOverride* o = overrideOf(track);
    const std::optional<double> anchor = gridAnchorSeconds(analysisOf(track), o);
    if (!anchor) {
        return {};
    }
    const double anchorMs = *anchor * 1000.0;
    if (!o || !o->gridMarkers || o->gridMarkers->isEmpty()) {
        return {GridMarker{double(std::llround(anchorMs)), std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt, std::nullopt}};
    }
    // Works on a copy, so the override's stored markers stay as they are. Only the first marker
    // may move below; the later ones keep their positions.
    QList<GridMarker> markers = *o->gridMarkers;
    // Within the half millisecond an import leaves as it is, the grid is still the file's.
    if (std::abs(markers.first().positionMs - anchorMs) > 0.5 + 1e-9) {
        markers.first().positionMs = double(std::llround(anchorMs));
    }
    return markers;
}

QList<int> ExportData::cuePads(const TrackMeta& track, const QList<TrackCue>& cues) const {
    const TrackOverride* o = overrideOf(track);
    // Only stored markers can hold pads. The lone anchor gridMarkers makes up has none, so an
    // empty list is right for it.
    return hotCuePads(cues, o && o->gridMarkers ? gridMarkerPads(*o->gridMarkers) : QList<int>{});
}
