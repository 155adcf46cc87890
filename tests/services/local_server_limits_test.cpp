#include "running_engine.h"
#include "support/backend_program.h"
#include "support/raw_http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Both local servers as the application runs them: the built programs with their own defaults.
class LocalServerLimitsTest : public ::testing::Test {
protected:
    struct Server {
        const char* name;
        int port;
        // A request any client may make, and its answer.
        const char* path;
        int status;
    };

    void SetUp() override {
        ASSERT_TRUE(m_engine.started());
        ASSERT_GT(m_backend.port(), 0);
    }

    std::vector<Server> servers() const {
        return {{"mirevo_engine", m_engine.port(), "/health", 200},
                {"mirevo_backend", m_backend.port(), "/artwork/none.jpg", 404}};
    }

    static void expectAnswered(const Server& server) {
        httplib::Client client("127.0.0.1", server.port);
        client.set_connection_timeout(10, 0);
        client.set_read_timeout(10, 0);
        auto answered = client.Get(server.path);
        ASSERT_TRUE(answered) << httplib::to_string(answered.error());
        EXPECT_EQ(answered->status, server.status);
    }

    RunningEngine m_engine;
    BackendProgram m_backend{QStringLiteral("limits-test-key")};
};

} // namespace

// Connections that send part of a header and then nothing each hold a worker until their read
// times out; a request of another client meanwhile is still answered, within the client's own wait
// of 10 s (it used to wait behind them for 20 s on the backend, minutes on the engine).
TEST_F(LocalServerLimitsTest, ClientsStalledInTheirHeaderLeaveRoomForOthers) {
    for (const Server& server : servers()) {
        SCOPED_TRACE(server.name);
        std::vector<std::unique_ptr<RawHttpClient>> stalled;
        for (int i = 0; i < 16; ++i) {
            stalled.push_back(std::make_unique<RawHttpClient>(server.port));
            ASSERT_TRUE(stalled.back()->connected());
            stalled.back()->send("GET /health HTTP/1.1\r\nHost: 127.0");
        }
        expectAnswered(server);
    }
}

// A body whose declared length is past its route's cap is refused from its header alone, at once:
// these clients send no body. An upload is refused past its cap and the form's framing (64 KiB);
// one that asks before sending its body is refused instead of being told to go on, and so is a
// JSON body that asks (one that does not ask is read up to 16 MiB, so that a client still sending
// gets the answer); at the cap each is told to go on.
TEST_F(LocalServerLimitsTest, BodiesDeclaredPastTheirCapAreRefusedBeforeTheyAreSent) {
    const std::string form = "multipart/form-data; boundary=limits";
    const std::string json = "application/json";
    const struct {
        const char* server;
        const char* path;
        std::string type;
        const char* length;
        bool asksFirst;
        const char* status;
    } cases[] = {
        {"mirevo_engine", "/analyze", form, "99999999999999", false, "HTTP/1.1 413 Payload Too Large"},
        {"mirevo_engine", "/analyze?force=true", form, "1073807361", false, "HTTP/1.1 413 Payload Too Large"},
        {"mirevo_engine", "/recognize", form, "99999999999999", false, "HTTP/1.1 413 Payload Too Large"},
        {"mirevo_engine", "/analyze", form, "99999999999999", true, "HTTP/1.1 413 Payload Too Large"},
        {"mirevo_engine", "/analyze", form, "1073807360", true, "HTTP/1.1 100 Continue"},
        {"mirevo_engine", "/community-cues", json, "1048577", true, "HTTP/1.1 413 Payload Too Large"},
        {"mirevo_engine", "/community-cues", json, "1048576", true, "HTTP/1.1 100 Continue"},
        {"mirevo_backend", "/preview/upload/track", form, "99999999999999", false,
         "HTTP/1.1 413 Payload Too Large"},
        {"mirevo_backend", "/artwork/upload/cover.jpg", form, "10551297", false,
         "HTTP/1.1 413 Payload Too Large"},
        {"mirevo_backend", "/artwork/upload/cover.jpg", form, "10551297", true,
         "HTTP/1.1 413 Payload Too Large"},
        {"mirevo_backend", "/artwork/upload/cover.jpg", form, "10551296", true, "HTTP/1.1 100 Continue"},
        {"mirevo_backend", "/previews/check", json, "4194305", true, "HTTP/1.1 413 Payload Too Large"},
    };
    for (const Server& server : servers()) {
        SCOPED_TRACE(server.name);
        for (const auto& c : cases) {
            if (std::string(c.server) != server.name) {
                continue;
            }
            SCOPED_TRACE(std::string(c.path) + " " + c.length + (c.asksFirst ? " asking first" : ""));
            const std::string header = std::string("POST ") + c.path +
                                       " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) +
                                       "\r\nContent-Type: " + c.type + "\r\n" +
                                       (c.asksFirst ? "Expect: 100-continue\r\n" : "") +
                                       "Content-Length: " + c.length + "\r\n\r\n";
            EXPECT_EQ(rawStatusLine(server.port, header), c.status);
        }
        expectAnswered(server);
    }
}
