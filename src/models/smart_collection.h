#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QList>
#include <QString>

#include "models/smart_collection_rule.h"
#include "utils/timestamp.h"

class AppLocalizations;
class JsonValue;
class JsonWriter;

// A named, coloured set of filter rules over the library. Its members are never stored: they
// are computed from the library whenever they are shown. The stored form is what the cloud sync
// carries and other devices read, so it is kept exactly.
struct SmartCollection {
    static constexpr quint32 kDefaultColor = 0xFF8B5CF6;
    static constexpr int kDefaultIcon = 62870; // auto_awesome in the MaterialIcons font

    QString id; // creation milliseconds as decimal text; built-in presets: "preset_..."
    QString name;
    quint32 color = kDefaultColor; // ARGB
    int icon = kDefaultIcon;       // code point in the MaterialIcons font
    QList<CollectionRule> rules;
    CollectionLogicMode logicMode = CollectionLogicMode::and_;
    Timestamp createdAt = Timestamp::now();
    Timestamp updatedAt = Timestamp::now();

    // The same collection, changed at `newUpdatedAt`.
    SmartCollection copyWith(Timestamp newUpdatedAt) const;
    // "No rules", the one rule's description, or "<n> active rules", in the language of `l10n`.
    QString rulesSummary(const AppLocalizations& l10n, Timestamp now = Timestamp::now()) const;

    // {"id", "name", "color", "icon", "rules", "logicMode", "createdAt", "updatedAt"}.
    void writeJson(JsonWriter& out) const;
    QByteArray toJson() const;
    // "id" and "name" are required texts; the others fall back to the defaults above (the times
    // to now, also for a text that is no date). Throws JsonError for a value of the wrong kind
    // and for a rule it cannot read.
    static SmartCollection fromJson(const JsonValue& json);

    friend bool operator==(const SmartCollection& a, const SmartCollection& b) { return a.id == b.id; }
};

inline size_t qHash(const SmartCollection& collection, size_t seed = 0) {
    return qHash(collection.id, seed);
}
