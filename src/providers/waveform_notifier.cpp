#include "providers/waveform_notifier.h"

#include "analysis/spectral_analyzer.h"
#include "analysis/track_type_classifier.h"
#include "domain/waveform_viewport.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "providers/analysis_cache_provider.h"
#include "providers/desktop_player_notifier.h"
#include "providers/mini_waveform_cache_notifier.h"
#include "providers/waveform_points_source.h"

#include <QPointer>

#include <exception>

namespace {

QString errorText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

WaveformFrames framesFromEngine(const WaveformData& points) {
    WaveformFrames frames = framesFromEnginePoints(enginePoints(points));
    if (frames.source == QLatin1String("backend_fft")) {
        debugLog(QStringLiteral("[Waveform] Backend → %1 frames, separación 2.5x").arg(frames.spectral->size()));
    }
    return frames;
}

// Without a local analysis: the engine's points, else a synthetic waveform from the analysis,
// else noise. The log tells which, and whether a file was there to analyse.
WaveformFrames framesWithoutLocal(const WaveformData* points, const AudioAnalysis* analysis, double duration,
                                  bool hadFile) {
    if (points && hadFile) {
        WaveformFrames frames = framesFromEngine(*points);
        debugLog(QStringLiteral("[Waveform] FFT backend OK"));
        return frames;
    }
    if (points) {
        debugLog(QStringLiteral("[Waveform] FFT backend (sin path)"));
        return framesFromEngine(*points);
    }
    if (!analysis) {
        debugLog(hadFile ? QStringLiteral("[Waveform] Sin datos, usando ruido")
                         : QStringLiteral("[Waveform] Ruido (sin datos)"));
        return noiseFrames();
    }
    debugLog(hadFile ? QStringLiteral("[Waveform] Sin FFT, usando sintetico")
                     : QStringLiteral("[Waveform] Sintetico"));
    return syntheticFrames(*analysis, duration);
}

} // namespace

WaveformNotifier::WaveformNotifier(AppRoot& root)
    : Notifier<WaveformState>(WaveformState{}), m_root(root), m_localSpectral(computeLocalSpectral) {}

