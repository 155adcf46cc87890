#include "providers/detection_library_index_provider.h"

#include "platform/app_root.h"
#include "providers/analysis_cache_provider.h"

DetectionLibraryIndexProvider::DetectionLibraryIndexProvider(AppRoot& root)
    : Computed<std::shared_ptr<const DetectionLibraryIndex>>(
          [&cache = root.get<AnalysisCacheNotifier>()] {
              return std::make_shared<const DetectionLibraryIndex>(cache.state());
          },
          {&root.get<AnalysisCacheNotifier>()}) {}
