/*
 * Sends a preview and sync backend requests it has to turn down, first in process and then as the
 * built program, and checks the status of each and that ordinary requests still succeed
 * afterwards. The fixture gives a test its own temporary folder and a server with small size caps
 * on a free port, so SetUp() has to succeed before client() can use that port. The upload test
 * also looks at the folder on disk, because status codes can't show whether two bodies were mixed
 * in one file.
 */
#include "backend_server.h"

#include "support/backend_program.h"
#include "support/raw_http_client.h"

#include <QCryptographicHash>
#include <QDir>
#include <QMessageAuthenticationCode>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <string>
#include <vector>

namespace {

const QByteArray kGuardTestKey = "guard-test-key";

// HMAC-SHA256 of the body's bytes in lower-case hex, made with the key the fixture hands to the
// server. A case signs the very string it posts, so its refusal can't be blamed on a signature
// that doesn't fit.
std::string guardTestSignature(const std::string& body) {
    return QMessageAuthenticationCode::hash(QByteArray::fromStdString(body), kGuardTestKey, QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// The stand-in backend on a free port of 127.0.0.1 with small caps, so a test can pass them.
class BackendRequestGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        mirevo::backend::BackendServer::Limits limits;
        // The caps are picked to fit the tests: a push of 65 KiB is 1 KiB over, 300,000 brackets
        // are far over the 16 KiB for JSON, and the uploads of 48 and 40 KiB stay under the
        // preview cap.
        limits.pushBytes = 64 * 1024;
        limits.jsonBytes = 16 * 1024;
        limits.previewBytes = 64 * 1024;
        m_backend = std::make_unique<mirevo::backend::BackendServer>(m_dir.path(), kGuardTestKey, limits);
        ASSERT_GT(m_backend->start(0), 0);
    }

    // A client of its own per call keeps the upload threads from sharing one connection. The read
    // timeout turns a server that hangs into an empty result after 30 seconds.
    std::unique_ptr<httplib::Client> client() const {
        auto made = std::make_unique<httplib::Client>("127.0.0.1", m_backend->port());
        made->set_read_timeout(30, 0);
        return made;
    }

    httplib::Result uploadPreview(const std::string& name, const std::string& bytes, httplib::Headers headers = {}) {
        httplib::MultipartFormDataItems items{{"file", bytes, name + ".mp3", "audio/mpeg"}};
        return client()->Post(("/preview/upload/" + name).c_str(), headers, items);
    }

    // Declared before the server, so it is destroyed after it: the folder outlives the server that
    // was given its path.
    QTemporaryDir m_dir;
    std::unique_ptr<mirevo::backend::BackendServer> m_backend;
};

// Each hostile request gets a 4xx before its body is read or its signature checked, and the
// backend keeps serving.
TEST_F(BackendRequestGuardTest, RefusesHostileRequestsAndKeepsServing) {
    const std::string nested(300000, '[');
    const std::string deep = R"({"device_id":"d","changes":[{"data_type":"x","item_key":"k","payload":)" +
                             std::string(300, '[') + std::string(300, ']') + "}]}";
    const std::string check = R"({"track_ids":["a"]})";
    const std::string own = "127.0.0.1:" + std::to_string(m_backend->port());
    // Some rows are wrong in two ways, which pins the order of the checks. The third is both
    // broken JSON and text/plain and has to get 415, not 400; the oversized push has a wrong
    // signature too and has to get 413. The deep push is small, signed and well-formed, so nothing
    // but its 300 nested lists is left to explain the 400.
    const struct {
        const char* path;
        std::string body;
        std::string contentType;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"/previews/check", nested, "application/json", {}, 413},
        {"/previews/check", std::string(1000, '['), "application/json", {}, 400},
        {"/previews/check", nested.substr(0, 1000), "text/plain", {}, 415},
        {"/sync/push", deep, "application/json", {{"X-Signature", guardTestSignature(deep)}}, 400},
        {"/sync/push", std::string(65 * 1024, ' '), "application/json", {{"X-Signature", "0"}}, 413},
        {"/sync/detected-tracks", check, "text/plain", {{"X-Signature", guardTestSignature(check)}}, 415},
        {"/previews/check", check, "application/json", {{"Host", "evil.example:" + std::to_string(m_backend->port())}}, 421},
        {"/previews/check", check, "application/json", {{"Origin", "http://evil.example"}}, 403},
        {"/previews/check", check, "application/json", {{"Host", "[::1]:" + std::to_string(m_backend->port())}}, 200},
        {"/previews/check", check, "application/json", {{"Origin", "http://" + own}}, 200},
    };
    for (const auto& c : cases) {
        auto result = client()->Post(c.path, c.headers, c.body, c.contentType.c_str());
        ASSERT_TRUE(result) << c.path << " " << c.body.substr(0, 40);
        EXPECT_EQ(result->status, c.status) << c.path << " " << c.body.substr(0, 40) << " " << result->body;
    }
    auto reads = client();
    auto rebound = reads->Get("/artwork/x.jpg", httplib::Headers{{"Host", "evil.example"}});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 421);
    auto fine = reads->Post("/previews/check", check, "application/json");
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->status, 200);
}

