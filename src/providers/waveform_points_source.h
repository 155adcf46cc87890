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
// hold: this is the one place that knows where they are kept. The few last asked for are kept in
// a small cache, dropped when the library's record of their track changes or goes.
class WaveformPointsSource : public QObject {
    Q_OBJECT
public:
    static constexpr int kCapacity = 64;

    explicit WaveformPointsSource(AppRoot& root);

    // The track's points; null when it has no record or the record has none.
    QCoro::Task<WaveformPointsPtr> points(QString trackId);
    // Whether the track's record says it has points, answered at once (a row asks while it paints).
    bool hasPoints(const QString& trackId) const;

    qsizetype cachedCount() const { return m_entries.size(); }
    bool isCached(const QString& trackId) const { return m_entries.contains(trackId); }

private:
    struct Entry {
        AnalysisPtr record;
        WaveformPointsPtr points;
        std::list<QString>::iterator use;
    };

    void remember(const QString& trackId, AnalysisPtr record, WaveformPointsPtr points);
    void dropChanged();

    AppRoot& m_root;
    QHash<QString, Entry> m_entries;
    std::list<QString> m_uses; // most recently asked for first
};
