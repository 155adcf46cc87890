#pragma once

#include "domain/waveform_frames.h"
#include "models/analysis_parts.h"
#include "models/audio_analysis.h"
#include "platform/state.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class AppRoot;
class WaveformPointsSource;

using MiniWaveformBarsPtr = std::shared_ptr<const MiniWaveformBars>;

// Track id to its 60-bar preview, kept in memory for the run: the library rows draw it. Fed with
// every waveform the player generates, with the engine points of every shown track and with
// those of the stored analyses of the rows a list draws. Each change makes a new map; the bars
// themselves are shared by every map that holds them, not copied with it.
class MiniWaveformCacheNotifier : public Notifier<QHash<QString, MiniWaveformBarsPtr>> {
    Q_OBJECT
public:
    explicit MiniWaveformCacheNotifier(AppRoot& root);

    // The loudest frame of each sixtieth, as it is; an empty list changes nothing.
    void cacheFromSpectral(const QString& trackId, std::span<const SpectralBar> bars);
    // The loudest engine point of each sixtieth, sharpened; fewer than two points change nothing.
    void cacheFromBackendData(const QString& trackId, std::span<const SpectralBar> points);
    // cacheFromBackendData with the points as the record holds them; unreadable ones are logged.
    void cacheFromPoints(const QString& trackId, const WaveformData& points);

    const MiniWaveformBars* find(const QString& trackId) const;
    // What a library row draws: the cached bars, or else, when the track's stored analysis holds
    // engine points, nothing yet: its bars are made from them from the next turn of the loop on
    // (a row asks while it paints, when the cache may not change), all the rows asked for in one
    // change: those kept apart read from the store in one read, all made into bars on a worker,
    // none passing through the points source's cache (the player's and the editor's). Points
    // that give no bars, or kept apart and unreadable, are read once for the record that names
    // them; a record changed to other points meanwhile is asked for again.
    const MiniWaveformBars* barsFor(const QString& trackId);

    // How many times engine points were read to make bars.
    int pointsRead() const { return m_pointsRead; }

private:
    void store(const QString& trackId, std::span<const SpectralBar> frames, bool sharpen);
    void put(const QString& trackId, const MiniWaveformBars& bars);
    static MiniWaveformBars barsOf(std::span<const SpectralBar> frames, bool sharpen);
    // The bars of engine points; none for fewer than two points or unreadable ones (logged).
    std::optional<MiniWaveformBars> barsOfPoints(const WaveformData& points);
    // The same on any thread, with why unreadable points gave none in `error`.
    static std::optional<MiniWaveformBars> barsOfPoints(const WaveformData& points, QString& error);
    QCoro::Task<> storeRequested();
    void dropChangedNoBars();

    AppRoot& m_root;
    WaveformPointsSource& m_points;
    QSet<QString> m_requested; // asked for by a row, bars not made yet
    // The records whose points gave no bars, by track id: a repaint of their rows asks nothing.
    QHash<QString, AnalysisPtr> m_noBars;
    int m_pointsRead = 0;
};
