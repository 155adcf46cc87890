/*
 * Reads, writes and describes single filter rules, and holds the colour and icon of each kind. The
 * integer value of the kind ties these together: it is stored as "type", checked against
 * kCollectionRuleTypeCount on reading, and used as the index into kRuleTypes, so enum, count and
 * table must change together. Reading takes whichever parameters are present, whatever the kind,
 * while the description looks only at those its kind uses.
 */
#include "models/smart_collection_rule.h"

#include <QDate>
#include <QDateTime>

#include "l10n/app_localizations.h"
#include "platform/json.h"

#include <cmath>
#include <string>

namespace {

// A row does not name its kind, so a row in the wrong place compiles and simply shows the wrong
// look. A row too many is a compile error, but a missing one leaves colour 0 and a null icon at
// the end.
struct RuleTypeInfo {
    quint32 color;
    const char* icon;
};

// In the order of CollectionRuleType.
constexpr RuleTypeInfo kRuleTypes[kCollectionRuleTypeCount] = {
    {0xFF448AFF, "speed"},          // bpmRange
    {0xFFE040FB, "music_note"},     // keySet
    {0xFFE040FB, "music_note"},     // keyCompatible
    {0xFFFFAB40, "bolt"},           // energySet
    {0xFF9E9E9E, "style"},          // genreSet
    {0xFF69F0AE, "category"},       // trackTypeSet
    {0xFF40C4FF, "person"},         // artistContains
    {0xFF40C4FF, "title"},          // titleContains
    {0xFFFF80AB, "timer"},          // durationRange
    {0xFFFFD740, "calendar_today"}, // addedAfter
    {0xFF7C4DFF, "label"},          // tagsContain
};

// The first factor is 64-bit so that the whole product is computed that way; 86,400,000,000 does
// not fit in 32 bits.
constexpr qint64 kMicrosPerDay = qint64(24) * 60 * 60 * 1000 * 1000;

// A stored set: a list of texts, each kept once at its first place.
QStringList readSet(const JsonValue& json, std::string_view key) {
    QStringList set;
    for (const JsonValue element : json.array(key).elements()) {
        const QString text = element.toString();
        // A linear search instead of a hash set, because the order must survive: "8A", "9A", "8A"
        // reads as "8A", "9A". Rule equality compares these lists in order too.
        if (!set.contains(text)) {
            set.append(text);
        }
    }
    return set;
}

void writeSet(JsonWriter& out, const char* key, const QStringList& set) {
    out.key(key);
    out.beginArray();
    for (const QString& text : set) {
        out.value(text);
    }
    out.endArray();
}

// Halves away from zero.
QString wholeNumber(double value) {
    // llround has no defined result for NaN or infinity, so those are printed as they are. 127.5
    // reads "128".
    return std::isfinite(value) ? QString::number(std::llround(value)) : QString::number(value);
}

// 185 s reads "3:05".
QString minutesAndSeconds(qint64 seconds) {
    // Minutes are not carried into hours, so 3725 s reads "62:05". The seconds are padded to two
    // digits.
    return QString::number(seconds / 60) + QLatin1Char(':') +
           QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// The items after `title`, or only how many there are (`selected`) when there are more than
// `listedUpTo`.
QString listed(const QString& title, const QString& selected, const QStringList& items,
               qsizetype listedUpTo) {
    // With a limit of 3, three keys are listed by name and a fourth turns the text into a count.
    // `selected` must hold the place marker that the number fills.
    if (items.size() > listedUpTo) {
        return selected.arg(items.size());
    }
    return title + items.join(QStringLiteral(", "));
}

QString quoted(const QString& title, const std::optional<QString>& query) {
    // A query that is absent looks the same as an empty one here: two quotes with nothing between
    // them.
    return title + QLatin1Char('"') + query.value_or(QString()) + QLatin1Char('"');
}

} // namespace

quint32 collectionRuleTypeColor(CollectionRuleType type) {
    // There is no range check, so `type` must be one of the enum's values. fromJson makes sure of
    // that before it casts a stored number.
    return kRuleTypes[int(type)].color;
}

QString collectionRuleTypeIconName(CollectionRuleType type) {
    return QString::fromLatin1(kRuleTypes[int(type)].icon);
}

QString collectionLogicModeName(CollectionLogicMode mode) {
    return mode == CollectionLogicMode::or_ ? QStringLiteral("or") : QStringLiteral("and");
}

void CollectionRule::writeJson(JsonWriter& out) const {
    out.beginObject();
    out.field("type", int(type));
    // Parameters that are not set are left out rather than written as null. The test is whether a
    // value exists, so a bound of 0 is still written.
    if (minBpm) {
        out.field("minBpm", *minBpm);
    }
    if (maxBpm) {
        out.field("maxBpm", *maxBpm);
    }
    if (!keys.isEmpty()) {
        writeSet(out, "keys", keys);
    }
    if (referenceKey) {
        out.field("referenceKey", *referenceKey);
    }
    if (!energies.isEmpty()) {
        writeSet(out, "energies", energies);
    }
    if (!genres.isEmpty()) {
        writeSet(out, "genres", genres);
    }
    if (!trackTypes.isEmpty()) {
        writeSet(out, "trackTypes", trackTypes);
    }
    if (textQuery) {
        out.field("textQuery", *textQuery);
    }
    if (minDuration) {
        out.field("minDuration", *minDuration);
    }
    if (maxDuration) {
        out.field("maxDuration", *maxDuration);
    }
    if (afterDate) {
        out.field("afterDate", afterDate->toIso());
    }
    // An empty tag set is left out just like an absent one, so it reads back as absent. The
    // description treats the two alike.
    if (tags && !tags->isEmpty()) {
        writeSet(out, "tags", *tags);
    }
    out.endObject();
}

QByteArray CollectionRule::toJson() const {
    JsonWriter out;
    writeJson(out);
    return out.toUtf8();
}

CollectionRule CollectionRule::fromJson(const JsonValue& json) {
    if (!json.isObject()) {
        throw JsonError("a collection rule is not a JSON object");
    }
    const std::optional<qint64> type = json.optInteger("type");
    if (!type) {
        throw JsonError("a collection rule needs the integer \"type\"");
    }
    // Checked before the cast, since the value later indexes kRuleTypes. With 11 kinds the last
    // valid index is 10, and 11 throws.
    if (*type < 0 || *type >= kCollectionRuleTypeCount) {
        throw JsonError("\"type\" " + std::to_string(*type) + " is not a rule kind");
    }
    CollectionRule rule(static_cast<CollectionRuleType>(*type));
    // Nothing here depends on the kind, so a parameter that does not belong to it is kept and
    // written out again by writeJson.
    rule.minBpm = json.optNumber("minBpm");
    rule.maxBpm = json.optNumber("maxBpm");
    rule.keys = readSet(json, "keys");
    rule.referenceKey = json.optString("referenceKey");
    rule.energies = readSet(json, "energies");
    rule.genres = readSet(json, "genres");
    rule.trackTypes = readSet(json, "trackTypes");
    rule.textQuery = json.optString("textQuery");
    rule.minDuration = json.optInteger("minDuration");
    rule.maxDuration = json.optInteger("maxDuration");
    if (const std::optional<QString> afterDate = json.optString("afterDate")) {
        // A text that is no date leaves the rule without one, and it then describes itself as
        // matching any date. The collection's own times fall back to now instead.
        rule.afterDate = Timestamp::parseIso(*afterDate);
    }
    // readSet returns a plain list and cannot say that there was none, so null is tested first:
    // null leaves `tags` absent, while [] gives an empty set.
    if (!json.member("tags").isNull()) {
        rule.tags = readSet(json, "tags");
    }
    return rule;
}

QString CollectionRule::displayEnergy(const QString& energy, const AppLocalizations& l10n) {
    // Only the comparison ignores case, so "Very_High" is recognised; a word that matches none of
    // the four is returned in its original spelling.
    const QString lower = energy.toLower();
    if (lower == QLatin1String("low")) {
        return l10n.addRuleEnergyLow();
    }
    if (lower == QLatin1String("medium")) {
        return l10n.addRuleEnergyMedium();
    }
    if (lower == QLatin1String("high")) {
        return l10n.addRuleEnergyHigh();
    }
    if (lower == QLatin1String("very_high")) {
        return l10n.addRuleEnergyVeryHigh();
    }
    return energy;
}

QString CollectionRule::displayDescription(const AppLocalizations& l10n, Timestamp now) const {
    // Every kind returns from its own case and there is no default, so a compiler that checks
    // switches over enums can point out a kind added without a description.
    switch (type) {
    case CollectionRuleType::bpmRange:
        // Both bounds must be tested first, or a full range would be described by its lower bound
        // alone. Rounding affects the text only: 127.6 to 130.2 reads "BPM 128-130".
        if (minBpm && maxBpm) {
            return QStringLiteral("BPM ") + wholeNumber(*minBpm) + QLatin1Char('-') + wholeNumber(*maxBpm);
        }
        if (minBpm) {
            return QStringLiteral("BPM ≥ ") + wholeNumber(*minBpm);
        }
        if (maxBpm) {
            return QStringLiteral("BPM ≤ ") + wholeNumber(*maxBpm);
        }
        return l10n.ruleBpmAny();
    case CollectionRuleType::keySet:
        return keys.isEmpty() ? l10n.ruleKeyAny() : listed(l10n.ruleKey(), l10n.ruleKeysSelected(), keys, 3);
    case CollectionRuleType::keyCompatible:
        return l10n.ruleCompatible() + referenceKey.value_or(QStringLiteral("?"));
    case CollectionRuleType::energySet: {
        if (energies.isEmpty()) {
            return l10n.ruleEnergyAny();
        }
        // Each word is translated before joining, and there is no limit after which a count takes
        // over, unlike keys, genres and tags.
        QStringList words;
        for (const QString& energy : energies) {
            words.append(displayEnergy(energy, l10n));
        }
        return l10n.ruleEnergy() + words.join(QStringLiteral(", "));
    }
    case CollectionRuleType::genreSet:
        return genres.isEmpty() ? l10n.ruleGenreAny()
                                : listed(l10n.ruleGenre(), l10n.ruleGenresSelected(), genres, 2);
    case CollectionRuleType::trackTypeSet:
        return trackTypes.isEmpty() ? l10n.ruleTypeAny()
                                    : l10n.ruleType() + trackTypes.join(QStringLiteral(", "));
    case CollectionRuleType::artistContains:
        return quoted(l10n.ruleArtistContains(), textQuery);
    case CollectionRuleType::titleContains:
        return quoted(l10n.ruleTitleContains(), textQuery);
    case CollectionRuleType::durationRange:
        // A missing lower bound reads as 0:00 and a missing upper one as endless, so a minimum of
        // 185 s alone gives "3:05 - ∞".
        return l10n.ruleDuration() + minutesAndSeconds(minDuration.value_or(0)) + QStringLiteral(" - ") +
               (maxDuration ? minutesAndSeconds(*maxDuration) : QStringLiteral("∞"));
    case CollectionRuleType::addedAfter: {
        if (!afterDate) {
            return l10n.ruleDateAny();
        }
        // Whole days, truncated towards zero: a date in the future reads as last week.
        const qint64 days = (now.usecSinceEpoch - afterDate->usecSinceEpoch) / kMicrosPerDay;
        // The limits are checked from the shortest up, so each one only needs its upper end. 7
        // days and 23 hours truncates to 7 and is still last week; 8 to 30 days is last month, 31
        // to 90 the last three months.
        if (days <= 7) {
            return l10n.ruleAddedLastWeek();
        }
        if (days <= 30) {
            return l10n.ruleAddedLastMonth();
        }
        if (days <= 90) {
            return l10n.ruleAddedLast3Months();
        }
        // Converted to local time before the date is taken, since the calendar day can differ
        // between zones. The order is day, month, year in either language, without padding: 5
        // March 2024 reads "5/3/2024".
        const QDate date = afterDate->toDateTime().toLocalTime().date();
        return l10n.ruleAddedSince().arg(
            QStringLiteral("%1/%2/%3").arg(date.day()).arg(date.month()).arg(date.year()));
    }
    case CollectionRuleType::tagsContain:
        return !tags || tags->isEmpty() ? l10n.ruleTagsAny()
                                        : listed(l10n.ruleTags(), l10n.ruleTagsSelected(), *tags, 3);
    }
    // Reached only if `type` holds a value outside the enum.
    return {};
}
