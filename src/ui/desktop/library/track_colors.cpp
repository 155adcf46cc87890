/*
 * Turns a track's raw values (genre, energy, duration, waveform bars, title, notes) into the
 * colours, labels and sizes that are drawn. The functions keep no state; they depend on their
 * arguments and on constant tables. Genre colours come from an ordered substring table, which the
 * artwork gradient reuses, while both families of energy functions share one word-to-level lookup
 * and differ in the spellings they accept.
 */
#include "ui/desktop/library/track_colors.h"

#include <QLatin1String>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace {

// One pattern is enough for a rule to match. Patterns must be lower case, since they are searched
// in a lower-cased genre, and colours are 0xAARRGGBB.
struct GenreRule {
    std::initializer_list<const char16_t*> patterns;
    QRgb color;
};

// Order matters: "tech house" must meet "house" before anything else it contains.
const GenreRule kGenreRules[] = {
    {{u"techno"}, 0xFF00D4FF},
    {{u"house"}, 0xFFFF6B9D},
    {{u"trance"}, 0xFF7C3AED},
    {{u"hardstyle", u"hardcore", u"gabber", u"hard"}, 0xFFEF4444},
    {{u"drum", u"dnb", u"jungle"}, 0xFFFF9500},
    {{u"dubstep", u"riddim"}, 0xFFFF6B35},
    {{u"bass"}, 0xFFFF9500},
    {{u"minimal"}, 0xFF50E3C2},
    {{u"progressive"}, 0xFFA855F7},
    {{u"ambient", u"chill", u"downtempo"}, 0xFF4A90D9},
    {{u"breakbeat", u"breaks", u"break"}, 0xFFE67E22},
    {{u"garage", u"grime", u"uk "}, 0xFF9B59B6},
    {{u"edm", u"festival", u"mainroom"}, 0xFFFF4081},
    {{u"synthwave", u"retro", u"vaporwave"}, 0xFFE040FB},
    {{u"industrial", u"ebm"}, 0xFF78909C},
    {{u"italo", u"disco", u"funk", u"boogie"}, 0xFFFF2D55},
    {{u"eurodance", u"euro ", u"europop"}, 0xFFE91E63},
    {{u"electro", u"electr\u00f3nica"}, 0xFFFFD60A},
    {{u"dub"}, 0xFF30D158},
    {{u"reggaeton"}, 0xFFF97316},
    {{u"reggae"}, 0xFF16A34A},
    {{u"caribbean", u"dancehall", u"soca"}, 0xFF26A69A},
    {{u"hip", u"rap"}, 0xFFFF6B35},
    {{u"r&b", u"soul", u"rnb"}, 0xFFCE93D8},
    {{u"urban"}, 0xFFFFAB40},
    {{u"metal"}, 0xFF424242},
    {{u"punk"}, 0xFFD32F2F},
    {{u"rock"}, 0xFFDC2626},
    {{u"alternative", u"indie"}, 0xFF26A69A},
    {{u"pop", u"mainstream"}, 0xFFEC4899},
    {{u"jazz", u"blues"}, 0xFF60A5FA},
    {{u"latin", u"salsa", u"cumbia", u"bachata"}, 0xFFF97316},
    {{u"african", u"afro"}, 0xFFFFA726},
    {{u"asian"}, 0xFFAB47BC},
    {{u"world"}, 0xFF29B6F6},
    {{u"classical", u"orchestra", u"cinematic"}, 0xFFD4A574},
    {{u"soundtrack", u"score", u"film"}, 0xFF7B1FA2},
    {{u"country", u"folk", u"americana"}, 0xFF8D6E63},
    {{u"acoustic", u"singer", u"songwriter", u"unplugged"}, 0xFFA1887F},
    {{u"experimental", u"avant", u"spoken", u"podcast", u"comedy"}, 0xFF90A4AE},
    {{u"other", u"otro"}, 0xFF78909C},
};

// The same colour as the "experimental" rule, so the colour alone does not tell whether a rule
// matched.
constexpr QRgb kUnmatchedGenre = 0xFF90A4AE;

} // namespace

// The first hit wins, so longer words must stand above the shorter ones they contain: "Dubstep"
// stops at "dubstep" before the bare "dub", and "Reggaeton" before "reggae". Matches inside words
// count too, so "Trap" takes the "rap" colour. An empty genre matches nothing.
QColor TrackColors::genreColor(const QString& genre) {
    const QString lower = genre.toLower();
    for (const GenreRule& rule : kGenreRules) {
        for (const char16_t* pattern : rule.patterns) {
            if (lower.contains(QString::fromUtf16(pattern))) {
                return QColor::fromRgba(rule.color);
            }
        }
    }
    return QColor::fromRgba(kUnmatchedGenre);
}

namespace {

// 0 unknown, 1 low … 4 top.
int energyLevel(const QString& lower, bool withVariants) {
    if (lower == u"low" || lower == u"baja") {
        return 1;
    }
    if (lower == u"medium" || lower == u"media") {
        return 2;
    }
    if (lower == u"high" || lower == u"alta") {
        return 3;
    }
    // The flag admits two more spellings of the top level. "very high" is level 4 for TrackColors
    // but 0 for the row badge, which then shows "--" and a half-full bar.
    if (lower == u"very_high" || lower == u"muy alta" ||
        (withVariants && (lower == u"very high" || lower == u"muy_alta"))) {
        return 4;
    }
    return 0;
}

// Both tables are indexed by energyLevel's result, so they need an entry for each level from 0 to
// 4, in that order.
constexpr double kEnergyValues[] = {0.5, 0.25, 0.5, 0.75, 1.0};
const char* const kEnergyLabels[] = {"--", "LOW", "MED", "HIGH", "MAX"};

} // namespace

