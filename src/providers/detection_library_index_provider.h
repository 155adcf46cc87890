#pragma once

#include "domain/detection_rules.h"
#include "platform/state.h"

#include <memory>

class AppRoot;

// The library prepared for the detection cards, made again only when the library changed: fifty
// cards built at once share one index instead of each scanning the whole library.
class DetectionLibraryIndexProvider : public Computed<std::shared_ptr<const DetectionLibraryIndex>> {
    Q_OBJECT
public:
    explicit DetectionLibraryIndexProvider(AppRoot& root);
};
