/*
 * Drives the API service over real HTTP against a loopback server, checking the requests it sends
 * and what it makes of the replies. A test registers its handlers first and then calls start(),
 * which starts the server and points the service's configuration at it. Table-driven tests share
 * an index with their handler and await each call before moving it on, so request and expectation
 * stay on the same row. Pointing the configuration at a refusing port later in a test covers the
 * lost connection.
 */
#include "services/api_service.h"

#include "http_client_test_server.h"
#include "platform/preference_store.h"
#include "services/api_exception.h"
#include "support/test_root.h"
#include "utils/api_config.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Gives each test its own application root, a temporary folder with one fake audio file and a
// loopback server. Members are destroyed in reverse order, so the server goes before the folder
// and the root.
class ApiServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_audio = m_dir.filePath(QStringLiteral("Artist - Track.mp3"));
        QFile file(m_audio);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The content is 14 bytes long, the size the upload test expects back. The file is closed,
        // and so flushed, when SetUp returns.
        file.write("fake mp3 bytes");
    }

    // Serves `status` and `body` for every engine path; start() it after adding more handlers.
    void reply(int status, std::string body, std::string type = "application/json") {
        // Status, body and type are captured by copy because the handler runs long after reply()
        // has returned.
        auto handler = [this, status, body, type](const httplib::Request& req, httplib::Response& res) {
            m_server.record(req);
            res.status = status;
            res.set_content(body, type);
        };
        m_server.server().Post("/analyze", handler);
        m_server.server().Get(R"(/community/beat-grid/.*)", handler);
        m_server.server().Post("/community/beat-grid", handler);
    }
    void start() {
        m_server.start();
        // The address is read after the server has started and replaces whatever the configuration
        // held, so requests made before start() would not reach this server.
        m_test.root().get<ApiConfig>().setBackend(m_server.url());
    }

    ApiService& api() { return m_test.root().get<ApiService>(); }

    // The kind, message and status of the upload's failure.
    struct Failure {
        ApiException::Kind kind;
        QString message;
        std::optional<int> status;
    };
    // Runs an upload that is expected to fail and returns what the ApiException carried. Other
    // exception types pass through to the test, and an upload that succeeds is recorded as a test
    // failure and yields an empty Failure, so the caller's own checks still run.
    Failure analyzeFailure(bool force = false) {
        try {
            awaitResult(api().analyzeFileReply(m_audio, force));
        } catch (const ApiException& e) {
            return {e.kind(), e.message(), e.statusCode()};
        }
        ADD_FAILURE() << "the upload did not fail";
        return {};
    }

    TestRoot m_test;
    QTemporaryDir m_dir;
    QString m_audio;
    LoopbackServer m_server;
};

} // namespace

TEST_F(ApiServiceTest, UploadSendsTheFileWithTheClientHeaders) {
    m_server.server().Post("/analyze", [this](const httplib::Request& req, httplib::Response& res) {
        m_server.record(req);
        // The upload has to arrive as a multipart part called "file". Its name, size and type are
        // echoed in the reply, so the checks below cover the upload and the parsing of the answer
        // together.
        const auto& part = req.files.find("file")->second;
        res.set_content("{\"bpm\":126,\"title\":\"" + part.filename + "\",\"size\":" +
                            std::to_string(part.content.size()) + ",\"type\":\"" + part.content_type + "\"}",
                        "application/json");
    });
    start();

    const JsonDocument reply = awaitResult(api().analyzeFileReply(m_audio));
    EXPECT_EQ(reply.root().string("title"), QStringLiteral("Artist - Track.mp3"));
    EXPECT_EQ(reply.root().integer("size"), 14);
    EXPECT_EQ(reply.root().string("type"), QStringLiteral("application/octet-stream"));
    awaitResult(api().analyzeFileReply(m_audio, /*force=*/true));

    const auto seen = m_server.seen();
    ASSERT_EQ(seen.size(), 2u);
    // Headers are read from the first request only; the second upload differs by its force flag,
    // which must show up as a query parameter while the plain upload has no query at all.
    const auto header = [&](const char* name) { return QString::fromStdString(seen[0].headers.find(name)->second); };
    EXPECT_EQ(header("Accept"), QStringLiteral("application/json"));
    EXPECT_EQ(header("X-Client-Version"), QStringLiteral("2.3.0"));
    EXPECT_EQ(header("X-Platform"), QStringLiteral("windows"));
    EXPECT_EQ(header("X-Original-Path"), m_audio);
    EXPECT_TRUE(header("Content-Type").startsWith(QStringLiteral("multipart/form-data; boundary=")));
    EXPECT_EQ(seen[0].target, "/analyze");
    EXPECT_EQ(seen[1].target, "/analyze?force=true");
}

