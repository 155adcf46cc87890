/*
 * Builds a Traktor collection as XML in one forward pass over the exported tracks. Each track
 * becomes an ENTRY whose place comes from traktorLocation(), whose key number comes from
 * traktorKeyValue() and whose cue types come from traktorCueType(). The primary keys are collected
 * on the way, and once the collection is closed the playlist is written from them, so it names the
 * entries by the same text they are located by. Order matters throughout: attributes belong to the
 * element opened just before them, and the end() calls must balance the start() calls.
 */
#include "services/export/traktor_nml_writer.h"

#include <QDateTime>
#include <QHash>

#include "services/export/export_text.h"
#include "services/export/export_xml.h"

// The match is exact and case-sensitive: "Am" gives 21 (A is row 9, plus 12 for minor), while "am"
// or empty text gives none.
std::optional<int> traktorKeyValue(const QString& key) {
    // Built by the first call and then only read; C++ runs the initialisation of a local static
    // once, even when two threads arrive together.
    static const QHash<QString, int> table = [] {
        // The row index is the key number, so the order of the rows must not change. A second name
        // is the flat spelling of the same note ("C#" and "Db" both give 1), and nullptr marks a
        // note with one spelling.
        const char* const names[12][2] = {{"C", nullptr}, {"C#", "Db"}, {"D", nullptr}, {"D#", "Eb"},
                                          {"E", nullptr}, {"F", nullptr}, {"F#", "Gb"}, {"G", nullptr},
                                          {"G#", "Ab"},   {"A", nullptr}, {"A#", "Bb"}, {"B", nullptr}};
        QHash<QString, int> values;
        for (int i = 0; i < 12; ++i) {
            for (const char* name : names[i]) {
                if (name) {
                    values.insert(QLatin1String(name), i);
                    values.insert(QLatin1String(name) + QLatin1Char('m'), i + 12);
                }
            }
        }
        return values;
    }();
    const auto found = table.constFind(key);
    if (found == table.cend()) {
        return std::nullopt;
    }
    return *found;
}

TraktorLocation traktorLocation(const TrackMeta& track) {
    // Without a path only the file name is known; volume and directory stay empty and the primary
    // key is the bare file name.
    if (!track.path || track.path->isEmpty()) {
        return {QString(), QString(), track.fileName};
    }
    QString path = *track.path;
    // One separator is enough for the split below: "C:\Music\a.mp3" and "C:/Music/a.mp3" both give
    // "C:", "Music" and "a.mp3".
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList parts = path.split(QLatin1Char('/'));
    TraktorLocation location;
    // Splitting yields at least one part, so there is something to take; what remains in parts is
    // the volume or root and the folders.
    location.file = parts.takeLast();
    if (!parts.isEmpty() && parts.first().size() == 2 && parts.first().at(1) == QLatin1Char(':') &&
        parts.first().at(0).isLetter()) {
        location.volume = parts.takeFirst();
    } else if (!parts.isEmpty() && parts.first().isEmpty()) {
        parts.removeFirst(); // the root of an absolute path
    } else if (parts.isEmpty()) {
        // Returns before the directory gets its leading "/:", so a bare name keeps an empty DIR.
        return location; // a bare file name
    }
    location.dir = QStringLiteral("/:");
    for (const QString& folder : std::as_const(parts)) {
        // Doubled slashes leave empty parts; skipping them makes "/Music//a.mp3" give "/:Music/:".
        if (!folder.isEmpty()) {
            location.dir += folder + QStringLiteral("/:");
        }
    }
    return location;
}

int traktorCueType(const TrackCue& cue) {
    // Tested before the type, because an imported Load marker must go out as 3 whatever type it
    // was given here.
    if (cue.foreignKind == kLoadCueKind) {
        return 3;
    }
    switch (cue.type) {
    case CueType::mixIn: return 1;
    case CueType::mixOut: return 2;
    case CueType::loop: return 5;
    default: return 0;
    }
}

