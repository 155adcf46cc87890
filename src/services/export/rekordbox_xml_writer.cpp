/*
 * Writes an export as one rekordbox XML document: a collection with each track's tags, position
 * marks and tempo entries, then a playlist tree that names the tracks by number. Attributes go to
 * the element opened last, so the calls to attr have to follow their start or empty call before
 * another element begins. The file URI and the cue colours have counterparts in the reader, which
 * undoes the one and looks up the other, so a change here has to be matched there.
 */
#include "services/export/rekordbox_xml_writer.h"

#include "services/export/export_text.h"
#include "services/export/export_xml.h"

#include <algorithm>

namespace {

// Only ASCII passes. The bytes of a multi-byte UTF-8 character match nothing here and get escaped,
// and so does "%" itself, which keeps a literal "%20" in a file name from turning into a space.
bool rekordboxKeepsInPath(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return QByteArrayView("-._~!$&'()*+,;=:@/").contains(c);
}

// Three decimals hold a whole number of milliseconds exactly: 12345 becomes 12.345.
QString rekordboxSeconds(qint64 ms) {
    return ExportText::fixed(double(ms) / 1000.0, 3);
}

} // namespace

QString rekordboxFileUri(const QString& path) {
    QString slashed = path;
    // Has to come before the encoding, which would turn a backslash into "%5C".
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QByteArray utf8 = slashed.toUtf8();
    QByteArray encoded;
    // Three bytes for one is the worst case, when every byte is escaped.
    encoded.reserve(utf8.size() * 3);
    static const char hex[] = "0123456789ABCDEF";
    for (char c : utf8) {
        if (rekordboxKeepsInPath(c)) {
            encoded.append(c);
        } else {
            // char may be signed, and a negative value would give an index outside the hex table.
            // As unsigned, 0xC3 picks entries 12 and 3 and gives "%C3".
            const auto byte = static_cast<unsigned char>(c);
            encoded.append('%');
            encoded.append(hex[byte >> 4]);
            encoded.append(hex[byte & 0xF]);
        }
    }
    const QString prefix = encoded.startsWith('/') ? QStringLiteral("file://localhost")
                                                   : QStringLiteral("file://localhost/");
    return prefix + QString::fromLatin1(encoded);
}

// The reader gets the cue type back from an exact match with these values. They have to stay
// distinct, and changing one means that files written earlier no longer give that type.
RekordboxCueColor rekordboxCueColor(CueType type) {
    switch (type) {
    case CueType::mixIn: return {40, 226, 127};
    case CueType::mixOut: return {255, 59, 48};
    case CueType::drop: return {255, 214, 10};
    case CueType::breakdown: return {52, 120, 246};
    case CueType::vocal: return {175, 82, 222};
    case CueType::buildup: return {255, 149, 0};
    case CueType::loop: return {255, 255, 255};
    case CueType::custom: return {128, 128, 128};
    }
    // Reached only by a value outside the cases above, which gets the colour of a custom cue.
    return {128, 128, 128};
}

int rekordboxCueType(const TrackCue& cue) {
    // The imported kind goes before the type, so a Load cue is written as 3 whatever type it has
    // here.
    if (cue.foreignKind == kLoadCueKind) {
        return 3;
    }
    switch (cue.type) {
    case CueType::mixIn: return 1;
    case CueType::mixOut: return 2;
    case CueType::loop: return 4;
    // The remaining kinds share 0 and differ in the file only by their colour.
    default: return 0;
    }
}

