/*
 * Converts a smart collection to its stored JSON and back, and words the short summary of its
 * rules. On writing, each rule adds itself to the array the collection has opened in the same
 * JsonWriter. On reading, every array element goes to CollectionRule::fromJson, and a JsonError
 * from there is not caught, so one unreadable rule gives up the whole collection. Unparsable dates
 * are milder and become the current time.
 */
#include "models/smart_collection.h"

#include "l10n/app_localizations.h"
#include "platform/json.h"

namespace {

// Another device may write a date this one cannot read; the collection still loads.
Timestamp readTimeOrNow(const JsonValue& json, std::string_view key) {
    if (const std::optional<QString> text = json.optString(key)) {
        if (const std::optional<Timestamp> parsed = Timestamp::parseIso(*text)) {
            return *parsed;
        }
    }
    return Timestamp::now();
}

} // namespace

SmartCollection SmartCollection::copyWith(Timestamp newUpdatedAt) const {
    // The id is kept, so the copy still compares equal to this collection and hashes the same,
    // although its time differs.
    SmartCollection copy = *this;
    copy.updatedAt = newUpdatedAt;
    return copy;
}

QString SmartCollection::rulesSummary(const AppLocalizations& l10n, Timestamp now) const {
    if (rules.isEmpty()) {
        return l10n.collectionNoRules();
    }
    if (rules.size() == 1) {
        return rules.constFirst().displayDescription(l10n, now);
    }
    return AppLocalizations::counted(int(rules.size()), l10n.collectionActiveRulesOne(),
                                     l10n.collectionActiveRulesOther());
}

void SmartCollection::writeJson(JsonWriter& out) const {
    out.beginObject();
    out.field("id", id);
    out.field("name", name);
    // Widened to 64 bits so that an opaque colour stays positive: 0xFF8B5CF6 is written as
    // 4287323382.
    out.field("color", qint64(color));
    out.field("icon", qint64(icon));
    out.key("rules");
    out.beginArray();
    for (const CollectionRule& rule : rules) {
        rule.writeJson(out);
    }
    out.endArray();
    out.field("logicMode", collectionLogicModeName(logicMode));
    out.field("createdAt", createdAt.toIso());
    out.field("updatedAt", updatedAt.toIso());
    out.endObject();
}

QByteArray SmartCollection::toJson() const {
    JsonWriter out;
    writeJson(out);
    return out.toUtf8();
}

SmartCollection SmartCollection::fromJson(const JsonValue& json) {
    if (!json.isObject()) {
        throw JsonError("a smart collection is not a JSON object");
    }
    const std::optional<QString> id = json.optString("id");
    const std::optional<QString> name = json.optString("name");
    if (!id || !name) {
        throw JsonError("a smart collection needs the texts \"id\" and \"name\"");
    }
    SmartCollection collection;
    collection.id = *id;
    collection.name = *name;
    if (const std::optional<qint64> color = json.optInteger("color")) {
        // Masking keeps the low 32 bits, so a colour stored as a negative number still reads: -1
        // becomes 0xFFFFFFFF.
        collection.color = quint32(quint64(*color) & 0xFFFFFFFFu); // ARGB, alpha in the top byte
    }
    if (const std::optional<qint64> icon = json.optInteger("icon")) {
        // Unlike a colour, an icon out of range is refused. The upper bound is the last Unicode
        // code point, which also lets the cast to int below keep the value.
        if (*icon < 0 || *icon > 0x10FFFF) {
            throw JsonError("\"icon\" is not a code point");
        }
        collection.icon = int(*icon);
    }
    for (const JsonValue rule : json.array("rules").elements()) {
        collection.rules.append(CollectionRule::fromJson(rule));
    }
    const JsonValue logicMode = json.member("logicMode");
    // Only the exact text "or" selects that mode; "OR", a number or a missing member all read as
    // "and".
    collection.logicMode = logicMode.isString() && logicMode.toString() == QLatin1String("or")
                               ? CollectionLogicMode::or_
                               : CollectionLogicMode::and_;
    collection.createdAt = readTimeOrNow(json, "createdAt");
    collection.updatedAt = readTimeOrNow(json, "updatedAt");
    return collection;
}
