/*
 * Turns an uploaded audio file into a JSON analysis, a stored track record and a short MP3
 * excerpt, and answers later lookups on them. analyze() decodes and measures on the calling
 * thread, settles which recording the file belongs to, saves the record, then queues the uploaded
 * file for the one preview thread. The fingerprint chosen there is the key that previews, beat
 * grid corrections and shared cues hang on. m_identityMutex covers the choice of a fingerprint
 * together with the save; m_previewMutex covers the job queue, the pending and no-room sets and
 * the stop flag. Where both are held, the identity mutex is taken first.
 */
#include "analysis_service.h"

#include "audio_fingerprint.h"
#include "community_zones.h"

#include <QCryptographicHash>
#include <QByteArray>

#include <bounded_json.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>

namespace mirevo::engine {

namespace fs = std::filesystem;
using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// ------------------------------------------------------------------------------------------------

UploadedFile::~UploadedFile() {
    // An empty path means the file was handed over by release() or a move, so there is nothing to
    // delete. The error_code form of remove keeps a failed deletion from throwing out of the
    // destructor.
    if (!m_path.empty()) {
        std::error_code ignored;
        fs::remove(m_path, ignored);
    }
}

// Taking the path through release() leaves the source with an empty one, so exactly one object
// ends up deleting the file.
UploadedFile::UploadedFile(UploadedFile&& other) noexcept
    : m_path(other.release()), m_clientName(std::move(other.m_clientName)), m_size(other.m_size) {}

// The file owned so far is deleted before the other one is taken over. Without the self-check,
// assigning an object to itself would delete its own file.
UploadedFile& UploadedFile::operator=(UploadedFile&& other) noexcept {
    if (this != &other) {
        if (!m_path.empty()) {
            std::error_code ignored;
            fs::remove(m_path, ignored);
        }
        m_path = other.release();
        m_clientName = std::move(other.m_clientName);
        m_size = other.m_size;
    }
    return *this;
}

// Passes the path to the caller, and with it the duty to delete the file. The standard leaves a
// moved-from path in an unspecified state, and the destructor decides by emptiness, hence the
// explicit clear().
fs::path UploadedFile::release() {
    fs::path path = std::move(m_path);
    m_path.clear();
    return path;
}

// Members are initialised in declaration order, so root must stay declared ahead of the four paths
// built from it. Making root absolute keeps them valid if the working directory changes later.
DataLayout::DataLayout(const fs::path& folder)
    : root(fs::absolute(folder)),
      uploads(root / "uploads"),
      previews(root / "previews_cache"),
      artwork(root / "artwork_cache"),
      database(root / "mirevo_engine.sqlite") {
    // Folders that already exist are accepted; one that cannot be created throws, and the service
    // does not start.
    for (const fs::path& dir : {root, uploads, previews, artwork}) {
        fs::create_directories(dir);
    }
    // Uploads left behind by a crash are of no further use.
    for (const auto& entry : fs::directory_iterator(uploads)) {
        // A leftover that cannot be removed does not stop the start. Since everything directly in
        // the folder is a candidate, a second instance on the same data folder would delete
        // uploads the first is still working on.
        std::error_code ignored;
        fs::remove(entry.path(), ignored);
    }
}

namespace {

// The callback has to write one complete JSON value: nothing here checks that the objects and
// arrays it opened were closed again.
std::string toJson(const std::function<void(JsonWriter&)>& write) {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    write(writer);
    return {buffer.GetString(), buffer.GetSize()};
}

void key(JsonWriter& w, const char* name) {
    w.Key(name);
}

// The length is passed along, so a zero byte inside the value does not cut it short.
void text(JsonWriter& w, const char* name, const std::string& value) {
    w.Key(name);
    w.String(value.c_str(), rapidjson::SizeType(value.size()));
}

void textOrNull(JsonWriter& w, const char* name, const std::string& value) {
    w.Key(name);
    if (value.empty()) {
        w.Null();
    } else {
        w.String(value.c_str(), rapidjson::SizeType(value.size()));
    }
}

// JSON has no NaN or infinity, and the writer refuses them by default, which would leave a key
// without a value. They are written as 0 instead.
void number(JsonWriter& w, const char* name, double value) {
    w.Key(name);
    w.Double(std::isfinite(value) ? value : 0.0);
}

void flag(JsonWriter& w, const char* name, bool value) {
    w.Key(name);
    w.Bool(value);
}

// Sixteen digits and the terminator fill the buffer exactly. Zero padding keeps the width fixed:
// 255 becomes 00000000000000ff.
std::string hex64(std::uint64_t value) {
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(value));
    return buffer;
}

// Passing one call's result as the seed of the next continues the hash, as if both pieces of data
// had been joined. Changing either constant changes the ids assignFingerprint() derives, so a
// plain sound uploaded again would miss its stored id.
std::uint64_t fnv1a(const void* data, std::size_t size, std::uint64_t seed = 1469598103934665603ull) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint64_t hash = seed;
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    }
    return hash;
}