TEST_F(ApiServiceTest, RepliesMapToTheirFailureKinds) {
    using Kind = ApiException::Kind;
    // Status 400 takes its message from the body: a text "detail" wins, null values fall through
    // to "error", and a "detail" that is a list gives the general message even though "message" is
    // filled. Other statuses ignore the body here. 500, 502 and 503 share one wording, while 504,
    // 422, 401 and 308 get the plain "Error HTTP" form, still as Kind::Server.
    const struct {
        int status;
        std::string body;
        Kind kind;
        QString message;
        std::optional<int> code;
    } cases[] = {
        {400, R"({"detail":"Formato no soportado"})", Kind::Validation, "Formato no soportado", 400},
        {400, R"({"detail":[{"loc":"file"}],"message":"ignored"})", Kind::Validation, "Datos invlidos", 400},
        {400, R"({"detail":null,"message":null,"error":"Archivo corrupto"})", Kind::Validation, "Archivo corrupto", 400},
        {400, "not json", Kind::Validation, "Datos invlidos", 400},
        {404, "{}", Kind::NotFound, "Recurso no encontrado", 404},
        {500, "", Kind::Server, "Error del servidor (500)", 500},
        {502, "", Kind::Server, "Error del servidor (502)", 502},
        {503, "", Kind::Server, "Error del servidor (503)", 503},
        {422, "{}", Kind::Server, "Error HTTP 422", 422},
        {401, "{}", Kind::Server, "Error HTTP 401", 401},
        {504, "", Kind::Server, "Error HTTP 504", 504},
        {308, "", Kind::Server, "Error HTTP 308", 308},
    };
    // Shared with the handler by reference. It moves on only after an upload has been awaited, so
    // the server answers with the row the loop is checking.
    int current = 0;
    m_server.server().Post("/analyze", [&](const httplib::Request&, httplib::Response& res) {
        const auto& c = cases[current];
        res.status = c.status;
        if (c.status == 308) {
            // The target differs from the engine's address, and the expected result is still
            // "Error HTTP 308": the redirect must be reported, not followed.
            res.set_header("Location", "http://127.0.0.1:1/elsewhere");
        }
        res.set_content(c.body, "application/json");
    });
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const Failure failure = analyzeFailure();
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.message, c.message);
        EXPECT_EQ(failure.status, c.code);
        ++current;
    }
}

TEST_F(ApiServiceTest, SuccessfulRepliesMustBeJsonObjects) {
    // An empty body counts as an empty object, so callers can read fields without a special case.
    // HTML and a JSON array are refused although the server said 200.
    const struct {
        std::string body;
        bool ok;
    } cases[] = {{"", true}, {"{\"bpm\":128.5}", true}, {"<html>", false}, {"[1,2]", false}};
    int current = 0;
    m_server.server().Post("/analyze", [&](const httplib::Request&, httplib::Response& res) {
        // Only the first row, the one with the empty body, is sent as 204 No Content.
        res.status = current == 0 ? 204 : 200;
        res.set_content(cases[current].body, "application/json");
    });
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        if (c.ok) {
            const JsonDocument reply = awaitResult(api().analyzeFileReply(m_audio));
            EXPECT_TRUE(reply.root().isObject());
            EXPECT_EQ(reply.root().size(), c.body.empty() ? 0 : 1);
        } else {
            const Failure failure = analyzeFailure();
            EXPECT_EQ(failure.kind, ApiException::Kind::Server);
            EXPECT_TRUE(failure.message.startsWith(QStringLiteral("Error analizando: "))) << failure.message.toStdString();
            // The exchange itself went well, so the failure carries no HTTP status; only the
            // content was unusable.
            EXPECT_FALSE(failure.status);
        }
        ++current;
    }
}

