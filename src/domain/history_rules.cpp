/*
 * Turns play-history entries and saved sessions into the texts, groups and figures their views
 * show. A history row first has its missing values filled from the track's analysis; the completed
 * values then feed both the copied text and the record handed to the player. Grouping rests on the
 * day label, so whatever changes a label also changes the groups. Energy words pass through one
 * level lookup that indexes both the gauge's share and its label. Nothing is kept between calls,
 * and "today" is passed in, so the same input gives the same day label within one time zone.
 */
#include "domain/history_rules.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>
#include <cmath>

namespace {

// Pads with a leading zero to two characters, so 7 becomes "07"; a longer number is left whole.
QString historyTwoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// Maps empty text to an absent value, so callers can test for presence alone.
std::optional<QString> historyNonEmpty(const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// 0 for a word the gauge does not know.
int historyEnergyLevel(const QString& word) {
    // Lower-casing first lets "LOW" and "Baja" match; the very high words must still match
    // exactly, with an underscore in English and a blank in Spanish.
    const QString lower = word.toLower();
    if (lower == QLatin1String("low") || lower == QLatin1String("baja")) {
        return 1;
    }
    if (lower == QLatin1String("medium") || lower == QLatin1String("media")) {
        return 2;
    }
    if (lower == QLatin1String("high") || lower == QLatin1String("alta")) {
        return 3;
    }
    if (lower == QLatin1String("very_high") || lower == QLatin1String("muy alta")) {
        return 4;
    }
    return 0;
}

} // namespace

QString playHistoryDayLabel(const Timestamp& playedAt, const QDate& today, bool spanish) {
    // The local conversion must come before the date is taken: a track played shortly after local
    // midnight may still carry yesterday's date in UTC.
    const QDate date = playedAt.toDateTime().toLocalTime().date();
    // Counts from the played date forward to today, so the past is positive: played on the 10th
    // with today the 13th gives 3.
    const qint64 days = date.daysTo(today);
    if (days == 0) {
        return spanish ? QStringLiteral("HOY") : QStringLiteral("TODAY");
    }
    if (days == 1) {
        return spanish ? QStringLiteral("AYER") : QStringLiteral("YESTERDAY");
    }
    // Zero and one have returned above, so the past days reaching this branch are 2 to 6; a track
    // played exactly a week ago already shows its date.
    if (days < 7) {
        return spanish ? QStringLiteral("HACE %1D").arg(days) : QStringLiteral("%1D AGO").arg(days);
    }
    return historyTwoDigits(date.day()) + QLatin1Char('/') + historyTwoDigits(date.month()) + QLatin1Char('/') +
           QString::number(date.year());
}

QList<PlayHistoryGroup> groupPlayHistory(const QList<PlayHistoryEntry>& entries, const QDate& today, bool spanish) {
    QList<PlayHistoryGroup> groups;
    // Maps each label to its group's position in the list. A position stays valid when appending
    // makes the list move its elements, where a pointer to a group would not.
    QHash<QString, qsizetype> byLabel;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString label = playHistoryDayLabel(entries.at(i).playedAt, today, spanish);
        auto it = byLabel.constFind(label);
        if (it == byLabel.cend()) {
            // The size is read before the append, so it is the very position the new group is
            // about to take.
            it = byLabel.insert(label, groups.size());
            groups.append(PlayHistoryGroup{label, {}});
        }
        // Stores the index, not the entry, so the caller must look it up in the same unchanged
        // list.
        groups[*it].entries.append(i);
    }
    return groups;
}

PlayHistoryRowValues playHistoryRowValues(const PlayHistoryEntry& entry, const AudioAnalysis* analysis,
                                          const TrackOverride* trackOverride) {
    // These values are positional and must follow the struct's field order; four of the five are
    // texts, so a swapped pair would still compile.
    PlayHistoryRowValues v{entry.genre, entry.bpm, entry.camelot, entry.energy, entry.trackType};
    // Without an analysis the row shows just what the entry recorded, and an override is not
    // consulted either.
    if (!analysis) {
        return v;
    }
    // Only an absent value is filled in. One that is present wins over the analysis, even if it is
    // an empty text.
    if (!v.genre) {
        v.genre = analysis->genre;
    }
    // The override matters here alone, and only when the entry recorded no tempo of its own.
    if (!v.bpm) {
        v.bpm = TrackMeta::tempoInUse(*analysis, trackOverride);
    }
    if (!v.camelot) {
        v.camelot = analysis->key.camelot;
    }
    if (!v.energy) {
        v.energy = TrackMeta::energyWord(analysis->energy.energyDJ);
    }
    if (!v.trackType) {
        v.trackType = analysis->trackType;
    }
    return v;
}

double playHistoryEnergyShare(const QString& word) {
    // Indexed by the level from 0 to 4, as is the label table below. Slot 0, the unknown word,
    // repeats the medium value of slot 2, so a new level needs an entry in both tables.
    static constexpr double kShares[] = {0.5, 0.25, 0.5, 0.75, 1.0};
    return kShares[historyEnergyLevel(word)];
}

QString playHistoryEnergyLabel(const QString& word) {
    static const char* const kLabels[] = {"MED", "LOW", "MED", "HIGH", "MAX"};
    return QString::fromLatin1(kLabels[historyEnergyLevel(word)]);
}