std::string artworkUrl(const std::string& baseUrl, const std::string& trackId) {
    return baseUrl + "/artwork/" + trackId;
}

// A missing member or one of another type gives false and leaves out untouched. An empty text
// counts as read, so callers that need content test for it themselves. The value passed in must be
// an object, as HasMember requires one.
bool readString(const rapidjson::Value& object, const char* name, std::string& out) {
    if (!object.HasMember(name) || !object[name].IsString()) {
        return false;
    }
    out.assign(object[name].GetString(), object[name].GetStringLength());
    return true;
}

// Integers are accepted and converted, so 120 reads as 120.0. The caller must go by the result and
// not by out, which is already written when a non-finite value is turned down.
bool readNumber(const rapidjson::Value& object, const char* name, double& out) {
    if (!object.HasMember(name) || !object[name].IsNumber()) {
        return false;
    }
    out = object[name].GetDouble();
    return std::isfinite(out);
}

// Writes only the array, so the caller must have written its key just before. A zone without a
// note still carries "top_note", as null.
void writeZones(JsonWriter& w, const std::vector<CommunityZone>& zones) {
    w.StartArray();
    for (const CommunityZone& zone : zones) {
        w.StartObject();
        text(w, "type", zone.type);
        number(w, "start", zone.start);
        number(w, "end", zone.end);
        key(w, "dj_count");
        w.Int(zone.djCount);
        number(w, "confidence", zone.confidence);
        key(w, "top_note");
        if (zone.topNote) {
            w.String(zone.topNote->c_str(), rapidjson::SizeType(zone.topNote->size()));
        } else {
            w.Null();
        }
        w.EndObject();
    }
    w.EndArray();
}

// Less room left than a preview takes: what a preview write that failed there ran into.
bool noRoomLeft(const fs::path& folder) {
    constexpr std::uintmax_t kPreviewRoomBytes = 1024 * 1024;
    std::error_code error;
    const fs::space_info space = fs::space(folder, error);
    // When the free space cannot be read, the answer is no, so a failure is not blamed on the disk
    // without evidence. available counts what an ordinary process may use, which can be less than
    // what is free.
    return !error && space.available < kPreviewRoomBytes;
}

}  // namespace

Reply jsonError(int status, const std::string& detail) {
    return {status, toJson([&](JsonWriter& w) {
                w.StartObject();
                text(w, "detail", detail);
                w.EndObject();
            })};
}

// The two lengths go into the body only when both are known: a decoded length of zero or more and
// a declared one above zero. They are rounded to tenths, so 61.26 is sent as 61.3.
Reply refusedUpload(const std::string& reason, const std::string& detail, double decodedSeconds,
                    double declaredSeconds) {
    return {400, toJson([&](JsonWriter& w) {
                w.StartObject();
                text(w, "detail", detail);
                text(w, "reason", reason);
                if (decodedSeconds >= 0.0 && declaredSeconds > 0.0) {
                    number(w, "decoded_seconds", std::round(decodedSeconds * 10.0) / 10.0);
                    number(w, "declared_seconds", std::round(declaredSeconds * 10.0) / 10.0);
                }
                w.EndObject();
            })};
}

// The id depends on the name and size alone, not on the audio: two files that share both share an
// id. The separator keeps the parts distinct, as "a1" with size 23 and "a" with size 123 would
// otherwise give the same text.
std::string trackIdFor(const std::string& fileName, std::uintmax_t size) {
    const QByteArray text = QByteArray::fromStdString(fileName + "|" + std::to_string(size));
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex().toStdString();
}

// UTC in whole seconds, in a fixed-width form whose text order is also time order. gmtime_r fills
// the local struct, so simultaneous calls do not share a result.
std::string isoNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

// ------------------------------------------------------------------------------------------------

AnalysisService::AnalysisService(const fs::path& dataFolder, std::chrono::milliseconds previewWait)
    : m_layout(dataFolder), m_store(m_layout.database.string()), m_previewWait(previewWait),
      m_previewThread([this] { previewLoop(); }) {}

// A preview already being made is finished before join() returns; the jobs still queued are
// dropped.
AnalysisService::~AnalysisService() {
    {
        // The flag is set under the mutex so that the worker cannot test it, find it unset and
        // fall asleep just after the notification has gone out, which would leave join() waiting
        // for good.
        std::lock_guard lock(m_previewMutex);
        m_stopping = true;
    }
    m_previewChanged.notify_all();
    m_previewThread.join();
    // Queued jobs own files already released from their UploadedFile, so nothing else would delete
    // them in this run. The worker has ended by now and no longer touches the queue.
    for (const PreviewJob& job : m_previewQueue) {
        std::error_code ignored;
        fs::remove(job.source, ignored);
    }
}

