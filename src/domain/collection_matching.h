#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include "domain/track_index.h"
#include "models/smart_collection.h"
#include "models/track_meta.h"
#include "utils/timestamp.h"

#include <memory>
#include <optional>
#include <vector>

// Which library tracks belong to a smart collection. Membership is never stored: every count
// and every list is a pass over the library. A pass that lower-cased texts inside every test,
// for every shown collection on every library change, would cost far more than the tests, so
// both sides are prepared once: each track's compared values per list version (reused for the
// records that did not change), each collection's rules per collection version. The one-track
// operations take the same prepared form, so both paths give the same answers.
namespace CollectionMatching {

// "low", "medium", "high" or "very_high" for the words known after lower-casing and trimming
// (Spanish ones and "very high" / "muy_alta" too); any other word lower-cased, not trimmed.
QString normalizeEnergy(const QString& energy);
// The compared form of a track type: lower-cased and trimmed, "_" read as a blank, so that
// "peak time" and "peak_time" are the same type.
QString normalizeTrackType(const QString& type);

// A word of a small set the library mostly holds (the 24 Camelot codes, the four energy words,
// the classifier's track types) as a code, so that a test compares integers: 0 for none, 1 and up for
// a known word, kOtherWord for a word outside the set, whose compared text is then kept beside.
inline constexpr quint8 kOtherWord = 63;

// A track's compared values besides its lowered texts: the title, artist and style are those of
// its TrackIndex::Keys, read from there. Nothing is allocated for a track whose words are all
// known ones.
struct TrackKeys {
    std::optional<double> bpm;
    qint64 seconds = 0;
    Timestamp addedAt;
    quint8 camelot = 0;   // of the upper-cased code; 0 when none or empty
    quint8 energy = 0;    // of normalizeEnergy
    quint8 trackType = 0; // of normalizeTrackType; 0 when none
    bool hasArtist = false;
    // The compared texts of the words coded kOtherWord, joined in this order: the Camelot code,
    // the energy word, the track type.
    QString others;
    int otherCamelotSize = 0;
    int otherEnergySize = 0;

    QStringView otherCamelot() const { return QStringView(others).first(otherCamelotSize); }
    QStringView otherEnergy() const { return QStringView(others).sliced(otherCamelotSize, otherEnergySize); }
    QStringView otherTrackType() const { return QStringView(others).sliced(otherCamelotSize + otherEnergySize); }

    static TrackKeys of(const TrackMeta& track);
};

// One rule with its parameters in compared form.
struct PreparedRule {
    CollectionRuleType type = CollectionRuleType::bpmRange;
    bool acceptsAll = false; // an empty parameter
    bool rejectsAll = false; // a tag rule with tags
    std::optional<double> minBpm;
    std::optional<double> maxBpm;
    quint64 knownWords = 0; // bit n: the word of code n is accepted (keys, compatible codes, energies, types)
    QStringList values;     // genres; for the coded kinds, the accepted words outside the known ones
    QString query;          // lower-cased
    std::optional<qint64> minSeconds;
    std::optional<qint64> maxSeconds;
    std::optional<Timestamp> after;

    static PreparedRule of(const CollectionRule& rule);
    // `texts`: the track's lowered title, artist and style (TrackIndex::keysOf).
    bool matches(const TrackKeys& track, const TrackIndex::Keys& texts) const;

private:
    bool acceptsWord(quint8 code, QStringView other) const {
        return code == kOtherWord ? values.contains(other) : code != 0 && (knownWords >> code & 1) != 0;
    }
};

struct PreparedCollection {
    std::vector<PreparedRule> rules;
    bool any = false; // `or` logic

    static PreparedCollection of(const SmartCollection& collection);
    // A collection without rules holds every track here (the one-track question).
    bool matches(const TrackKeys& track, const TrackIndex::Keys& texts) const;
};

bool trackMatchesRule(const TrackMeta& track, const CollectionRule& rule);
bool trackMatchesCollection(const TrackMeta& track, const SmartCollection& collection);
// In list order, duplicates kept; a collection without rules has none.
QList<TrackMeta> getTracksForCollection(const SmartCollection& collection, const QList<TrackMeta>& tracks);
int countTracksForCollection(const SmartCollection& collection, const QList<TrackMeta>& tracks);

} // namespace CollectionMatching

// The matches of one collection in one version of the source list: positions in it, shared.
struct CollectionMatch {
    TrackIndex rows; // the matching records, in list order, sharing the list's storage
    int count() const { return int(rows.size()); }
};

