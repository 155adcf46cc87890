/*
 * Holds the logic of the add-rule dialog, the collection editor and clicks in a track list, with
 * no widget involved. AddRuleState gathers the choices, and confirm copies those of the current
 * kind into a new rule. CollectionEditorState is filled by its of function and turned into a fresh
 * collection by save. Both confirm and save return nothing while required input is missing, and
 * take the current time from the caller. CollectionTrackClick::apply computes the next selection
 * from the old one and moves the caller's anchor.
 */
#include "domain/collection_dialog_states.h"

#include "constants/genre_families.h"

#include <algorithm>
#include <cmath>

const QList<CollectionRuleType>& AddRuleState::offeredKinds() {
    static const QList<CollectionRuleType> kinds{
        CollectionRuleType::bpmRange,       CollectionRuleType::keySet,        CollectionRuleType::keyCompatible,
        CollectionRuleType::energySet,      CollectionRuleType::genreSet,      CollectionRuleType::trackTypeSet,
        CollectionRuleType::artistContains, CollectionRuleType::titleContains, CollectionRuleType::durationRange,
        CollectionRuleType::addedAfter,
    };
    return kinds;
}

QStringList AddRuleState::camelotGrid() {
    QStringList codes;
    for (int n = 1; n <= 12; ++n) {
        codes << QString::number(n) + QLatin1Char('A') << QString::number(n) + QLatin1Char('B');
    }
    return codes;
}

const QStringList& AddRuleState::energyWords() {
    // Spelt the way normalizeEnergy returns them, so a rule made from these words needs no
    // translation to match.
    static const QStringList words{QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"),
                                   QStringLiteral("very_high")};
    return words;
}

const QStringList& AddRuleState::trackTypeChoices() {
    static const QStringList types{
        QStringLiteral("Intro"),      QStringLiteral("Opener"),     QStringLiteral("Warmup"),
        QStringLiteral("Builder"),    QStringLiteral("Peak Time"),  QStringLiteral("Mainstage"),
        QStringLiteral("Anthem"),     QStringLiteral("Breakdown"),  QStringLiteral("Transition"),
        QStringLiteral("Filler"),     QStringLiteral("Cooldown"),   QStringLiteral("Closing"),
        QStringLiteral("Outro"),      QStringLiteral("Tool"),       QStringLiteral("Acapella"),
        QStringLiteral("Instrumental"),
    };
    return types;
}

const QList<int>& AddRuleState::addedWithinChoices() {
    static const QList<int> days{1, 7, 30, 90, 180, 365};
    return days;
}

QList<AddRuleState::GenreFamily> AddRuleState::visibleFamilies() const {
    const QString query = genreSearch.toLower();
    QList<GenreFamily> out;
    for (const auto& entry : genreFamilies()) {
        if (out.size() == 4) {
            break;
        }
        bool matches = query.isEmpty() || entry.key.toLower().contains(query);
        // Stops at the first subgenre that contains the query, and does not run at all when the
        // family name matched.
        for (qsizetype i = 0; !matches && i < entry.value.size(); ++i) {
            matches = entry.value.at(i).toLower().contains(query);
        }
        if (matches) {
            // The full list travels along with the six shown, so toggleFamily reaches the
            // subgenres that are not on display.
            out.append(GenreFamily{entry.key, entry.value.mid(0, 6), entry.value});
        }
    }
    return out;
}

void AddRuleState::toggle(QStringList& set, const QString& value) {
    // removeOne tells whether the value was there, so one call both tests and removes; a new value
    // goes to the end, which keeps the order of picking.
    if (!set.removeOne(value)) {
        set.append(value);
    }
}

void AddRuleState::toggleFamily(const GenreFamily& family) {
    // Settled before the second loop starts changing genres. With one of three subgenres selected,
    // the other two are added and the first is not duplicated; an empty family changes nothing.
    bool allSelected = true;
    for (const QString& name : family.all) {
        allSelected = allSelected && genres.contains(name.toLower());
    }
    for (const QString& name : family.all) {
        const QString lower = name.toLower();
        if (allSelected) {
            genres.removeAll(lower);
        } else if (!genres.contains(lower)) {
            genres.append(lower);
        }
    }
}