// Returns the fingerprint of a stored recording that sounds the same, or a new id that no
// different recording holds. The caller must keep m_identityMutex until the record is saved;
// otherwise two copies of one new recording could both find no match and end up with separate ids.
std::string AnalysisService::assignFingerprint(const RawFingerprint& raw, const TrackAnalysis& analysis) {
    const double duration = analysis.duration;
    // A re-encoded copy of a known recording keeps the recording's fingerprint, so its community
    // data and identification follow it into the new file.
    if (isDistinctive(raw)) {
        // One percent of the length, but at least two seconds: 2 s for a 100 s track, 3 s for a
        // 300 s one. This cheap test comes first and spares the comparison of fingerprints for
        // most unrelated lengths.
        const double tolerance = std::max(2.0, duration * 0.01);
        // The search starts at the threshold and accepts only smaller distances, so a recording
        // exactly at the limit is no match. Between equal distances the first one found stays.
        double best = kSameRecordingDistance;
        std::string match;
        for (const TrackRecord& known : m_store.recordings()) {
            if (std::abs(known.duration - duration) > tolerance || !isDistinctive(known.rawFingerprint)) {
                continue;
            }
            const double distance = fingerprintDistance(raw, known.rawFingerprint);
            if (distance < best) {
                best = distance;
                match = known.fingerprint;
            }
        }
        if (!match.empty()) {
            return match;
        }
    }
    // A new recording. When its fingerprint says little (a tone, a bare click track), the
    // duration, tempo, loudness and key keep it apart from other plain sounds.
    std::uint64_t hash = fnv1a(raw.data(), raw.size() * sizeof(std::uint32_t));
    if (!isDistinctive(raw)) {
        // Rounding lets small differences in measurement give the same id: 127.9 and 128.2 BPM
        // both count as 128, and the duration is taken in tenths of a second.
        const long long facts[] = {std::llround(duration * 10.0), std::llround(analysis.tempo.bpm),
                                   std::llround(analysis.energy.loudnessLufs)};
        hash = fnv1a(facts, sizeof facts, hash);
        hash = fnv1a(analysis.key.key.data(), analysis.key.key.size(), hash);
    }
    // Salt 0 uses the hash as it is, and later salts are mixed in until the id is free. An id
    // already taken is still returned when its record has the identical raw fingerprint, which is
    // how a plain sound uploaded again gets its old id back.
    for (std::uint64_t salt = 0;; ++salt) {
        const std::string candidate = "mfp_" + hex64(salt == 0 ? hash : fnv1a(&salt, sizeof salt, hash));
        const auto taken = m_store.trackByFingerprint(candidate);
        if (!taken || taken->rawFingerprint == raw) {
            return candidate;
        }
    }
}

FileAnalysis analyzeAudioFile(const std::string& absolutePath) {
    // One ffmpeg run both describes the file and decodes it, and the analysis and the fingerprint
    // take the samples as they come: an upload costs little more than its decoding.
    FileAnalysis file;
    // Declared before the analyzer because the analyzer's callback refers to it and must not
    // outlive it.
    FingerprintBuilder fingerprint(kAnalysisSampleRate);
    TrackAnalyzer analyzer(kAnalysisSampleRate, {[&](std::span<const float> block) { fingerprint.feed(block); }});
    // Each decoded block is moved into the analyzer, whose callback passes samples on to the
    // fingerprint. Neither result is complete until decodeStreaming() has returned.
    file.decoded = decodeStreaming(
        absolutePath, [&](std::vector<float>&& block) { analyzer.feed(SampleBlock::take(std::move(block))); });
    // The analyzer is finished first because the fingerprint is fed through it and must not be
    // closed while samples may still come. Both are finished even after a failed decode, so the
    // caller has to check decoded before using the results.
    file.analysis = analyzer.finish();
    file.fingerprint = fingerprint.finish();
    return file;
}

