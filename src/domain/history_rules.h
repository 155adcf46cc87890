#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include "models/audio_analysis.h"
#include "models/play_history_entry.h"
#include "models/saved_session.h"
#include "models/track_meta.h"

#include <chrono>
#include <optional>

// The rules of the history page's play-history and sessions tabs. Pure functions.

// "TODAY" / "HOY", "YESTERDAY" / "AYER", "3D AGO" / "HACE 3D" below seven days (also for a date
// after today, counted negative), else "DD/MM/YYYY"; days counted between local calendar dates.
QString playHistoryDayLabel(const Timestamp& playedAt, const QDate& today, bool spanish);

struct PlayHistoryGroup {
    QString label;
    QList<qsizetype> entries; // indices into the history, in its order
};
// Groups in the order their labels first occur; an entry joins its label's group wherever it
// stands in the list.
QList<PlayHistoryGroup> groupPlayHistory(const QList<PlayHistoryEntry>& entries, const QDate& today, bool spanish);

// What a row shows: the entry's values, completed from the library's analysis of the track.
struct PlayHistoryRowValues {
    std::optional<QString> genre;
    std::optional<double> bpm;
    std::optional<QString> camelot;
    std::optional<QString> energy;
    std::optional<QString> trackType;
};
PlayHistoryRowValues playHistoryRowValues(const PlayHistoryEntry& entry, const AudioAnalysis* analysis,
                                          const TrackOverride* trackOverride = nullptr);

// The gauge of an energy word: 0.25 "LOW", 0.5 "MED", 0.75 "HIGH", 1.0 "MAX"; any other word
// (also "very high" with a blank) half full, "MED".
double playHistoryEnergyShare(const QString& word);
QString playHistoryEnergyLabel(const QString& word);

// The "copy" text: lines each ended by a line break.
QString playHistoryCopyText(const PlayHistoryEntry& entry, const PlayHistoryRowValues& values, bool spanish);
// The record "play" hands to the main player for an entry whose track is in the library.
TrackMeta playHistoryTrack(const PlayHistoryEntry& entry, const PlayHistoryRowValues& values,
                           const AudioAnalysis& analysis);

// The figures of a saved session's card.
struct SessionFigures {
    int trackCount = 0;
    std::optional<int> averageBpm; // over tempos above 0, halves up
    int minutes = 0;
    QString durationText; // "59m", "1h 5m"
    QString dateText;     // "DD/MM/YYYY"
    QStringList genres;   // distinct non-empty display styles, first occurrence order
};
SessionFigures sessionFigures(const SavedSession& session);
QString sessionDurationText(int minutes);
// 0.25 low/baja, 0.5 medium/media, 0.75 high/alta, 1.0 very_high/muy alta, else 0.5.
double sessionEnergyShare(const QString& word);
// Whole minutes, ":", two-digit seconds.
QString sessionTrackDuration(std::chrono::milliseconds duration);
// Delete "Name" (3 tracks)? / ¿Eliminar "Name" (3 tracks)?
QString sessionDeleteQuestion(const SavedSession& session, bool spanish);
