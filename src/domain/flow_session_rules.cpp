/*
 * Turns a session's tracks, dates, names and scores into the short texts, numbers and colours its
 * cards, lists and toolbar show. The functions keep no state between calls. SessionCardFigures::of
 * is where the card rules meet: it hands one track list to the duration, tempo, genre and energy
 * rules, and the energy words become numbers before EnergyCurveSample::of thins them. Input with
 * nothing usable gives a placeholder such as "--", "session" or "0.0".
 */
#include "domain/flow_session_rules.h"

#include "models/saved_session.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>

namespace FlowSessionRules {

QString cardDurationText(std::chrono::minutes duration) {
    const long long total = duration.count();
    if (total < 60) {
        return QString::number(total) + QStringLiteral("min");
    }
    return QStringLiteral("%1h %2m").arg(total / 60).arg(total % 60);
}

QString cardTempoRange(const QList<TrackMeta>& tracks) {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    bool any = false;
    for (const TrackMeta& t : tracks) {
        // Only the tracks with a tempo: silence analysed at 0 BPM would stretch every range to 0.
        if (!TrackMeta::hasTempo(t.bpm)) {
            continue;
        }
        low = std::min(low, *t.bpm);
        high = std::max(high, *t.bpm);
        any = true;
    }
    // Without this exit an infinity would reach the integer cast below, which is undefined for it.
    if (!any) {
        return QStringLiteral("--");
    }
    // Each end is rounded on its own, so a lone tempo of 124.5 reads "125–125".
    const auto whole = [](double v) { return QString::number(static_cast<long long>(std::round(v))); };
    return whole(low) + QChar(0x2013) + whole(high);
}

std::optional<QString> cardMainGenre(const QList<TrackMeta>& tracks) {
    // Counts by first appearance, so equal counts go to the style met first whatever a hash's
    // iteration order would be.
    QHash<QString, qsizetype> slot;
    QList<QString> styles;
    QList<int> counts;
    for (const TrackMeta& t : tracks) {
        if (t.displayStyle.isEmpty()) {
            continue;
        }
        const auto it = slot.constFind(t.displayStyle);
        if (it == slot.constEnd()) {
            // The size is read before the append, so it is the place the new style takes in both
            // parallel lists.
            slot.insert(t.displayStyle, styles.size());
            styles.append(t.displayStyle);
            counts.append(1);
        } else {
            ++counts[it.value()];
        }
    }
    if (styles.isEmpty()) {
        return std::nullopt;
    }
    qsizetype best = 0;
    for (qsizetype i = 1; i < counts.size(); ++i) {
        // Strictly greater, so a tie stays with the earlier style: House, Techno, Techno, House
        // counts 2 and 2 and gives House.
        if (counts.at(i) > counts.at(best)) {
            best = i;
        }
    }
    return styles.at(best);
}

QString capitalizedGenre(const QString& genre) {
    if (genre.isEmpty()) {
        return genre;
    }
    return genre.left(1).toUpper() + genre.mid(1);
}

double cardEnergyValue(const QString& energyWord) {
    // Lower-casing makes "HIGH" and "high" alike; an empty word falls through to 0.5.
    const QString w = energyWord.toLower();
    if (w == u"low" || w == u"baja") {
        return 0.25;
    }
    if (w == u"medium" || w == u"media") {
        return 0.5;
    }
    if (w == u"high" || w == u"alta") {
        return 0.75;
    }
    if (w == u"very_high" || w == u"muy alta") {
        return 1.0;
    }
    return 0.5;
}

QList<double> cardEnergyValues(const QList<TrackMeta>& tracks) {
    QList<double> values;
    values.reserve(tracks.size());
    for (const TrackMeta& t : tracks) {
        values.append(cardEnergyValue(t.displayEnergy));
    }
    return values;
}

EnergyCurveSample EnergyCurveSample::of(const QList<double>& energyValues) {
    EnergyCurveSample sample;
    const qsizetype n = energyValues.size();
    sample.trackCount = n;
    if (n <= kEveryTrackUpTo) {
        sample.values = energyValues;
        sample.indices.reserve(n);
        for (qsizetype i = 0; i < n; ++i) {
            sample.indices.append(i);
        }
        return sample;
    }
    // Appends to both lists together, so indices and values stay parallel.
    const auto keep = [&sample, &energyValues](qsizetype i) {
        sample.indices.append(i);
        sample.values.append(energyValues.at(i));
    };
    QList<double> met;
    for (qsizetype stretch = 0; stretch < kCurveStretches; ++stretch) {
        // Multiplying before dividing makes each stretch end where the next begins: 1000 tracks
        // give 0 to 6, then 7 to 14, and the final stretch ends at n.
        const qsizetype from = n * stretch / kCurveStretches;
        const qsizetype to = n * (stretch + 1) / kCurveStretches;
        met.clear();
        for (qsizetype i = from; i < to; ++i) {
            // The exact comparison works because cardEnergyValue returns a few fixed constants;
            // its four levels allow at most four points per stretch.
            if (!met.contains(energyValues.at(i))) {
                met.append(energyValues.at(i));
                keep(i);
            }
        }
    }
    // The list cannot be empty here, since every stretch keeps its first track. The check avoids a
    // duplicate of the last track, which the curve needs to reach its right end.
    if (sample.indices.last() != n - 1) {
        keep(n - 1);
    }
    return sample;
}

SessionCardFigures SessionCardFigures::of(const QList<TrackMeta>& tracks) {
    SessionCardFigures figures;
    figures.trackCount = tracks.size();
    figures.estimatedDuration = SavedSession::estimatedDurationOf(tracks);
    figures.tempoRange = cardTempoRange(tracks);
    figures.mainGenre = cardMainGenre(tracks);
    figures.curve = EnergyCurveSample::of(cardEnergyValues(tracks));
    return figures;
}

QString cardDateText(const Timestamp& createdAt) {
    // The local conversion comes before the date is taken: 23:30 UTC is already the next day one
    // hour east.
    const QDate day = createdAt.toDateTime().toLocalTime().date();
    return QStringLiteral("%1/%2/%3").arg(day.day()).arg(day.month()).arg(day.year());
}

// Drops forbidden characters, trims, cuts, then joins with underscores: " A/B: mix. " becomes "AB
// mix" and then "AB_mix", while "..." trims to nothing and gives "session".
QString exportFileName(const QString& sessionName) {
    static const QString kForbidden = QStringLiteral("<>:\"/\\|?*");
    QString name;
    name.reserve(sessionName.size());
    for (const QChar c : sessionName) {
        if (c.category() == QChar::Other_Control || kForbidden.contains(c)) {
            continue;
        }
        name.append(c);
    }
    const auto trimmable = [](QChar c) { return c == u'.' || c.isSpace(); };
    const auto trimEnds = [&](QString& text) {
        qsizetype start = 0;
        qsizetype end = text.size();
        while (start < end && trimmable(text.at(start))) {
            ++start;
        }
        while (end > start && trimmable(text.at(end - 1))) {
            --end;
        }
        text = text.mid(start, end - start);
    };
    trimEnds(name);
    if (name.size() > kExportNameMaxLength) {
        name.truncate(kExportNameMaxLength);
        // A cut inside a surrogate pair would leave half a character.
        if (name.back().isHighSurrogate()) {
            name.chop(1);
        }
        // The cut can expose a blank or dot that stood inside the name, so the ends are trimmed
        // again.
        trimEnds(name);
    }
    // Must follow the trimming, which would not recognise an underscore made from a blank at the
    // end.
    name.replace(QLatin1Char(' '), QLatin1Char('_'));
    return name.isEmpty() ? QStringLiteral("session") : name;
}

QString oneDecimal(double value) {
    if (!std::isfinite(value)) {
        return QStringLiteral("0.0");
    }
    // The tenths first: a mean such as 5.05 is stored a hair below its half, so a value within
    // a billionth of a half counts as that half and goes away from zero.
    const double scaled = value * 10;
    const double floorScaled = std::floor(scaled);
    long long tenths = 0;
    if (std::abs(scaled - (floorScaled + 0.5)) < 1e-9) {
        // The floor of a negative half is already the tenth farther from zero: -5.05 scales to
        // -50.5, floors to -51 and reads "-5.1", while 5.05 takes 50 + 1 and reads "5.1".
        tenths = static_cast<long long>(scaled < 0 ? floorScaled : floorScaled + 1);
    } else {
        tenths = static_cast<long long>(std::round(scaled));
    }
    // The sign is written apart because -3 / 10 is 0 and would lose it; -0.3 keeps its minus, and
    // -0.04 rounds to a plain "0.0".
    const long long magnitude = tenths < 0 ? -tenths : tenths;
    return QStringLiteral("%1%2.%3")
        .arg(tenths < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 10)
        .arg(magnitude % 10);
}

// At 800, for example, the name gets 120 and the controls show, but stats and labels do not.
ToolbarLayout toolbarLayout(int w) {
    ToolbarLayout l;
    l.compact = w < 400;
    l.dotSize = l.compact ? 6 : 8;
    l.nameMaxWidth = l.compact ? 0 : (w >= 900 ? 200 : 120);
    l.controls = w >= 750;
    l.stats = w >= 900;
    l.labels = w >= 900;
    return l;
}

QString zoomText(double zoomLevel) {
    return QString::number(static_cast<long long>(std::round(zoomLevel * 100))) + QLatin1Char('%');
}

// Tested from the highest threshold down, so 80 is green and 79 yellow. The leading FF of each
// value is full opacity.
QColor scoreChipColor(int score) {
    if (score >= 80) {
        return QColor::fromRgba(0xFF69F0AEu);
    }
    if (score >= 60) {
        return QColor::fromRgba(0xFFFFFF00u);
    }
    if (score >= 40) {
        return QColor::fromRgba(0xFFFFAB40u);
    }
    return QColor::fromRgba(0xFFFF5252u);
}

} // namespace FlowSessionRules