TEST_F(ApiServiceTest, TimeoutsRefusalsAndMissingFilesAreTheirOwnFailures) {
    m_server.server().Post("/analyze", [this](const httplib::Request&, httplib::Response& res) {
        // The reply is held back, so the 300 ms limit set below runs out first and the upload ends
        // as a timeout.
        m_server.holdUntilReleased();
        res.set_content("{}", "application/json");
    });
    start();
    api().setLimits({.analyze = 300ms});
    Failure failure = analyzeFailure();
    EXPECT_EQ(failure.kind, ApiException::Kind::Timeout);
    EXPECT_EQ(failure.message, QStringLiteral("Timeout en anlisis"));

    // From here the engine refuses connections, and this stays so for the missing-file check
    // further down. That check still expects HttpError, which shows that an unreadable file is not
    // reported as a lost connection.
    m_test.root().get<ApiConfig>().setBackend(QStringLiteral("http://127.0.0.1:%1").arg(refusedPort()));
    // Caught by hand because a lost connection is checked as a NetworkException, with the
    // underlying error kept as its cause; analyzeFailure() looks only for ApiException.
    try {
        awaitResult(api().analyzeFileReply(m_audio));
        ADD_FAILURE();
    } catch (const NetworkException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Sin conexin"));
        EXPECT_TRUE(e.cause());
    }

    // Not an engine failure: the caller sees the file error itself.
    EXPECT_THROW(awaitResult(api().analyzeFileReply(m_dir.filePath(QStringLiteral("gone.mp3")))), HttpError);

    // No engine address at all fails at once, with a message that says so.
    m_test.root().get<ApiConfig>().setBackend(QString());
    failure = analyzeFailure();
    EXPECT_EQ(failure.kind, ApiException::Kind::Server);
    EXPECT_EQ(failure.message, QStringLiteral("Error analizando: no address configured"));
}

TEST_F(ApiServiceTest, AnalyzeFileReadsTheReplyIntoARecord) {
    // The reply has neither a path nor a file name, so the record must take both from the uploaded
    // file. The title, however, comes from "track_title" and not from that name.
    reply(200, R"({"bpm":126,"energy_dj":7,"key":"Am","camelot":"8A","track_title":"Night Drive",)"
               R"("artist":"Kai","duration":312.5,"fingerprint":"fp1"})");
    start();
    const AudioAnalysis analysis = awaitResult(api().analyzeFile(m_audio));
    EXPECT_EQ(analysis.track.filePath, m_audio);
    EXPECT_EQ(analysis.track.fileName, QStringLiteral("Artist - Track.mp3"));
    EXPECT_EQ(analysis.track.title, QStringLiteral("Night Drive"));
    EXPECT_EQ(analysis.track.artist, QStringLiteral("Kai"));
    EXPECT_EQ(analysis.track.duration, 312.5);
    EXPECT_EQ(analysis.tempo.bpm, 126);
    EXPECT_EQ(analysis.key.camelot, QStringLiteral("8A"));
    EXPECT_EQ(analysis.fingerprint, QStringLiteral("fp1"));
}

TEST_F(ApiServiceTest, CommunityBeatGridNeedsContributors) {
    // A grid counts only when "contributors" is a JSON integer above zero. Zero, a missing field,
    // the text "3" and even 3.0 are turned down, as are an array around a good object, broken JSON
    // and a good body sent with 404.
    const struct {
        int status;
        std::string body;
        bool found;
    } cases[] = {
        {200, R"({"contributors":3,"bpm_adjust":0.5,"beat_offset":0.12})", true},
        {200, R"({"contributors":0,"bpm_adjust":0.5})", false},
        {200, R"({"bpm_adjust":0.5})", false},
        {200, R"({"contributors":"3"})", false},
        {200, R"({"contributors":3.0})", false},
        {200, R"([{"contributors":3}])", false},
        {200, "nope", false},
        {404, R"({"contributors":3})", false},
    };
    int current = 0;
    m_server.server().Get(R"(/community/beat-grid/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        m_server.record(req);
        res.status = cases[current].status;
        res.set_content(cases[current].body, "application/json");
    });
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // The fingerprint holds characters with a meaning in URLs: unescaped, "/" would start a
        // new segment, "?" a query and "#" a fragment.
        const std::optional<JsonDocument> grid = awaitResult(api().getCommunityBeatGrid(QStringLiteral("fp/1 ?#")));
        ASSERT_EQ(grid.has_value(), c.found);
        if (grid) {
            EXPECT_EQ(grid->root().number("beat_offset"), 0.12);
        }
        ++current;
    }
    // The fingerprint stays one path segment.
    EXPECT_EQ(m_server.seen().front().target, "/community/beat-grid/fp%2F1%20%3F%23");

    // Unlike an upload, this look-up answers a refused connection with no value instead of an
    // exception, so a caller can't tell it from a track without a grid.
    m_test.root().get<ApiConfig>().setBackend(QStringLiteral("http://127.0.0.1:%1").arg(refusedPort()));
    EXPECT_FALSE(awaitResult(api().getCommunityBeatGrid(QStringLiteral("fp1"))));
}

