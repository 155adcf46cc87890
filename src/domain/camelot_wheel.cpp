/*
 * Turns Camelot codes into colours, wheel positions and drawing emphasis, and points of the wheel
 * back into codes. Stepping, lookup and key names share one index from 0 to 23: index / 2 is the
 * code number less one, and index % 2 is the ring, 0 for minor. Colours start from the hue of the
 * code number, and minor or major then sets saturation and brightness. Hit testing measures a
 * point against the radii that CamelotWheelGeometry::of derives from the drawing area.
 */
#include "domain/camelot_wheel.h"

#include "constants/camelot_constants.h"
#include "domain/camelot_code.h"
#include "domain/hsl_color.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// The second % is needed because the first keeps a negative sign: 8 gives 210, 13 wraps to 0 like
// 1, and 0 gives 11 * 30 = 330.
double camelotHueOf(qint64 number) {
    // Reduced before multiplying, so no number of digits can overflow; the hue is the same.
    const qint64 step = ((number - 1) % 12 + 12) % 12;
    return double(step * 30);
}

} // namespace

QColor camelotBadgeColor(const QString& code) {
    const std::optional<CamelotCodeMatch> match = findCamelotCode(code);
    if (!match) {
        return QColor::fromRgba(0xFF8B5CF6u);
    }
    const double hue = camelotHueOf(match->number);
    return match->minor ? hslColor(hue, 0.65, 0.45) : hslColor(hue, 0.75, 0.55);
}

QColor baseColor(qint64 number) {
    return hslColor(camelotHueOf(number), 0.7, 0.5);
}

QColor segmentColor(qint64 number, bool isMinor, double avgEnergy) {
    const HsvComponents base = hsvOf(baseColor(number));
    // Energy counts on a scale up to 10 and stops darkening at 3, so a quiet segment keeps its
    // colour; a mean of 5 gives 0.5, hence a minor value of 0.275.
    const double f = std::clamp(avgEnergy / 10.0, 0.3, 1.0);
    return hsvColor(base.hue, isMinor ? 0.75 : 0.6, (isMinor ? 0.55 : 0.7) * f);
}

CamelotSegments::CamelotSegments() : m_data(kCount) {}

QString CamelotSegments::codeAt(int index) {
    // Index 15 gives 15 / 2 + 1 = 8 and, being odd, "8B". The range is not checked: callers must
    // stay within 0 to 23.
    return QString::number(index / 2 + 1) + (index % 2 ? QLatin1Char('B') : QLatin1Char('A'));
}

int CamelotSegments::indexOf(const QString& code) {
    const int i = camelotCodeIndex(code); // 0..11 minor, 12..23 major
    if (i < 0) {
        return -1;
    }
    // Interleaves the two blocks of twelve: 7 (8A) becomes 14, and 19 (8B) becomes 15.
    return i < 12 ? i * 2 : (i - 12) * 2 + 1;
}

QString camelotWheelStep(const QString& from, int steps, bool otherRing) {
    const int index = CamelotSegments::indexOf(from);
    if (index < 0) {
        return CamelotSegments::codeAt(0);
    }
    const int number = index / 2; // 0..11
    const int ring = (index % 2) ^ (otherRing ? 1 : 0);
    // One step back from "1A" gives (-1 + 12) % 12 = 11, so "12A". Steps count with otherRing as
    // well; pass 0 to change the ring alone.
    const int next = ((number + steps) % 12 + 12) % 12;
    return CamelotSegments::codeAt(next * 2 + ring);
}

CamelotSegmentData CamelotSegments::value(const QString& code) const {
    const int i = indexOf(code);
    return i < 0 ? CamelotSegmentData{} : m_data.at(i);
}

int CamelotSegments::maxCount() const {
    int max = 0;
    for (const CamelotSegmentData& d : m_data) {
        max = std::max(max, d.trackCount);
    }
    return max;
}

int CamelotSegments::emptyCount() const {
    return int(std::count_if(m_data.begin(), m_data.end(),
                             [](const CamelotSegmentData& d) { return d.trackCount == 0; }));
}

CamelotWheelGeometry CamelotWheelGeometry::of(QSizeF size) {
    CamelotWheelGeometry g;
    g.centre = QPointF(size.width() / 2, size.height() / 2);
    // Leaves a margin of 8 on the shorter side. An area of 200 by 300 gets radius 92; one narrower
    // than 16 gets a negative radius, which hitTestCamelot refuses.
    g.radius = std::min(size.width(), size.height()) / 2 - 8;
    g.ring = 0.72 * g.radius;
    g.hole = 0.26 * g.radius;
    return g;
}

