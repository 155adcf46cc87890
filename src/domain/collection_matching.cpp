#include "domain/collection_matching.h"

#include "domain/session_utils.h"

#include <algorithm>

namespace CollectionMatching {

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
    return lower;
}

QString normalizeTrackType(const QString& type) {
    QString normal = type.toLower().trimmed();
    normal.replace(QLatin1Char('_'), QLatin1Char(' '));
    return normal;
}

namespace {

// Whole seconds, truncated; a duration of whole seconds (as records carry) stays as it is.
qint64 collectionTrackSeconds(const TrackMeta& track) { return qint64(track.duration.count() / 1000); }

void fillCollectionTrackValues(TrackKeys& keys, const TrackMeta& track) {
    keys.hasArtist = track.artist.has_value();
    keys.bpm = track.bpm;
    keys.camelot = track.camelot ? track.camelot->toUpper() : QString();
    keys.energy = normalizeEnergy(track.displayEnergy);
    if (track.trackType) {
        keys.trackType = normalizeTrackType(*track.trackType);
    }
    keys.seconds = collectionTrackSeconds(track);
    keys.addedAt = track.addedAt;
}

} // namespace

TrackKeys TrackKeys::of(const TrackMeta& track) {
    TrackKeys keys;
    const QString title = track.title.toLower();
    const QString artist = track.artist ? track.artist->toLower() : QString();
    const QString style = track.displayStyle.toLower().trimmed();
    keys.owned = title + artist + style;
    const QStringView all(keys.owned);
    keys.title = all.first(title.size());
    keys.artist = all.sliced(title.size(), artist.size());
    keys.style = all.sliced(title.size() + artist.size());
    fillCollectionTrackValues(keys, track);
    return keys;
}

TrackKeys TrackKeys::of(const TrackMeta& track, const TrackIndex::Keys& lowered) {
    TrackKeys keys;
    keys.title = lowered.title();
    keys.artist = lowered.artist();
    keys.style = lowered.style().trimmed();
    fillCollectionTrackValues(keys, track);
    return keys;
}