QByteArray writeTraktorNml(const ExportData& data) {
    ExportXmlWriter w;
    // Used for both the collection and the playlist; each loop writes one entry per track, so the
    // two numbers agree.
    const QString count = QString::number(data.tracks.size());
    const QString date = ExportText::dateStr();
    w.xml().writeStartDocument(QStringLiteral("1.0"), false);
    w.start(QStringLiteral("NML"));
    w.attr(QStringLiteral("VERSION"), QStringLiteral("19"));
    w.empty(QStringLiteral("HEAD"));
    w.attr(QStringLiteral("COMPANY"), QStringLiteral("MIREVO PRO"));
    w.attr(QStringLiteral("PROGRAM"), QStringLiteral("Mirevo Pro v2.4.0"));
    w.empty(QStringLiteral("MUSICFOLDERS"));
    w.start(QStringLiteral("COLLECTION"));
    w.attr(QStringLiteral("ENTRIES"), count);
    QStringList keys;
    keys.reserve(data.tracks.size());
    for (const TrackMeta& track : data.tracks) {
        const TraktorLocation location = traktorLocation(track);
        keys.append(location.primaryKey());
        w.start(QStringLiteral("ENTRY"));
        w.attr(QStringLiteral("MODIFIED_DATE"), date);
        w.attr(QStringLiteral("TITLE"), data.title(track));
        w.attr(QStringLiteral("ARTIST"), data.artist(track));
        w.empty(QStringLiteral("LOCATION"));
        w.attr(QStringLiteral("DIR"), location.dir);
        w.attr(QStringLiteral("FILE"), location.file);
        w.attr(QStringLiteral("VOLUME"), location.volume);
        w.attr(QStringLiteral("VOLUMEID"), QString());
        w.empty(QStringLiteral("ALBUM"));
        // Both play times come from this whole number, so PLAYTIME_FLOAT adds no fraction of a
        // second.
        const qint64 seconds = ExportData::durationSeconds(track);
        w.empty(QStringLiteral("INFO"));
        w.attr(QStringLiteral("BITRATE"), QStringLiteral("320000"));
        w.attr(QStringLiteral("GENRE"), data.genre(track));
        w.attr(QStringLiteral("COMMENT"), data.notes(track));
        w.attr(QStringLiteral("PLAYTIME"), QString::number(seconds));
        w.attr(QStringLiteral("PLAYTIME_FLOAT"), ExportText::fixed(double(seconds), 1));
        w.attr(QStringLiteral("KEY"), track.key.value_or(QString()));
        w.attr(QStringLiteral("IMPORT_DATE"), date);
        w.empty(QStringLiteral("TEMPO"));
        // A track without a tempo still gets its TEMPO element, with a BPM of zero.
        w.attr(QStringLiteral("BPM"), ExportText::fixed(data.tempo(track).value_or(0.0), 6));
        w.attr(QStringLiteral("BPM_QUALITY"), QStringLiteral("100.000000"));
        w.empty(QStringLiteral("LOUDNESS"));
        w.attr(QStringLiteral("PEAK_DB"), QStringLiteral("0.000000"));
        w.attr(QStringLiteral("PERCEIVED_DB"), QStringLiteral("0.000000"));
        w.attr(QStringLiteral("ANALYZED_DB"), QStringLiteral("0.000000"));
        // Key text outside the table leaves the element out; the text itself has already gone into
        // INFO as KEY.
        if (const std::optional<int> keyValue = traktorKeyValue(track.key.value_or(QString()))) {
            w.empty(QStringLiteral("MUSICAL_KEY"));
            w.attr(QStringLiteral("VALUE"), QString::number(*keyValue));
        }
        for (const GridMarker& marker : data.gridMarkers(track)) {
            // As Traktor writes its own grid: before the cues, on the pad it is on, if any.
            w.empty(QStringLiteral("CUE_V2"));
            w.attr(QStringLiteral("NAME"), marker.name.value_or(QStringLiteral("AutoGrid")));
            w.attr(QStringLiteral("DISPL_ORDER"), QStringLiteral("0"));
            w.attr(QStringLiteral("TYPE"), QString::number(kTraktorGridMarkerType));
            w.attr(QStringLiteral("START"), ExportText::exact(marker.positionMs, 0, 6));
            w.attr(QStringLiteral("LEN"), QStringLiteral("0"));
            w.attr(QStringLiteral("REPEATS"), QStringLiteral("-1"));
            w.attr(QStringLiteral("HOTCUE"), QString::number(marker.hotCue.value_or(kMemoryCuePad)));
        }
        const QList<TrackCue> cues = data.cuesOf(track);
        // Runs parallel to cues: pads.at(i) below is the pad of cues.at(i), so neither list may be
        // filtered or sorted alone.
        const QList<int> pads = data.cuePads(track, cues);
        for (int i = 0; i < cues.size(); ++i) {
            const TrackCue& cue = cues.at(i);
            const int type = traktorCueType(cue);
            w.empty(QStringLiteral("CUE_V2"));
            w.attr(QStringLiteral("NAME"), ExportData::cueName(cue));
            w.attr(QStringLiteral("DISPL_ORDER"), QString::number(i));
            w.attr(QStringLiteral("TYPE"), QString::number(type));
            w.attr(QStringLiteral("START"), QString::number(cue.positionMs));
            // LEN is a distance, not an end point: a loop from 60000 to 68000 ms gets 8000, and a
            // cue without an end gets 0.
            w.attr(QStringLiteral("LEN"),
                   QString::number(cue.endPositionMs ? *cue.endPositionMs - cue.positionMs : 0));
            w.attr(QStringLiteral("REPEATS"), QStringLiteral("-1"));
            w.attr(QStringLiteral("HOTCUE"), QString::number(pads.at(i)));
            if (type == 0) {
                w.attr(kTraktorOwnCueTypeAttribute, cueTypeId(cue.type));
            }
        }
        w.end(); // ENTRY
    }
    w.end(); // COLLECTION
    w.start(QStringLiteral("PLAYLISTS"));
    w.start(QStringLiteral("NODE"));
    w.attr(QStringLiteral("TYPE"), QStringLiteral("FOLDER"));
    w.attr(QStringLiteral("NAME"), QStringLiteral("$ROOT"));
    w.start(QStringLiteral("SUBNODES"));
    // The root folder holds one node, the playlist below; another one would need this count
    // raised.
    w.attr(QStringLiteral("COUNT"), QStringLiteral("1"));
    w.start(QStringLiteral("NODE"));
    w.attr(QStringLiteral("TYPE"), QStringLiteral("PLAYLIST"));
    w.attr(QStringLiteral("NAME"), data.name);
    w.start(QStringLiteral("PLAYLIST"));
    w.attr(QStringLiteral("ENTRIES"), count);
    w.attr(QStringLiteral("TYPE"), QStringLiteral("LIST"));
    w.attr(QStringLiteral("UUID"), QString::number(QDateTime::currentMSecsSinceEpoch()));
    for (const QString& key : std::as_const(keys)) {
        w.start(QStringLiteral("ENTRY"));
        w.empty(QStringLiteral("PRIMARYKEY"));
        w.attr(QStringLiteral("TYPE"), QStringLiteral("TRACK"));
        w.attr(QStringLiteral("KEY"), key);
        // Closes ENTRY; PRIMARYKEY was opened with empty() and needs no end of its own.
        w.end();
    }
    w.end(); // PLAYLIST
    w.end(); // NODE
    w.end(); // SUBNODES
    w.end(); // NODE
    w.end(); // PLAYLISTS
    w.end(); // NML
    return w.finish();
}