// The upload is taken by value: whichever way this returns or throws, its temporary file is
// deleted, unless release() has passed it to the preview queue. Only the preview is left to the
// other thread; the rest is done before the reply.
Reply AnalysisService::analyze(UploadedFile upload, const std::string& originalPath, const std::string& baseUrl) {
    const std::string path = upload.path().string();
    // Tested ahead of the decode, so a file refused here costs no analysis.
    if (isCutShort(path)) {
        return refusedUpload("truncated", "The uploaded audio is truncated: the file is shorter than its header says");
    }
    const FileAnalysis file = analyzeAudioFile(path);
    const StreamedDecode& decoded = file.decoded;
    const TrackAnalysis& analysis = file.analysis;
    const RawFingerprint& raw = file.fingerprint;
    const std::optional<MediaInfo>& info = decoded.info;
    // The order of these tests decides which reason the client is given, and the later ones read
    // info, which is only valid once this one has passed.
    if (!info) {
        return refusedUpload("not_audio", "The uploaded file is not a media file that can be read");
    }
    if (!info->hasAudio) {
        return refusedUpload("no_audio_stream", "The uploaded file holds no audio stream");
    }
    // A decode that ran to its end without giving a sample is refused too.
    if (!decoded.completed || decoded.sampleCount == 0) {
        return refusedUpload("undecodable", "The uploaded audio could not be decoded");
    }
    // The check below allows a tenth of the declared length plus one second, as headers are not
    // exact: with 200 s declared, anything under 179 s is refused. A declared length of zero means
    // there is nothing to compare with, and the check is skipped.
    const double decodedSeconds = double(decoded.sampleCount) / kAnalysisSampleRate;
    // A file cut off in transfer decodes to less than its header announces.
    if (info->declaredDuration > 0.0 && decodedSeconds < info->declaredDuration * 0.9 - 1.0) {
        char detail[160];
        std::snprintf(detail, sizeof detail, "The uploaded audio is truncated: %.1f s of %.1f s could be decoded",
                      decodedSeconds, info->declaredDuration);
        return refusedUpload("truncated", detail, decodedSeconds, info->declaredDuration);
    }

    TrackRecord record;
    // The record is filled in here without a lock, apart from the fingerprint and the preview
    // name, which depend on the other stored recordings.
    record.trackId = trackIdFor(upload.clientName(), upload.size());
    record.rawFingerprint = raw;
    record.duration = analysis.duration;
    record.fileName = upload.clientName();
    record.originalPath = originalPath;  // only recorded: never opened
    record.title = info->title;
    record.artist = info->artist;
    record.album = info->album;
    record.label = info->label;
    record.genre = info->genre;
    record.year = info->year;
    record.isrc = info->isrc;
    record.dropTimestamp = analysis.structure.dropTimestamp;
    record.analyzedAt = isoNow();
    if (info->hasPicture) {
        const std::string picture = extractPicture(path);
        if (!picture.empty()) {
            // Named by track id, so uploading the same file again replaces its picture instead of
            // adding another.
            record.artworkFile = record.trackId + "." + pictureExtension(picture);
            const fs::path target = m_layout.artwork / record.artworkFile;
            // Kept in the same folder as the target, so that the rename stays within one file
            // system and puts the whole picture in place in one step.
            const fs::path partial = fs::path(target).concat(".part");
            // A picture cut short would be served as the track's artwork: only a whole one is kept.
            errno = 0;
            std::ofstream out(partial, std::ios::binary);
            out.write(picture.data(), std::streamsize(picture.size()));
            // Buffered bytes may reach the disk only on closing, so the stream is judged after
            // this and not after write().
            out.close();
            // errno was set to 0 beforehand, so a leftover value is not mistaken for the cause.
            // EIO stands in when the stream failed without setting it.
            const int writeError = out ? 0 : (errno ? errno : EIO);
            std::error_code error;
            if (writeError == 0) {
                fs::rename(partial, target, error);
            }
            if (writeError != 0 || error) {
                // An empty artworkFile makes the record, the reply and artwork() agree that there
                // is no picture.
                fs::remove(partial, error);
                record.artworkFile.clear();
            }
            // Only a full disk or an exhausted quota ends the request, and it does so before the
            // track is saved. After other failures the analysis goes on without artwork.
            if (writeError == ENOSPC || writeError == EDQUOT) {
                throw EngineDiskFull("no room for the artwork of " + upload.clientName());
            }
        }
    }
    bool queuePreview = false;
    {
        // The match, the lookup and the save form one step, so a second upload of the same
        // recording sees this record. Decoding and analysis were finished earlier and do not hold
        // up other uploads here.
        std::lock_guard lock(m_identityMutex);
        record.fingerprint = assignFingerprint(raw, analysis);
        const auto known = m_store.trackByFingerprint(record.fingerprint);
        // The recording may already have a preview from another file. Carrying its name over keeps
        // it in the new record and means no further one is queued.
        record.previewFile = known ? known->previewFile : std::string();
        m_store.saveTrack(record);
        if (record.previewFile.empty()) {
            std::lock_guard previewLock(m_previewMutex);
            // insert() reports true only for the first upload, so a recording waiting for its
            // preview is not queued twice. It is marked before the reply goes out: a client that
            // asks for the preview straight afterwards waits for it and is not told there is none.
            queuePreview = m_previewPending.insert(record.fingerprint).second;
        }
    }
    if (queuePreview) {
        // Around the drop when there is one, else a third into the track, like the client's own
        // preview start; always a whole excerpt when the track is long enough.
        const double drop = analysis.structure.dropTimestamp;
        // A 300 s track without a drop starts at 100 s. The clamp below turns a start before the
        // beginning into 0, and its inner max keeps the upper bound from going negative for a
        // track shorter than the excerpt.
        const double wanted = drop > 0.0 ? drop - kPreviewLeadIn : analysis.duration / 3.0;
        const double start = std::clamp(wanted, 0.0, std::max(0.0, analysis.duration - kPreviewSeconds));
        {
            std::lock_guard lock(m_previewMutex);
            // From here the job owns the file, and the worker or the service's destructor deletes
            // it. The path held by upload is empty afterwards; its client name and size remain.
            m_previewQueue.push_back({upload.release(), record.fingerprint, start});
        }
        // Lookups wait on the same condition variable as the worker. Waking a single thread could
        // pick a lookup and leave the job lying in the queue.
        m_previewChanged.notify_all();
    }

    std::string body = toJson([&](JsonWriter& w) {
        const auto& tempo = analysis.tempo;
        const auto& energy = analysis.energy;
        const auto& structure = analysis.structure;
        w.StartObject();
        number(w, "duration", analysis.duration);
        number(w, "bpm", tempo.bpm);
        number(w, "bpm_confidence", tempo.confidence);
        number(w, "first_beat", std::round(tempo.firstBeat * 1000.0) / 1000.0);
        // Finer than the first beat because a client that multiplies the interval also multiplies
        // the rounding error: half a millisecond per beat would grow to half a second over 1000
        // beats.
        number(w, "beat_interval", std::round(tempo.beatInterval * 1e6) / 1e6);
        text(w, "bpm_source", "analysis");
        // Without a detected key the member stays in the reply as null, unlike the file's tags
        // further down, which are left out when empty.
        textOrNull(w, "key", analysis.key.key);
        textOrNull(w, "camelot", analysis.key.camelot);
        number(w, "key_confidence", analysis.key.confidence);
        text(w, "key_source", "analysis");
        number(w, "energy_raw", energy.energyRaw);
        number(w, "energy_normalized", energy.energyNormalized);
        key(w, "energy_dj");
        w.Int(energy.energyDj);
        number(w, "loudness_lufs", energy.loudnessLufs);
        // Eight onsets a second or more count as full density: 6 gives 0.75, and 12 gives 1.
        number(w, "percussion_density", std::round(std::clamp(energy.onsetRate / 8.0, 0.0, 1.0) * 1000.0) / 1000.0);
        key(w, "structure_sections");
        w.StartArray();
        for (const SectionResult& section : structure.sections) {
            w.StartObject();
            text(w, "type", section.type);
            number(w, "start", section.start);
            number(w, "end", section.end);
            number(w, "energy", section.energy);
            w.EndObject();
        }
        w.EndArray();
        flag(w, "has_intro", structure.hasIntro);
        flag(w, "has_buildup", structure.hasBuildup);
        flag(w, "has_drop", structure.hasDrop);
        flag(w, "has_breakdown", structure.hasBreakdown);
        flag(w, "has_outro", structure.hasOutro);
        number(w, "drop_timestamp", structure.dropTimestamp);
        key(w, "cue_points");
        w.StartArray();
        for (const CueProposal& cue : structure.cues) {
            w.StartObject();
            number(w, "timestamp", cue.timestamp);
            text(w, "type", cue.type);
            text(w, "name", cue.name);
            number(w, "energy", cue.energy);
            number(w, "confidence", cue.confidence);
            w.EndObject();
        }
        w.EndArray();
        number(w, "mix_energy_start", structure.mixEnergyStart);
        number(w, "mix_energy_end", structure.mixEnergyEnd);
        key(w, "waveform_data");
        w.StartArray();
        for (const WaveformPoint& point : analysis.waveform) {
            w.StartObject();
            number(w, "b", point.b);
            number(w, "m", point.m);
            number(w, "t", point.t);
            w.EndObject();
        }
        w.EndArray();
        text(w, "fingerprint", record.fingerprint);
        text(w, "track_id", record.trackId);
        // Tags: only those the file has, so the client keeps its own defaults for the others.
        const std::pair<const char*, const std::string*> tags[] = {
            {"title", &info->title}, {"artist", &info->artist}, {"album", &info->album}, {"genre", &info->genre},
            {"label", &info->label}, {"year", &info->year},     {"isrc", &info->isrc}};
        for (const auto& [name, value] : tags) {
            if (!value->empty()) {
                text(w, name, *value);
            }
        }
        if (!info->genre.empty()) {
            text(w, "genre_source", "id3");
        }
        // Tells whether a picture was stored, not whether the file holds one: it is false as well
        // when the picture could not be written.
        flag(w, "artwork_embedded", !record.artworkFile.empty());
        if (!record.artworkFile.empty()) {
            text(w, "artwork_url", artworkUrl(baseUrl, record.trackId));
        }
        text(w, "analysis_source", kEngineName);
        text(w, "analyzerVersion", kEngineVersion);
        w.EndObject();
    });
    std::cerr << "[mirevo_engine] analysed " << record.fileName << ": " << analysis.tempo.bpm << " BPM, "
              << (analysis.key.key.empty() ? "no key" : analysis.key.key) << ", energy " << analysis.energy.energyDj
              << "\n";
    return {200, std::move(body)};
}

