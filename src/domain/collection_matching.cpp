/*
 * Decides which tracks belong to which smart collections and carries the answers from one version
 * of the track list to the next. A track is reduced to TrackKeys and a rule to PreparedRule, so
 * that testing the two mostly compares small codes and numbers. CollectionMatchIndex keeps the
 * keys in chunks and, for each collection id, the matching positions. An index built from a
 * previous one reuses keys and retests just the renewed records; match answers from the cache or
 * fills it. Position lists must stay ascending, because carrying them forward searches and merges
 * them.
 */
#include "domain/collection_matching.h"

#include "domain/session_utils.h"

#include <QThread>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>

namespace CollectionMatching {

// Tracks and rules both pass through here, so an English and a Spanish spelling of one level
// compare equal: "Alta" and "high" both give "high".
QString normalizeEnergy(const QString& energy) {
    const QString lower = energy.toLower();
    const QString word = lower.trimmed();
    if (word == u"low" || word == u"baja") {
        return QStringLiteral("low");
    }
    if (word == u"medium" || word == u"media") {
        return QStringLiteral("medium");
    }
    if (word == u"high" || word == u"alta") {
        return QStringLiteral("high");
    }
    if (word == u"very_high" || word == u"very high" || word == u"muy alta" || word == u"muy_alta") {
        return QStringLiteral("very_high");
    }
    // An unknown word keeps its outer blanks: " Mid " becomes " mid " and equals only a text with
    // the same blanks.
    return lower;
}

QString normalizeTrackType(const QString& type) {
    // Trimming happens before underscores turn into blanks, so "_intro" becomes " intro" and is
    // not the known word. asciiTypeEquals follows the same order and must keep giving the same
    // answer.
    QString normal = type.toLower().trimmed();
    normal.replace(QLatin1Char('_'), QLatin1Char(' '));
    return normal;
}

namespace {

// Whole seconds, truncated; a duration of whole seconds (as records carry) stays as it is.
qint64 collectionTrackSeconds(const TrackMeta& track) { return qint64(track.duration.count() / 1000); }

char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c; }

// 1 to 24 for "1A" to "12B" (the code of n A is 2n - 1, of n B 2n), read as if upper-cased; 0
// for anything else, any text with a unit outside ASCII among them.
quint8 asciiCamelotCode(QStringView text) {
    // Two digits at most also keep the number small, so the sum below cannot overflow.
    if (text.size() < 2 || text.size() > 3) {
        return 0;
    }
    int number = 0;
    for (const QChar c : text.first(text.size() - 1)) {
        // Refuses a leading zero, so "08A" is not a code here, although findCamelotCode reads it
        // as 8.
        if (c < u'0' || c > u'9' || (number == 0 && c == u'0')) {
            return 0;
        }
        number = number * 10 + (c.unicode() - u'0');
    }
    const char16_t letter = text.back().unicode();
    if (number < 1 || number > 12 || (letter != u'A' && letter != u'a' && letter != u'B' && letter != u'b')) {
        return 0;
    }
    // "8a" gives 2 * 8 - 1 = 15 and "8B" gives 16.
    return quint8(2 * number - (letter == u'A' || letter == u'a' ? 1 : 0));
}

// The code of an upper-cased Camelot text, kOtherWord for one outside the 24.
quint8 camelotCodeOfUpper(QStringView upper) {
    if (upper.isEmpty()) {
        // 0 stands for no code at all, which must stay distinct from kOtherWord, a text that is
        // present but unknown.
        return 0;
    }
    const quint8 code = asciiCamelotCode(upper);
    return code != 0 ? code : kOtherWord;
}

// A word's place in its table fixes its code, so "high" is 3. Track and rule must look a word up
// in the same table, or their codes would not correspond.
constexpr QStringView kCodedEnergies[] = {u"low", u"medium", u"high", u"very_high"};
// The classifier's types and the ones the add-rule dialog offers, in compared form.
constexpr QStringView kCodedTrackTypes[] = {u"intro", u"opener", u"warmup",   u"builder", u"peak time",
                                            u"peak",  u"anthem", u"cooldown", u"closing", u"outro"};

template <std::size_t N> quint8 codeInTable(const QStringView (&table)[N], QStringView word) {
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i] == word) {
            // Counting from 1 keeps 0 free for an absent word.
            return quint8(i + 1);
        }
    }
    return kOtherWord;
}