std::optional<QString> hitTestCamelot(QPointF position, QSizeF size) {
    const CamelotWheelGeometry g = CamelotWheelGeometry::of(size);
    if (g.radius <= 0) {
        return std::nullopt;
    }
    const QPointF d = position - g.centre;
    const double distance = std::hypot(d.x(), d.y());
    if (distance > g.radius || distance < g.hole) {
        return std::nullopt;
    }
    // Adding 105 degrees undoes the offset in sectorStart, so code 1 begins at angle 0. Straight
    // up is -90, which becomes 15 and falls in sector 0; straight right becomes 105 and falls in
    // sector 3, code 4.
    double theta = std::atan2(d.y(), d.x()) + 105.0 * std::numbers::pi / 180.0;
    if (theta < 0) {
        theta += 2 * std::numbers::pi;
    }
    const int index = (int(std::floor(theta / (std::numbers::pi / 6))) % 12 + 12) % 12;
    return QString::number(index + 1) + (distance >= g.ring ? QLatin1Char('B') : QLatin1Char('A'));
}

QStringList CamelotFocus::compatible() const {
    const std::optional<QString>& focus = code();
    return focus ? getCompatibleKeys(*focus) : QStringList{};
}

CamelotSegmentLook camelotSegmentLook(const QString& code, const CamelotSegmentData& data, int maxCount,
                                      const CamelotFocus& focus, const QStringList& compatible) {
    CamelotSegmentLook look;
    const bool selected = focus.selected == code;
    const bool hovered = focus.hovered == code;
    const bool inSet = compatible.contains(code);
    const bool filled = maxCount > 0 && data.trackCount > 0;
    const double share = filled ? double(data.trackCount) / maxCount : 0;

    // A code with half of maxCount starts at 0.3 + 0.35 = 0.65. Hovering lifts that to 0.95, being
    // compatible to 0.8, and standing outside a non-empty compatible set cuts it to 0.1625. The
    // order of the branches makes selection win over hovering, and both over the set.
    double p = filled ? 0.3 + 0.7 * share : 0.15;
    if (selected) {
        p = 1.0;
    } else if (hovered) {
        p = std::min(p + 0.3, 1.0);
    } else if (!compatible.isEmpty() && !inSet) {
        p *= 0.25;
    } else if (inSet) {
        p = std::min(p + 0.15, 0.9);
    }
    look.fillOpacity = p;
    look.outline = selected  ? CamelotSegmentLook::Outline::selected
                   : hovered ? CamelotSegmentLook::Outline::hovered
                             : CamelotSegmentLook::Outline::none;
    if (filled) {
        look.tickLength = 6.0 * share + 3.0;
        look.tickOpacity = inSet || selected ? 0.6 : 0.2;
    }

    const bool hasFocus = focus.code().has_value();
    if (selected || hovered) {
        look.labelOpacity = 1.0;
    } else if (hasFocus) {
        // This depends on the focus, not on the set: a focus code with no compatible codes still
        // dims the other labels, while their fills stay as they are.
        look.labelOpacity = inSet ? 0.8 : 0.15;
    } else {
        look.labelOpacity = data.trackCount >= 1 ? 0.7 : 0.25;
    }
    look.emphasisedLabel = selected || hovered;
    look.countLine = data.trackCount >= 1 && (selected || hovered || !hasFocus);
    return look;
}

QString camelotKeyName(const QString& code) {
    // Ordered by CamelotSegments index, minor before major for each number, so index 14 ("8A")
    // reads "Am".
    static const char* const kCamelotKeyNames[CamelotSegments::kCount] = {
        "Abm", "B", "Ebm", "F#", "Bbm", "Db", "Fm", "Ab", "Cm",  "Eb", "Gm",  "Bb",
        "Dm",  "F", "Am",  "C",  "Em",  "G",  "Bm", "D",  "F#m", "A",  "Dbm", "E"};
    const int i = CamelotSegments::indexOf(code);
    return i < 0 ? QString() : QString::fromLatin1(kCamelotKeyNames[i]);
}

bool isMinorCamelotCode(const QString& code) {
    return code.endsWith(QLatin1Char('A'));
}

QStringList otherCompatibleCodes(const QString& code) {
    QStringList codes = getCompatibleKeys(code);
    codes.removeAll(code);
    return codes;
}
