/*
 * Drives the analysis engine over HTTP as its client would, and checks status codes, JSON replies
 * and the files it keeps. The fixture gives each test its own engine process and a temporary
 * folder; a test makes audio there, uploads it, then reads the reply or asks again by fingerprint
 * or track id. Preview, cover and recognition requests rely on an earlier analysis by the same
 * engine. The last test runs the server inside the test process instead, where it can shorten the
 * preview wait and hold the encoder back.
 */
#include "engine_test_support.h"
#include "support/scoped_env.h"
#include "support/small_filesystem.h"
#include "analysis_service.h"
#include "engine_server.h"
#include "process_runner.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <httplib.h>
#include <rapidjson/document.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <numbers>
#include <sstream>
#include <thread>

using namespace mirevo::engine::testing;

namespace {

// Binary mode keeps the audio bytes as they are. A file that can't be opened reads as an empty
// string, so a missing cached file shows up as a failed comparison with the reply.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A body that isn't JSON leaves a null document and throws nothing. RapidJSON asserts on a member
// lookup in anything but an object, which is why IsObject is checked before reading a reply that
// may be an error.
rapidjson::Document parse(const std::string& body) {
    rapidjson::Document document;
    document.Parse(body.c_str(), body.size());
    return document;
}

// A melody that changes note every quarter second: varied enough for a fingerprint to tell it
// from other audio, as music would be.
Signal melody(double seed) {
    // The seed picks the order of the notes. With seed 3 the first voice starts 220, 550, 880, 440
    // Hz while the second stays on 330, because multiples of 5 leave no remainder; with seed 5 the
    // first voice starts 220, 770 and the second moves as well. The noise source is ignored, so a
    // seed always gives the same audio, and the two voices together stay within 0.5.
    return [seed](double t, Noise&) {
        const double twoPiT = 2 * std::numbers::pi * t;
        return 0.3 * std::sin(twoPiT * (220 + 110 * std::fmod(std::floor(t * 4) * seed, 7))) +
               0.2 * std::sin(twoPiT * (330 + 55 * std::fmod(std::floor(t * 2) * (seed + 2), 5)));
    };
}

// GoogleTest builds a new fixture for each test, so recordings, cues and corrections stored by one
// test are not there for the next. Tests can reuse fingerprints and device names for that reason.
class EngineServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so no test goes on with a null
        // m_client.
        ASSERT_TRUE(m_engine.started()) << "the engine did not start";
        m_client = m_engine.client();
    }

    std::string fixture(const std::string& name) const { return (m_dir.path() + "/" + QString::fromStdString(name)).toStdString(); }

    // The engine looks for a part named "file". The name sent is separate from the path read here,
    // and it matters: the track id is computed from that name and the file's size.
    httplib::Result upload(const std::string& endpoint, const std::string& path, const std::string& fileName,
                           const httplib::Headers& headers = {}) {
        httplib::MultipartFormDataItems items{{"file", readFile(path), fileName, "application/octet-stream"}};
        return m_client->Post(endpoint.c_str(), headers, items);
    }

    // EXPECT is used because ASSERT only works in functions that return void. Without any answer
    // this returns a null document; with a status other than 200 it records the failure and still
    // returns the parsed body, so callers check IsObject.
    rapidjson::Document analyze(const std::string& path, const std::string& fileName) {
        const httplib::Headers headers{{"X-Client-Version", "2.3.0"}, {"X-Platform", "windows"},
                                       {"X-Original-Path", "C:/Music/" + fileName}};
        auto result = upload("/analyze", path, fileName, headers);
        EXPECT_TRUE(result);
        if (!result) {
            return {};
        }
        EXPECT_EQ(result->status, 200) << result->body;
        return parse(result->body);
    }

    // Members are destroyed in reverse order: the client goes first, then the engine, and the
    // folder with the input files last.
    QTemporaryDir m_dir;
    EngineProcess m_engine;
    std::unique_ptr<httplib::Client> m_client;
};

TEST_F(EngineServerTest, AnswersHealthOnceStarted) {
    auto result = m_client->Get("/health");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
}

