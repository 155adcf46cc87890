#pragma once

#include "audio_fingerprint.h"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

namespace mirevo::engine {

// One analysed file as the engine remembers it: enough to recognise the recording again, to
// serve its cover and preview, and to answer an identification with its tags.
struct TrackRecord {
    std::string trackId;
    std::string fingerprint;
    RawFingerprint rawFingerprint;
    double duration = 0.0;
    std::string fileName, originalPath;
    std::string title, artist, album, label, genre, year, isrc;
    std::string artworkFile;  // name inside the artwork folder, empty when none
    std::string previewFile;  // name inside the previews folder, empty until written
    double dropTimestamp = 0.0;
    std::string analyzedAt;
};

struct BeatGridCorrection {
    std::string fingerprint, deviceId;
    double bpmAdjust = 0.0, beatOffset = 0.0, originalBpm = 0.0;
};

struct BeatGridSummary {
    int contributors = 0;
    double bpmAdjust = 0.0, beatOffset = 0.0, originalBpm = 0.0;
};

struct SharedCue {
    std::string deviceId;
    std::string type;
    long long positionMs = 0;
    std::optional<long long> endPositionMs;
    std::optional<std::string> note;
};

// A write of the engine's own (its store, a preview, a picture) that its disk had no room for:
// not the client's fault, and answered as such.
class EngineDiskFull : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The engine's own SQLite file. Every call takes one lock: requests are served on several
// threads and SQLite connections are not to be shared without one. Every value from a request
// reaches SQL as a bound parameter.
class EngineStore {
public:
    explicit EngineStore(const std::string& path);
    ~EngineStore();
    EngineStore(const EngineStore&) = delete;
    EngineStore& operator=(const EngineStore&) = delete;

    void saveTrack(const TrackRecord& track);
    std::optional<TrackRecord> trackById(const std::string& trackId) const;
    // The newest analysis of the recording with this fingerprint.
    std::optional<TrackRecord> trackByFingerprint(const std::string& fingerprint) const;
    // Every known recording (one row per fingerprint) with its raw fingerprint, for matching.
    std::vector<TrackRecord> recordings() const;
    bool fingerprintTaken(const std::string& fingerprint) const;
    void setPreviewFile(const std::string& fingerprint, const std::string& fileName);

    void saveBeatGrid(const BeatGridCorrection& correction, const std::string& now);
    BeatGridSummary beatGrid(const std::string& fingerprint) const;

    // Replaces everything this device shared for the fingerprint.
    void replaceCues(const std::string& fingerprint, const std::string& deviceId, const std::vector<SharedCue>& cues,
                     const std::string& now);
    std::vector<SharedCue> cues(const std::string& fingerprint) const;
    int cueContributors(const std::string& fingerprint) const;
    std::string cuesUpdatedAt(const std::string& fingerprint) const;

private:
    void exec(const char* sql);
    TrackRecord readTrack(void* statement) const;

    sqlite3* m_db = nullptr;
    mutable std::mutex m_mutex;
};

}  // namespace mirevo::engine
