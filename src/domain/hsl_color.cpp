#include "domain/hsl_color.h"

#include <cmath>

QColor hslColor(double hueDegrees, double saturation, double lightness) {
    const double chroma = (1.0 - std::abs(2.0 * lightness - 1.0)) * saturation;
    const double x = chroma * (1.0 - std::abs(std::fmod(hueDegrees / 60.0, 2.0) - 1.0));
    const double m = lightness - chroma / 2.0;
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
    const auto channel = [m](double c) { return int(std::round((c + m) * 255.0)); };
    return QColor::fromRgb(qRgb(channel(r), channel(g), channel(b)));
}