// The reply carries every key the client reads, each with the type it reads.
TEST_F(EngineServerTest, AnalyzesAnUploadIntoTheFlatReply) {
    const std::string path = fixture("kicks.mp3");
    // These tags come back under the reply's own names: publisher as label, TSRC as isrc, and the
    // full date 2021-05-03 cut to the year 2021.
    makeAudio(path, kickPattern(126, true), 20.0,
              {"-metadata", "title=Night Drive", "-metadata", "artist=Someone", "-metadata", "album=Roads",
               "-metadata", "genre=Tech House", "-metadata", "date=2021-05-03", "-metadata", "publisher=Label One",
               "-metadata", "TSRC=GBAYE2100001", "-id3v2_version", "3", "-b:a", "192k"});
    const rapidjson::Document reply = analyze(path, "kicks.mp3");
    ASSERT_TRUE(reply.IsObject());
    // HasMember comes first because looking up an absent key would stop on a RapidJSON assertion
    // instead of reporting which key is missing.
    for (const char* number : {"duration", "bpm", "bpm_confidence", "first_beat", "beat_interval", "key_confidence",
                               "energy_raw", "energy_normalized", "drop_timestamp", "mix_energy_start", "mix_energy_end"}) {
        EXPECT_TRUE(reply.HasMember(number) && reply[number].IsNumber()) << number;
    }
    ASSERT_TRUE(reply["energy_dj"].IsInt());
    EXPECT_GE(reply["energy_dj"].GetInt(), 1);
    EXPECT_LE(reply["energy_dj"].GetInt(), 10);
    EXPECT_NEAR(reply["bpm"].GetDouble(), 126.0, 0.5);
    EXPECT_NEAR(reply["duration"].GetDouble(), 20.0, 0.2);
    for (const char* flag : {"has_intro", "has_buildup", "has_drop", "has_breakdown", "has_outro", "artwork_embedded"}) {
        EXPECT_TRUE(reply.HasMember(flag) && reply[flag].IsBool()) << flag;
    }
    ASSERT_TRUE(reply["structure_sections"].IsArray());
    ASSERT_FALSE(reply["structure_sections"].Empty());
    for (const auto& section : reply["structure_sections"].GetArray()) {
        EXPECT_TRUE(section["type"].IsString());
        EXPECT_TRUE(section["start"].IsNumber() && section["end"].IsNumber() && section["energy"].IsNumber());
    }
    ASSERT_TRUE(reply["cue_points"].IsArray());
    ASSERT_TRUE(reply["waveform_data"].IsArray());
    EXPECT_EQ(reply["waveform_data"].Size(), 40u);
    for (const auto& point : reply["waveform_data"].GetArray()) {
        for (const char* band : {"b", "m", "t"}) {
            ASSERT_TRUE(point[band].IsNumber());
            EXPECT_GE(point[band].GetDouble(), 0.0);
            EXPECT_LE(point[band].GetDouble(), 1.0);
        }
    }
    // The key may be null, but it must be present. The fingerprint has no such freedom, since
    // previews are asked for by it.
    EXPECT_TRUE(reply["key"].IsString() || reply["key"].IsNull());
    ASSERT_TRUE(reply["fingerprint"].IsString());
    EXPECT_FALSE(std::string(reply["fingerprint"].GetString()).empty());
    EXPECT_STREQ(reply["title"].GetString(), "Night Drive");
    EXPECT_STREQ(reply["artist"].GetString(), "Someone");
    EXPECT_STREQ(reply["album"].GetString(), "Roads");
    EXPECT_STREQ(reply["genre"].GetString(), "Tech House");
    EXPECT_STREQ(reply["year"].GetString(), "2021");
    EXPECT_STREQ(reply["label"].GetString(), "Label One");
    EXPECT_STREQ(reply["isrc"].GetString(), "GBAYE2100001");
    EXPECT_FALSE(reply["artwork_embedded"].GetBool());
    EXPECT_STREQ(reply["analysis_source"].GetString(), "mirevo_engine");
    EXPECT_TRUE(reply["analyzerVersion"].IsString());
}

TEST_F(EngineServerTest, GivesTheSameFingerprintToTheSameAudioInAnotherFormat) {
    const std::string wav = fixture("song.wav");
    // One recording goes through a lossless and two lossy codecs, and the fingerprints must match
    // as exact strings, not just roughly. The second melody is the counter-check: without it, a
    // constant fingerprint would pass.
    makeAudio(wav, melody(3), 20.0);
    const std::string flac = fixture("song.flac");
    const std::string mp3 = fixture("song.mp3");
    const std::string ogg = fixture("song.ogg");
    convertAudio(wav, flac);
    convertAudio(wav, mp3, {"-b:a", "192k"});
    convertAudio(wav, ogg, {"-c:a", "libvorbis", "-q:a", "6"});
    const std::string other = fixture("other.wav");
    makeAudio(other, melody(5), 20.0);

    // GetString points into the temporary document, so the text is copied into a string within the
    // same statement. Keeping the bare pointer would leave it dangling on the next line.
    const std::string original = analyze(wav, "song.wav")["fingerprint"].GetString();
    EXPECT_EQ(analyze(flac, "song.flac")["fingerprint"].GetString(), original);
    EXPECT_EQ(analyze(mp3, "song.mp3")["fingerprint"].GetString(), original);
    EXPECT_EQ(analyze(ogg, "song.ogg")["fingerprint"].GetString(), original);
    EXPECT_NE(analyze(other, "other.wav")["fingerprint"].GetString(), original);
}