// One version of the collections' source list, prepared for matching, with the matches of each
// collection kept by collection version: hovering, selecting and switching pages never count
// again, and the count and the rows of the selected collection come from the same pass.
//
// A version made from the previous one carries every collection's matches over: a record whose
// compared values did not change keeps its membership, and only the records prepared anew (the
// edited and the added ones) are tested again. After one edit, twenty collections cost twenty
// tests, not twenty passes over the library.
class CollectionMatchIndex {
public:
    CollectionMatchIndex();
    explicit CollectionMatchIndex(const QList<TrackMeta>& tracks);
    // Reuses the prepared values of every record that did not change from `previous`, and the
    // matches `previous` knows.
    CollectionMatchIndex(const QList<TrackMeta>& tracks, const CollectionMatchIndex& previous);
    // A version in which the records of `previous` kept their places: only those at `changed`
    // (places below previous.size()) were built anew, and the records from previous.size() on
    // were added; `tracks` equals `previous` everywhere else. Only the chunks of prepared values
    // holding those records are copied, and a collection whose membership none of them changed
    // keeps its rows.
    CollectionMatchIndex(const QList<TrackMeta>& tracks, const CollectionMatchIndex& previous,
                         std::vector<qsizetype> changed);

    // A list prepared from scratch with the matches of these collections: the work handed to a
    // worker for a list with nothing to build on. Every record is prepared and tested against
    // all the collections in one pass, spread over all cores. Reads nothing but its arguments.
    // `texts`: a whole index of other records of the same tracks (the library table's), whose
    // lowered texts every record with the same keyed texts shares instead of making them again.
    static CollectionMatchIndex prepared(const QList<TrackMeta>& tracks, const QList<SmartCollection>& collections,
                                         const TrackIndex& texts = TrackIndex());

    qsizetype size() const { return m_data->index.size(); }
    const TrackIndex& index() const { return m_data->index; }
    const TrackMeta& at(qsizetype i) const { return m_data->index.at(i); }

    // The collection's matches, computed on first use per id, update time and rules.
    CollectionMatch match(const SmartCollection& collection) const;
    int count(const SmartCollection& collection) const { return match(collection).count(); }
    // Whether this version knows the collection's matches without a pass.
    bool knows(const SmartCollection& collection) const;
    // How many whole passes this version has run, and how many records it tested again while
    // carrying the previous version's matches over (for tests and benchmarks).
    int passes() const { return m_data->passes; }
    qsizetype retests() const { return m_data->retests; }

private:
    using Positions = std::shared_ptr<const std::vector<qsizetype>>; // ascending
    struct Cached {
        Timestamp updatedAt;
        QList<CollectionRule> rules;
        CollectionLogicMode logicMode = CollectionLogicMode::and_;
        CollectionMatching::PreparedCollection prepared;
        Positions positions;
        CollectionMatch match;
    };
    // The prepared values in shared chunks of TrackIndex::kChunkSize, like the index's keys:
    // a new version copies only the chunks it changes.
    using KeyChunk = std::vector<CollectionMatching::TrackKeys>;
    struct Data {
        TrackIndex index;
        std::vector<std::shared_ptr<const KeyChunk>> keys;
        mutable QHash<QString, Cached> matches;
        mutable int passes = 0;
        qsizetype retests = 0;

        const CollectionMatching::TrackKeys& keysAt(qsizetype i) const {
            return (*keys[std::size_t(i / TrackIndex::kChunkSize)])[std::size_t(i % TrackIndex::kChunkSize)];
        }
        bool matchesAt(const CollectionMatching::PreparedCollection& collection, qsizetype i) const {
            return collection.matches(keysAt(i), index.keysAt(i));
        }
    };
    // Prepares the keys of every record of data.index and counts these collections, in one pass
    // over the records spread over all cores.
    static void prepareAndCount(Data& data, const QList<SmartCollection>& collections);
    void rebuild(const QList<TrackMeta>& tracks, const Data& old);
    const Cached* find(const SmartCollection& collection) const;
    // `from[i]`: the previous position whose keys record i took over, or -1 when it was prepared
    // anew.
    void carry(const Data& old, const std::vector<qsizetype>& from);
    // The records at `renewed` (ascending) were prepared anew, every other one kept its place.
    void carryRenewed(const Data& old, const std::vector<qsizetype>& renewed);

    std::shared_ptr<Data> m_data;
};