PreparedRule PreparedRule::of(const CollectionRule& rule) {
    PreparedRule p;
    p.type = rule.type;
    const auto fromSet = [&p](const QStringList& set, QString (*normal)(const QString&)) {
        p.acceptsAll = set.isEmpty();
        for (const QString& value : set) {
            p.values.append(normal(value));
        }
    };
    switch (rule.type) {
    case CollectionRuleType::bpmRange:
        p.minBpm = rule.minBpm;
        p.maxBpm = rule.maxBpm;
        break;
    case CollectionRuleType::keySet:
        fromSet(rule.keys, [](const QString& key) { return key.toUpper(); });
        break;
    case CollectionRuleType::keyCompatible:
        p.acceptsAll = !rule.referenceKey.has_value();
        if (rule.referenceKey) {
            // A reference outside the 24 codes gives no compatible code: it matches nothing.
            p.values = SessionConstants::compatibleKeys().value(rule.referenceKey->toUpper());
        }
        break;
    case CollectionRuleType::energySet:
        fromSet(rule.energies, &normalizeEnergy);
        break;
    case CollectionRuleType::genreSet:
        fromSet(rule.genres, [](const QString& genre) { return genre.toLower().trimmed(); });
        break;
    case CollectionRuleType::trackTypeSet:
        fromSet(rule.trackTypes, &normalizeTrackType);
        break;
    case CollectionRuleType::artistContains:
    case CollectionRuleType::titleContains:
        p.acceptsAll = !rule.textQuery || rule.textQuery->isEmpty();
        p.query = rule.textQuery.value_or(QString()).toLower();
        break;
    case CollectionRuleType::durationRange:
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

bool PreparedRule::matches(const TrackKeys& t) const {
    if (acceptsAll) {
        return true;
    }
    if (rejectsAll) {
        return false;
    }
    switch (type) {
    case CollectionRuleType::bpmRange:
        if (!t.bpm) {
            return false;
        }
        return !(minBpm && *t.bpm < *minBpm) && !(maxBpm && *t.bpm > *maxBpm);
    case CollectionRuleType::keySet:
    case CollectionRuleType::keyCompatible:
        return !t.camelot.isEmpty() && values.contains(t.camelot);
    case CollectionRuleType::energySet:
        return values.contains(t.energy);
    case CollectionRuleType::genreSet:
        for (const QString& genre : values) {
            if (t.style == genre) {
                return true;
            }
        }
        return false;
    case CollectionRuleType::trackTypeSet:
        return t.trackType && values.contains(*t.trackType);
    case CollectionRuleType::artistContains:
        return t.hasArtist && t.artist.contains(query);
    case CollectionRuleType::titleContains:
        return t.title.contains(query);
    case CollectionRuleType::durationRange:
        return !(minSeconds && t.seconds < *minSeconds) && !(maxSeconds && t.seconds > *maxSeconds);
    case CollectionRuleType::addedAfter:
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

bool PreparedCollection::matches(const TrackKeys& track) const {
    if (rules.empty()) {
        return true;
    }
    for (const PreparedRule& rule : rules) {
        if (rule.matches(track) == any) {
            return any;
        }
    }
    return !any;
}

bool trackMatchesRule(const TrackMeta& track, const CollectionRule& rule) {
    return PreparedRule::of(rule).matches(TrackKeys::of(track));
}

bool trackMatchesCollection(const TrackMeta& track, const SmartCollection& collection) {
    return PreparedCollection::of(collection).matches(TrackKeys::of(track));
}

QList<TrackMeta> getTracksForCollection(const SmartCollection& collection, const QList<TrackMeta>& tracks) {
    QList<TrackMeta> out;
    if (collection.rules.isEmpty()) {
        return out;
    }
    const PreparedCollection prepared = PreparedCollection::of(collection);
    for (const TrackMeta& track : tracks) {
        if (prepared.matches(TrackKeys::of(track))) {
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

constexpr qsizetype kMatchKeysChunk = TrackIndex::kChunkSize;

// The record fields the keys are made of besides the lowered texts.
bool sameMatchedValues(const TrackMeta& a, const TrackMeta& b) {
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
        chunks.push_back(open);
    }
    open->push_back(std::move(value));
}

} // namespace

CollectionMatchIndex::CollectionMatchIndex() : m_data(std::make_shared<Data>()) {}

CollectionMatchIndex::CollectionMatchIndex(const QList<TrackMeta>& tracks) : m_data(std::make_shared<Data>()) {
    // Copies of its own: the list's owner can change it in place while this version is shown.
    m_data->index = TrackIndex::copiedFrom(tracks);
    prepare(*m_data);
}

void CollectionMatchIndex::prepare(Data& data) const {
    std::shared_ptr<KeyChunk> open;
    data.keys.reserve(std::size_t((data.index.size() + kMatchKeysChunk - 1) / kMatchKeysChunk));
    for (qsizetype i = 0; i < data.index.size(); ++i) {
        appendToChunks(data.keys, open, TrackKeys::of(data.index.at(i), data.index.keysAt(i)));
    }
}

CollectionMatchIndex::CollectionMatchIndex(const QList<TrackMeta>& tracks, const CollectionMatchIndex& previous)
    : m_data(std::make_shared<Data>()) {
    rebuild(tracks, *previous.m_data);
}

void CollectionMatchIndex::rebuild(const QList<TrackMeta>& tracks, const Data& old) {
    Data& data = *m_data;
    data.index = TrackIndex::copiedFrom(tracks, old.index);
    data.keys.reserve(std::size_t((tracks.size() + kMatchKeysChunk - 1) / kMatchKeysChunk));
    std::shared_ptr<KeyChunk> open;
    std::vector<qsizetype> from(std::size_t(tracks.size()), -1);
    // Records usually keep their places; only when one is not where it was is the previous
    // list looked up by id.
    QHash<QString, qsizetype> oldPositions;
    const auto previousPosition = [&](qsizetype i, const QString& id) -> qsizetype {
        if (i < old.index.size() && old.index.at(i).id == id) {
            return i;
        }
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
        const TrackIndex::Keys& lowered = data.index.keysAt(i);
        const qsizetype p = old.index.isEmpty() ? -1 : previousPosition(i, track.id);
        // The old keys' texts point into the lowered text the new index took over unchanged
        // (the same buffer), so they can be kept.
        if (p >= 0 && old.index.keysAt(p).lowered.constData() == lowered.lowered.constData() &&
            sameMatchedValues(old.index.at(p), track)) {
            appendToChunks(data.keys, open, old.keysAt(p));
            from[std::size_t(i)] = p;
        } else {
            appendToChunks(data.keys, open, TrackKeys::of(track, lowered));
        }
    }
    carry(old, from);
}

CollectionMatchIndex::CollectionMatchIndex(const QList<TrackMeta>& tracks, const CollectionMatchIndex& previous,
                                           std::vector<qsizetype> changed)
    : m_data(std::make_shared<Data>()) {
    const Data& old = *previous.m_data;
    const qsizetype kept = old.index.size();
    if (tracks.size() < kept) {
        rebuild(tracks, old); // not a version that kept the places
        return;
    }
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    changed.erase(std::remove_if(changed.begin(), changed.end(), [kept](qsizetype i) { return i < 0 || i >= kept; }),
                  changed.end());
    Data& data = *m_data;
    data.index = old.index.patched(tracks, changed);
    std::vector<qsizetype> renewed = std::move(changed);
    for (qsizetype i = kept; i < tracks.size(); ++i) {
        renewed.push_back(i);
    }
    // The prepared values: the chunks holding renewed records are copied, the others shared.
    data.keys = old.keys;
    std::shared_ptr<KeyChunk> open;
    qsizetype openAt = -1;
    for (const qsizetype i : renewed) {
        const qsizetype chunkAt = i / kMatchKeysChunk;
        TrackKeys keys = TrackKeys::of(data.index.at(i), data.index.keysAt(i));
        if (i >= kept && (i % kMatchKeysChunk == 0 || qsizetype(data.keys.size()) <= chunkAt)) {
            open = std::make_shared<KeyChunk>();
            open->reserve(std::size_t(kMatchKeysChunk));
            data.keys.push_back(open);
            openAt = chunkAt;
        } else if (chunkAt != openAt) {
            open = std::make_shared<KeyChunk>(*data.keys[std::size_t(chunkAt)]);
            data.keys[std::size_t(chunkAt)] = open;
            openAt = chunkAt;
        }
        if (i < kept) {
            (*open)[std::size_t(i % kMatchKeysChunk)] = std::move(keys);
        } else {
            open->push_back(std::move(keys));
        }
    }
    carryRenewed(old, renewed);
}

void CollectionMatchIndex::carryRenewed(const Data& old, const std::vector<qsizetype>& renewed) {
    Data& data = *m_data;
    const qsizetype kept = old.index.size();
    std::vector<char> matchesNow(renewed.size(), 0);
    for (auto it = old.matches.cbegin(); it != old.matches.cend(); ++it) {
        const Cached& before = it.value();
        Cached next{before.updatedAt, before.rules, before.logicMode, before.prepared, before.positions, {}};
        const std::vector<qsizetype>& was = *before.positions;
        bool changedMembers = false;
        if (!before.rules.isEmpty()) {
            for (std::size_t k = 0; k < renewed.size(); ++k) {
                const qsizetype r = renewed[k];
                ++data.retests;
                matchesNow[k] = before.prepared.matches(data.keysAt(r)) ? 1 : 0;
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
            for (; k < renewed.size(); ++k) {
                if (matchesNow[k] != 0) {
                    positions->push_back(renewed[k]);
                }
            }
            next.match = CollectionMatch{data.index.select(*positions)};
            next.positions = std::move(positions);
        }
        data.matches.insert(it.key(), std::move(next));
    }
}

void CollectionMatchIndex::carry(const Data& old, const std::vector<qsizetype>& from) {
    Data& data = *m_data;
    const std::size_t n = from.size();
    // The common change keeps every record where it was (an edit, a re-analysis, tracks added at
    // the end): a collection's new matches are then its old ones without the records prepared
    // anew, merged with those of them that match now.
    bool inPlace = true;
    std::vector<qsizetype> renewed;
    for (std::size_t i = 0; i < n; ++i) {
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
                auto r = renewed.cbegin();
                const auto takeRenewedBefore = [&](qsizetype limit) {
                    for (; r != renewed.cend() && *r < limit; ++r) {
                        ++data.retests;
                        if (prepared.matches(data.keysAt(*r))) {
                            positions->push_back(*r);
                        }
                    }
                };
                for (const qsizetype p : was) {
                    if (p >= qsizetype(n)) {
                        break;
                    }
                    takeRenewedBefore(p);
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
                for (std::size_t i = 0; i < n; ++i) {
                    bool member = false;
                    if (from[i] >= 0) {
                        member = wasMember[std::size_t(from[i])] != 0;
                    } else {
                        ++data.retests;
                        member = prepared.matches(data.keysAt(qsizetype(i)));
                    }
                    if (member) {
                        positions->push_back(qsizetype(i));
                    }
                }
            }
        }
        Cached next{before.updatedAt, before.rules, before.logicMode, before.prepared, positions, {}};
        next.match = CollectionMatch{data.index.select(*positions)};
        data.matches.insert(it.key(), std::move(next));
    }
}

CollectionMatchIndex CollectionMatchIndex::prepared(const QList<TrackMeta>& tracks,
                                                    const QList<SmartCollection>& collections) {
    CollectionMatchIndex index(tracks);
    for (const SmartCollection& collection : collections) {
        index.match(collection);
    }
    return index;
}

const CollectionMatchIndex::Cached* CollectionMatchIndex::find(const SmartCollection& collection) const {
    const Data& data = *m_data;
    const auto it = data.matches.constFind(collection.id);
    if (it != data.matches.cend() && it->updatedAt == collection.updatedAt && it->rules == collection.rules &&
        it->logicMode == collection.logicMode) {
        return &*it;
    }
    return nullptr;
}

bool CollectionMatchIndex::knows(const SmartCollection& collection) const { return find(collection) != nullptr; }

CollectionMatch CollectionMatchIndex::match(const SmartCollection& collection) const {
    if (const Cached* known = find(collection)) {
        return known->match;
    }
    const Data& data = *m_data;
    auto positions = std::make_shared<std::vector<qsizetype>>();
    Cached fresh{collection.updatedAt, collection.rules, collection.logicMode,
                 CollectionMatching::PreparedCollection::of(collection), {}, {}};
    if (!collection.rules.isEmpty()) {
        qsizetype i = 0;
        for (const std::shared_ptr<const KeyChunk>& chunk : data.keys) {
            for (const TrackKeys& keys : *chunk) {
                if (fresh.prepared.matches(keys)) {
                    positions->push_back(i);
                }
                ++i;
            }
        }
    }
    ++data.passes;
    fresh.match = CollectionMatch{data.index.select(*positions)};
    fresh.positions = std::move(positions);
    CollectionMatch result = fresh.match;
    data.matches.insert(collection.id, std::move(fresh));
    return result;
}