// Artist, title and play time are always written, while each absent value drops its whole line.
// Only the play-time caption follows the language.
QString playHistoryCopyText(const PlayHistoryEntry& entry, const PlayHistoryRowValues& values, bool spanish) {
    QString text = entry.artist + QStringLiteral(" - ") + entry.title + QLatin1Char('\n');
    if (values.bpm) {
        // One fixed decimal: 128 is written "128.0" and 127.96 also rounds to "128.0".
        text += QStringLiteral("BPM: ") + QString::number(*values.bpm, 'f', 1) + QLatin1Char('\n');
    }
    if (values.camelot) {
        text += QStringLiteral("Key: ") + *values.camelot + QLatin1Char('\n');
    }
    if (values.genre) {
        text += QStringLiteral("Genre: ") + *values.genre + QLatin1Char('\n');
    }
    if (values.energy) {
        text += QStringLiteral("Energy: ") + *values.energy + QLatin1Char('\n');
    }
    const QDateTime played = entry.playedAt.toDateTime().toLocalTime();
    // Day and month go in unpadded here, unlike in the day label, while hour and minute are
    // padded: 5 March 2024 at 9:07 gives "5/3/2024 09:07".
    text += (spanish ? QStringLiteral("Reproducido: ") : QStringLiteral("Played: ")) +
            QStringLiteral("%1/%2/%3 %4:%5\n")
                .arg(played.date().day())
                .arg(played.date().month())
                .arg(played.date().year())
                .arg(historyTwoDigits(played.time().hour()), historyTwoDigits(played.time().minute()));
    return text;
}

// Title and artist come from the history entry, file name, path, key and duration from the
// analysis, and genre, energy, tempo and Camelot code from the completed row, so the player shows
// the same values as the row. A missing genre becomes empty text and a missing energy word
// "medium".
TrackMeta playHistoryTrack(const PlayHistoryEntry& entry, const PlayHistoryRowValues& values,
                           const AudioAnalysis& analysis) {
    TrackMeta track(entry.trackId, analysis.track.fileName, entry.title, values.genre.value_or(QString()),
                    values.energy.value_or(QStringLiteral("medium")),
                    QString::number(std::round(analysis.key.confidence * 100), 'f', 0) + QLatin1Char('%'),
                    std::chrono::milliseconds(std::llround(analysis.duration) * 1000));
    // An empty path is passed on as absent, so the player's record never holds a present but empty
    // one.
    track.path = historyNonEmpty(analysis.track.filePath);
    track.artist = entry.artist;
    track.bpm = values.bpm;
    track.key = analysis.key.key;
    track.camelot = values.camelot;
    return track;
}

SessionFigures sessionFigures(const SavedSession& session) {
    SessionFigures f;
    f.trackCount = int(session.tracks.size());
    double sum = 0;
    int counted = 0;
    for (const TrackMeta& track : session.tracks) {
        // This check has to precede the dereference below. A track without a usable tempo stays
        // out of both sum and count, so it does not pull the average down.
        if (TrackMeta::hasTempo(track.bpm)) {
            sum += *track.bpm;
            ++counted;
        }
        if (!track.displayStyle.isEmpty() && !f.genres.contains(track.displayStyle)) {
            f.genres.append(track.displayStyle);
        }
    }
    // With no counted tempo the average stays absent instead of dividing by zero.
    if (counted > 0) {
        // Adding a half and flooring rounds halves up: tempos 127 and 128 average 127.5 and give
        // 128.
        f.averageBpm = int(std::floor(sum / counted + 0.5));
    }
    f.minutes = int(session.estimatedDuration().count());
    // Reads the minutes set just above, so the two statements must keep this order.
    f.durationText = sessionDurationText(f.minutes);
    const QDate date = session.createdAt.toDateTime().toLocalTime().date();
    f.dateText = historyTwoDigits(date.day()) + QLatin1Char('/') + historyTwoDigits(date.month()) + QLatin1Char('/') +
                 QString::number(date.year());
    return f;
}

QString sessionDurationText(int minutes) {
    // A full hour still counts as minutes: 60 gives "60m", and 61 is the first to split, as "1h
    // 1m".
    if (minutes <= 60) {
        return QString::number(minutes) + QLatin1Char('m');
    }
    return QStringLiteral("%1h %2m").arg(minutes / 60).arg(minutes % 60);
}

double sessionEnergyShare(const QString& word) { return playHistoryEnergyShare(word); }

QString sessionTrackDuration(std::chrono::milliseconds duration) {
    // Drops the part below a second and raises a negative duration to zero: 215999 ms is 215
    // seconds, shown as "3:35". Minutes are not split into hours, so 75 minutes reads "75:00".
    const qint64 seconds = std::max<qint64>(0, duration.count() / 1000);
    return QString::number(seconds / 60) + QLatin1Char(':') + historyTwoDigits(int(seconds % 60));
}

// The name is joined on, not passed through arg(), so a "%1" inside a session's name stays as
// typed. Only a count of exactly one takes the singular; an empty session reads "0 tracks".
QString sessionDeleteQuestion(const SavedSession& session, bool spanish) {
    // A Spanish question opens with its own mark.
    return (spanish ? QStringLiteral("¿Eliminar") : QStringLiteral("Delete")) + QStringLiteral(" \"") + session.name +
           QStringLiteral("\" (") +
           (session.tracks.size() == 1 ? QStringLiteral("1 track") : QStringLiteral("%1 tracks").arg(session.tracks.size())) +
           QStringLiteral(")?");
}