// Whether normalizeTrackType of `raw` is the ASCII `word`, found without making it: ASCII blanks
// trimmed, ASCII letters lowered, "_" read as " ". A unit outside ASCII never equals one of
// `word`, so a text this finds equal is ASCII through and through and normalises the same way;
// any other text may still normalise to `word` (a no-break blank around it) and is normalised.
bool asciiTypeEquals(QStringView raw, QStringView word) {
    const auto blank = [](QChar c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
    while (!raw.isEmpty() && blank(raw.front())) {
        raw = raw.sliced(1);
    }
    while (!raw.isEmpty() && blank(raw.back())) {
        raw.chop(1);
    }
    if (raw.size() != word.size()) {
        return false;
    }
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char16_t c = raw[i].unicode() == u'_' ? u' ' : asciiLower(raw[i].unicode());
        if (c != word[i].unicode()) {
            return false;
        }
    }
    return true;
}

// A word's code, its compared text appended to `others` when it is none of the known ones.
void codeWord(quint8& code, QString& others, int* otherSize, quint8 known, const QString& compared) {
    code = known;
    if (known == kOtherWord) {
        // Unknown texts of one track share a single string, added in the order Camelot, energy,
        // track type. The recorded sizes mark where the first two end; the track type comes last
        // and needs none.
        others += compared;
        if (otherSize) {
            *otherSize = int(compared.size());
        }
    }
}

} // namespace

// Must be computed again whenever one of the values read here changes; rebuild relies on
// sameMatchedValues and the lowered texts to notice that.
TrackKeys TrackKeys::of(const TrackMeta& track) {
    TrackKeys keys;
    keys.hasArtist = track.artist.has_value();
    keys.bpm = track.bpm;
    keys.seconds = collectionTrackSeconds(track);
    keys.addedAt = track.addedAt;

    if (track.camelot && !track.camelot->isEmpty()) {
        const QString& code = *track.camelot;
        // Tried on the raw text first, so that an ordinary code, in either case, needs no
        // upper-cased copy.
        const quint8 ascii = asciiCamelotCode(code);
        if (ascii != 0) {
            keys.camelot = ascii;
        } else {
            const QString upper = code.toUpper();
            codeWord(keys.camelot, keys.others, &keys.otherCamelotSize, camelotCodeOfUpper(upper), upper);
        }
    }

    // Records mostly carry the words exactly as compared.
    keys.energy = codeInTable(kCodedEnergies, track.displayEnergy);
    if (keys.energy == kOtherWord) {
        // "Alta" arrives here, becomes "high" and gets code 3, while "Mid" keeps kOtherWord and
        // leaves "mid" in others. An empty energy text also ends as kOtherWord, with a size of 0.
        const QString energy = normalizeEnergy(track.displayEnergy);
        const quint8 code = codeInTable(kCodedEnergies, energy);
        codeWord(keys.energy, keys.others, &keys.otherEnergySize, code, energy);
    }

    if (track.trackType) {
        const QString& type = *track.trackType;
        // Serves as the mark for not found yet. " Peak_Time " is recognised in the loop as the
        // fifth word and gets code 5 without a normalised copy.
        keys.trackType = kOtherWord;
        for (std::size_t i = 0; i < std::size(kCodedTrackTypes); ++i) {
            if (asciiTypeEquals(type, kCodedTrackTypes[i])) {
                keys.trackType = quint8(i + 1);
                break;
            }
        }
        if (keys.trackType == kOtherWord) {
            const QString normal = normalizeTrackType(type);
            codeWord(keys.trackType, keys.others, nullptr, codeInTable(kCodedTrackTypes, normal), normal);
        }
    }
    return keys;
}