// Bad input gets a 400 with a readable reason, and the engine goes on serving.
TEST_F(EngineServerTest, RefusesBadUploadsAndKeepsServing) {
    // Each temporary stream closes at the end of its statement, so the file is complete on disk
    // before it is uploaded.
    std::ofstream(fixture("notes.txt")) << "these are not the droids you are looking for\n";
    std::ofstream(fixture("empty.mp3"));
    const std::string wav = fixture("whole.wav");
    makeAudio(wav, kickPattern(128, false), 10.0);
    const std::string whole = readFile(wav);
    // The WAV header survives the cut and still announces the full ten seconds of data, while only
    // a third of the bytes follow. That mismatch sets this case apart from a short but whole file.
    std::ofstream(fixture("cut.wav"), std::ios::binary).write(whole.data(), std::streamsize(whole.size() / 3));

    struct Case {
        const char* name;
        std::string path;
        const char* reason; // the word the client reads
    };
    for (const Case& c : {Case{"text", fixture("notes.txt"), "not_audio"},
                          Case{"empty", fixture("empty.mp3"), "empty"},
                          Case{"truncated", fixture("cut.wav"), "truncated"}}) {
        auto result = upload("/analyze", c.path, QFileInfo(QString::fromStdString(c.path)).fileName().toStdString());
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->status, 400) << c.name;
        const auto reply = parse(result->body);
        ASSERT_TRUE(reply.IsObject() && reply.HasMember("detail") && reply["detail"].IsString()) << c.name;
        // The detail is text for a person, so only its length is checked; the reason is the fixed
        // word that must match exactly.
        EXPECT_GT(reply["detail"].GetStringLength(), 10u) << c.name;
        ASSERT_TRUE(reply.HasMember("reason") && reply["reason"].IsString()) << c.name;
        EXPECT_STREQ(reply["reason"].GetString(), c.reason) << c.name;
    }
    // No part named "file", and no multipart form at all.
    httplib::MultipartFormDataItems wrongPart{{"audio", whole, "whole.wav", "application/octet-stream"}};
    // The bytes here are a valid WAV, so the 400 can only come from how they were sent.
    auto noFile = m_client->Post("/analyze", wrongPart);
    ASSERT_TRUE(noFile);
    EXPECT_EQ(noFile->status, 400);
    auto notMultipart = m_client->Post("/analyze", whole, "application/octet-stream");
    ASSERT_TRUE(notMultipart);
    EXPECT_EQ(notMultipart->status, 400);

    auto health = m_client->Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    // Nothing of the refused uploads is left behind.
    EXPECT_TRUE(QDir(m_engine.dataFolder() + "/uploads").isEmpty());
}

// The engine's own disk filling up is not the upload's fault: a 507 that says so, read to the end
// so the client gets it instead of a broken connection, and the engine goes on serving.
TEST_F(EngineServerTest, AFullDiskOfItsOwnIsA507ThatSaysSo) {
    // The folder has to exist before a filesystem can be mounted on it, and the mount has to be in
    // place before the upload, or the file would land on the normal disk.
    QDir().mkpath(m_engine.dataFolder() + "/uploads");
    SmallFilesystem uploads(64, m_engine.dataFolder() + "/uploads");
    // Mounting needs rights that some machines don't give, so the test is skipped there rather
    // than failed.
    if (!uploads.available()) {
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    }
    const std::string wav = fixture("long.wav");
    makeAudio(wav, kickPattern(128, false), 10.0);
    auto result = upload("/analyze", wav, "long.wav");
    ASSERT_TRUE(result) << "the answer arrives, not a broken connection";
    EXPECT_EQ(result->status, 507);
    const auto reply = parse(result->body);
    ASSERT_TRUE(reply.IsObject() && reply.HasMember("detail"));
    EXPECT_STREQ(reply["detail"].GetString(), "The analysis engine's disk is full");
    // The folder is read through the mount, so a partly written upload would show up here.
    EXPECT_TRUE(QDir(uploads.path()).isEmpty()) << "the part written is removed";
    auto health = m_client->Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
}

// A 12 s mp3 with a test picture (written to `cover`) embedded the way taggers do.
static void makeCoveredMp3(const std::string& cover, const std::string& path) {
    // ffmpeg draws the picture itself, one 320 by 320 frame of its test pattern. A failed ASSERT
    // here leaves only this helper: the test is marked as failed, but its caller carries on.
    const auto result =
        mirevo::engine::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc=size=320x320:rate=1", "-frames:v", "1", cover});
    ASSERT_TRUE(result && result->exitCode == 0);
    // The picture is the second input, so 0:a takes the generated audio and 1:v the cover. Copying
    // the video stream leaves the JPEG bytes unchanged, which lets the cover test compare the
    // served picture with the file byte for byte.
    makeAudio(path, kickPattern(124, false), 12.0,
              {"-i", cover, "-map", "0:a", "-map", "1:v", "-c:v", "copy", "-disposition:v", "attached_pic",
               "-id3v2_version", "3", "-b:a", "128k"});
}

