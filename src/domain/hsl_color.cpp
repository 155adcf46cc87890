/*
 * Converts between 8-bit RGB colours and hue-based components. Both builders reduce their input to
 * a chroma and a smallest channel, then share one routine that places the channels by hue; the
 * reverse conversion reads the hue back from whichever channel is largest. Hue is expected in
 * degrees from 0 to 360, the other components from 0 to 1.
 */
#include "domain/hsl_color.h"

#include <algorithm>
#include <cmath>

namespace {

// The colour whose largest channel sits `chroma` above the smallest one, `floor`, at that hue.
QColor colorFromChroma(double hueDegrees, double chroma, double floor) {
    // The middle channel rises and falls linearly across each pair of 60-degree sectors: at hue 30
    // and at hue 90 it is half the chroma, at 60 the full chroma, at 120 zero.
    const double x = chroma * (1.0 - std::abs(std::fmod(hueDegrees / 60.0, 2.0) - 1.0));
    double r = 0, g = 0, b = 0;
    if (hueDegrees < 60) {
        r = chroma, g = x;
    } else if (hueDegrees < 120) {
        r = x, g = chroma;
    } else if (hueDegrees < 180) {
        g = chroma, b = x;
    } else if (hueDegrees < 240) {
        g = x, b = chroma;
    } else if (hueDegrees < 300) {
        r = x, b = chroma;
    } else {
        r = chroma, b = x;
    }
    // The floor is added before rounding, so each channel is rounded just once; the clamp keeps
    // out-of-range input within a byte.
    const auto channel = [floor](double c) {
        return std::clamp(int(std::round((c + floor) * 255.0)), 0, 255);
    };
    return QColor::fromRgb(qRgb(channel(r), channel(g), channel(b)));
}

} // namespace

QColor hslColor(double hueDegrees, double saturation, double lightness) {
    // Chroma peaks at lightness 0.5 and vanishes at black and white. Lightness 0.25 at full
    // saturation gives 0.5, and a smallest channel of 0.25 - 0.25 = 0.
    const double chroma = (1.0 - std::abs(2.0 * lightness - 1.0)) * saturation;
    return colorFromChroma(hueDegrees, chroma, lightness - chroma / 2.0);
}

QColor hsvColor(double hueDegrees, double saturation, double value) {
    const double chroma = value * saturation;
    // Here the value is the largest channel itself, so the smallest lies a whole chroma below it,
    // not half.
    return colorFromChroma(hueDegrees, chroma, value - chroma);
}

HsvComponents hsvOf(const QColor& color) {
    const QRgb rgb = color.rgb();
    const double r = qRed(rgb) / 255.0;
    const double g = qGreen(rgb) / 255.0;
    const double b = qBlue(rgb) / 255.0;
    const double max = std::max({r, g, b});
    const double min = std::min({r, g, b});
    const double delta = max - min;
    HsvComponents hsv;
    hsv.value = max;
    // Black has no largest channel to divide by, so its saturation is set to zero.
    hsv.saturation = max > 0 ? delta / max : 0;
    // A grey skips this block and keeps the default hue; it would otherwise divide by zero.
    if (delta > 0) {
        double hue = 0;
        if (max == r) {
            // fmod keeps the sign, so a red with more blue than green comes out negative: channels
            // 255, 0, 128 give about -30, which the last step turns into 330.
            hue = 60.0 * std::fmod((g - b) / delta, 6.0);
        } else if (max == g) {
            hue = 60.0 * ((b - r) / delta + 2.0);
        } else {
            hue = 60.0 * ((r - g) / delta + 4.0);
        }
        hsv.hue = hue < 0 ? hue + 360.0 : hue;
    }
    return hsv;
}