// Does the work that depends on the rule alone, once, so that matches can run over many tracks
// without lowering or looking up rule texts again. An unset condition becomes acceptsAll and thus
// filters nothing.
PreparedRule PreparedRule::of(const CollectionRule& rule) {
    PreparedRule p;
    p.type = rule.type;
    // The known words become bits, the others are kept as texts.
    const auto addWord = [&p](quint8 code, const QString& compared) {
        if (code == kOtherWord) {
            p.values.append(compared);
        } else if (code != 0) {
            // The code is used as a bit number, so "8A" (15) sets bit 15. Codes must stay below
            // 64; the largest assigned by these tables and the Camelot numbering is 24.
            p.knownWords |= quint64(1) << code;
        }
    };
    const auto addCamelot = [&addWord](const QString& upper) {
        if (!upper.isEmpty()) { // an empty code is no code: it matches no track
            addWord(camelotCodeOfUpper(upper), upper);
        }
    };
    switch (rule.type) {
    case CollectionRuleType::bpmRange:
        p.minBpm = rule.minBpm;
        p.maxBpm = rule.maxBpm;
        break;
    case CollectionRuleType::keySet:
        // Only a truly empty list accepts all tracks. A list holding nothing but empty codes
        // leaves no bits and no texts, and so matches none.
        p.acceptsAll = rule.keys.isEmpty();
        for (const QString& key : rule.keys) {
            addCamelot(key.toUpper());
        }
        break;
    case CollectionRuleType::keyCompatible:
        p.acceptsAll = !rule.referenceKey.has_value();
        if (rule.referenceKey) {
            // A reference outside the 24 codes gives no compatible code: it matches nothing.
            const QStringList codes = SessionConstants::compatibleKeys().value(rule.referenceKey->toUpper());
            for (const QString& code : codes) {
                addCamelot(code.toUpper());
            }
        }
        break;
    case CollectionRuleType::energySet:
        p.acceptsAll = rule.energies.isEmpty();
        for (const QString& energy : rule.energies) {
            const QString word = normalizeEnergy(energy);
            addWord(codeInTable(kCodedEnergies, word), word);
        }
        break;
    case CollectionRuleType::genreSet:
        p.acceptsAll = rule.genres.isEmpty();
        for (const QString& genre : rule.genres) {
            // Genres have no table of codes and stay as texts; matches compares each as a whole
            // with the trimmed style, so "house" does not match "tech house".
            p.values.append(genre.toLower().trimmed());
        }
        break;
    case CollectionRuleType::trackTypeSet:
        p.acceptsAll = rule.trackTypes.isEmpty();
        for (const QString& type : rule.trackTypes) {
            const QString word = normalizeTrackType(type);
            addWord(codeInTable(kCodedTrackTypes, word), word);
        }
        break;
    case CollectionRuleType::artistContains:
    case CollectionRuleType::titleContains:
        p.acceptsAll = !rule.textQuery || rule.textQuery->isEmpty();
        // Blanks are kept: a query of one blank is not empty and looks for a blank in the text.
        // AddRuleState::confirm trims its text before it gets here.
        p.query = rule.textQuery.value_or(QString()).toLower();
        break;
    case CollectionRuleType::durationRange:
        // Either bound may be unset, which leaves that side of the range open.
        p.minSeconds = rule.minDuration;
        p.maxSeconds = rule.maxDuration;
        break;
    case CollectionRuleType::addedAfter:
        p.acceptsAll = !rule.afterDate.has_value();
        p.after = rule.afterDate;
        break;
    case CollectionRuleType::tagsContain:
        // Tracks carry no tags here: a rule that asks for some holds no track.
        p.acceptsAll = !rule.tags || rule.tags->isEmpty();
        p.rejectsAll = !p.acceptsAll;
        break;
    }
    return p;
}

bool PreparedRule::matches(const TrackKeys& t, const TrackIndex::Keys& texts) const {
    // Must come before the switch: an addedAfter rule without a date is marked acceptsAll, and
    // only this return keeps the dereference of after below from touching an empty optional.
    if (acceptsAll) {
        return true;
    }
    if (rejectsAll) {
        return false;
    }
    switch (type) {
    case CollectionRuleType::bpmRange:
        // A track that fails this test is refused even when the rule sets neither bound, and the
        // tempo is read only once it has passed.
        if (!TrackMeta::hasTempo(t.bpm)) {
            return false;
        }
        // Both bounds are inclusive: a range from 120 to 140 takes 120 and 140 themselves.
        return !(minBpm && *t.bpm < *minBpm) && !(maxBpm && *t.bpm > *maxBpm);
    case CollectionRuleType::keySet:
    case CollectionRuleType::keyCompatible:
        return acceptsWord(t.camelot, t.otherCamelot());
    case CollectionRuleType::energySet:
        return acceptsWord(t.energy, t.otherEnergy());
    case CollectionRuleType::genreSet: {
        const QStringView style = texts.style().trimmed();
        for (const QString& genre : values) {
            if (style == genre) {
                return true;
            }
        }
        return false;
    }
    case CollectionRuleType::trackTypeSet:
        return acceptsWord(t.trackType, t.otherTrackType());
    case CollectionRuleType::artistContains:
        return t.hasArtist && texts.artist().contains(query);
    case CollectionRuleType::titleContains:
        return texts.title().contains(query);
    case CollectionRuleType::durationRange:
        return !(minSeconds && t.seconds < *minSeconds) && !(maxSeconds && t.seconds > *maxSeconds);
    case CollectionRuleType::addedAfter:
        // A track added exactly at the given instant is left out.
        return t.addedAt > *after;
    case CollectionRuleType::tagsContain:
        return false;
    }
    return false;
}