// The engine's other writes meet a full disk the same way: a picture or a preview it has no room
// for is a 507 with the same text, never a broken picture, a crash of the preview writer or a
// "no preview" that sends the client looking for a file fault.
TEST_F(EngineServerTest, ItsOtherWritesAnswerAFullDiskWithA507) {
    const std::string covered = fixture("full-covered.mp3");
    makeCoveredMp3(fixture("cover-full.jpg"), covered);
    const std::string plain = fixture("full-plain.wav");
    makeAudio(plain, kickPattern(126, false), 40.0);
    // The track id is the MD5, in hex, of the uploaded name, a bar and the size in bytes, as in
    // "full-plain.wav|" followed by the size. The name must be the one sent with the upload, not
    // the path.
    const auto trackIdOf = [](const std::string& path, const char* name) {
        const QByteArray size = QByteArray::number(QFileInfo(QString::fromStdString(path)).size());
        return QCryptographicHash::hash(QByteArray(name) + "|" + size, QCryptographicHash::Md5)
            .toHex()
            .toStdString();
    };
    // Each case names the one folder that is short of room and the request that has to write
    // there. The requests are stored as functions because they must run only after the disk has
    // been filled.
    const struct {
        const char* what;
        const char* folder;
        std::function<httplib::Result()> request;
    } cases[] = {
        {"the embedded picture", "artwork_cache",
         [&] { return upload("/analyze", covered, "full-covered.mp3"); }},
        {"the preview", "previews_cache",
         [&] {
             // The analysis must succeed although the preview folder is full; only the later
             // request for the preview meets the full disk. EXPECT is used since the lambda
             // returns a value.
             auto analysed = upload("/analyze", plain, "full-plain.wav");
             EXPECT_TRUE(analysed && analysed->status == 200) << "the analysis itself needs no room there";
             // Each ask waits up to the engine's preview wait while the preview is being written.
             for (int ask = 1;; ++ask) {
                 auto preview = m_client->Get(("/preview/" + trackIdOf(plain, "full-plain.wav")).c_str());
                 // A 503 means the preview isn't ready yet, so the request is repeated. Any other
                 // status, a lost connection or the twentieth try ends the loop, so a preview that
                 // never finishes fails the status check below instead of looping for ever.
                 if (!preview || preview->status != 503 || ask == 20) {
                     return preview;
                 }
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SmallFilesystem full(64, m_engine.dataFolder() + "/" + c.folder);
        if (!full.available()) {
            GTEST_SKIP() << "mounting a tmpfs is not permitted here";
        }
        // The disk is filled before the request, so the engine finds no room for even a small
        // file. This leaves the file named filler, the only one allowed to remain below.
        full.fill();
        const auto result = c.request();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 507);
        const auto reply = parse(result->body);
        ASSERT_TRUE(reply.IsObject() && reply.HasMember("detail"));
        EXPECT_STREQ(reply["detail"].GetString(), "The analysis engine's disk is full");
        // A picture or preview cut short would appear next to the filler, where a later request
        // could find it and serve it as whole.
        const QStringList left = QDir(full.path()).entryList(QDir::Files);
        EXPECT_EQ(left, QStringList{QStringLiteral("filler")}) << "nothing cut short is left";
        auto health = m_client->Get("/health");
        ASSERT_TRUE(health);
        EXPECT_EQ(health->status, 200) << "and the engine goes on serving";
    }
}

TEST_F(EngineServerTest, ServesTheEmbeddedCoverUnderTheTrackId) {
    const std::string cover = fixture("cover.jpg");
    const std::string path = fixture("covered.mp3");
    makeCoveredMp3(cover, path);
    const rapidjson::Document reply = analyze(path, "covered.mp3");
    ASSERT_TRUE(reply.IsObject());
    EXPECT_TRUE(reply["artwork_embedded"].GetBool());

    // The id is worked out here from the name and size alone, without reading it from the reply,
    // because a client must be able to do the same.
    const QByteArray size = QByteArray::number(QFileInfo(QString::fromStdString(path)).size());
    const std::string trackId =
        QCryptographicHash::hash("covered.mp3|" + size, QCryptographicHash::Md5).toHex().toStdString();
    auto artwork = m_client->Get(("/artwork/" + trackId).c_str());
    ASSERT_TRUE(artwork);
    EXPECT_EQ(artwork->status, 200);
    EXPECT_EQ(artwork->get_header_value("Content-Type"), "image/jpeg");
    // The picture was copied into the MP3 without re-encoding, so exact equality is the right
    // check.
    EXPECT_EQ(artwork->body, readFile(cover));
    EXPECT_TRUE(QFile::exists(m_engine.dataFolder() + "/artwork_cache/" + QString::fromStdString(trackId) + ".jpg"));

    // This id has the right form, 32 hex digits, but belongs to no track, so the 404 is about the
    // missing cover and not a malformed id.
    auto unknown = m_client->Get("/artwork/0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
}

TEST_F(EngineServerTest, RecognisesAnAnalysedRecordingFromAnotherFile) {
    const std::string wav = fixture("known.wav");
    makeAudio(wav, melody(3), 20.0, {"-metadata", "title=Known Song", "-metadata", "artist=The Band",
                                     "-metadata", "genre=Techno"});
    // The reply isn't needed: this call is what makes the recording known to the engine. Without
    // it there would be nothing for the recognition below to find.
    analyze(wav, "known.wav");
    const std::string copy = fixture("copy.mp3");
    convertAudio(wav, copy, {"-b:a", "160k"});
    // The client sends only the opening of a long file: a cut-off copy must still be recognised.
    const std::string whole = readFile(copy);
    // Two thirds of the bytes leave roughly 13 of the 20 seconds. An MP3 is a run of separate
    // frames, so the part up to the cut can still be decoded.
    std::ofstream(fixture("chunk.mp3"), std::ios::binary).write(whole.data(), std::streamsize(whole.size() * 2 / 3));

    auto found = upload("/recognize", fixture("chunk.mp3"), "chunk.mp3");
    ASSERT_TRUE(found);
    ASSERT_EQ(found->status, 200);
    const auto reply = parse(found->body);
    ASSERT_TRUE(reply.IsObject());
    EXPECT_STREQ(reply["status"].GetString(), "found");
    EXPECT_STREQ(reply["title"].GetString(), "Known Song");
    EXPECT_STREQ(reply["artist"].GetString(), "The Band");
    EXPECT_STREQ(reply["genre"].GetString(), "Techno");

    // A recording the engine doesn't know is a normal answer: the status code stays 200 and only
    // the status field in the reply differs.
    const std::string stranger = fixture("stranger.wav");
    makeAudio(stranger, melody(5), 20.0);
    auto missing = upload("/recognize", stranger, "stranger.wav");
    ASSERT_TRUE(missing);
    ASSERT_EQ(missing->status, 200);
    EXPECT_STRNE(parse(missing->body)["status"].GetString(), "found");
}

TEST_F(EngineServerTest, StreamsAPreviewCutAroundTheDropWithRanges) {
    const std::string path = fixture("track.wav");
    makeAudio(path, kickPattern(128, true), 36.0);
    const rapidjson::Document reply = analyze(path, "track.wav");
    ASSERT_TRUE(reply.IsObject());
    const std::string fingerprint = reply["fingerprint"].GetString();

    auto preview = m_client->Get(("/preview/" + fingerprint).c_str());
    ASSERT_TRUE(preview);
    ASSERT_EQ(preview->status, 200);
    EXPECT_EQ(preview->get_header_value("Content-Type"), "audio/mpeg");
    // The cached preview is named after the fingerprint, and the reply must be exactly that file.
    const std::string cached = (m_engine.dataFolder() + "/previews_cache/").toStdString() + fingerprint + ".mp3";
    EXPECT_EQ(preview->body, readFile(cached));

    // Both ends of a byte range are included, so 100-199 is 100 bytes, the same as substr(100,
    // 100). The status is 206 because only part of the file is sent.
    auto part = m_client->Get(("/preview/" + fingerprint).c_str(), {{"Range", "bytes=100-199"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, preview->body.substr(100, 100));

    // The same preview can be reached by track id as well as by fingerprint; equal bodies show
    // that both lead to one recording.
    const QByteArray size = QByteArray::number(QFileInfo(QString::fromStdString(path)).size());
    const std::string trackId = QCryptographicHash::hash("track.wav|" + size, QCryptographicHash::Md5).toHex().toStdString();
    auto byId = m_client->Get(("/preview/" + trackId).c_str());
    ASSERT_TRUE(byId);
    EXPECT_EQ(byId->status, 200);
    EXPECT_EQ(byId->body, preview->body);

    auto unknown = m_client->Get("/preview/nothing-like-this");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
}

TEST_F(EngineServerTest, AggregatesBeatGridCorrectionsPerDevice) {
    // A track with no corrections gets a normal reply with zero contributors, so the client needs
    // no special case for it.
    auto empty = m_client->Get("/community/beat-grid/fp-1");
    ASSERT_TRUE(empty);
    EXPECT_EQ(parse(empty->body)["contributors"].GetInt(), 0);

    // Returns the HTTP status, or -1 when no answer came, so a lost connection shows up as a
    // failed comparison instead of a null access.
    auto submit = [&](const std::string& device, double adjust, double offset) {
        std::ostringstream body;
        body << R"({"fingerprint":"fp-1","device_id":")" << device << R"(","bpm_adjust":)" << adjust
             << R"(,"beat_offset":)" << offset << R"(,"original_bpm":128})";
        auto result = m_client->Post("/community/beat-grid", body.str(), "application/json");
        return result ? result->status : -1;
    };
    EXPECT_EQ(submit("a", 0.5, 0.010), 200);
    EXPECT_EQ(submit("b", 0.1, 0.020), 200);
    EXPECT_EQ(submit("c", 9.0, 0.030), 200);
    // Four submissions from three devices count as 3 contributors. The adjustments left are 0.5,
    // 0.1 and 0.3, which give 0.3. Had the 9.0 stayed in place of 0.3, the mean would be 3.2 and
    // the median 0.5, so the check below would notice either way.
    EXPECT_EQ(submit("c", 0.3, 0.030), 200);  // a device's new correction replaces its old one

    auto grid = m_client->Get("/community/beat-grid/fp-1");
    ASSERT_TRUE(grid);
    const auto reply = parse(grid->body);
    EXPECT_EQ(reply["contributors"].GetInt(), 3);
    EXPECT_DOUBLE_EQ(reply["bpm_adjust"].GetDouble(), 0.3);
    EXPECT_DOUBLE_EQ(reply["beat_offset"].GetDouble(), 0.02);

    // The three bodies fail in different ways: no JSON at all, no device_id, and a number sent as
    // text. None of them may be stored or read as zero.
    for (const char* bad : {"not json", R"({"fingerprint":"fp-1","bpm_adjust":1,"beat_offset":0})",
                            R"({"fingerprint":"fp-1","device_id":"a","bpm_adjust":"1","beat_offset":0})"}) {
        auto result = m_client->Post("/community/beat-grid", bad, "application/json");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 400) << bad;
    }
}

TEST_F(EngineServerTest, GathersSharedCuesIntoZones) {
    const std::string first = R"({"fingerprint":"track-1","device_id":"dj-a","cues":[
        {"type":"mix_in","position_ms":8000,"end_position_ms":null,"note":null},
        {"type":"drop","position_ms":60000,"end_position_ms":null,"note":"big one"}]})";
    const std::string second = R"({"fingerprint":"track-1","device_id":"dj-b","cues":[
        {"type":"drop","position_ms":62000,"end_position_ms":64000,"note":"big one"}]})";
    auto a = m_client->Post("/community-cues", first, "application/json");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    auto b = m_client->Post("/community-cues", second, "application/json");
    ASSERT_TRUE(b);
    // The reply to an upload already counts that upload: one cue saved from this request, two
    // devices in total with the first one.
    const auto upload = parse(b->body);
    EXPECT_STREQ(upload["status"].GetString(), "ok");
    EXPECT_EQ(upload["cues_saved"].GetInt(), 1);
    EXPECT_EQ(upload["total_contributors"].GetInt(), 2);

    auto fetched = m_client->Get("/community-cues/track-1");
    ASSERT_TRUE(fetched);
    const auto reply = parse(fetched->body);
    EXPECT_EQ(reply["total_contributors"].GetInt(), 2);
    EXPECT_TRUE(reply["last_updated"].IsString());
    ASSERT_EQ(reply["zones"].Size(), 2u);
    const auto& mixIn = reply["zones"][0];
    EXPECT_STREQ(mixIn["type"].GetString(), "mixIn");
    EXPECT_EQ(mixIn["dj_count"].GetInt(), 1);
    // One of the two devices marked a mix-in, hence 0.5; both marked the drop, hence 1.0. The drop
    // zone runs from the first device's 60 s to the end of the second device's cue at 64 s.
    EXPECT_DOUBLE_EQ(mixIn["confidence"].GetDouble(), 0.5);
    const auto& drop = reply["zones"][1];
    EXPECT_STREQ(drop["type"].GetString(), "drop");
    EXPECT_DOUBLE_EQ(drop["start"].GetDouble(), 60.0);
    EXPECT_DOUBLE_EQ(drop["end"].GetDouble(), 64.0);
    EXPECT_EQ(drop["dj_count"].GetInt(), 2);
    EXPECT_DOUBLE_EQ(drop["confidence"].GetDouble(), 1.0);
    EXPECT_STREQ(drop["top_note"].GetString(), "big one");
    // RapidJSON compares the two arrays by value, so the zones returned to the uploader must be
    // the same as those anyone fetches afterwards.
    EXPECT_EQ(upload["zones"], reply["zones"]);

    // An unknown track is not an error: it gives 200 and an empty list of zones.
    auto none = m_client->Get("/community-cues/unknown");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 200);
    EXPECT_EQ(parse(none->body)["zones"].Size(), 0u);

    // Refused are an object where the list of cues belongs, a position that isn't a whole number
    // of milliseconds, and an empty fingerprint.
    for (const char* bad : {R"({"fingerprint":"t","device_id":"d","cues":{}})",
                            R"({"fingerprint":"t","device_id":"d","cues":[{"type":"drop","position_ms":1.5}]})",
                            R"({"fingerprint":"","device_id":"d","cues":[]})"}) {
        auto result = m_client->Post("/community-cues", bad, "application/json");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 400) << bad;
    }
}