TEST_F(ApiServiceTest, CorrectionsCarryTheDeviceIdInOrder) {
    // The handler reads this by reference, so the assignment further down changes the answer of
    // the running server.
    int status = 200;
    m_server.server().Post("/community/beat-grid", [&](const httplib::Request& req, httplib::Response& res) {
        m_server.record(req);
        res.status = status;
    });
    start();

    // The arguments are fingerprint, beat offset, tempo adjustment and original tempo, while the
    // body puts bpm_adjust before beat_offset. Swapping the two numbers would compile without
    // complaint.
    EXPECT_TRUE(awaitResult(api().submitBeatGridCorrection(QStringLiteral("fp1"), 0.12, -0.5, 126)));
    // Asked for only after the submission, so the id in the body must already have been made by
    // the submission itself and then kept.
    const QString deviceId = awaitResult(api().getDeviceId());
    const auto seen = m_server.seen();
    ASSERT_EQ(seen.size(), 1u);
    // Compared as raw text, so the order of the keys and the form of the numbers count too: the
    // original tempo 126 has to be written as 126.0.
    EXPECT_EQ(QString::fromStdString(seen[0].body),
              QStringLiteral(R"({"fingerprint":"fp1","device_id":"%1","bpm_adjust":-0.5,"beat_offset":0.12,)"
                             R"("original_bpm":126.0})")
                  .arg(deviceId));
    EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "application/json");
    EXPECT_EQ(seen[0].headers.count("X-Client-Version"), 0u);

    // 201 is a success in HTTP, yet the correction then counts as not accepted. A refused
    // connection also gives false and doesn't throw.
    status = 201;
    EXPECT_FALSE(awaitResult(api().submitBeatGridCorrection(QStringLiteral("fp1"), 0.12, 0, 126)));
    m_test.root().get<ApiConfig>().setBackend(QStringLiteral("http://127.0.0.1:%1").arg(refusedPort()));
    EXPECT_FALSE(awaitResult(api().submitBeatGridCorrection(QStringLiteral("fp1"), 0.12, 0, 126)));
}

TEST_F(ApiServiceTest, DeviceIdIsMadeOnceAndKept) {
    // Exactly 32 lowercase hex digits, so a UUID with dashes or capitals would not pass.
    static const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
    const QString first = awaitResult(api().getDeviceId());
    EXPECT_TRUE(hex32.match(first).hasMatch()) << first.toStdString();
    EXPECT_EQ(awaitResult(api().getDeviceId()), first);
    EXPECT_EQ(m_test.prefs().getString(QStringLiteral("device_id")), first);

    // After the restart the id can come only from the stored preference. Everything below goes
    // through the returned root, not through one obtained earlier.
    AppRoot& restarted = m_test.restart();
    EXPECT_EQ(awaitResult(restarted.get<ApiService>().getDeviceId()), first);

    // The restarted service has already handed out the first id, so getting a different one now
    // shows that the preference decides and no copy in memory outlives it.
    awaitResult(restarted.prefs().remove(QStringLiteral("device_id")));
    const QString second = awaitResult(restarted.get<ApiService>().getDeviceId());
    EXPECT_TRUE(hex32.match(second).hasMatch());
    EXPECT_NE(second, first);
}