PreparedCollection PreparedCollection::of(const SmartCollection& collection) {
    PreparedCollection p;
    p.any = collection.logicMode == CollectionLogicMode::or_;
    p.rules.reserve(std::size_t(collection.rules.size()));
    for (const CollectionRule& rule : collection.rules) {
        p.rules.push_back(PreparedRule::of(rule));
    }
    return p;
}

bool PreparedCollection::matches(const TrackKeys& track, const TrackIndex::Keys& texts) const {
    // Without rules nothing is refused here, whereas getTracksForCollection and
    // CollectionMatchIndex give such a collection no tracks; they test for empty rules before
    // calling.
    if (rules.empty()) {
        return true;
    }
    for (const PreparedRule& rule : rules) {
        // One comparison serves both modes. With "or", any is true and the first rule that matches
        // decides for true; with "and", any is false and the first rule that fails decides for
        // false. If no rule decides, the opposite holds, which is the return after the loop.
        if (rule.matches(track, texts) == any) {
            return any;
        }
    }
    return !any;
}

bool trackMatchesRule(const TrackMeta& track, const CollectionRule& rule) {
    return PreparedRule::of(rule).matches(TrackKeys::of(track), TrackIndex::keysOf(track));
}

bool trackMatchesCollection(const TrackMeta& track, const SmartCollection& collection) {
    // Prepares the collection anew on each call; for a whole list, getTracksForCollection prepares
    // it once.
    return PreparedCollection::of(collection).matches(TrackKeys::of(track), TrackIndex::keysOf(track));
}

QList<TrackMeta> getTracksForCollection(const SmartCollection& collection, const QList<TrackMeta>& tracks) {
    QList<TrackMeta> out;
    if (collection.rules.isEmpty()) {
        return out;
    }
    const PreparedCollection prepared = PreparedCollection::of(collection);
    for (const TrackMeta& track : tracks) {
        if (prepared.matches(TrackKeys::of(track), TrackIndex::keysOf(track))) {
            out.append(track);
        }
    }
    return out;
}

int countTracksForCollection(const SmartCollection& collection, const QList<TrackMeta>& tracks) {
    return int(getTracksForCollection(collection, tracks).size());
}

} // namespace CollectionMatching

using CollectionMatching::TrackKeys;

namespace {

// Position i lives in chunk i / kMatchKeysChunk at place i % kMatchKeysChunk, so each chunk except
// the last has to be full.
constexpr qsizetype kMatchKeysChunk = TrackIndex::kChunkSize;

// The record fields the keys are made of besides the lowered texts.
bool sameMatchedValues(const TrackMeta& a, const TrackMeta& b) {
    // Has to cover the values TrackKeys::of reads that the lowered texts do not show; a field read
    // there but not compared here would let rebuild keep outdated keys.
    return a.bpm == b.bpm && a.camelot == b.camelot && a.displayEnergy == b.displayEnergy &&
           a.trackType == b.trackType && a.duration == b.duration && a.addedAt == b.addedAt;
}

// Appends to the last chunk of `chunks`, starting a new one when it is full; the last chunk must
// not be shared with another version.
template <class Chunk>
void appendToChunks(std::vector<std::shared_ptr<const Chunk>>& chunks, std::shared_ptr<Chunk>& open,
                    typename Chunk::value_type value) {
    if (!open || qsizetype(open->size()) == kMatchKeysChunk) {
        open = std::make_shared<Chunk>();
        open->reserve(std::size_t(kMatchKeysChunk));
        // The vector and open point to the same chunk, so values appended through open later are
        // seen through the vector, which itself offers read access only.
        chunks.push_back(open);
    }
    open->push_back(std::move(value));
}

} // namespace

CollectionMatchIndex::CollectionMatchIndex() : m_data(std::make_shared<Data>()) {}

CollectionMatchIndex::CollectionMatchIndex(const QList<TrackMeta>& tracks) : m_data(std::make_shared<Data>()) {
    // The list itself, not copies of it: its owner, finding it held here, writes a change into a
    // new list, so this version keeps showing its own records (one set of them, not two).
    m_data->index = TrackIndex::sharing(tracks);
    // No collection is counted yet, so only the track keys are prepared; the first call of match
    // for a collection finds its tracks.
    prepareAndCount(*m_data, {});
}

