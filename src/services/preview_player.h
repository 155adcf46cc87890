#pragma once

#include "models/audio_analysis.h"
#include "models/track_meta.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class AppRoot;
class PlaybackBackend;

// Six-second auditions of a track from its best start (just before the main drop), on a player
// of its own so that the main player is neither paused nor changed. Pressing the same track
// again while it sounds stops it. Views with a preview button redraw through the analysis
// refresh counter, which is bumped whenever a preview starts or ends.
class PreviewPlayer : public QObject {
    Q_OBJECT
public:
    static constexpr int kPreviewLengthMs = 6000;
    static constexpr double kPreviewVolume = 0.75;

    explicit PreviewPlayer(AppRoot& root);
    ~PreviewPlayer() override;

    // Completes once the preview started, stopped or failed; it does not wait for the six seconds.
    QCoro::Task<> playPreview(TrackMeta track, AnalysisPtr analysis);
    QCoro::Task<> stopPreview();
    bool isPlaying(const QString& trackId) const;
    const std::optional<QString>& currentPreviewId() const { return m_currentPreviewId; }

    // Seconds into the track where a preview starts (before rounding). A track too short for a
    // six-second window after its drop starts at 0.
    static double getBestStartPosition(const AudioAnalysis* analysis);

    // Tests shorten the audition instead of waiting six seconds.
    void setPreviewLength(int ms) { m_timer.setInterval(ms); }

private:
    PlaybackBackend& player();
    void notifyRefresh();

    AppRoot& m_root;
    std::unique_ptr<PlaybackBackend> m_player; // created at first use
    bool m_disposed = false;
    std::optional<QString> m_currentPreviewId;
    QTimer m_timer;
};
