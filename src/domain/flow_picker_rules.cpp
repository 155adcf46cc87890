/*
 * Indexes analysed tracks for a picker and answers its queries. Building an index makes one entry
 * per track that has an analysis, then sorts the entries once for each sort key. buildPickerView
 * filters those prepared orders by scope and search instead of sorting again, and separates tracks
 * already in the set from those that can be added. Selected ids finally go through
 * pickerTracksToAdd, which makes fresh records from the library.
 */
#include "domain/flow_picker_rules.h"

#include <algorithm>
#include <cmath>
#include <numeric>

TrackMeta FlowPickerIndex::record(const QString& id, const AudioAnalysis& analysis,
                                  const TrackOverride* trackOverride) {
    TrackMeta t = TrackMeta::mixingRecord(id, analysis, trackOverride);
    // The set sorts by the type: a track must count as the same type whether it was picked here
    // or dropped from the library.
    t.trackType = *TrackMeta::typeInUse(&analysis, trackOverride);
    t.addedAt = Timestamp::now();
    return t;
}

// Three-way comparison by one key alone. Equal keys give 0 with no fallback to the title, which
// leaves ties to the stable sort and lets prepareOrder recognise runs of equal entries.
int comparePickerKeys(const FlowPickerIndex::Entry& a, const FlowPickerIndex::Entry& b, PickerSortKey key) {
    switch (key) {
    case PickerSortKey::bpm:
        return a.bpmValue < b.bpmValue ? -1 : (b.bpmValue < a.bpmValue ? 1 : 0);
    case PickerSortKey::key:
        return a.code.compare(b.code);
    case PickerSortKey::energy:
        return a.energyLevel - b.energyLevel;
    case PickerSortKey::genre:
        return a.track().displayStyle.compare(b.track().displayStyle);
    case PickerSortKey::title:
        break;
    }
    return a.titleKey().compare(b.titleKey());
}

FlowPickerIndex::FlowPickerIndex(const OrderedMap<AnalysisPtr>& library, const OrderedMap<TrackOverride>& overrides) {
    QList<TrackMeta> records;
    // Runs parallel to the records: a null analysis adds to neither list, so one index serves both
    // in the loop below.
    QList<int> levels;
    records.reserve(library.size());
    levels.reserve(library.size());
    for (qsizetype i = 0; i < library.size(); ++i) {
        const AnalysisPtr& analysis = library.valueAt(i);
        if (!analysis) {
            continue;
        }
        records.append(record(library.keyAt(i), *analysis, overrides.find(library.keyAt(i))));
        levels.append(analysis->energy.energyDJ);
    }
    // The records must be in their final place before add() runs, because the entries keep
    // pointers into m_records.
    m_records = TrackIndex(records);
    m_entries.reserve(records.size());
    m_index.reserve(records.size());
    TextPool keys;
    for (qsizetype i = 0; i < m_records.size(); ++i) {
        add(i, levels.at(i), keys);
    }
    prepareOrders();
}

FlowPickerIndex::FlowPickerIndex(TrackIndex records, const OrderedMap<AnalysisPtr>& library)
    : m_records(std::move(records)) {
    m_entries.reserve(m_records.size());
    m_index.reserve(m_records.size());
    TextPool keys;
    for (qsizetype i = 0; i < m_records.size(); ++i) {
        // The library's records follow its analyses in order: the place is looked up by id only
        // when they do not.
        const QString& id = m_records.at(i).id;
        const AnalysisPtr* analysis = i < library.size() && library.keyAt(i) == id ? &library.valueAt(i) : library.find(id);
        // A record without an analysis gets no entry, so an entry's position can be lower than its
        // record's index.
        if (analysis && *analysis) {
            add(i, (*analysis)->energy.energyDJ, keys);
        }
    }
    prepareOrders();
}

void FlowPickerIndex::add(qsizetype i, int energyLevel, TextPool& keys) {
    Entry e;
    e.record = &m_records.at(i);
    e.texts = &m_records.keysAt(i);
    e.energyLevel = energyLevel;
    const TrackMeta& track = *e.record;
    e.code = track.camelot.value_or(QString());
    e.codeKey = e.code.toLower();
    // Without a finite tempo both fields keep their defaults. Otherwise the sort uses the exact
    // value and the search the rounded text: 127.6 is found as "128".
    if (track.bpm && std::isfinite(*track.bpm)) {
        e.bpmValue = *track.bpm;
        e.bpmText = QString::number(static_cast<long long>(std::round(*track.bpm)));
    }
    // The keys that many tracks repeat (a code's, a whole tempo's) are made one string each
    // rather than one per track.
    for (QString* key : {&e.codeKey, &e.bpmText}) {
        keys.share(*key);
    }
    // Inserted before the append, while the size is still the position the new entry will take.
    m_index.insert(track.id, m_entries.size());
    m_entries.append(std::move(e));
}

void FlowPickerIndex::prepareOrders() {
    for (const PickerSortKey key :
         {PickerSortKey::title, PickerSortKey::bpm, PickerSortKey::key, PickerSortKey::genre, PickerSortKey::energy}) {
        prepareOrder(key);
    }
}