void CollectionMatchIndex::prepareAndCount(Data& data, const QList<SmartCollection>& collections) {
    std::vector<Cached> counted;
    counted.reserve(std::size_t(collections.size()));
    for (const SmartCollection& collection : collections) {
        counted.push_back({collection.updatedAt, collection.rules, collection.logicMode,
                           CollectionMatching::PreparedCollection::of(collection), {}, {}});
    }
    // Chunks are prepared and tested on their own, so parts of consecutive chunks go to all
    // cores; a few parts per core even out the slower ones. Each part keeps the matching
    // positions of every collection, put together in order afterwards.
    const qsizetype count = data.index.size();
    // Rounds up, so one record beyond a full chunk opens another, and an empty list gives 0
    // chunks.
    const qsizetype chunks = (count + kMatchKeysChunk - 1) / kMatchKeysChunk;
    data.keys.assign(std::size_t(chunks), nullptr);
    // With 100 chunks and 8 threads this is 100 / 32 + 1 = 4 chunks per part, hence 25 parts; the
    // added 1 keeps small lists from getting parts of size 0.
    const qsizetype chunksPerPart = std::max<qsizetype>(1, chunks / (4 * QThread::idealThreadCount()) + 1);
    QList<std::pair<qsizetype, qsizetype>> parts;
    for (qsizetype first = 0; first < chunks; first += chunksPerPart) {
        parts.append({first, std::min(chunks, first + chunksPerPart)});
    }
    using PartMatches = std::vector<std::vector<qsizetype>>;
    const auto preparePart = [&data, &counted](const std::pair<qsizetype, qsizetype>& part) -> PartMatches {
        PartMatches matches(counted.size());
        for (qsizetype c = part.first; c < part.second; ++c) {
            const qsizetype first = c * kMatchKeysChunk;
            const qsizetype last = std::min(data.index.size(), first + kMatchKeysChunk);
            auto chunk = std::make_shared<KeyChunk>();
            chunk->reserve(std::size_t(last - first));
            for (qsizetype i = first; i < last; ++i) {
                const TrackKeys& keys = chunk->emplace_back(TrackKeys::of(data.index.at(i)));
                const TrackIndex::Keys& texts = data.index.keysAt(i);
                // Every collection in one pass: the record's values are tested while at hand.
                for (std::size_t k = 0; k < counted.size(); ++k) {
                    const Cached& collection = counted[k];
                    // The test for rules comes first because a prepared collection without any
                    // would accept each track.
                    if (!collection.rules.isEmpty() && collection.prepared.matches(keys, texts)) {
                        matches[k].push_back(i);
                    }
                }
            }
            // Each part writes its own places of the vector, never resized meanwhile.
            data.keys[std::size_t(c)] = std::move(chunk);
        }
        return matches;
    };
    QList<PartMatches> matched;
    if (parts.size() > 1) {
        // Blocks until all parts are done, which keeps the captured references valid, and returns
        // the results in the order of the parts, not of their completion. That order makes the
        // joined positions ascending.
        matched = QtConcurrent::blockingMapped(parts, preparePart);
    } else {
        // An empty track list has no part; value(0) then yields the range 0 to 0, so the call
        // still returns one empty list per collection for the joining below to read.
        matched.append(preparePart(parts.value(0)));
    }
    for (std::size_t k = 0; k < counted.size(); ++k) {
        Cached& fresh = counted[k];
        auto positions = std::make_shared<std::vector<qsizetype>>();
        std::size_t total = 0;
        for (const PartMatches& part : matched) {
            total += part[k].size();
        }
        positions->reserve(total);
        for (const PartMatches& part : matched) {
            positions->insert(positions->end(), part[k].cbegin(), part[k].cend());
        }
        // The selection is made before positions is moved away in the next statement; the other
        // way round it would receive a null pointer.
        fresh.match = CollectionMatch{data.index.select(positions)};
        fresh.positions = std::move(positions);
        ++data.passes;
        data.matches.insert(collections[qsizetype(k)].id, std::move(fresh));
    }
}

CollectionMatchIndex::CollectionMatchIndex(const QList<TrackMeta>& tracks, const CollectionMatchIndex& previous)
    : m_data(std::make_shared<Data>()) {
    rebuild(tracks, *previous.m_data);
}

