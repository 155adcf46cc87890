#pragma once

#include "audio_fingerprint.h"
#include "engine_store.h"
#include "media_file.h"
#include "track_analyzer.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace mirevo::engine {

// Hot cues, loops and markers of one track stay far below this; the zones are rebuilt from every
// device's cues on each upload and fetch.
inline constexpr std::size_t kMaxSharedCuesPerUpload = 1000;

inline constexpr const char* kEngineName = "mirevo_engine";
inline constexpr const char* kEngineVersion = "mirevo_engine 1.0";

// Length of the preview excerpt, cut so that it opens two seconds before the drop.
inline constexpr double kPreviewSeconds = 30.0;
// How long a request for a preview waits for it to be written (a few seconds, or longer behind a
// queue of a whole library's previews) before it is told to come back.
inline constexpr std::chrono::seconds kPreviewWait{10};
inline constexpr double kPreviewLeadIn = 2.0;

// An upload saved by the server into the engine's own folder. The file is removed when the
// value goes away, unless it was handed on to a later job.
class UploadedFile {
public:
    UploadedFile() = default;
    UploadedFile(std::filesystem::path path, std::string clientName, std::uintmax_t size)
        : m_path(std::move(path)), m_clientName(std::move(clientName)), m_size(size) {}
    ~UploadedFile();
    UploadedFile(UploadedFile&& other) noexcept;
    UploadedFile& operator=(UploadedFile&& other) noexcept;

    const std::filesystem::path& path() const { return m_path; }
    const std::string& clientName() const { return m_clientName; }
    std::uintmax_t size() const { return m_size; }
    std::filesystem::path release();

private:
    std::filesystem::path m_path;
    std::string m_clientName;
    std::uintmax_t m_size = 0;
};

// A reply ready to send: status, body and its content type.
struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
};

Reply jsonError(int status, const std::string& detail);
// A 400 for an upload the engine cannot analyse: its words, and the reason as a word the client
// reads ("empty", "not_audio", "no_audio_stream", "undecodable", "truncated"), with the seconds
// decoded of those the file declares when a truncated file told them.
Reply refusedUpload(const std::string& reason, const std::string& detail, double decodedSeconds = -1.0,
                    double declaredSeconds = -1.0);

// Everything read from one audio file: what ffmpeg said of it, the analysis, the fingerprint.
struct FileAnalysis {
    StreamedDecode decoded;
    TrackAnalysis analysis;
    RawFingerprint fingerprint;
};

// Decodes a local file once and analyses and fingerprints it while it is decoded. The caller
// judges `decoded` (no media, no audio, failed, cut short) before it uses the rest.
FileAnalysis analyzeAudioFile(const std::string& absolutePath);

// The folders and files of one engine data folder.
struct DataLayout {
    explicit DataLayout(const std::filesystem::path& root);
    std::filesystem::path root, uploads, previews, artwork, database;
};

// The work behind the endpoints, apart from HTTP: analysis of an upload, identification,
// covers, previews and the community data, all kept in the engine's data folder.
class AnalysisService {
public:
    // `previewWait`: how long a preview request waits for one still being written (kPreviewWait;
    // tests shorten it).
    explicit AnalysisService(const std::filesystem::path& dataFolder,
                             std::chrono::milliseconds previewWait = kPreviewWait);
    ~AnalysisService();

    // `baseUrl` is the address the client reached us at, for the artwork address in the reply.
    Reply analyze(UploadedFile upload, const std::string& originalPath, const std::string& baseUrl);
    Reply recognize(const UploadedFile& upload, const std::string& baseUrl);
    Reply artwork(const std::string& trackId) const;
    struct PreviewLookup {
        std::optional<std::filesystem::path> file;  // none: no preview of this track, or not yet
        bool stillWriting = false;                  // still queued or written after the wait
        bool diskFull = false;                      // not written: the engine's disk had no room
    };
    // The preview file of a fingerprint or track id; waits up to the preview wait for one still being
    // written, holding one of the server's threads meanwhile.
    PreviewLookup previewFile(const std::string& id);

    Reply beatGrid(const std::string& fingerprint) const;
    Reply submitBeatGrid(const std::string& body);
    // A device's cues of one track, at most kMaxSharedCuesPerUpload of them (413 beyond).
    Reply shareCues(const std::string& body);
    Reply communityCues(const std::string& fingerprint) const;

    const DataLayout& layout() const { return m_layout; }
    EngineStore& store() { return m_store; }

    // Waits until every queued preview is written (tests, shutdown).
    void waitForPreviews();

private:
    struct PreviewJob {
        std::filesystem::path source;
        std::string fingerprint;
        double start = 0.0;
    };

    std::string assignFingerprint(const RawFingerprint& raw, const TrackAnalysis& analysis);
    void previewLoop();

    DataLayout m_layout;
    EngineStore m_store;
    std::mutex m_identityMutex;

    std::chrono::milliseconds m_previewWait;
    std::mutex m_previewMutex;
    std::condition_variable m_previewChanged;
    std::deque<PreviewJob> m_previewQueue;
    std::set<std::string> m_previewPending;
    std::set<std::string> m_previewsWithoutRoom; // fingerprints whose preview the disk had no room for
    bool m_stopping = false;
    std::thread m_previewThread;
};

std::string trackIdFor(const std::string& fileName, std::uintmax_t size);
std::string isoNow();

}  // namespace mirevo::engine
