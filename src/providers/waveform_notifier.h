#pragma once

#include "analysis/spectral_result.h"
#include "domain/waveform_frames.h"
#include "models/audio_analysis.h"
#include "platform/state.h"

#include <QString>
#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <utility>

class AppRoot;

// The waveform of the track the main player is on, where it came from, whether it is still
// being computed, and the expanded editor's viewport. Replaced whole on every change; the lists
// are shared immutable vectors, so painting never copies frames.
struct WaveformState {
    SpectralList spectral = emptySpectralList();
    SampleList samples = emptySampleList();
    std::optional<QString> trackId;
    double duration = 0.0; // seconds
    double zoomLevel = 1.0;
    double scrollOffset = 0.0;
    bool isExpanded = false;
    bool isLoading = false;
    AnalysisPtr analysis;
    QString source = QStringLiteral("none"); // "none", "local_fft", "backend_fft", "synthetic"
    std::optional<SpectralMetrics> metrics;

    bool hasData() const { return !spectral->empty() || !samples->empty(); }
    bool hasRealData() const {
        return source == QLatin1String("local_fft") || source == QLatin1String("backend_fft");
    }
};

// Builds the waveform of the playing track from the best source there is: the local spectral
// analysis of its file, else the engine's waveform points, else a synthetic waveform from the
// analysis' structure, else seeded noise. A local analysis also re-types the track. The points
// come from WaveformPointsSource (the store may keep them apart from the record): the state
// shows the track loading until they arrive.
//
// Nothing is written to disk. A waveform never shows another track's data: a local result that
// arrives after the player moved on is dropped, and a new track starts without the previous
// track's analysis and metrics.
class WaveformNotifier : public Notifier<WaveformState> {
    Q_OBJECT
public:
    using LocalSpectral = std::function<QCoro::Task<std::optional<SpectralResult>>(QString path)>;

    explicit WaveformNotifier(AppRoot& root);

    QCoro::Task<> generateWaveform(AnalysisPtr analysis, std::optional<QString> filePath, QString trackId,
                                   double durationSeconds);
    // A newly arrived analysis of the state's track. Its points are drawn as soon as they are
    // there: at once when the record holds them, once read when the store keeps them apart.
    void updateAnalysis(AnalysisPtr analysis);

    void toggleExpanded();
    void setExpanded(bool expanded);
    void zoomIn();
    void zoomOut();
    void resetZoom();
    void zoomAt(double factor, double anchor);
    void scrollBy(double delta);
    void scrollToPosition(double fraction);

    // Tests put a scripted analysis in place of the real one.
    void setLocalSpectral(LocalSpectral source) { m_localSpectral = std::move(source); }

private:
    QCoro::Task<> applyAnalysis(QString trackId, AnalysisPtr analysis, quint64 update);
    void setZoom(double zoom);
    void enhanceAnalysisWithMetrics(const QString& trackId, const AudioAnalysis& analysis,
                                    const SpectralMetrics& metrics);

    AppRoot& m_root;
    LocalSpectral m_localSpectral;
    std::optional<QString> m_generatingTrackId;
    quint64 m_analysisUpdates = 0;
    // The inputs of the last generation that ended without real data. The player asks again on
    // every position tick; the same inputs would fail the same way, so they are not tried again
    // until the track or its analysis changes.
    struct Attempt {
        QString trackId;
        AnalysisPtr analysis;
        std::optional<QString> filePath;
        bool operator==(const Attempt&) const = default;
    };
    std::optional<Attempt> m_lastFallback;
};

// Keeps the waveform in step with the player while a view that shows it exists: asks for a
// generation on every player change, feeds newly arrived analyses into the waveform and engine
// points into the mini waveform cache. Created by the first view that needs it; all its work runs
// as queued calls, never inside the change that caused it.
class WaveformAutoSync : public QObject {
    Q_OBJECT
public:
    explicit WaveformAutoSync(AppRoot& root);

private:
    void onPlayerChanged();
    void onWaveformOrAnalysisChanged();
    QCoro::Task<> cacheEnginePoints(QString trackId);

    AppRoot& m_root;
    // The analysis last handed over per purpose, so a hand-over that changes nothing (points
    // that cannot be read) is not repeated on every change it causes.
    std::pair<QString, const AudioAnalysis*> m_lastUpdate;
    std::pair<QString, const AudioAnalysis*> m_lastCached;
};