// Used when nothing is known about what changed: each new record is compared with its old self,
// found by place or by id, and its keys are taken over if they still hold.
void CollectionMatchIndex::rebuild(const QList<TrackMeta>& tracks, const Data& old) {
    Data& data = *m_data;
    data.index = TrackIndex::sharing(tracks, old.index);
    data.keys.reserve(std::size_t((tracks.size() + kMatchKeysChunk - 1) / kMatchKeysChunk));
    std::shared_ptr<KeyChunk> open;
    // For each new position, the old position whose keys were taken over, or -1 if they were made
    // anew. A record that was edited counts as -1 just like an added one, so carry tests it again.
    std::vector<qsizetype> from(std::size_t(tracks.size()), -1);
    // Records usually keep their places; only when one is not where it was is the previous
    // list looked up by id.
    QHash<QString, qsizetype> oldPositions;
    const auto previousPosition = [&](qsizetype i, const QString& id) -> qsizetype {
        if (i < old.index.size() && old.index.at(i).id == id) {
            return i;
        }
        // Filled at the first record that is not in its old place, so a list without moves or
        // additions does not pay for the table.
        if (oldPositions.isEmpty()) {
            oldPositions.reserve(old.index.size());
            for (qsizetype k = 0; k < old.index.size(); ++k) {
                oldPositions.insert(old.index.at(k).id, k);
            }
        }
        return oldPositions.value(id, -1);
    };
    for (qsizetype i = 0; i < data.index.size(); ++i) {
        const TrackMeta& track = data.index.at(i);
        const qsizetype p = old.index.isEmpty() ? -1 : previousPosition(i, track.id);
        // The new index took over the old lowered texts (the same buffer) only when they did not
        // change: with the other values the same, so is the membership.
        if (p >= 0 && old.index.keysAt(p).lowered.constData() == data.index.keysAt(i).lowered.constData() &&
            sameMatchedValues(old.index.at(p), track)) {
            appendToChunks(data.keys, open, old.keysAt(p));
            from[std::size_t(i)] = p;
        } else {
            appendToChunks(data.keys, open, TrackKeys::of(track));
        }
    }
    carry(old, from);
}

// The caller promises that records below the old size and not named in changed are the same as
// before; that is not verified here, and an omitted position would keep its old keys and
// memberships. Added records at the end need not be named.
CollectionMatchIndex::CollectionMatchIndex(const QList<TrackMeta>& tracks, const CollectionMatchIndex& previous,
                                           std::vector<qsizetype> changed)
    : m_data(std::make_shared<Data>()) {
    const Data& old = *previous.m_data;
    const qsizetype kept = old.index.size();
    if (tracks.size() < kept) {
        rebuild(tracks, old); // not a version that kept the places
        return;
    }
    // unique drops only neighbouring duplicates, hence the sort. The ascending order is also what
    // lets each chunk be copied once and carryRenewed merge in a single pass.
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    // Positions from kept onwards are dropped because the loop below adds all of them; left in,
    // they would be appended twice.
    changed.erase(std::remove_if(changed.begin(), changed.end(), [kept](qsizetype i) { return i < 0 || i >= kept; }),
                  changed.end());
    Data& data = *m_data;
    data.index = old.index.patched(tracks, changed);
    // Moved only after patched has read the list. The added positions are all larger than the
    // remaining ones, so renewed stays sorted.
    std::vector<qsizetype> renewed = std::move(changed);
    for (qsizetype i = kept; i < tracks.size(); ++i) {
        renewed.push_back(i);
    }
    // The prepared values: the chunks holding renewed records are copied, the others shared.
    data.keys = old.keys;
    std::shared_ptr<KeyChunk> open;
    // The number of the chunk that open points to, a chunk this version owns and may write; -1
    // before the first.
    qsizetype openAt = -1;
    for (const qsizetype i : renewed) {
        const qsizetype chunkAt = i / kMatchKeysChunk;
        TrackKeys keys = TrackKeys::of(data.index.at(i));
        // An added record at a chunk boundary starts a new chunk. If the old list ended inside a
        // chunk, the first added record goes to the branch below, which copies that chunk so it
        // can grow without altering the previous version.
        if (i >= kept && (i % kMatchKeysChunk == 0 || qsizetype(data.keys.size()) <= chunkAt)) {
            open = std::make_shared<KeyChunk>();
            open->reserve(std::size_t(kMatchKeysChunk));
            data.keys.push_back(open);
            openAt = chunkAt;
        } else if (chunkAt != openAt) {
            // Copied before the first write, since the old index still holds the same chunk. Later
            // renewed records of this chunk find it open and use the copy.
            open = std::make_shared<KeyChunk>(*data.keys[std::size_t(chunkAt)]);
            data.keys[std::size_t(chunkAt)] = open;
            openAt = chunkAt;
        }
        if (i < kept) {
            (*open)[std::size_t(i % kMatchKeysChunk)] = std::move(keys);
        } else {
            // Added positions come in order and without gaps, so the end of the chunk is exactly
            // place i % kMatchKeysChunk.
            open->push_back(std::move(keys));
        }
    }
    carryRenewed(old, renewed);
}