// Looks a recording up without storing anything, and leaves the upload with its caller. Unlike
// assignFingerprint() it does not compare durations, since a partial file is shorter than the
// recording it comes from.
Reply AnalysisService::recognize(const UploadedFile& upload, const std::string& baseUrl) {
    // The client may send only the opening of a long file: a cut-off file is expected here.
    const std::optional<std::vector<float>> samples = decodeSamples(upload.path().string());
    if (!samples || samples->empty()) {
        return jsonError(400, "The uploaded audio could not be decoded");
    }
    const RawFingerprint raw = computeFingerprint(*samples, kAnalysisSampleRate);
    std::optional<TrackRecord> found;
    double best = kSameRecordingDistance;
    // A sound that says too little is reported as not found, because it could come close to
    // unrelated plain sounds.
    if (isDistinctive(raw)) {
        for (TrackRecord& known : m_store.recordings()) {
            if (!isDistinctive(known.rawFingerprint)) {
                continue;
            }
            const double distance = fingerprintDistance(raw, known.rawFingerprint);
            if (distance < best) {
                best = distance;
                // The record can be moved out because this is the last use of known in the pass; a
                // closer match later on simply replaces it.
                found = std::move(known);
            }
        }
    }
    if (!found) {
        // Finding nothing is a normal outcome, so it is a 200 with a status and not an error code.
        return {200, toJson([](JsonWriter& w) {
                    w.StartObject();
                    text(w, "status", "not_found");
                    w.EndObject();
                })};
    }
    return {200, toJson([&](JsonWriter& w) {
                w.StartObject();
                text(w, "status", "found");
                // A recording without tags is still named by the file it was analysed from.
                const std::string stem = fs::path(found->fileName).stem().string();
                text(w, "title", found->title.empty() ? stem : found->title);
                if (!found->artist.empty()) {
                    text(w, "artist", found->artist);
                }
                const std::pair<const char*, const std::string*> tags[] = {
                    {"album", &found->album}, {"label", &found->label}, {"genre", &found->genre},
                    {"year", &found->year},   {"isrc", &found->isrc}};
                for (const auto& [name, value] : tags) {
                    if (!value->empty()) {
                        text(w, name, *value);
                    }
                }
                if (!found->artworkFile.empty()) {
                    text(w, "artwork_url", artworkUrl(baseUrl, found->trackId));
                }
                text(w, "fingerprint", found->fingerprint);
                text(w, "track_id", found->trackId);
                // The score is the distance turned round: 0.125 away gives 0.875, and identical
                // fingerprints give 1.
                number(w, "score", std::round((1.0 - best) * 1000.0) / 1000.0);
                w.EndObject();
            })};
}