double TrackColors::energyValue(const QString& energy) {
    return kEnergyValues[energyLevel(energy.toLower(), true)];
}

QString TrackColors::energyShortLabel(const QString& energy) {
    const int level = energyLevel(energy.toLower(), true);
    return level == 0 ? energy.toUpper() : QString::fromLatin1(kEnergyLabels[level]);
}

QString TrackColors::capitalize(const QString& text) {
    if (text.isEmpty()) {
        return text;
    }
    // Only the first character changes: "deep house" becomes "Deep house", and capitals further on
    // are kept.
    return text.left(1).toUpper() + text.mid(1);
}

QString TrackColors::formatDuration(std::chrono::milliseconds duration) {
    // Negative durations become "0:00". For example 125999 ms gives 125 s, shown as "2:05", and
    // 3725000 ms gives "62:05".
    const qint64 seconds = std::max<qint64>(0, duration.count() / 1000);
    return QString::number(seconds / 60) + QLatin1Char(':') +
           QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

double RowEnergyIndicator::energyVal(const QString& energy) {
    return kEnergyValues[energyLevel(energy.toLower(), false)];
}

QString RowEnergyIndicator::shortEnergy(const QString& energy) {
    return QString::fromLatin1(kEnergyLabels[energyLevel(energy.toLower(), false)]);
}

QString SpectralBalance::tooltip() const {
    // Each share is rounded on its own, so the three need not add up to 100: equal thirds show as
    // 33, 33 and 33.
    const auto percent = [](double share) { return QString::number(std::lround(share * 100)); };
    return label + QStringLiteral("\nBass ") + percent(bass) + QStringLiteral("% \u00b7 Mid ") + percent(mid) +
           QStringLiteral("% \u00b7 High ") + percent(high) + QStringLiteral("%");
}

double SpectralBalance::barHeight(double share) {
    // A bar is full from a third of the total: 0.1 gives 4.2 px, 0.4 is capped at 14, and 0.02 is
    // raised to 2 px so that it stays visible.
    return std::clamp(share * 3 * 14, 2.0, 14.0);
}

std::optional<SpectralBalance> spectralBalance(std::span<const MiniWaveformBar> bars) {
    double low = 0;
    double mid = 0;
    double high = 0;
    for (const MiniWaveformBar& bar : bars) {
        low += bar.low;
        mid += bar.mid;
        high += bar.high;
    }
    const double total = low + mid + high;
    // Written as a negation so that a NaN sum is refused as well; this also keeps the divisions
    // below from dividing by zero.
    if (bars.empty() || !(total > 0)) {
        return std::nullopt;
    }
    SpectralBalance b{low / total, mid / total, high / total, {}};
    // The tests run in order and are strict, so bass wins when several would pass: 0.46 bass with
    // 0.43 mid is "Bass-heavy". Equal thirds pass none and are "Balanced".
    if (b.bass > 0.45) {
        b.label = QStringLiteral("Bass-heavy");
    } else if (b.mid > 0.42) {
        b.label = QStringLiteral("Vocal/Synth");
    } else if (b.high > 0.35) {
        b.label = QStringLiteral("Percussive");
    } else {
        b.label = QStringLiteral("Balanced");
    }
    return b;
}

QString artworkInitial(const QString& title) {
    if (title.isEmpty()) {
        return QStringLiteral("?");
    }
    // "01 - Intro" skips the digits, blanks and dash and gives "I"; "2024" runs through the loop
    // and falls back to "2".
    for (const QChar c : title) {
        if (c != u' ' && c != u'-' && c != u'_' && !(c >= u'0' && c <= u'9')) {
            return QString(c).toUpper();
        }
    }
    return title.left(1).toUpper();
}

QPair<QColor, QColor> artworkGradient(const QString& style) {
    if (style.isEmpty()) {
        return {QColor::fromRgba(0xFF121212), QColor::fromRgba(0xFF0A0A0A)};
    }
    const QColor c = TrackColors::genreColor(style);
    // Blends from opaque black (t = 0) to the genre colour (t = 1), alpha included. The genre
    // colours are opaque, so the result is too, just much darker.
    const auto scaled = [&c](double t) {
        return QColor::fromRgbF(float(c.redF() * t), float(c.greenF() * t), float(c.blueF() * t),
                                float(1 - (1 - c.alphaF()) * t));
    };
    return {scaled(0.15), scaled(0.06)};
}

// Thresholds go from high to low, because each test relies on the higher ones having failed.
int communityStars(int djCount) {
    if (djCount >= 20) {
        return 3;
    }
    if (djCount >= 8) {
        return 2;
    }
    if (djCount >= 3) {
        return 1;
    }
    return 0;
}

QString notesTooltip(const QString& notes) {
    // Exactly 100 characters stay whole; 101 become 100 plus the dots, 103 in all.
    return notes.size() > 100 ? notes.left(100) + QStringLiteral("...") : notes;
}