std::optional<CollectionRule> AddRuleState::confirm(Timestamp now) const {
    if (!kind) {
        return std::nullopt;
    }
    // Only the fields of the chosen kind are copied below; values left over from other kinds stay
    // in the dialog and do not reach the rule.
    CollectionRule rule(*kind);
    switch (*kind) {
    case CollectionRuleType::bpmRange:
        rule.minBpm = bpmStart;
        rule.maxBpm = bpmEnd;
        break;
    case CollectionRuleType::keySet:
        if (keys.isEmpty()) {
            return std::nullopt;
        }
        rule.keys = keys;
        break;
    case CollectionRuleType::keyCompatible:
        rule.referenceKey = referenceKey;
        break;
    case CollectionRuleType::energySet:
        if (energies.isEmpty()) {
            return std::nullopt;
        }
        rule.energies = energies;
        break;
    case CollectionRuleType::genreSet:
        if (genres.isEmpty()) {
            return std::nullopt;
        }
        rule.genres = genres;
        break;
    case CollectionRuleType::trackTypeSet:
        if (trackTypes.isEmpty()) {
            return std::nullopt;
        }
        rule.trackTypes = trackTypes;
        break;
    case CollectionRuleType::artistContains:
    case CollectionRuleType::titleContains: {
        // The stored text loses its outer blanks but keeps its case, since PreparedRule::of lowers
        // it for comparison.
        const QString text = textQuery.trimmed();
        if (text.isEmpty()) {
            return std::nullopt;
        }
        rule.textQuery = text;
        break;
    }
    case CollectionRuleType::durationRange:
        rule.minDuration = durationStart;
        rule.maxDuration = durationEnd;
        break;
    case CollectionRuleType::addedAfter:
        // The cast comes first so that the product is computed in 64 bits: a single day is
        // 86,400,000,000 microseconds, far beyond a 32-bit int.
        rule.afterDate = Timestamp{now.usecSinceEpoch - qint64(addedWithinDays) * 24 * 60 * 60 * 1000 * 1000};
        break;
    case CollectionRuleType::tagsContain:
        return std::nullopt;
    }
    return rule;
}

QString minutesAndSeconds(int seconds) {
    // Minutes are not split into hours: 65 gives "1:05" and 3600 gives "60:00".
    return QString::number(seconds / 60) + QLatin1Char(':') + QString::number(seconds % 60).rightJustified(2, u'0');
}

CollectionEditorState CollectionEditorState::of(const std::optional<SmartCollection>& collection) {
    CollectionEditorState s;
    s.editing = collection;
    if (collection) {
        s.name = collection->name;
        s.color = collection->color;
        s.icon = collection->icon;
        s.rules = collection->rules;
    }
    return s;
}

std::optional<SmartCollection> CollectionEditorState::save(Timestamp now) const {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    SmartCollection c;
    c.id = editing ? editing->id : QString::number(now.msecSinceEpoch());
    c.name = trimmed;
    c.color = color;
    c.icon = icon;
    c.rules = rules;
    c.logicMode = editing ? editing->logicMode : CollectionLogicMode::and_;
    c.createdAt = editing ? editing->createdAt : now;
    // CollectionMatchIndex::find compares this time, so a saved edit does not pick up the matches
    // cached for the earlier version.
    c.updatedAt = now;
    return c;
}

QSet<QString> CollectionTrackClick::apply(const QSet<QString>& selection, std::optional<int>& anchor, int index,
                                          const std::function<QString(int)>& idAt, int size, bool shift,
                                          bool control) {
    QSet<QString> next;
    // Shift adds a range to the existing selection and takes precedence over Control. Without an
    // anchor, or in an empty list, the click counts as a Control or plain one.
    if (shift && anchor && size > 0) {
        // With the anchor at row 9 and only 5 rows left, the range starts from row 4; a click on
        // row 2 then adds rows 2 to 4.
        const int from = std::clamp(*anchor, 0, size - 1);
        next = selection;
        for (int i = std::min(from, index); i <= std::max(from, index); ++i) {
            next.insert(idAt(i));
        }
    } else if (control) {
        next = selection;
        const QString id = idAt(index);
        if (!next.remove(id)) {
            next.insert(id);
        }
    } else {
        next = {idAt(index)};
    }
    // Moves after a Shift click too, so the next range starts from this row and not from where the
    // last one began.
    anchor = index;
    return next;
}
