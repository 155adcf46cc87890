/*
 * Turns three band strengths into one of a fixed set of colours: compress lifts them, q makes them
 * whole levels, then the strongest picks the hue family and the others its shade.
 */
#include "domain/waveform_colors.h"

#include <algorithm>
#include <cmath>

namespace waveform {

double compress(double x) {
    return std::pow(std::clamp(x, 0.0, 1.0), 0.6);
}

int q(double x) {
    return static_cast<int>(std::lround(std::clamp(x, 0.0, 1.0) * 127.0));
}

QRgb rekordboxColor(double low, double mid, double high) {
    const int l = q(compress(low));
    const int m = q(compress(mid));
    const int h = q(compress(high));
    const int max = std::max({l, m, h});
    if (max < 5) {
        return 0xFF080404;
    }
    if (l > 80 && m > 80 && h > 80) {
        return 0xFFFFE0CC;
    }
    // Ties go to low, then mid: levels 90, 90, 20 take this branch and, with mid above 50, give
    // 0xFFFF4400.
    if (l == max) {
        return h > 50 ? 0xFFFF00CC : m > 50 ? 0xFFFF4400 : 0xFFFF0000;
    }
    if (m == max) {
        return l > 50 ? 0xFF88FF00 : h > 50 ? 0xFF00FFAA : 0xFF00FF00;
    }
    return m > 50 ? 0xFF00FFFF : l > 50 ? 0xFFCC00FF : 0xFF0099FF;
}

} // namespace waveform
