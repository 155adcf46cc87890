#pragma once

#include <QString>

#include "models/waveform_points_split.h"
#include "providers/analysis_cache_provider.h"

// The store's keys of the library and of its points kept apart, for tests that read the file as
// the program left it. One definition: tests are compiled in batches, where two files' own
// constants of the same name would meet.
namespace test_store_keys {
inline const QString kLibraryKey = QString::fromLatin1(AnalysisCacheNotifier::kStorageKey);
inline const QString kPointsKey =
    QString::fromLatin1(WaveformData::kApartCollection.data(), qsizetype(WaveformData::kApartCollection.size()));
} // namespace test_store_keys
