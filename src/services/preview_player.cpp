#include "services/preview_player.h"

#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/mpv_playback_backend.h"
#include "providers/analysis_cache_provider.h"
#include "utils/api_config.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

PreviewPlayer::PreviewPlayer(AppRoot& root) : m_root(root) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(kPreviewLengthMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { fireAndForget(stopPreview(), "Error en preview"); });
}

PreviewPlayer::~PreviewPlayer() {
    // A load the player abandons ends the waiting preview with an error; it must find nothing
    // left to tidy up.
    m_disposed = true;
    m_timer.stop();
    m_player.reset();
}

PlaybackBackend& PreviewPlayer::player() {
    if (!m_player) {
        m_player = m_root.get<PlaybackBackendFactory>().create();
    }
    return *m_player;
}

void PreviewPlayer::notifyRefresh() { m_root.get<AnalysisRefreshNotifier>().notifyAnalysisUpdated(); }

bool PreviewPlayer::isPlaying(const QString& trackId) const {
    return m_currentPreviewId == trackId && m_player && m_player->isPlaying();
}

double PreviewPlayer::getBestStartPosition(const AudioAnalysis* analysis) {
    if (!analysis) {
        return 30;
    }
    if (analysis->hasCuePoints()) {
        if (const auto drop = analysis->mainDrop()) {
            // A track shorter than the window has no room after its drop: start at the top.
            return std::clamp(drop->timestamp - 2, 0.0, std::max(0.0, analysis->duration - 6));
        }
        const auto buildup = std::find_if(analysis->cuePoints.begin(), analysis->cuePoints.end(),
                                          [](const CuePoint& c) { return c.type == QLatin1String("buildup"); });
        if (buildup != analysis->cuePoints.end()) {
            return buildup->timestamp;
        }
    }
    if (analysis->dropTimestamp > 0 && analysis->dropTimestamp < analysis->duration - 6) {
        return analysis->dropTimestamp;
    }
    return std::clamp(analysis->duration / 3, 10.0, 60.0);
}

QCoro::Task<> PreviewPlayer::playPreview(TrackMeta track, AnalysisPtr analysis) {
    PlaybackBackend& backend = player();
    if (m_currentPreviewId == track.id && backend.isPlaying()) {
        co_await stopPreview();
        co_return;
    }
    m_timer.stop();
    try {
        co_await backend.stop();
    } catch (...) {
        // Whatever was playing is replaced anyway.
    }
    m_currentPreviewId = track.id;
    notifyRefresh();

    try {
        if (track.path && !track.path->isEmpty() && QFileInfo::exists(*track.path)) {
            co_await backend.openFile(*track.path);
            const double start = getBestStartPosition(analysis.get());
            co_await backend.seek(std::chrono::seconds(std::lround(start)));
        } else {
            const QString id = track.fingerprint.value_or(track.id);
            const QString url = m_root.get<ApiConfig>().previewEndpoint(id);
            debugLog(QStringLiteral("[Preview] Sin archivo local, usando backend: ") + url);
            // A named value, not a braced temporary inside the co_await: GCC 12 destroys the members
            // of such a temporary twice, which freed the title's text twice and broke the heap.
            std::optional<MediaDescription> description =
                MediaDescription{id, track.title + QStringLiteral(" (Preview)"), track.artist.value_or(QString())};
            co_await backend.openUrl(url, std::move(description));
        }
        co_await backend.setVolume(kPreviewVolume);
        m_timer.start();
        fireAndForget(backend.play(), "Error en preview");
    } catch (const std::exception& e) {
        if (m_disposed) {
            co_return;
        }
        debugLog(QStringLiteral("Error en preview: ") + QString::fromUtf8(e.what()));
        m_timer.stop();
        m_currentPreviewId.reset();
        notifyRefresh();
    }
}

QCoro::Task<> PreviewPlayer::stopPreview() {
    if (m_disposed) {
        co_return;
    }
    m_timer.stop();
    try {
        co_await player().stop();
    } catch (...) {
        // A player that cannot stop is silent enough; the preview is over either way.
    }
    m_currentPreviewId.reset();
    notifyRefresh();
}
