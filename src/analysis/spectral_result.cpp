/*
 * Turns the summary figures into text in two ways: a JSON object with all sixteen of them, and a
 * console line that leaves out the three band averages. Both forms are written out field by field,
 * so a figure added to the struct appears in neither until it is added here too. Neither method
 * changes the metrics or rounds what is stored.
 */
#include "analysis/spectral_result.h"

#include "analysis/fixed_decimals.h"
#include "platform/json.h"

#include <charconv>
#include <cmath>

namespace {

// The shortest text that reads back to the same value, whole numbers with ".0".
QString shortest(double value) {
    // Fixed notation never uses an exponent, so a tiny double can need well over 300 characters.
    // The error code is not looked at, so the buffer has to hold the longest case.
    char buffer[400];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
    QString text = QString::fromLatin1(buffer, static_cast<qsizetype>(end - buffer));
    // 3 becomes "3.0" and 0.25 stays as it is; the finite test keeps "inf" and "nan" from gaining
    // a ".0".
    if (std::isfinite(value) && !text.contains(QLatin1Char('.'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

} // namespace

QByteArray SpectralMetrics::toJson() const {
    JsonWriter w;
    w.beginObject();
    w.field("avgBass", avgBass);
    w.field("avgMid", avgMid);
    w.field("avgTreble", avgTreble);
    w.field("bassRatio", bassRatio);
    w.field("midRatio", midRatio);
    w.field("trebleRatio", trebleRatio);
    w.field("energyTrend", energyTrend);
    w.field("energyVariance", energyVariance);
    w.field("peakPosition", peakPosition);
    w.field("dropContrast", dropContrast);
    w.field("introPercent", introPercent);
    w.field("outroPercent", outroPercent);
    w.field("coreEnergy", coreEnergy);
    w.field("bassRegularity", bassRegularity);
    w.field("transientDensity", transientDensity);
    w.field("midVariance", midVariance);
    w.endObject();
    return w.toUtf8();
}

// Intro and outro are stored as shares and printed as whole percents, so 0.25 reads "25%".
QString SpectralMetrics::toString() const {
    return QStringLiteral("SpectralMetrics(core=") + shortest(coreEnergy) + QStringLiteral(", bass=") +
           shortest(bassRatio) + QStringLiteral(", mid=") + shortest(midRatio) + QStringLiteral(", treble=") +
           shortest(trebleRatio) + QStringLiteral(", trend=") + shortest(energyTrend) +
           QStringLiteral(", var=") + shortest(energyVariance) + QStringLiteral(", peak@") +
           shortest(peakPosition) + QStringLiteral(", contrast=") + shortest(dropContrast) +
           QStringLiteral(", intro=") + formatFixed(introPercent * 100, 0) + QStringLiteral("%, outro=") +
           formatFixed(outroPercent * 100, 0) + QStringLiteral("%, bassReg=") + shortest(bassRegularity) +
           QStringLiteral(", transients=") + shortest(transientDensity) + QStringLiteral(", midVar=") +
           shortest(midVariance) + QStringLiteral(")");
}