QCoro::Task<> WaveformNotifier::generateWaveform(AnalysisPtr analysis, std::optional<QString> filePath,
                                                 QString trackId, double durationSeconds) {
    const double duration = analysis ? analysis->duration : durationSeconds;
    if (m_generatingTrackId == trackId) {
        co_return;
    }
    const bool sameTrack = state().trackId == trackId;
    const Attempt attempt{trackId, analysis, filePath};
    if (sameTrack && (state().hasRealData() || (m_lastFallback == attempt && !state().isLoading))) {
        WaveformState next = state();
        if (analysis && !next.analysis) {
            next.analysis = analysis;
        }
        if (next.duration <= 0 && duration > 0) {
            next.duration = duration;
        }
        if (next.analysis != state().analysis || next.duration != state().duration) {
            setState(std::move(next));
        }
        co_return;
    }

    m_generatingTrackId = trackId;
    {
        WaveformState next = state();
        next.trackId = trackId;
        next.isLoading = true;
        if (analysis || !sameTrack) {
            // A new track never keeps the previous one's analysis: a beat-grid correction made
            // on it would carry the wrong fingerprint.
            next.analysis = analysis;
        }
        if (!sameTrack) {
            next.metrics.reset();
            next.zoomLevel = 1.0;
            next.scrollOffset = 0.0;
        }
        setState(std::move(next));
    }

    std::exception_ptr failure;
    bool superseded = false;
    try {
        WaveformFrames frames;
        std::optional<SpectralMetrics> metrics;
        bool local = false;
        const bool hasPath = filePath && !filePath->isEmpty();
        // The work below runs in workers or reads the store and may end after the program
        // started closing.
        const QPointer<WaveformNotifier> alive(this);
        if (hasPath) {
            debugLog(QStringLiteral("[Waveform] FFT local para: ") + *filePath);
            std::optional<SpectralResult> result;
            try {
                result = co_await m_localSpectral(*filePath);
            } catch (const std::exception& e) {
                if (alive) {
                    debugLog(QStringLiteral("[Waveform] FFT local falló (esperado en Android): ") +
                             QString::fromUtf8(e.what()));
                }
            }
            if (!alive) {
                co_return;
            }
            if (state().trackId != trackId) {
                superseded = true;
            } else if (result && !result->frames.empty()) {
                local = true;
                frames = framesFromLocal(result->frames);
                debugLog(QStringLiteral("[Waveform] FFT local -> %1 frames (sep 2.5x)").arg(frames.spectral->size()));
                metrics = result->metrics;
                debugLog(QStringLiteral("[Waveform] FFT local OK -> %1 frames + SpectralMetrics")
                             .arg(result->frames.size()));
            }
        }
        WaveformPointsPtr points;
        // A newer analysis of the track drawn while these points were read is what the DJ sees;
        // drawing these over it would show the analysis that was replaced.
        bool newerAnalysisShown = false;
        if (!superseded && !local && analysis && !analysis->waveformData.isEmpty()) {
            const quint64 updates = m_analysisUpdates;
            // The state shows the track loading until its points arrive (the store may keep them apart).
            QCoro::Task<WaveformPointsPtr> reading =
                m_root.get<WaveformPointsSource>().pointsOf(trackId, analysis);
            points = co_await reading;
            if (!alive) {
                co_return;
            }
            superseded = state().trackId != trackId;
            newerAnalysisShown = !superseded && m_analysisUpdates != updates;
        }
        if (!superseded && !local && !newerAnalysisShown) {
            frames = framesWithoutLocal(points.get(), analysis.get(), duration, hasPath);
        }

        if (newerAnalysisShown) {
            WaveformState next = state();
            next.isLoading = false;
            setState(std::move(next));
        } else if (!superseded) {
            WaveformState next = state();
            next.spectral = frames.spectral;
            next.samples = frames.samples;
            next.duration = duration;
            next.isLoading = false;
            next.source = frames.source;
            if (metrics) {
                next.metrics = metrics;
            }
            setState(std::move(next));
            if (!frames.spectral->empty()) {
                m_root.get<MiniWaveformCacheNotifier>().cacheFromSpectral(trackId, *frames.spectral);
            }
            if (metrics && analysis) {
                enhanceAnalysisWithMetrics(trackId, *analysis, *metrics);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && state().trackId == trackId) {
        debugLog(QStringLiteral("[Waveform] Error: ") + errorText(failure));
        const WaveformFrames noise = noiseFrames();
        WaveformState next = state();
        next.spectral = noise.spectral;
        next.samples = noise.samples;
        next.duration = duration;
        next.isLoading = false;
        next.source = QStringLiteral("synthetic");
        setState(std::move(next));
    }
    if (!superseded) {
        m_lastFallback = state().hasRealData() ? std::nullopt : std::optional<Attempt>(attempt);
    }
    if (m_generatingTrackId == trackId) {
        m_generatingTrackId.reset();
    }
}

void WaveformNotifier::enhanceAnalysisWithMetrics(const QString& trackId, const AudioAnalysis& analysis,
                                                  const SpectralMetrics& metrics) {
    try {
        const TrackTypeResult result = classifyTrackType(metrics, analysis.tempo.bpm, analysis.duration);
        const bool heavyBass = metrics.bassRatio >= kHeavyBassRatio;
        const QString type = analysis.hasTrustedTrackType() ? analysis.trackType : result.type;
        const bool typeChanged = type != analysis.trackType;
        const bool bassChanged = heavyBass != analysis.hasHeavyBass;
        if (typeChanged || bassChanged) {
            AnalysisPtr updated = makeAnalysisPtr(analysis.copyWith(std::nullopt, type, heavyBass));
            m_root.get<AnalysisCacheNotifier>().addAnalysis(trackId, updated);
            debugLog(QStringLiteral("✨ TrackType: %1 (%2%) - %3")
                         .arg(type)
                         .arg(static_cast<int>(result.confidence * 100))
                         .arg(result.reason));
            QStringList changes;
            if (typeChanged) {
                changes << QStringLiteral("type: %1->%2").arg(analysis.trackType, type);
            }
            if (bassChanged) {
                changes << QStringLiteral("bass: %1->%2").arg(boolText(analysis.hasHeavyBass), boolText(heavyBass));
            }
            debugLog(QStringLiteral("[SpectralMetrics] Enhanced %1: %2").arg(trackId, changes.join(QStringLiteral(", "))));
            debugLog(QStringLiteral("  ") + result.reason);
            if (state().trackId == trackId) {
                WaveformState next = state();
                next.analysis = updated;
                setState(std::move(next));
            }
        } else if (analysis.hasTrustedTrackType()) {
            debugLog(QStringLiteral("[SpectralMetrics] %1: Beatport track_type protegido (%2)").arg(trackId, type));
            debugLog(QStringLiteral("  Spectral decia: %1 - %2").arg(result.type, result.reason));
        } else {
            debugLog(QStringLiteral("[SpectralMetrics] Sin cambios para ") + trackId);
        }
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("[SpectralMetrics] Error: ") + QString::fromUtf8(e.what()));
    }
}

void WaveformNotifier::updateAnalysis(AnalysisPtr analysis) {
    if (!state().trackId || !analysis) {
        return;
    }
    // Points the record holds are drawn at once; points kept apart once the store gave them.
    fireAndForget(applyAnalysis(*state().trackId, std::move(analysis), ++m_analysisUpdates),
                  "[Waveform] update");
}

QCoro::Task<> WaveformNotifier::applyAnalysis(QString trackId, AnalysisPtr analysis, quint64 update) {
    WaveformPointsPtr points;
    if (state().source != QLatin1String("local_fft") && !analysis->waveformData.isEmpty()) {
        const QPointer<WaveformNotifier> alive(this);
        QCoro::Task<WaveformPointsPtr> reading =
            m_root.get<WaveformPointsSource>().pointsOf(trackId, analysis);
        points = co_await reading;
        // A newer analysis or another track came meanwhile: this one is no longer the news.
        if (!alive || update != m_analysisUpdates || state().trackId != trackId) {
            co_return;
        }
    }
    const double duration = analysis->duration > 0 ? analysis->duration : state().duration;
    WaveformState next = state();
    if (state().source == QLatin1String("local_fft")) {
        next.analysis = analysis;
        next.duration = duration;
        setState(std::move(next));
        debugLog(QStringLiteral("[Waveform] Analysis actualizado, manteniendo FFT local"));
        if (state().metrics) {
            enhanceAnalysisWithMetrics(trackId, *analysis, *state().metrics);
        }
        co_return;
    }
    if (points) {
        try {
            const WaveformFrames frames = framesFromEngine(*points);
            next.spectral = frames.spectral;
            next.samples = frames.samples;
            next.source = frames.source;
            debugLog(QStringLiteral("[Waveform] Upgrade a FFT backend"));
        } catch (const std::exception& e) {
            debugLog(QStringLiteral("[Waveform] Error: ") + QString::fromUtf8(e.what()));
        }
    }
    next.analysis = analysis;
    next.duration = duration;
    setState(std::move(next));
}

void WaveformNotifier::toggleExpanded() { setExpanded(!state().isExpanded); }

void WaveformNotifier::setExpanded(bool expanded) {
    WaveformState next = state();
    next.isExpanded = expanded;
    setState(std::move(next));
}

void WaveformNotifier::setZoom(double zoom) {
    const WaveformViewport viewport = WaveformViewport{state().zoomLevel, state().scrollOffset}.withZoom(zoom);
    WaveformState next = state();
    next.zoomLevel = viewport.zoom;
    next.scrollOffset = viewport.offset;
    setState(std::move(next));
}

void WaveformNotifier::zoomIn() { setZoom(state().zoomLevel * WaveformViewport::kZoomStep); }
void WaveformNotifier::zoomOut() { setZoom(state().zoomLevel / WaveformViewport::kZoomStep); }

void WaveformNotifier::resetZoom() {
    WaveformState next = state();
    next.zoomLevel = 1.0;
    next.scrollOffset = 0.0;
    setState(std::move(next));
}

void WaveformNotifier::zoomAt(double factor, double anchor) {
    const auto viewport = WaveformViewport{state().zoomLevel, state().scrollOffset}.zoomedAt(factor, anchor);
    if (!viewport) {
        return;
    }
    WaveformState next = state();
    next.zoomLevel = viewport->zoom;
    next.scrollOffset = viewport->offset;
    setState(std::move(next));
}

void WaveformNotifier::scrollBy(double delta) {
    WaveformState next = state();
    next.scrollOffset = WaveformViewport{state().zoomLevel, state().scrollOffset}.scrolledBy(delta).offset;
    setState(std::move(next));
}

void WaveformNotifier::scrollToPosition(double fraction) {
    WaveformState next = state();
    next.scrollOffset = WaveformViewport{state().zoomLevel, state().scrollOffset}.centredOn(fraction).offset;
    setState(std::move(next));
}

WaveformAutoSync::WaveformAutoSync(AppRoot& root) : m_root(root) {
    root.get<DesktopPlayerNotifier>().watch(this, [this] { onPlayerChanged(); });
    root.get<WaveformNotifier>().watch(this, [this] { onWaveformOrAnalysisChanged(); });
    root.get<AnalysisCacheNotifier>().watch(this, [this] { onWaveformOrAnalysisChanged(); });
    onPlayerChanged();
}

void WaveformAutoSync::onPlayerChanged() {
    const PlayerState& player = m_root.get<DesktopPlayerNotifier>().state();
    if (!player.currentTrack) {
        return;
    }
    const TrackMeta track = *player.currentTrack;
    const AnalysisPtr analysis = m_root.get<AnalysisCacheNotifier>().state().value(track.id);
    const double duration = static_cast<double>(player.duration.count()) / 1000.0;
    nextTurn(this, [this, analysis, track, duration] {
        fireAndForget(m_root.get<WaveformNotifier>().generateWaveform(analysis, track.path, track.id, duration),
                      "[Waveform] generate");
    });
}

void WaveformAutoSync::onWaveformOrAnalysisChanged() {
    const WaveformState& waveform = m_root.get<WaveformNotifier>().state();
    if (!waveform.trackId) {
        return;
    }
    const QString trackId = *waveform.trackId;
    const AnalysisPtr analysis = m_root.get<AnalysisCacheNotifier>().state().value(trackId);
    if (!analysis) {
        return;
    }
    const bool hasPoints = !analysis->waveformData.isEmpty();
    const std::pair<QString, const AudioAnalysis*> key{trackId, analysis.get()};
    if ((!waveform.analysis || (hasPoints && !waveform.hasRealData())) && m_lastUpdate != key) {
        m_lastUpdate = key;
        nextTurn(this, [this, analysis, trackId] {
            WaveformNotifier& notifier = m_root.get<WaveformNotifier>();
            // Queued: by now the player may be on another track.
            if (notifier.state().trackId == trackId) {
                notifier.updateAnalysis(analysis);
            }
        });
    }
    if (hasPoints && !m_root.get<MiniWaveformCacheNotifier>().find(trackId) && m_lastCached != key) {
        m_lastCached = key;
        nextTurn(this, [this, trackId] { fireAndForget(cacheEnginePoints(trackId), "[Waveform] mini bars"); });
    }
}

QCoro::Task<> WaveformAutoSync::cacheEnginePoints(QString trackId) {
    const QPointer<WaveformAutoSync> alive(this);
    const WaveformPointsPtr points = co_await m_root.get<WaveformPointsSource>().points(trackId);
    if (!alive || !points) {
        co_return;
    }
    m_root.get<MiniWaveformCacheNotifier>().cacheFromPoints(trackId, *points);
}