QByteArray writeRekordboxXml(const ExportData& data) {
    ExportXmlWriter w;
    const QString count = QString::number(data.tracks.size());
    w.xml().writeStartDocument();
    w.start(QStringLiteral("DJ_PLAYLISTS"));
    w.attr(QStringLiteral("Version"), QStringLiteral("1.0.0"));
    w.empty(QStringLiteral("PRODUCT"));
    w.attr(QStringLiteral("Name"), QStringLiteral("Mirevo Pro"));
    w.attr(QStringLiteral("Version"), QStringLiteral("2.4.0"));
    w.attr(QStringLiteral("Company"), QStringLiteral("Mirevo"));
    w.start(QStringLiteral("COLLECTION"));
    w.attr(QStringLiteral("Entries"), count);
    int k = 0;
    for (const TrackMeta& track : data.tracks) {
        // Numbers start at 1 and follow data.tracks; the playlist below relies on the same
        // numbering for its keys.
        ++k;
        // The DJ's tempo as it is: 127.998 stays 127.998, rekordbox's own two decimals are the least.
        const QString bpm = ExportText::exact(data.tempo(track).value_or(0.0), 2, 6);
        w.start(QStringLiteral("TRACK"));
        w.attr(QStringLiteral("TrackID"), QString::number(k));
        w.attr(QStringLiteral("Name"), data.title(track));
        w.attr(QStringLiteral("Artist"), data.artist(track));
        w.attr(QStringLiteral("Genre"), data.genre(track));
        w.attr(QStringLiteral("Kind"), QStringLiteral("MP3 File"));
        w.attr(QStringLiteral("TotalTime"), QString::number(ExportData::durationSeconds(track)));
        w.attr(QStringLiteral("AverageBpm"), bpm);
        w.attr(QStringLiteral("Tonality"), track.key.value_or(QString()));
        w.attr(QStringLiteral("Location"), rekordboxFileUri(ExportData::location(track)));
        const QList<TrackCue> cues = data.cuesOf(track);
        // pads runs parallel to cues and is read by the same index below.
        const QList<int> pads = data.cuePads(track, cues);
        for (int j = 0; j < cues.size(); ++j) {
            const TrackCue& cue = cues.at(j);
            const RekordboxCueColor color = rekordboxCueColor(cue.type);
            w.empty(QStringLiteral("POSITION_MARK"));
            w.attr(QStringLiteral("Name"), ExportData::cueName(cue));
            w.attr(QStringLiteral("Type"), QString::number(rekordboxCueType(cue)));
            w.attr(QStringLiteral("Start"), rekordboxSeconds(cue.positionMs));
            // rekordbox takes a mark's length from its end, a loop's and a Load cue's alike.
            if (cue.endPositionMs && *cue.endPositionMs > cue.positionMs) {
                w.attr(QStringLiteral("End"), rekordboxSeconds(*cue.endPositionMs));
            }
            w.attr(QStringLiteral("Num"), QString::number(pads.at(j)));
            w.attr(QStringLiteral("Red"), QString::number(color.red));
            w.attr(QStringLiteral("Green"), QString::number(color.green));
            w.attr(QStringLiteral("Blue"), QString::number(color.blue));
        }
        // rekordbox reads a tempo map from one entry to the next, so the entries go in track order
        // however the DJ program that gave them listed them.
        QList<GridMarker> markers = data.gridMarkers(track);
        // The sort is stable, so markers at the same position keep the order they were given in.
        std::stable_sort(markers.begin(), markers.end(),
                         [](const GridMarker& a, const GridMarker& b) { return a.positionMs < b.positionMs; });
        for (const GridMarker& marker : std::as_const(markers)) {
            w.empty(QStringLiteral("TEMPO"));
            // From milliseconds to seconds with three to nine decimals, so 25.4 ms is written as
            // 0.0254 and not rounded to a whole millisecond.
            w.attr(QStringLiteral("Inizio"), ExportText::exact(marker.positionMs / 1000.0, 3, 9));
            // A marker without its own tempo takes the track's; without a meter or beat it is
            // written as 4/4 and beat 1.
            w.attr(QStringLiteral("Bpm"), marker.bpm ? ExportText::exact(*marker.bpm, 2, 6) : bpm);
            w.attr(QStringLiteral("Metro"), marker.meter.value_or(QStringLiteral("4/4")));
            w.attr(QStringLiteral("Battito"), QString::number(marker.beat.value_or(1)));
        }
        w.end(); // TRACK
    }
    w.end(); // COLLECTION
    w.start(QStringLiteral("PLAYLISTS"));
    // The ROOT node holds one child, the playlist that carries the export's name.
    w.start(QStringLiteral("NODE"));
    w.attr(QStringLiteral("Type"), QStringLiteral("0"));
    w.attr(QStringLiteral("Name"), QStringLiteral("ROOT"));
    w.attr(QStringLiteral("Count"), QStringLiteral("1"));
    w.start(QStringLiteral("NODE"));
    w.attr(QStringLiteral("Name"), data.name);
    w.attr(QStringLiteral("Type"), QStringLiteral("1"));
    w.attr(QStringLiteral("KeyType"), QStringLiteral("0"));
    w.attr(QStringLiteral("Entries"), count);
    // Key i points to the TRACK written with TrackID i. Both loops run over data.tracks in the
    // same order, so no table of ids is needed.
    for (int i = 1; i <= data.tracks.size(); ++i) {
        w.empty(QStringLiteral("TRACK"));
        w.attr(QStringLiteral("Key"), QString::number(i));
    }
    w.end();
    w.end();
    w.end(); // PLAYLISTS
    w.end(); // DJ_PLAYLISTS
    return w.finish();
}
