/*
 * Computes each new view as a fresh value, leaving the old one untouched. The offset is clamped
 * last, because the zoom decides how far right the left edge may go.
 */
#include "domain/waveform_viewport.h"

#include <algorithm>

namespace {
double maxOffset(double zoom) {
    return std::clamp(1.0 - 1.0 / zoom, 0.0, 1.0);
}
} // namespace

WaveformViewport WaveformViewport::centredOn(double p) const {
    return {zoom, std::clamp(p - (1.0 / zoom) / 2.0, 0.0, maxOffset(zoom))};
}

WaveformViewport WaveformViewport::scrolledBy(double delta) const {
    return {zoom, std::clamp(offset + delta, 0.0, maxOffset(zoom))};
}

std::optional<WaveformViewport> WaveformViewport::zoomedAt(double factor, double anchor) const {
    const double next = std::clamp(zoom * factor, kMinZoom, kMaxZoom);
    if (next == zoom) {
        return std::nullopt;
    }
    // The track point under the anchor is offset + anchor / zoom; keeping it equal before and
    // after gives this shift. From zoom 1 to 2 at anchor 0.5 the offset grows by 0.25.
    return WaveformViewport{next,
                            std::clamp(offset + anchor * (1.0 / zoom - 1.0 / next), 0.0, maxOffset(next))};
}

WaveformViewport WaveformViewport::withZoom(double next) const {
    const double z = std::clamp(next, kMinZoom, kMaxZoom);
    return {z, std::clamp(offset, 0.0, maxOffset(z))};
}