TEST_F(EngineServerTest, RefusesSharedCuesBeyondItsLimits) {
    // Builds a valid upload with the given number of drops, one second apart. The comma goes
    // before every cue but the first, so a count of 0 would still give valid JSON.
    const auto cuesBody = [](std::size_t count) {
        std::string body = R"({"fingerprint":"track-2","device_id":"dj-a","cues":[)";
        for (std::size_t i = 0; i < count; ++i) {
            body += (i ? "," : "") + std::string(R"({"type":"drop","position_ms":)") + std::to_string(i * 1000) + "}";
        }
        return body + "]}";
    };
    // The first two bodies sit on either side of the cue limit: exactly the maximum is accepted
    // and one more is refused. The third has no cues, so only its size in bytes can cause the 413.
    const struct {
        std::string body;
        int status;
    } cases[] = {
        {cuesBody(mirevo::engine::kMaxSharedCuesPerUpload), 200},
        {cuesBody(mirevo::engine::kMaxSharedCuesPerUpload + 1), 413},
        // Well-formed JSON padded past the cap: refused for its size alone.
        {R"({"fingerprint":"track-2","device_id":"dj-a","note":")" + std::string(mirevo::engine::kMaxSharedCuesBodyBytes, 'x') +
             R"(","cues":[]})",
         413},
    };
    for (const auto& c : cases) {
        auto result = m_client->Post("/community-cues", c.body, "application/json");
        ASSERT_TRUE(result) << c.body.size();
        EXPECT_EQ(result->status, c.status) << c.body.size();
    }
    auto fetched = m_client->Get("/community-cues/track-2");
    ASSERT_TRUE(fetched);
    EXPECT_EQ(parse(fetched->body)["total_contributors"].GetInt(), 1) << "only the upload within the limits counted";
}

