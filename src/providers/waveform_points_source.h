#pragma once

#include "models/analysis_parts.h"
#include "models/audio_analysis.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>

#include <list>
#include <memory>

class AppRoot;

using WaveformPointsPtr = std::shared_ptr<const WaveformData>;

// Where anything that draws a track's engine waveform points gets them: the mini-waveform cells,
// the player and its editor. Records in the library need not carry their points for this to
// hold: this is the one place that knows where they are kept. A record either holds its points
// or says the store keeps them apart; those are read from the store's collection of points
// (WaveformData::kApartCollection), off the UI thread, and taken only when their text is the one
// the record names. The few last asked for are kept in a small cache, dropped when the library's
// record of their track changes to other points or goes.
class WaveformPointsSource : public QObject {
    Q_OBJECT
public:
    static constexpr int kCapacity = 64;

    explicit WaveformPointsSource(AppRoot& root);

    // The points of the library's record of the track; null when it has no record, the record
    // has none, or its points kept apart cannot be read (logged once per record of the track).
    QCoro::Task<WaveformPointsPtr> points(QString trackId);
    // The same for a record of the track the caller holds, which need not be the library's (one
    // that has just arrived, or is shown before the library takes it).
    QCoro::Task<WaveformPointsPtr> pointsOf(QString trackId, AnalysisPtr record);
    // Whether the track's record says it has points, answered at once (a row asks while it paints).
    bool hasPoints(const QString& trackId) const;

    // Many tracks' points at once, for drawing each of them once (the library's rows) without
    // the cache, which is kept for the player and the editor: readTexts reads the points of the
    // tracks given, kept apart, in one read of the store; pointsIn then gives a record's points
    // from what was read, checked against the record's mark and parsed on any thread (a worker).
    // A track whose points cannot be read is told to reportOnce on this thread.
    struct ReadTexts {
        QHash<QString, QByteArray> texts; // by track id
        QString failure;                  // why nothing could be read
    };
    QCoro::Task<ReadTexts> readTexts(QStringList trackIds);
    // Null when the record has no points or they are not readable (why in `problem`).
    static WaveformPointsPtr pointsIn(const QString& trackId, const AnalysisPtr& record, const ReadTexts& read,
                                      QString& problem);
    // Logs `line` unless a line was logged for the track's record already; a track whose record
    // in the library changes is told again.
    void reportOnce(const QString& trackId, const AnalysisPtr& record, const QString& line);

    qsizetype cachedCount() const { return m_entries.size(); }
    bool isCached(const QString& trackId) const { return m_entries.contains(trackId); }

private:
    struct Entry {
        AnalysisPtr record;
        WaveformPointsPtr points;
        std::list<QString>::iterator use;
    };

    QCoro::Task<WaveformPointsPtr> readApart(QString trackId, AnalysisPtr record);
    void remember(const QString& trackId, AnalysisPtr record, WaveformPointsPtr points);
    void dropChanged();

    AppRoot& m_root;
    QHash<QString, Entry> m_entries;
    std::list<QString> m_uses; // most recently asked for first
    QHash<QString, AnalysisPtr> m_reported; // the records whose kept-apart points could not be read
};
