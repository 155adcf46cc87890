#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "utils/timestamp.h"

#include <optional>

class AppLocalizations;
class JsonValue;
class JsonWriter;

// The kinds of rule a smart collection is made of. The stored form is the index, so the order is
// fixed: add new kinds at the end only.
enum class CollectionRuleType {
    bpmRange,
    keySet,
    keyCompatible,
    energySet,
    genreSet,
    trackTypeSet,
    artistContains,
    titleContains,
    durationRange,
    addedAfter,
    tagsContain,
};

inline constexpr int kCollectionRuleTypeCount = 11;

// The colour (ARGB) and the Material icon name of a kind's rule chips.
quint32 collectionRuleTypeColor(CollectionRuleType type);
QString collectionRuleTypeIconName(CollectionRuleType type);

// `and`: a track must satisfy every rule; `or`: one rule suffices. Stored as "and" or "or".
enum class CollectionLogicMode { and_, or_ };

QString collectionLogicModeName(CollectionLogicMode mode);

// One filter rule of a smart collection. A rule carries only the parameters of its kind; the
// others stay empty. The text sets keep their first-insertion order (the order of the stored
// lists and of the description) and hold each text once.
struct CollectionRule {
    CollectionRuleType type = CollectionRuleType::bpmRange;
    std::optional<double> minBpm; // inclusive
    std::optional<double> maxBpm; // inclusive
    QStringList keys;             // Camelot codes such as "8A"
    std::optional<QString> referenceKey;
    QStringList energies; // energy words
    QStringList genres;
    QStringList trackTypes;
    std::optional<QString> textQuery;
    std::optional<qint64> minDuration;  // seconds, inclusive
    std::optional<qint64> maxDuration;  // seconds, inclusive
    std::optional<Timestamp> afterDate; // tracks added strictly after it
    std::optional<QStringList> tags;    // absent differs from empty when read

    CollectionRule() = default;
    explicit CollectionRule(CollectionRuleType kind) : type(kind) {}

    // "type" (the kind's index) and then only the parameters that are set, in field order:
    // tempos always as reals ("130.0"), sets only when not empty, "textQuery" also when empty.
    void writeJson(JsonWriter& out) const;
    QByteArray toJson() const;
    // Throws JsonError for a missing or unknown kind and for a value of the wrong kind; a date
    // that does not parse reads as none.
    static CollectionRule fromJson(const JsonValue& json);

    // The one-line description every view shows, in the language of `l10n`; `now` dates the
    // "Added ..." texts.
    QString displayDescription(const AppLocalizations& l10n, Timestamp now = Timestamp::now()) const;
    // "Low", "Medium", "High", "Very High" (or their Spanish) for the four canonical words;
    // others as given.
    static QString displayEnergy(const QString& energy, const AppLocalizations& l10n);

    bool operator==(const CollectionRule&) const = default;
};
