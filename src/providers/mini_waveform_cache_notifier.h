#pragma once

#include "domain/waveform_frames.h"
#include "models/analysis_parts.h"
#include "platform/state.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QCoro/QCoroTask>

class AppRoot;
class WaveformPointsSource;

// Track id to its 60-bar preview, kept in memory for the run: the library rows draw it. Fed with
// every waveform the player generates, with the engine points of every shown track and with
// those of the stored analyses of the rows a list draws.
class MiniWaveformCacheNotifier : public Notifier<QHash<QString, MiniWaveformBars>> {
    Q_OBJECT
public:
    explicit MiniWaveformCacheNotifier(AppRoot& root);

    // The loudest frame of each sixtieth, as it is; an empty list changes nothing.
    void cacheFromSpectral(const QString& trackId, std::span<const SpectralBar> bars);
    // The loudest engine point of each sixtieth, sharpened; fewer than two points change nothing.
    void cacheFromBackendData(const QString& trackId, std::span<const SpectralBar> points);

    const MiniWaveformBars* find(const QString& trackId) const;
    // What a library row draws: the cached bars, or else, when the track's stored analysis holds
    // engine points, nothing yet: its bars are made from them from the next turn of the loop on
    // (a row asks while it paints, when the cache may not change), all the rows asked for in one
    // change.
    const MiniWaveformBars* barsFor(const QString& trackId);

private:
    void store(const QString& trackId, std::span<const SpectralBar> frames, bool sharpen);
    static MiniWaveformBars barsOf(std::span<const SpectralBar> frames, bool sharpen);
    QCoro::Task<> storeRequested();

    WaveformPointsSource& m_points;
    QSet<QString> m_requested; // asked for by a row, bars not made yet
};

MiniWaveformCacheNotifier& miniWaveformCacheProvider();
