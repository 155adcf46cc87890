#pragma once

#include "domain/flow_picker_rules.h"
#include "providers/analysis_cache_provider.h"

class AppRoot;

// The track picker's records and keys for the library as it is now, kept on the root so that
// opening the picker again, or redrawing it for a search, a sort or a preview, reuses them: they
// are worked out again only when the library map changed.
class FlowPickerIndexCache {
public:
    explicit FlowPickerIndexCache(AppRoot&) {}

    const FlowPickerIndex& of(const AnalysisMap& library) {
        if (!m_built || !m_source.sharesStorageWith(library)) {
            m_source = library;
            m_index = FlowPickerIndex(library);
            m_built = true;
            ++m_builds;
        }
        return m_index;
    }
    int builds() const { return m_builds; }
    // The next use works the records out again (benchmarks time a first opening).
    void clear() { m_built = false; }

private:
    AnalysisMap m_source;
    FlowPickerIndex m_index;
    bool m_built = false;
    int m_builds = 0;
};
