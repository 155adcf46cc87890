#include "engine_test_support.h"
#include "support/raw_http_client.h"
#include "analysis_service.h"
#include "engine_server.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

using namespace mirevo::engine::testing;
using namespace std::chrono_literals;

namespace {

// The engine's server in this process with a read wait of one second, so a test can outlast it.
class EngineConnectionLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        mirevo::localhttp::ConnectionLimits limits;
        limits.readTimeout = 1s;
        m_server = std::make_unique<mirevo::engine::EngineServer>(m_service, limits);
        m_port = m_server->bind(0);
        ASSERT_GT(m_port, 0);
        m_serving = std::thread([this] { m_server->run(); });
    }
    void TearDown() override {
        if (m_serving.joinable()) {
            m_server->stop();
            m_serving.join();
        }
    }

    std::string header(const std::string& request, std::size_t length) const {
        return request + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) +
               "\r\nContent-Type: multipart/form-data; boundary=paced\r\nContent-Length: " +
               std::to_string(length) + "\r\n\r\n";
    }

    QTemporaryDir m_dir;
    mirevo::engine::AnalysisService m_service{m_dir.filePath(QStringLiteral("data")).toStdString()};
    std::unique_ptr<mirevo::engine::EngineServer> m_server;
    std::thread m_serving;
    int m_port = -1;
};

std::string formWith(const std::string& fileName, const std::string& bytes) {
    return "--paced\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--paced--\r\n";
}

} // namespace

// A client that stops sending in the middle of its header or body is answered once one read has
// waited its second, instead of holding its worker for minutes.
TEST_F(EngineConnectionLimitsTest, AClientThatStopsSendingIsAnsweredAfterOneReadsWait) {
    const std::string form = formWith("cut.wav", std::string(4096, 'x'));
    const struct {
        const char* name;
        std::string sent;
    } cases[] = {
        {"header", "GET /health HTTP/1.1\r\nHost: 127.0"},
        {"body", header("POST /analyze", form.size()) + form.substr(0, form.size() / 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpClient client(m_port);
        ASSERT_TRUE(client.connected());
        client.send(c.sent);
        EXPECT_EQ(client.statusLine(10s), "HTTP/1.1 400 Bad Request");
    }
}

// The wait is for each read, not for the request: an upload that keeps sending, a piece every
// quarter second for more than twice the wait, is analysed.
TEST_F(EngineConnectionLimitsTest, AnUploadThatKeepsSendingIsNeverCut) {
    const std::string wav = m_dir.filePath(QStringLiteral("paced.wav")).toStdString();
    makeAudio(wav, kickPattern(124, true), 8.0);
    std::ifstream in(wav, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string form = formWith("paced.wav", bytes.str());

    RawHttpClient client(m_port);
    ASSERT_TRUE(client.connected());
    client.send(header("POST /analyze", form.size()));
    constexpr int kPieces = 10;
    const std::size_t piece = form.size() / kPieces + 1;
    for (std::size_t at = 0; at < form.size(); at += piece) {
        std::this_thread::sleep_for(250ms);
        client.send(form.substr(at, piece));
    }
    EXPECT_EQ(client.statusLine(60s), "HTTP/1.1 200 OK");
}