// Expects renewed in ascending order and the other records in their old places. For each cached
// collection it tests the renewed records and builds a new position list only if a membership
// changed.
void CollectionMatchIndex::carryRenewed(const Data& old, const std::vector<qsizetype>& renewed) {
    Data& data = *m_data;
    const qsizetype kept = old.index.size();
    // Shared by all collections: each one with rules overwrites all its entries before the merge
    // reads them.
    std::vector<char> matchesNow(renewed.size(), 0);
    for (auto it = old.matches.cbegin(); it != old.matches.cend(); ++it) {
        const Cached& before = it.value();
        // Takes over the old position list by pointer; it stays in use unless a changed membership
        // replaces it below.
        Cached next{before.updatedAt, before.rules, before.logicMode, before.prepared, before.positions, {}};
        const std::vector<qsizetype>& was = *before.positions;
        bool changedMembers = false;
        if (!before.rules.isEmpty()) {
            for (std::size_t k = 0; k < renewed.size(); ++k) {
                const qsizetype r = renewed[k];
                ++data.retests;
                // Evaluated for each renewed record even after a change is known, because the
                // merge needs all the answers.
                matchesNow[k] = data.matchesAt(before.prepared, r) ? 1 : 0;
                // Added records were no members before. The binary search depends on the ascending
                // order of the old positions.
                const bool member = r < kept && std::binary_search(was.cbegin(), was.cend(), r);
                changedMembers = changedMembers || (matchesNow[k] != 0) != member;
            }
        }
        if (!changedMembers) {
            // The same places over the new records.
            next.match = CollectionMatch{data.index.withRowsOf(before.match.rows)};
        } else {
            auto positions = std::make_shared<std::vector<qsizetype>>();
            positions->reserve(was.size() + renewed.size());
            std::size_t k = 0;
            // Merges two ascending lists. With old matches 2, 5, 9 and renewed 5, 7, where 5 no
            // longer matches and 7 does: 2 is kept, 5 is dropped, 7 goes in ahead of 9, giving 2,
            // 7, 9.
            for (const qsizetype p : was) {
                for (; k < renewed.size() && renewed[k] < p; ++k) {
                    if (matchesNow[k] != 0) {
                        positions->push_back(renewed[k]);
                    }
                }
                if (k < renewed.size() && renewed[k] == p) {
                    if (matchesNow[k] != 0) {
                        positions->push_back(p);
                    }
                    ++k;
                } else {
                    positions->push_back(p);
                }
            }
            // Takes the renewed records behind the last old match, which is all of them if the
            // collection had no match before.
            for (; k < renewed.size(); ++k) {
                if (matchesNow[k] != 0) {
                    positions->push_back(renewed[k]);
                }
            }
            next.match = CollectionMatch{data.index.select(positions)};
            next.positions = std::move(positions);
        }
        data.matches.insert(it.key(), std::move(next));
    }
}