// Uploads of one name at once each write a file of their own, the one kept is whole, and a name
// that is an upload's temporary ending is refused.
TEST_F(BackendRequestGuardTest, UploadsOfOneNameNeverMixAndPartNamesAreRefused) {
    const std::string first(48 * 1024, 'a');
    const std::string second(40 * 1024, 'b');
    // Four at a time: the library listens with room for five connections not yet accepted (fixed
    // in the system's build of it), and a burst past that loses connections in the kernel.
    for (int wave = 0; wave < 4; ++wave) {
        std::vector<std::future<int>> sent;
        for (int pair = 0; pair < 2; ++pair) {
            for (const std::string* bytes : {&first, &second}) {
                // std::launch::async forces a thread per upload; the default policy could put the
                // work off until get() and run the uploads one after another. The pointer is
                // captured by value because the loop variable changes, and the strings it points
                // to outlive the wave.
                sent.push_back(std::async(std::launch::async, [this, bytes] {
                    auto result = uploadPreview("same-id", *bytes);
                    return result ? result->status : -1;
                }));
            }
        }
        for (auto& status : sent) {
            EXPECT_EQ(status.get(), 200);
        }
    }
    QFile stored(m_dir.path() + QStringLiteral("/previews/same-id"));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const std::string kept = stored.readAll().toStdString();
    EXPECT_TRUE(kept == first || kept == second) << "a mix of " << kept.size() << " bytes";
    // Hidden files are listed as well, so a temporary file left by one of the sixteen uploads
    // would raise the count above one.
    EXPECT_EQ(QDir(m_dir.path() + QStringLiteral("/previews")).entryList(QDir::Files | QDir::Hidden).size(), 1);

    for (const std::string name : {"same-id.part", "x.mp3.part"}) {
        auto refused = uploadPreview(name, "partial");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 400) << name;
    }
    const std::string ask = R"({"track_ids":["same-id","same-id.part"]})";
    auto checked = client()->Post("/previews/check", ask, "application/json");
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->body, R"({"available":["same-id"]})");

    auto foreignForm = uploadPreview("same-id", "overwritten", {{"Origin", "https://evil.example"}});
    ASSERT_TRUE(foreignForm);
    EXPECT_EQ(foreignForm->status, 403);
    stored.seek(0);
    EXPECT_EQ(stored.readAll().toStdString(), kept);
}

// The same refusals from the built program with its own default limits, and it keeps serving.
TEST(BackendProgramRequestGuard, RefusesHostileRequestsAndKeepsServing) {
    BackendProgram backend(QString::fromLatin1(kGuardTestKey));
    ASSERT_GT(backend.port(), 0);
    const std::string nested(300000, '[');
    const std::string check = R"({"track_ids":["a"]})";
    const std::string port = std::to_string(backend.port());
    // The same 300,000 brackets that got 413 under the fixture's 16 KiB cap get 400 here: the
    // default limits let the size pass, and the content is what fails.
    const struct {
        std::string body;
        std::string contentType;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {nested, "application/json", {}, 400},
        {nested, "text/plain", {}, 415},
        {check, "application/json", {{"Host", "evil.example:" + port}}, 421},
        {check, "application/json", {{"Origin", "http://evil.example"}}, 403},
    };
    httplib::Client client("127.0.0.1", backend.port());
    client.set_read_timeout(30, 0);
    for (const auto& c : cases) {
        auto result = client.Post("/previews/check", c.headers, c.body, c.contentType.c_str());
        ASSERT_TRUE(result) << c.contentType << " " << c.body.substr(0, 40);
        EXPECT_EQ(result->status, c.status)
            << c.contentType << " " << c.body.substr(0, 40) << " " << result->body;
    }

    // A length far past the cap is refused from the header alone, without waiting for the body.
    EXPECT_EQ(rawStatusLine(backend.port(), "POST /previews/check HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                              "\r\nContent-Type: application/json\r\n"
                                              "Content-Length: 9000000000\r\n\r\n{"),
              "HTTP/1.1 413 Payload Too Large");

    httplib::MultipartFormDataItems part{{"file", "partial", "x.mp3", "audio/mpeg"}};
    auto refusedPart = client.Post("/preview/upload/x.mp3.part", part);
    ASSERT_TRUE(refusedPart);
    EXPECT_EQ(refusedPart->status, 400);

    auto fine = client.Post("/previews/check", check, "application/json");
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->status, 200);
    EXPECT_EQ(fine->body, R"({"available":[]})");
    EXPECT_TRUE(backend.running());
}

}  // namespace