// What a web page open in the DJ's browser can send to 127.0.0.1 is refused before any route reads
// it, and the engine keeps serving: a body nested past the depth limit, one over its route's cap,
// a foreign Host (DNS rebinding) or Origin, a form-typed body that needs no preflight.
TEST_F(EngineServerTest, RefusesHostileRequestsAndKeepsServing) {
    const std::string own = "127.0.0.1:" + std::to_string(m_engine.port());
    const std::string cue = R"({"fingerprint":"track-h","device_id":"dj-h","cues":[{"type":"drop","position_ms":1}]})";
    // There is no original_bpm here, and the last case still expects 200, so that field is
    // optional.
    const std::string grid = R"({"fingerprint":"track-h","device_id":"dj-h","bpm_adjust":0.5,"beat_offset":0.1})";
    // One body tests three rules. Sent as text it is refused for its type, as JSON it exceeds the
    // beat grid's size cap, and for the cues, which allow larger bodies, it fails on parsing.
    const std::string nested = std::string(300000, '[');
    std::string deepButValid = R"({"fingerprint":"track-h","device_id":"dj-h","cues":[],"x":)";
    // All 300 brackets are closed again, so this is valid JSON and the 400 can only be due to its
    // depth.
    deepButValid += std::string(300, '[') + std::string(300, ']') + "}";
    // Each status tells which rule refused the request: 415 the content type, 413 the size, 400
    // the JSON, 421 the Host, 403 the Origin. Where two rules apply, the type comes before the
    // size: the nested body sent as text to the beat grid is over the cap, yet gets a 415. The two
    // accepted cases show that a charset parameter, localhost and the engine's own origin must
    // keep working.
    const struct {
        const char* path;
        std::string body;
        std::string contentType;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"/community-cues", nested, "text/plain", {}, 415},
        {"/community/beat-grid", nested, "text/plain", {}, 415},
        {"/community-cues", nested, "application/json", {}, 400},
        {"/community/beat-grid", nested, "application/json", {}, 413},
        {"/community-cues", deepButValid, "application/json", {}, 400},
        {"/community/beat-grid", grid, "application/x-www-form-urlencoded", {}, 415},
        {"/community/beat-grid", grid + std::string(mirevo::engine::kMaxBeatGridBodyBytes, ' '), "application/json", {}, 413},
        {"/community/beat-grid", grid, "application/json", {{"Host", "evil.example"}}, 421},
        {"/community/beat-grid", grid, "application/json", {{"Host", "127.0.0.1:1"}}, 421},
        {"/community/beat-grid", grid, "application/json", {{"Origin", "http://evil.example"}}, 403},
        {"/community-cues", cue, "application/json; charset=utf-8", {{"Host", "localhost:" + std::to_string(m_engine.port())}}, 200},
        {"/community/beat-grid", grid, "application/json", {{"Origin", "http://" + own}}, 200},
    };
    for (const auto& c : cases) {
        // A new client for each case keeps a connection closed after a refusal from affecting the
        // next request.
        auto client = m_engine.client();
        auto result = client->Post(c.path, c.headers, c.body, c.contentType.c_str());
        ASSERT_TRUE(result) << c.path << " " << c.contentType << " " << c.body.substr(0, 40);
        EXPECT_EQ(result->status, c.status) << c.path << " " << c.contentType << " " << c.body.substr(0, 40);
    }
    // A file upload needs no preflight either: a page's form post of one is refused by its Origin.
    auto client = m_engine.client();
    // Four bytes are no audio file. A 403 instead of a 400 therefore shows that the Origin is
    // checked before the upload is examined.
    httplib::MultipartFormDataItems items{{"file", "RIFF", "a.wav", "audio/wav"}};
    auto upload = client->Post("/analyze", httplib::Headers{{"Origin", "https://evil.example"}}, items);
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->status, 403);

    auto reads = m_engine.client();
    // Reading is covered too: a foreign Host is refused even when the port is right and the track
    // exists.
    auto rebound = reads->Get("/community-cues/track-h", httplib::Headers{{"Host", "evil.example:" + std::to_string(m_engine.port())}});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 421);
    auto health = reads->Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    auto stored = reads->Get("/community-cues/track-h");
    ASSERT_TRUE(stored);
    EXPECT_EQ(parse(stored->body)["total_contributors"].GetInt(), 1);
}

