/*
 * Builds the whole table as one string and encodes it at the end: a byte order mark, the header,
 * then a row per track. Each row walks the track's cues once, filling three cells with single
 * times and two with joined lists. Free text passes through analyticsCell, while numbers, times
 * and yes/no words go in directly. Header and field list are matched by position alone, so a
 * column must be added, moved or removed in both.
 */
#include "services/export/analytics_csv_writer.h"

#include "services/export/export_text.h"

namespace {

// Escaping comes last so that it also covers whatever the defusing changed in the text.
QString analyticsCell(const QString& text) {
    return ExportText::escCsv(ExportText::defuseFormula(text));
}

QString yesNoCell(bool value) {
    return value ? QStringLiteral("Si") : QStringLiteral("No");
}

// The type the analytics page charts for the track, so the file and the page agree.
QString typeCell(const AudioAnalysis* analysis, const TrackOverride* o) {
    // A null pointer means no type is known, which gives an empty cell.
    const QString* type = TrackMeta::typeInUse(analysis, o);
    return type ? *type : QString();
}

} // namespace

QByteArray writeAnalyticsCsv(const ExportData& data) {
    // Becomes the bytes EF BB BF in UTF-8, by which spreadsheet programs such as Excel recognise
    // the encoding; without it accented letters may come out garbled.
    QString out = QString(QChar(0xFEFF));
    out += QStringLiteral("Order,Artist,Title,BPM,Key,Camelot,Genre,Energy,Tipo,Duracion,Vocales,"
                          "Bass Pesado,Pads,Densidad Percusion,Mix In,Drop,Mix Out,Todos los Cues,"
                          "Notas Cues,Sello,Anio,Notas,Path\n");
    int order = 0;
    for (const TrackMeta& track : data.tracks) {
        ++order;
        const AudioAnalysis* analysis = data.analysisOf(track);
        const TrackOverride* o = data.overrideOf(track);
        const std::optional<double> tempo = data.tempo(track);

        QString mixIn, drop, mixOut;
        QStringList allCues, cueNotes;
        for (const TrackCue& cue : data.cuesOf(track)) {
            // The first cue of each type, in the order cuesOf gives, fills the cell. With drops at
            // 1:00 and 3:00, Drop shows the first, and the list of all cues below has both.
            if (cue.type == CueType::mixIn && mixIn.isEmpty()) {
                mixIn = cue.formattedTime();
            } else if (cue.type == CueType::drop && drop.isEmpty()) {
                drop = cue.formattedTime();
            } else if (cue.type == CueType::mixOut && mixOut.isEmpty()) {
                mixOut = cue.formattedTime();
            }
            allCues.append(cueTypeId(cue.type) + QLatin1Char('@') + cue.formattedTimeShort());
            if (cue.note && !cue.note->isEmpty()) {
                cueNotes.append(cue.displayName() + QLatin1Char('@') + cue.formattedTimeShort() +
                                QStringLiteral(": ") + *cue.note);
            }
        }

        // Unknown values differ by column: a missing tempo is written as 0, a missing analysis
        // gives No in the three yes/no columns but an empty percussion density. An energy set in
        // the override wins over the track's own.
        const QStringList fields{
            QString::number(order),
            analyticsCell(data.artist(track)),
            analyticsCell(data.title(track)),
            QString::number(tempo ? ExportText::rounded(*tempo) : 0),
            analyticsCell(track.key.value_or(QString())),
            analyticsCell(track.camelot.value_or(QString())),
            analyticsCell(data.genre(track)),
            analyticsCell(o && o->energy ? *o->energy : track.displayEnergy),
            analyticsCell(typeCell(analysis, o)),
            ExportText::fmtDuration(ExportData::durationSeconds(track)),
            yesNoCell(analysis && analysis->hasVocals),
            yesNoCell(analysis && analysis->hasHeavyBass),
            yesNoCell(analysis && analysis->hasPads),
            analysis ? ExportText::fixed(analysis->percussionDensity, 2) : QString(),
            mixIn,
            drop,
            mixOut,
            analyticsCell(allCues.join(QStringLiteral("; "))),
            analyticsCell(cueNotes.join(QStringLiteral(" | "))),
            analyticsCell(analysis && analysis->label ? *analysis->label : QString()),
            analyticsCell(analysis && analysis->year ? *analysis->year : QString()),
            analyticsCell(data.notes(track)),
            analyticsCell(track.path.value_or(QString())),
        };
        // The cells are escaped one by one beforehand, so the joining commas are plain separators.
        out += fields.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return out.toUtf8();
}