// Entries of from that are -1 are tested again for each collection; the others inherit their
// membership from the old position they name.
void CollectionMatchIndex::carry(const Data& old, const std::vector<qsizetype>& from) {
    Data& data = *m_data;
    const std::size_t n = from.size();
    // The common change keeps every record where it was (an edit, a re-analysis, tracks added at
    // the end): a collection's new matches are then its old ones without the records prepared
    // anew, merged with those of them that match now.
    bool inPlace = true;
    std::vector<qsizetype> renewed;
    for (std::size_t i = 0; i < n; ++i) {
        // A renewed record does not count as a move, so an edit in the middle or tracks added at
        // the end leave inPlace true.
        if (from[i] < 0) {
            renewed.push_back(qsizetype(i));
        } else if (from[i] != qsizetype(i)) {
            inPlace = false;
        }
    }
    std::vector<char> wasMember;
    for (auto it = old.matches.cbegin(); it != old.matches.cend(); ++it) {
        const Cached& before = it.value();
        auto positions = std::make_shared<std::vector<qsizetype>>();
        if (!before.rules.isEmpty()) {
            const CollectionMatching::PreparedCollection& prepared = before.prepared;
            const std::vector<qsizetype>& was = *before.positions;
            if (inPlace) {
                positions->reserve(was.size() + renewed.size());
                // Runs on through the calls of takeRenewedBefore within one collection, so each
                // renewed record is tested once and lands between its neighbours in ascending
                // order.
                auto r = renewed.cbegin();
                const auto takeRenewedBefore = [&](qsizetype limit) {
                    for (; r != renewed.cend() && *r < limit; ++r) {
                        ++data.retests;
                        if (data.matchesAt(prepared, *r)) {
                            positions->push_back(*r);
                        }
                    }
                };
                for (const qsizetype p : was) {
                    // Tracks dropped from the end leave old positions beyond the new list; as the
                    // positions ascend, the first such one ends the loop.
                    if (p >= qsizetype(n)) {
                        break;
                    }
                    takeRenewedBefore(p);
                    // An old match whose record was renewed has -1 here and is not copied over;
                    // takeRenewedBefore decides on it instead. Dropping this test could list the
                    // position twice.
                    if (from[std::size_t(p)] == p) {
                        positions->push_back(p);
                    }
                }
                takeRenewedBefore(qsizetype(n));
            } else {
                // Records moved or left: each kept record takes its membership from its old place.
                wasMember.assign(std::size_t(old.index.size()), 0);
                for (const qsizetype p : was) {
                    wasMember[std::size_t(p)] = 1;
                }
                // Walks the new positions, so the result ascends however the records moved. A
                // record now at 3 that stood at 7 has from[3] = 7 and takes the mark of old
                // position 7.
                for (std::size_t i = 0; i < n; ++i) {
                    bool member = false;
                    if (from[i] >= 0) {
                        member = wasMember[std::size_t(from[i])] != 0;
                    } else {
                        ++data.retests;
                        member = data.matchesAt(prepared, qsizetype(i));
                    }
                    if (member) {
                        positions->push_back(qsizetype(i));
                    }
                }
            }
        }
        // Keeps the time, rules and mode the matches were counted for, so find recognises the same
        // collection in the new index.
        Cached next{before.updatedAt, before.rules, before.logicMode, before.prepared, positions, {}};
        next.match = CollectionMatch{data.index.select(positions)};
        data.matches.insert(it.key(), std::move(next));
    }
}

CollectionMatchIndex CollectionMatchIndex::prepared(const QList<TrackMeta>& tracks,
                                                    const QList<SmartCollection>& collections, const TrackIndex& texts) {
    CollectionMatchIndex index;
    // Offers the given index to TrackIndex::sharing, the way rebuild offers the previous one.
    index.m_data->index = TrackIndex::sharing(tracks, texts);
    // Counts all given collections in the pass that prepares the keys; match then finds them in
    // the cache instead of going through the tracks once per collection.
    prepareAndCount(*index.m_data, collections);
    return index;
}

const CollectionMatchIndex::Cached* CollectionMatchIndex::find(const SmartCollection& collection) const {
    const Data& data = *m_data;
    const auto it = data.matches.constFind(collection.id);
    // The id alone is not enough: a version with another time, other rules or another mode counts
    // as unknown, even if the cache holds an entry under that id.
    if (it != data.matches.cend() && it->updatedAt == collection.updatedAt && it->rules == collection.rules &&
        it->logicMode == collection.logicMode) {
        // Points into the cache, so it must not be kept across an insertion there; match copies
        // what it needs at once.
        return &*it;
    }
    return nullptr;
}

bool CollectionMatchIndex::knows(const SmartCollection& collection) const { return find(collection) != nullptr; }

// Although const, a miss writes to the cache and raises passes. The tracks are then tested one
// after the other on the calling thread, unlike in prepareAndCount.
CollectionMatch CollectionMatchIndex::match(const SmartCollection& collection) const {
    if (const Cached* known = find(collection)) {
        return known->match;
    }
    const Data& data = *m_data;
    auto positions = std::make_shared<std::vector<qsizetype>>();
    Cached fresh{collection.updatedAt, collection.rules, collection.logicMode,
                 CollectionMatching::PreparedCollection::of(collection), {}, {}};
    // Without rules the positions stay empty, and this empty result is cached like any other.
    if (!collection.rules.isEmpty()) {
        for (qsizetype i = 0; i < data.index.size(); ++i) {
            if (data.matchesAt(fresh.prepared, i)) {
                positions->push_back(i);
            }
        }
    }
    ++data.passes;
    fresh.match = CollectionMatch{data.index.select(positions)};
    fresh.positions = std::move(positions);
    // Copied out before fresh is moved into the cache.
    CollectionMatch result = fresh.match;
    // Stored under the id, so the entry of an earlier version of this collection is replaced and
    // asking for that version again means a new pass.
    data.matches.insert(collection.id, std::move(fresh));
    return result;
}