// An unknown track, a track without a picture and a picture file that cannot be opened all give
// the same 404. The id serves only as a lookup key; the file name comes from the stored record.
Reply AnalysisService::artwork(const std::string& trackId) const {
    const auto track = m_store.trackById(trackId);
    if (!track || track->artworkFile.empty()) {
        return jsonError(404, "No artwork for this track");
    }
    std::ifstream in(m_layout.artwork / track->artworkFile, std::ios::binary);
    if (!in) {
        return jsonError(404, "No artwork for this track");
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Whatever does not end in .png is sent as JPEG, so any further extension given to stored
    // pictures needs its own case here.
    return {200, bytes.str(), track->artworkFile.ends_with(".png") ? "image/png" : "image/jpeg"};
}

// Accepts a fingerprint or, failing that, a track id. The result is a path, an empty value when
// there is no preview, or a flag: the second field says it is still being made, the third that the
// disk had no room for it.
AnalysisService::PreviewLookup AnalysisService::previewFile(const std::string& id) {
    std::optional<TrackRecord> track = m_store.trackByFingerprint(id);
    if (!track) {
        track = m_store.trackById(id);
    }
    if (!track) {
        return {};
    }
    {
        std::unique_lock lock(m_previewMutex);
        // The mutex is released while waiting, so the worker can go on. A false result means the
        // time ran out with the preview still pending; a shutdown also ends the wait, so that a
        // lookup does not hold it up.
        if (!m_previewChanged.wait_for(lock, m_previewWait, [&] {
                return m_stopping || !m_previewPending.contains(track->fingerprint);
            })) {
            return {std::nullopt, true};
        }
        // The worker changes both sets under one lock, so once a fingerprint is no longer pending
        // its no-room mark is up to date.
        if (m_previewsWithoutRoom.contains(track->fingerprint)) {
            return {std::nullopt, false, true};
        }
    }
    // The folder is asked and not track->previewFile, because the record was read before the wait
    // and may not yet name a preview finished meanwhile.
    const fs::path file = m_layout.previews / (track->fingerprint + ".mp3");
    std::error_code error;
    if (!fs::is_regular_file(file, error)) {
        return {};
    }
    return {file, false};
}

// Returns once nothing is pending, or early on shutdown, in which case some previews may not have
// been made.
void AnalysisService::waitForPreviews() {
    std::unique_lock lock(m_previewMutex);
    m_previewChanged.wait(lock, [&] { return m_previewPending.empty() || m_stopping; });
}

// Runs on m_previewThread for the life of the service and makes one excerpt at a time. The mutex
// is held only to take a job and to publish its outcome, so uploads and lookups are not blocked
// while ffmpeg works.
void AnalysisService::previewLoop() {
    for (;;) {
        PreviewJob job;
        {
            std::unique_lock lock(m_previewMutex);
            m_previewChanged.wait(lock, [&] { return m_stopping || !m_previewQueue.empty(); });
            // Tested before the queue is touched, so a shutdown does not wait for the remaining
            // jobs.
            if (m_stopping) {
                return;
            }
            job = std::move(m_previewQueue.front());
            m_previewQueue.pop_front();
        }
        // Named by the fingerprint: the client asks for previews by fingerprint first, and the
        // copy it uploads to the cloud keeps that name as its id.
        const std::string name = job.fingerprint + ".mp3";
        const fs::path target = m_layout.previews / name;
        // Written under another name because previewFile() takes any file with the final name for
        // a finished preview.
        const fs::path partial = m_layout.previews / (job.fingerprint + ".part");
        bool written = writeExcerpt(job.source.string(), job.start, kPreviewSeconds, partial.string());
        std::error_code error;
        if (written) {
            fs::rename(partial, target, error);
            written = !error;
        }
        // ffmpeg does not say why it failed: a disk left without room is the one cause told apart.
        bool diskFull = !written && noRoomLeft(m_layout.previews);
        // Removed only after the free space was measured, since deleting the partial file could
        // free the very room whose lack caused the failure. After a successful rename there is
        // nothing left under this name.
        fs::remove(partial, error);
        // The source goes whatever the outcome, so a preview that failed can only be made again
        // from a new upload.
        fs::remove(job.source, error);
        if (written) {
            // This thread ends the program if anything escapes it.
            try {
                // The file is already in place when the record starts to name it. If the save
                // fails, the handlers delete the file again, so previewFile() does not offer a
                // preview the store knows nothing of.
                m_store.setPreviewFile(job.fingerprint, name);
            } catch (const EngineDiskFull& e) {
                std::cerr << "[mirevo_engine] preview not recorded: " << e.what() << "\n";
                fs::remove(target, error);
                diskFull = true;
            } catch (const std::exception& e) {
                std::cerr << "[mirevo_engine] preview not recorded: " << e.what() << "\n";
                fs::remove(target, error);
            }
        }
        {
            std::lock_guard lock(m_previewMutex);
            // Lets a later upload of the same recording queue a new attempt if this one failed.
            m_previewPending.erase(job.fingerprint);
            if (diskFull) {
                m_previewsWithoutRoom.insert(job.fingerprint);
            } else {
                // A later attempt that succeeds, or fails for another reason, clears the mark left
                // by an earlier full disk.
                m_previewsWithoutRoom.erase(job.fingerprint);
            }
        }
        // Wakes the lookups waiting for this fingerprint as well as waitForPreviews().
        m_previewChanged.notify_all();
    }
}

// ------------------------------------------------------------------------------------------------
// Community data

Reply AnalysisService::beatGrid(const std::string& fingerprint) const {
    // The fingerprint is not checked against the stored tracks, so an unknown one is answered with
    // a 200 too.
    const BeatGridSummary summary = m_store.beatGrid(fingerprint);
    return {200, toJson([&](JsonWriter& w) {
                w.StartObject();
                text(w, "fingerprint", fingerprint);
                key(w, "contributors");
                w.Int(summary.contributors);
                number(w, "bpm_adjust", summary.bpmAdjust);
                number(w, "beat_offset", summary.beatOffset);
                number(w, "original_bpm", summary.originalBpm);
                w.EndObject();
            })};
}

// Every member is checked before the store is touched, so a refused body changes nothing.
Reply AnalysisService::submitBeatGrid(const std::string& body) {
    rapidjson::Document document;
    if (!localhttp::parseBoundedJson(document, body) || !document.IsObject()) {
        return jsonError(400, "The body must be a JSON object");
    }
    BeatGridCorrection correction;
    if (!readString(document, "fingerprint", correction.fingerprint) || correction.fingerprint.empty() ||
        !readString(document, "device_id", correction.deviceId) || correction.deviceId.empty()) {
        return jsonError(400, "\"fingerprint\" and \"device_id\" must be non-empty texts");
    }
    if (!readNumber(document, "bpm_adjust", correction.bpmAdjust) ||
        !readNumber(document, "beat_offset", correction.beatOffset)) {
        return jsonError(400, "\"bpm_adjust\" and \"beat_offset\" must be numbers");
    }
    // The original tempo may be left out, and the correction then keeps its default. When the
    // member is present it must be a number; null is refused.
    if (document.HasMember("original_bpm") && !readNumber(document, "original_bpm", correction.originalBpm)) {
        return jsonError(400, "\"original_bpm\" must be a number");
    }
    m_store.saveBeatGrid(correction, isoNow());
    // Read back after the save, so that the count in the reply takes this correction into account.
    const BeatGridSummary summary = m_store.beatGrid(correction.fingerprint);
    return {200, toJson([&](JsonWriter& w) {
                w.StartObject();
                text(w, "status", "ok");
                key(w, "contributors");
                w.Int(summary.contributors);
                w.EndObject();
            })};
}

// Hands the store a device's complete set of cues for one recording, replacing what it sent
// before. They are collected first and saved together, so a single bad cue refuses the whole
// upload and leaves the earlier set in place.
Reply AnalysisService::shareCues(const std::string& body) {
    rapidjson::Document document;
    if (!localhttp::parseBoundedJson(document, body) || !document.IsObject()) {
        return jsonError(400, "The body must be a JSON object");
    }
    std::string fingerprint, deviceId;
    if (!readString(document, "fingerprint", fingerprint) || fingerprint.empty() ||
        !readString(document, "device_id", deviceId) || deviceId.empty()) {
        return jsonError(400, "\"fingerprint\" and \"device_id\" must be non-empty texts");
    }
    if (!document.HasMember("cues") || !document["cues"].IsArray()) {
        return jsonError(400, "\"cues\" must be a list");
    }
    // Checked before any cue is copied; a list of exactly the maximum size still passes.
    if (document["cues"].Size() > kMaxSharedCuesPerUpload) {
        return jsonError(413, "Too many cues in one upload");
    }
    std::vector<SharedCue> cues;
    for (const auto& item : document["cues"].GetArray()) {
        SharedCue cue;
        cue.deviceId = deviceId;
        // The position must be written as an integer: 1500 is accepted, while 1500.0 is parsed as
        // a double and refused. IsObject() comes first because the member lookups need an object.
        if (!item.IsObject() || !readString(item, "type", cue.type) || cue.type.empty() ||
            !item.HasMember("position_ms") || !item["position_ms"].IsInt64() || item["position_ms"].GetInt64() < 0) {
            return jsonError(400, "Each cue needs a \"type\" text and a non-negative integer \"position_ms\"");
        }
        cue.positionMs = item["position_ms"].GetInt64();
        // Null means the same as a missing member, here and for the note: the cue keeps its
        // default.
        if (item.HasMember("end_position_ms") && !item["end_position_ms"].IsNull()) {
            if (!item["end_position_ms"].IsInt64()) {
                return jsonError(400, "\"end_position_ms\" must be an integer or null");
            }
            cue.endPositionMs = item["end_position_ms"].GetInt64();
        }
        if (item.HasMember("note") && !item["note"].IsNull()) {
            if (!item["note"].IsString()) {
                return jsonError(400, "\"note\" must be a text or null");
            }
            cue.note = std::string(item["note"].GetString(), item["note"].GetStringLength());
        }
        cues.push_back(std::move(cue));
    }
    m_store.replaceCues(fingerprint, deviceId, cues, isoNow());
    // Reads the cues of all devices for this recording, the new ones included, so the zones show
    // the combined picture, while cues_saved counts only this upload.
    const std::vector<SharedCue> all = m_store.cues(fingerprint);
    const int contributors = m_store.cueContributors(fingerprint);
    const std::vector<CommunityZone> zones = aggregateZones(all);
    return {200, toJson([&](JsonWriter& w) {
                w.StartObject();
                text(w, "status", "ok");
                key(w, "cues_saved");
                w.Int(int(cues.size()));
                key(w, "total_contributors");
                w.Int(contributors);
                key(w, "zones");
                writeZones(w, zones);
                w.EndObject();
            })};
}

Reply AnalysisService::communityCues(const std::string& fingerprint) const {
    const std::vector<CommunityZone> zones = aggregateZones(m_store.cues(fingerprint));
    const int contributors = m_store.cueContributors(fingerprint);
    const std::string updated = m_store.cuesUpdatedAt(fingerprint);
    return {200, toJson([&](JsonWriter& w) {
                w.StartObject();
                text(w, "fingerprint", fingerprint);
                key(w, "zones");
                writeZones(w, zones);
                key(w, "total_contributors");
                w.Int(contributors);
                // Without a stored time the member is left out, so the client is not handed an
                // empty date to parse.
                if (!updated.empty()) {
                    text(w, "last_updated", updated);
                }
                w.EndObject();
            })};
}

}  // namespace mirevo::engine
