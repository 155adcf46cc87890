/*
 * Builds the ready-made smart collections as plain values and words their rules for display. Each
 * preset makes its rules through small helpers, then passes them to one function that fills in the
 * identity, look and times. Nothing is kept between calls: the caller supplies the current time,
 * and the same time gives the same presets.
 */
#include "domain/collection_presets.h"

namespace {

// The first factor is 64-bit so that the whole product is: 604,800,000,000 microseconds would
// overflow a 32-bit int.
constexpr qint64 kPresetWeekMicros = qint64(7) * 24 * 60 * 60 * 1000 * 1000;

// The ids are fixed, so building a preset again yields the same id with a new update time. The
// logic mode is not set here, so how several rules combine follows the default of SmartCollection.
SmartCollection presetCollection(const char* id, const char* name, quint32 color, int icon,
                                 QList<CollectionRule> rules, Timestamp now) {
    SmartCollection c;
    c.id = QString::fromLatin1(id);
    c.name = QString::fromLatin1(name);
    c.color = color;
    c.icon = icon;
    c.rules = std::move(rules);
    c.createdAt = now;
    c.updatedAt = now;
    return c;
}

CollectionRule presetBpm(double min, double max) {
    CollectionRule rule(CollectionRuleType::bpmRange);
    rule.minBpm = min;
    rule.maxBpm = max;
    return rule;
}

CollectionRule presetEnergies(QStringList energies) {
    CollectionRule rule(CollectionRuleType::energySet);
    rule.energies = std::move(energies);
    return rule;
}

} // namespace

SmartCollection CollectionPresets::peakTimeBangers(Timestamp now) {
    return presetCollection("preset_peak_time", "Peak Time Bangers", 0xFFEF4444, 63595,
                            {presetBpm(130.0, 145.0), presetEnergies({QStringLiteral("high"), QStringLiteral("very_high")})},
                            now);
}

SmartCollection CollectionPresets::warmupTracks(Timestamp now) {
    return presetCollection("preset_warmup", "Warmup Vibes", 0xFF06B6D4, 983720,
                            {presetBpm(118.0, 128.0), presetEnergies({QStringLiteral("low"), QStringLiteral("medium")})},
                            now);
}

SmartCollection CollectionPresets::recentImports(Timestamp now) {
    CollectionRule rule(CollectionRuleType::addedAfter);
    // The cutoff is a fixed moment, not a sliding window: built on day 10, the collection keeps
    // day 3 as its limit until it is built again.
    rule.afterDate = Timestamp{now.usecSinceEpoch - kPresetWeekMicros};
    return presetCollection("preset_recent", "Recent", 0xFFF59E0B, 983339, {rule}, now);
}

SmartCollection CollectionPresets::melodicTechno(Timestamp now) {
    CollectionRule genres(CollectionRuleType::genreSet);
    genres.genres = {QStringLiteral("melodic techno"), QStringLiteral("progressive house"),
                     QStringLiteral("melodic house")};
    return presetCollection("preset_melodic", "Melodic Techno", 0xFF8B5CF6, 62870, {genres, presetBpm(122.0, 132.0)},
                            now);
}

QList<SmartCollection> CollectionPresets::all(Timestamp now) {
    return {peakTimeBangers(now), warmupTracks(now), recentImports(now), melodicTechno(now)};
}

// Joins the rule texts in rule order; a preset without rules gives an empty string.
QString CollectionPresets::description(const SmartCollection& preset, const AppLocalizations& l10n,
                                       Timestamp now) {
    QStringList parts;
    for (const CollectionRule& rule : preset.rules) {
        parts.append(rule.displayDescription(l10n, now));
    }
    return parts.join(QStringLiteral(" · "));
}
