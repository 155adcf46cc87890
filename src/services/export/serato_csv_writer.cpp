/*
 * Builds a CSV text of a header and one row per track, in export order, and returns it as UTF-8.
 */
#include "services/export/serato_csv_writer.h"

#include "services/export/export_text.h"

QByteArray writeSeratoCsv(const ExportData& data) {
    using ExportText::escCsv;
    QString out = QStringLiteral("name,artist,album,genre,bpm,key,length,location\n");
    for (const TrackMeta& track : data.tracks) {
        const AudioAnalysis* analysis = data.analysisOf(track);
        const QString album = analysis && analysis->album ? *analysis->album : QString();
        const std::optional<double> tempo = data.tempo(track);
        // The order has to match the header line. Text fields go through escCsv, so a comma in a
        // title can't shift the columns. A track without a tempo gets 0.
        const QStringList fields{
            escCsv(data.title(track)),
            escCsv(data.artist(track)),
            escCsv(album),
            escCsv(data.genre(track)),
            QString::number(tempo ? ExportText::rounded(*tempo) : 0),
            escCsv(track.key.value_or(QString())),
            ExportText::fmtDuration(ExportData::durationSeconds(track)),
            escCsv(ExportData::location(track)),
        };
        out += fields.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return out.toUtf8();
}