// A preview still being written past the wait is a 503 the client retries, not a hang or a 404;
// once written it is served.
TEST(EnginePreviewWait, AnswersStillBeingWrittenAfterTheWait) {
    // The real program is looked up before PATH is changed. Later the search would find the script
    // below, which would then run itself without end.
    const QString realFfmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    ASSERT_FALSE(realFfmpeg.isEmpty());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // This file doesn't exist yet. Only its existence matters, so creating it empty opens the
    // gate.
    const QString gate = dir.filePath(QStringLiteral("gate"));
    // The preview's encoding (the one call with the MP3 encoder) waits for the gate, for at most
    // twenty seconds; every other call is the real ffmpeg.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("bin")));
    QFile held(dir.filePath(QStringLiteral("bin/ffmpeg")));
    ASSERT_TRUE(held.open(QIODevice::WriteOnly));
    // The script waits up to 400 times 0.05 s, which is the twenty seconds, and then goes on even
    // without the gate, so a broken test can't hang for ever. exec hands over all arguments
    // unchanged and makes ffmpeg's exit code the script's own.
    held.write(
        QStringLiteral("#!/bin/sh\n"
                       "case \"$*\" in *libmp3lame*)\n"
                       "  i=0; while [ ! -e '%1' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done;;\n"
                       "esac\n"
                       "exec '%2' \"$@\"\n")
            .arg(gate, realFfmpeg)
            .toUtf8());
    // The script must be written out and closed before anyone runs it: the text may still be
    // buffered, and Linux refuses to execute a file that is open for writing.
    held.close();
    ASSERT_TRUE(held.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The script's folder goes in front, so it is found before the real ffmpeg, while the rest of
    // PATH still provides sleep. This has to happen before the service starts its first program.
    ScopedEnv searchPath("PATH",
                         QFile::encodeName(dir.filePath(QStringLiteral("bin"))) + ":" + qgetenv("PATH"));
    const std::string track = dir.filePath(QStringLiteral("track.wav")).toStdString();
    makeAudio(track, kickPattern(128, true), 36.0);

    // The wait of 100 ms is far shorter than the twenty seconds the gate can hold, so the first
    // request for the preview runs out of time while the encoder is still held.
    mirevo::engine::AnalysisService service(dir.filePath(QStringLiteral("data")).toStdString(),
                                            std::chrono::milliseconds(100));
    mirevo::engine::EngineServer server(service);
    const int port = server.bind(0);
    ASSERT_GT(port, 0);
    // From here on an early return must not skip the join, because destroying a thread that is
    // still joinable ends the whole program. The port is checked before this point for the same
    // reason.
    std::thread serving([&] { server.run(); });
    // Lets the preview through and stops the server however the test ends.
    struct Release {
        QString gate;
        mirevo::engine::EngineServer& server;
        std::thread& serving;
        // The order matters: the gate opens first so that a held encoder can finish, then the
        // server is told to stop, and only then is its thread joined. The object is declared after
        // the server and the thread, so it is destroyed before them.
        ~Release() {
            QFile(gate).open(QIODevice::WriteOnly);
            server.stop();
            serving.join();
        }
    } release{gate, server, serving};

    httplib::Client client("127.0.0.1", port);
    // Analysing 36 seconds of audio can take a while, so the client waits up to two minutes for an
    // answer.
    client.set_read_timeout(120, 0);
    const httplib::Headers headers{
        {"X-Client-Version", "2.3.0"}, {"X-Platform", "windows"}, {"X-Original-Path", "C:/Music/track.wav"}};
    httplib::MultipartFormDataItems items{{"file", readFile(track), "track.wav", "application/octet-stream"}};
    auto analyzed = client.Post("/analyze", headers, items);
    ASSERT_TRUE(analyzed);
    ASSERT_EQ(analyzed->status, 200) << analyzed->body;
    const std::string fingerprint = parse(analyzed->body)["fingerprint"].GetString();

    // The analysis has already returned, but the gate is still shut, so the preview can't be
    // finished yet.
    auto waiting = client.Get(("/preview/" + fingerprint).c_str());
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->status, 503);
    EXPECT_NE(waiting->body.find("The preview is still being written"), std::string::npos) << waiting->body;

    ASSERT_TRUE(QFile(gate).open(QIODevice::WriteOnly));
    // Waits until the encoder is done. Without this, the next request would have only the 100 ms
    // wait again and could get another 503.
    service.waitForPreviews();
    auto written = client.Get(("/preview/" + fingerprint).c_str());
    ASSERT_TRUE(written);
    EXPECT_EQ(written->status, 200);
    EXPECT_EQ(written->get_header_value("Content-Type"), "audio/mpeg");
}

}  // namespace
