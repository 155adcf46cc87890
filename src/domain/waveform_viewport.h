#pragma once

#include <optional>

// The part of the track the expanded editor shows: `zoom` 1..64 (the view holds 1/zoom of the
// track) and `offset`, the track fraction at the left edge, 0..1 − 1/zoom. Every operation keeps
// those bounds, so the view always lies inside the track.
struct WaveformViewport {
    double zoom = 1.0;
    double offset = 0.0;

    static constexpr double kMinZoom = 1.0;
    static constexpr double kMaxZoom = 64.0;
    static constexpr double kZoomStep = 1.5;

    // Centred on track fraction p.
    WaveformViewport centredOn(double p) const;
    // Moved by a track fraction (negative = towards the start).
    WaveformViewport scrolledBy(double delta) const;
    // Zoomed by `factor` keeping the track point under `anchor` (0 left edge, 1 right edge) in
    // place where the track's ends allow; none when the zoom would not change.
    std::optional<WaveformViewport> zoomedAt(double factor, double anchor) const;
    // The given zoom (clamped), the offset clamped to what it allows.
    WaveformViewport withZoom(double zoom) const;

    bool operator==(const WaveformViewport&) const = default;
};
