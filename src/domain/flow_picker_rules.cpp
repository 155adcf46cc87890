#include "domain/flow_picker_rules.h"

#include <algorithm>
#include <cmath>

TrackMeta FlowPickerIndex::record(const QString& id, const AudioAnalysis& analysis) {
    TrackMeta t = TrackMeta::collectionRecord(id, analysis, nullptr);
    t.addedAt = Timestamp::now();
    return t;
}

FlowPickerIndex::FlowPickerIndex(const OrderedMap<AnalysisPtr>& library) {
    m_entries.reserve(library.size());
    m_index.reserve(library.size());
    for (qsizetype i = 0; i < library.size(); ++i) {
        const AnalysisPtr& analysis = library.valueAt(i);
        if (!analysis) {
            continue;
        }
        Entry e;
        e.track = record(library.keyAt(i), *analysis);
        e.energyLevel = analysis->energy.energyDJ;
        e.titleKey = e.track.title.toLower();
        e.artistKey = e.track.artist.value_or(QString()).toLower();
        e.styleKey = e.track.displayStyle.toLower();
        e.code = e.track.camelot.value_or(QString());
        e.codeKey = e.code.toLower();
        if (e.track.bpm && std::isfinite(*e.track.bpm)) {
            e.bpmValue = *e.track.bpm;
            e.bpmText = QString::number(static_cast<long long>(std::round(*e.track.bpm)));
        }
        m_index.insert(e.track.id, m_entries.size());
        m_entries.append(std::move(e));
    }
}

bool pickerMatches(const FlowPickerIndex::Entry& e, const QString& search) {
    return e.titleKey.contains(search) || e.artistKey.contains(search) || e.styleKey.contains(search) ||
           e.codeKey.contains(search) || e.bpmText.contains(search);
}

namespace {

int comparePickerKeys(const FlowPickerIndex::Entry& a, const FlowPickerIndex::Entry& b, PickerSortKey key) {
    switch (key) {
    case PickerSortKey::bpm:
        return a.bpmValue < b.bpmValue ? -1 : (b.bpmValue < a.bpmValue ? 1 : 0);
    case PickerSortKey::key:
        return a.code.compare(b.code);
    case PickerSortKey::energy:
        return a.energyLevel - b.energyLevel;
    case PickerSortKey::genre:
        return a.track.displayStyle.compare(b.track.displayStyle);
    case PickerSortKey::title:
        break;
    }
    return a.titleKey.compare(b.titleKey);
}

} // namespace

PickerView buildPickerView(const FlowPickerIndex& index, const PickerQuery& query) {
    PickerView view;
    view.scope.reserve(index.size());
    for (qsizetype i = 0; i < index.size(); ++i) {
        if (!query.scope || query.scope->contains(index.at(i).track.id)) {
            view.scope.append(i);
        }
    }
    QList<bool> inSet(index.size(), false);
    for (const qsizetype i : std::as_const(view.scope)) {
        inSet[i] = query.inSet.contains(index.at(i).track.id);
        if (!inSet[i]) {
            view.addable.append(index.at(i).track.id);
        }
    }
    if (query.search.isEmpty()) {
        view.shown = view.scope;
    } else {
        for (const qsizetype i : std::as_const(view.scope)) {
            if (pickerMatches(index.at(i), query.search)) {
                view.shown.append(i);
            }
        }
    }
    std::stable_sort(view.shown.begin(), view.shown.end(), [&](qsizetype a, qsizetype b) {
        if (inSet[a] != inSet[b]) {
            return !inSet[a];
        }
        const int c = comparePickerKeys(index.at(a), index.at(b), query.key);
        return query.ascending ? c < 0 : c > 0;
    });
    if (query.search.isEmpty()) {
        view.scope = view.shown;
        view.addable.clear();
        for (const qsizetype i : std::as_const(view.scope)) {
            if (!inSet[i]) {
                view.addable.append(index.at(i).track.id);
            }
        }
    }
    view.shownInSet.reserve(view.shown.size());
    for (const qsizetype i : std::as_const(view.shown)) {
        view.shownInSet.append(inSet[i]);
    }
    return view;
}

QStringList pickerSelectAll(qsizetype selectedCount, const QStringList& addable) {
    return selectedCount < addable.size() ? addable : QStringList();
}

void PickerSelection::toggle(const QString& id) {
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

QList<TrackMeta> pickerTracksToAdd(const QStringList& selection, const OrderedMap<AnalysisPtr>& library) {
    QList<TrackMeta> tracks;
    for (const QString& id : selection) {
        const AnalysisPtr* analysis = library.find(id);
        if (!analysis || !*analysis) {
            continue;
        }
        tracks.append(FlowPickerIndex::record(id, **analysis));
    }
    return tracks;
}
