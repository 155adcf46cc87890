/*
 * Writes the tracks as the songs of one VirtualDJ folder, in the order of the export. Each song
 * gets its tags, its scan values and, when it has cues, a Poi block with one point per cue. Cue
 * notes have no place in a point here, so they are gathered while the points are written and
 * follow as one comment element.
 */
#include "services/export/virtual_dj_writer.h"

#include "services/export/export_text.h"
#include "services/export/export_xml.h"

QString virtualDjPoiType(CueType type) {
    switch (type) {
    case CueType::mixIn:
    case CueType::mixOut: return QStringLiteral("automix");
    case CueType::loop: return QStringLiteral("beatloop");
    default: return QStringLiteral("cue");
    }
}

QByteArray writeVirtualDjXml(const ExportData& data) {
    ExportXmlWriter w;
    const QString date = ExportText::dateStr();
    w.xml().writeStartDocument();
    w.start(QStringLiteral("VirtualFolder"));
    w.attr(QStringLiteral("Name"), data.name);
    for (const TrackMeta& track : data.tracks) {
        w.start(QStringLiteral("Song"));
        w.attr(QStringLiteral("FilePath"), ExportData::location(track));
        w.attr(QStringLiteral("FileSize"), QStringLiteral("0"));
        w.empty(QStringLiteral("Tags"));
        w.attr(QStringLiteral("Author"), data.artist(track));
        w.attr(QStringLiteral("Title"), data.title(track));
        w.attr(QStringLiteral("Genre"), data.genre(track));
        w.empty(QStringLiteral("Infos"));
        w.attr(QStringLiteral("SongLength"), QString::number(ExportData::durationSeconds(track)));
        w.attr(QStringLiteral("FirstSeen"), date);
        w.attr(QStringLiteral("Bitrate"), QStringLiteral("320"));
        w.attr(QStringLiteral("Cover"), QStringLiteral("0"));
        w.empty(QStringLiteral("Scan"));
        w.attr(QStringLiteral("Version"), QStringLiteral("801"));
        // A missing tempo is written as zero rather than leaving the attribute out.
        w.attr(QStringLiteral("Bpm"), ExportText::fixed(data.tempo(track).value_or(0.0), 3));
        w.attr(QStringLiteral("Key"), track.key.value_or(QString()));
        w.attr(QStringLiteral("Flag"), QStringLiteral("1"));
        const QList<TrackCue> cues = data.cuesOf(track);
        QStringList comments;
        if (!cues.isEmpty()) {
            w.start(QStringLiteral("Poi"));
            for (const TrackCue& cue : cues) {
                w.empty(QStringLiteral("Point"));
                w.attr(QStringLiteral("Name"), cue.displayName());
                w.attr(QStringLiteral("Type"), virtualDjPoiType(cue.type));
                // Cue positions are held in milliseconds and written in seconds: 61500 becomes
                // 61.5, with three decimals asked for so that no millisecond is lost.
                w.attr(QStringLiteral("Pos"), ExportText::fixed(double(cue.positionMs) / 1000.0, 3));
                if (cue.endPositionMs) {
                    w.attr(QStringLiteral("End"), ExportText::fixed(double(*cue.endPositionMs) / 1000.0, 3));
                }
                // Each note carries its cue's name and time, because the joined comment stands
                // apart from the points.
                if (cue.note && !cue.note->isEmpty()) {
                    comments.append(cue.displayName() + QLatin1Char('@') + cue.formattedTimeShort() +
                                    QStringLiteral(": ") + *cue.note);
                }
            }
            // Closes Poi, which was only started for a track with cues; the comment must come
            // after it to be a child of Song.
            w.end();
        }
        if (!comments.isEmpty()) {
            w.text(QStringLiteral("Comment"), comments.join(QStringLiteral(" | ")));
        }
        w.end(); // Song
    }
    w.end();
    return w.finish();
}
