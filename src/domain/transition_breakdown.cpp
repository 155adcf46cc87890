/*
 * Rates the step from one track to the next and shortens genre names for display. sidesOf gathers
 * tempo, key and energy level from two nodes; the differences of its result suit bpmScore and
 * energyScore, its keys suit harmonyValue, and barColor turns a 0 to 100 value into a colour.
 * Nothing is kept between calls except the constant name table in shortenGenre.
 */
#include "domain/transition_breakdown.h"

#include "constants/camelot_constants.h"

#include <QHash>

#include <cmath>
#include <cstdlib>

namespace TransitionBreakdown {

int bpmScore(double bpmDifference) {
    const double a = std::abs(bpmDifference);
    if (std::isnan(a)) {
        return 0;
    }
    // A limit belongs to the better step: 6.0 apart gives 60, 6.1 gives 40.
    return a <= 2 ? 100 : a <= 4 ? 80 : a <= 6 ? 60 : a <= 8 ? 40 : a <= 12 ? 20 : 0;
}

int harmonyValue(const QString& fromKey, const QString& toKey) {
    if (fromKey.isEmpty() || toKey.isEmpty()) {
        return 0;
    }
    // Trimming and capitals on both sides let " 8a" match "8A"; only the list of fromKey is
    // searched.
    return getCompatibleKeys(fromKey.trimmed().toUpper()).contains(toKey.trimmed().toUpper()) ? 100 : 0;
}

int energyScore(int levelDifference) {
    const int a = std::abs(levelDifference);
    return a <= 1 ? 100 : a == 2 ? 70 : a == 3 ? 40 : 10;
}

QString signedDifference(double bpmDifference) {
    const long long rounded = std::llround(bpmDifference);
    return bpmDifference > 0 ? QStringLiteral("+") + QString::number(rounded) : QString::number(rounded);
}

QColor barColor(int value) {
    if (value >= 80) {
        return QColor::fromRgba(0xFF69F0AE);
    }
    if (value >= 50) {
        return QColor::fromRgba(0xFFFFFF00);
    }
    return QColor::fromRgba(0xFFFF5252);
}

Advice advice(int score, double bpmDifference) {
    if (score >= 80) {
        return Advice::perfectMix;
    }
    if (score >= 60) {
        return Advice::goodTransition;
    }
    if (score < 40) {
        return Advice::difficult;
    }
    // Reached with scores from 40 to 59: at 50, a step of -7 BPM gives bpmTooDifferent, a step of
    // 6 harmonicChange.
    return std::abs(bpmDifference) > 6 ? Advice::bpmTooDifferent : Advice::harmonicChange;
}

Sides sidesOf(const FlowNode& from, const FlowNode& to) {
    Sides s;
    // Both nodes must hold a track, as it is read unchecked. A missing tempo counts as 0, so 0
    // against 128 differs by 128 and bpmScore gives 0.
    s.fromBpm = from.track->bpm.value_or(0);
    s.toBpm = to.track->bpm.value_or(0);
    s.fromKey = from.track->camelot.value_or(QString());
    s.toKey = to.track->camelot.value_or(QString());
    s.fromLevel = from.energyLevel();
    s.toLevel = to.energyLevel();
    return s;
}

} // namespace TransitionBreakdown

QString shortenGenre(const QString& genre) {
    if (genre.size() <= 6) {
        return genre;
    }
    static const QHash<QString, QString> shortNames{
        {QStringLiteral("minimal"), QStringLiteral("MIN")},
        {QStringLiteral("progressive"), QStringLiteral("PROG")},
        {QStringLiteral("drum & bass"), QStringLiteral("DNB")},
        {QStringLiteral("dubstep"), QStringLiteral("DUB")},
        {QStringLiteral("hip hop"), QStringLiteral("HH")},
        {QStringLiteral("electro"), QStringLiteral("ELEC")},
        {QStringLiteral("ambient"), QStringLiteral("AMB")},
        {QStringLiteral("tech house"), QStringLiteral("T.HSE")},
        {QStringLiteral("deep house"), QStringLiteral("D.HSE")},
        {QStringLiteral("melodic techno"), QStringLiteral("M.TCH")},
    };
    // The keys must be lower case and longer than six characters, or this lookup never finds them.
    // "Melodic House" is not listed and becomes "MELOD".
    const auto it = shortNames.constFind(genre.toLower());
    return it != shortNames.constEnd() ? it.value() : genre.left(5).toUpper();
}
