#pragma once

#include "domain/waveform_frames.h"
#include "models/analysis_parts.h"
#include "platform/state.h"

#include <QHash>
#include <QString>

class AppRoot;

// Track id to its 60-bar preview, kept in memory for the run: the library rows draw it. Fed with
// every waveform the player generates and with the engine points of every shown track.
class MiniWaveformCacheNotifier : public Notifier<QHash<QString, MiniWaveformBars>> {
    Q_OBJECT
public:
    explicit MiniWaveformCacheNotifier(AppRoot&) {}

    // The loudest frame of each sixtieth, as it is; an empty list changes nothing.
    void cacheFromSpectral(const QString& trackId, std::span<const SpectralBar> bars);
    // The loudest engine point of each sixtieth, sharpened; fewer than two points change nothing.
    void cacheFromBackendData(const QString& trackId, std::span<const SpectralBar> points);

    const MiniWaveformBars* find(const QString& trackId) const;

private:
    void store(const QString& trackId, std::span<const SpectralBar> frames, bool sharpen);
};

MiniWaveformCacheNotifier& miniWaveformCacheProvider();