// Fills two lists that are indexed differently: order goes from sorted place to entry, rank from
// entry to the number of its run of equal keys. Tempos 120, 124, 120 give order 0, 2, 1 and ranks
// 0, 1, 0.
void FlowPickerIndex::prepareOrder(PickerSortKey key) {
    KeyOrder& o = m_orders.at(size_t(key));
    o.order.resize(m_entries.size());
    std::iota(o.order.begin(), o.order.end(), qsizetype(0));
    std::stable_sort(o.order.begin(), o.order.end(), [&](qsizetype a, qsizetype b) {
        return comparePickerKeys(m_entries.at(a), m_entries.at(b), key) < 0;
    });
    o.rank.resize(m_entries.size());
    int rank = 0;
    for (qsizetype j = 0; j < o.order.size(); ++j) {
        if (j > 0 && comparePickerKeys(m_entries.at(o.order.at(j - 1)), m_entries.at(o.order.at(j)), key) != 0) {
            ++rank;
        }
        o.rank[o.order.at(j)] = rank;
    }
}

// The code key is lower case and contains() is case-sensitive here, so a search with a capital
// letter never matches a code.
bool pickerMatches(const FlowPickerIndex::Entry& e, const QString& search) {
    return e.titleKey().contains(search) || e.artistKey().contains(search) || e.styleKey().contains(search) ||
           e.codeKey.contains(search) || e.bpmText.contains(search);
}


PickerView buildPickerView(const FlowPickerIndex& index, const PickerQuery& query) {
    PickerView view;
    const qsizetype count = index.size();
    // Per entry: 0 outside the scope, 1 in it, 2 in it and matching the search.
    QList<char> place(count, 0);
    QList<bool> inSet(count, false);
    view.scope.reserve(query.scope ? query.scope->size() : count);
    for (qsizetype i = 0; i < count; ++i) {
        const FlowPickerIndex::Entry& e = index.at(i);
        if (query.scope && !query.scope->contains(e.track().id)) {
            continue;
        }
        view.scope.append(i);
        place[i] = query.search.isEmpty() || pickerMatches(e, query.search) ? 2 : 1;
        inSet[i] = !query.inSet.isEmpty() && query.inSet.contains(e.track().id);
    }
    // The prepared ascending order, or its runs of equal keys taken from the last to the first
    // with each run kept in store order: what a stable descending sort gives.
    const QList<qsizetype>& ascending = index.order(query.key);
    QList<qsizetype> ordered;
    if (query.ascending) {
        ordered = ascending;
    } else {
        ordered.reserve(count);
        // Each round takes one run off the end. If ascending holds entries 4, 1, 3 with ranks 0,
        // 0, 1, the result is 3, 4, 1; plainly reversing it would swap the equal entries 4 and 1.
        for (qsizetype end = count; end > 0;) {
            const int rank = index.rank(query.key, ascending.at(end - 1));
            qsizetype begin = end - 1;
            while (begin > 0 && index.rank(query.key, ascending.at(begin - 1)) == rank) {
                --begin;
            }
            for (qsizetype j = begin; j < end; ++j) {
                ordered.append(ascending.at(j));
            }
            end = begin;
        }
    }
    // Two passes over the same order put the tracks outside the set first and those already in it
    // last, each group still sorted.
    for (const bool setPass : {false, true}) {
        for (const qsizetype i : std::as_const(ordered)) {
            if (place.at(i) == 2 && inSet.at(i) == setPass) {
                view.shown.append(i);
            }
        }
    }
    // With no search, shown holds the same entries as scope, so scope takes over the display
    // order. During a search it stays in store order and includes entries that do not match.
    if (query.search.isEmpty()) {
        view.scope = view.shown;
    }
    view.shownInSet.reserve(view.shown.size());
    for (const qsizetype i : std::as_const(view.shown)) {
        view.shownInSet.append(inSet[i]);
        if (!inSet[i]) {
            view.addable.append(index.at(i).track().id);
        }
    }
    return view;
}

// Works as a switch by count alone: with 10 addable ids, 3 selected returns all 10, while 10
// selected returns an empty list, which clears the selection.
QStringList pickerSelectAll(qsizetype selectedCount, const QStringList& addable) {
    return selectedCount < addable.size() ? addable : QStringList();
}

void PickerSelection::toggle(const QString& id) {
    // A removal that finds nothing means the id was not selected, so it is added.
    if (!m_ids.remove(id)) {
        m_ids.insert(id, true);
    }
}

void PickerSelection::setIds(const QStringList& ids) {
    m_ids = {};
    m_ids.reserve(ids.size());
    for (const QString& id : ids) {
        m_ids.insert(id, true);
    }
}

// Keeps the selection's order and drops ids that have no analysis in the library, so the result
// can be shorter than the selection.
QList<TrackMeta> pickerTracksToAdd(const QStringList& selection, const OrderedMap<AnalysisPtr>& library,
                                   const OrderedMap<TrackOverride>& overrides) {
    QList<TrackMeta> tracks;
    for (const QString& id : selection) {
        const AnalysisPtr* analysis = library.find(id);
        if (!analysis || !*analysis) {
            continue;
        }
        tracks.append(FlowPickerIndex::record(id, **analysis, overrides.find(id)));
    }
    return tracks;
}
