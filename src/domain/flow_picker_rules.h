#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include "domain/track_index.h"
#include "models/audio_analysis.h"
#include "models/text_pool.h"
#include "models/ordered_map.h"
#include "models/track_meta.h"
#include "models/track_override.h"

#include <array>
#include <optional>

// The rules of the flow designer's track picker: which analysed tracks it lists for a folder
// scope, a search and a sort, and what "Select all" selects.
//
// The records, their search and sort keys and the order of the library under each sort key are
// worked out once per library (FlowPickerIndex, off the UI thread for a large library); a redraw
// then only filters the prepared orders, which keeps an opening, a keystroke and a sort change
// cheap on a library of tens of thousands of tracks.

enum class PickerSortKey { title, bpm, key, genre, energy };

class FlowPickerIndex {
public:
    // A listed track with its keys. The record and its lowered title, artist and style are those
    // of the index the entry belongs to (the library's own when the index shares them); the
    // picker shows only the fields a library record and the picker's record have alike.
    struct Entry {
        const TrackMeta* record = nullptr;
        const TrackIndex::Keys* texts = nullptr;
        int energyLevel = 5;
        // Search keys, lower-cased; the tempo as its rounded whole number ("" without one).
        QString codeKey;
        QString bpmText;
        // Sort keys: the tempo as a number (absent or not a number = 0), the code as stored.
        double bpmValue = 0;
        QString code;

        const TrackMeta& track() const { return *record; }
        QStringView titleKey() const { return texts->title(); }
        QStringView artistKey() const { return texts->artist(); }
        QStringView styleKey() const { return texts->style(); }
    };

    FlowPickerIndex() = default;
    // An index with records and keys of its own, built from the analyses and the user's edits.
    explicit FlowPickerIndex(const OrderedMap<AnalysisPtr>& library,
                             const OrderedMap<TrackOverride>& overrides = {});
    // An index over records and keys prepared already: the library's whole index (one record per
    // analysis of `library`, built with the user's edits), shared rather than copied, so the
    // picker keeps per track only what the library's index does not hold.
    FlowPickerIndex(TrackIndex records, const OrderedMap<AnalysisPtr>& library);

    // The picker's record of one analysis, with the user's edits when given (the title, the tempo
    // and the track type every view shows).
    static TrackMeta record(const QString& id, const AudioAnalysis& analysis,
                            const TrackOverride* trackOverride = nullptr);

    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    const Entry& at(qsizetype i) const { return m_entries.at(i); }
    qsizetype indexOf(const QString& id) const { return m_index.value(id, -1); }
    // Whether the records are those of `records` itself (its very storage, not copies).
    bool sharesRecordsWith(const TrackIndex& records) const { return m_records.isSameAs(records); }

    // The entries in ascending order of the key, equal keys in store order.
    const QList<qsizetype>& order(PickerSortKey key) const { return m_orders.at(size_t(key)).order; }
    // The entry's place among the distinct keys of that order: equal keys share a rank.
    int rank(PickerSortKey key, qsizetype entry) const { return m_orders.at(size_t(key)).rank.at(entry); }

private:
    struct KeyOrder {
        QList<qsizetype> order;
        QList<int> rank;
    };
    // The entry of record `i` of m_records, and each order once every entry is in.
    void add(qsizetype i, int energyLevel, TextPool& keys);
    void prepareOrders();
    void prepareOrder(PickerSortKey key);

    // Holds the storage the entries point into.
    TrackIndex m_records;
    QList<Entry> m_entries;
    QHash<QString, qsizetype> m_index;
    std::array<KeyOrder, 5> m_orders;
};

struct PickerQuery {
    std::optional<QSet<QString>> scope; // none: the whole library
    QSet<QString> inSet;                // the ids of the set's nodes
    QString search;                     // lower-cased, not trimmed
    PickerSortKey key = PickerSortKey::title;
    bool ascending = true;
};

struct PickerView {
    // The scope list, in store order, or in the shown order while there is no search (the
    // sort then orders the scope list itself). What the footer counts.
    QList<qsizetype> scope;
    QList<qsizetype> shown;
    // Per shown row, in shown order.
    QList<bool> shownInSet;
    // Ids of the shown rows that are not in the set, in shown order: what "Select all" takes (a
    // search narrows it, so the tracks chosen are the ones the DJ sees).
    QStringList addable;
};

// Tracks in the set after the others whichever the direction; then by the key, negated when
// descending. The sort is stable: ties keep store order. It costs one pass over the library: the
// orders come prepared with the index.
PickerView buildPickerView(const FlowPickerIndex& index, const PickerQuery& query);

// The order of two entries by a key: the lower-cased title, the tempo as a number, the code
// and the style as stored, the DJ level. Negative, zero or positive.
int comparePickerKeys(const FlowPickerIndex::Entry& a, const FlowPickerIndex::Entry& b, PickerSortKey key);

// A track matches when the search text is in its title, artist, style, code or rounded tempo.
bool pickerMatches(const FlowPickerIndex::Entry& entry, const QString& search);

// The ids "Select all" leaves selected: the addable tracks when fewer are selected, else none.
QStringList pickerSelectAll(qsizetype selectedCount, const QStringList& addable);

// The insertion-ordered selection of the picker.
class PickerSelection {
public:
    void toggle(const QString& id);
    void setIds(const QStringList& ids);
    void clear() { m_ids = {}; }
    bool contains(const QString& id) const { return m_ids.contains(id); }
    qsizetype size() const { return m_ids.size(); }
    bool isEmpty() const { return m_ids.isEmpty(); }
    QStringList ids() const { return m_ids.keys(); }

private:
    OrderedMap<bool> m_ids;
};

// The records to add for the selection, in selection order, with the user's edits; ids that left
// the library are skipped.
QList<TrackMeta> pickerTracksToAdd(const QStringList& selection, const OrderedMap<AnalysisPtr>& library,
                                   const OrderedMap<TrackOverride>& overrides);
