/*
 * Runs DesktopIdentifyService against a loopback server that answers /recognize, and checks what
 * is uploaded, how a reply becomes an IdentifyResult, and that a failure gives an empty result and
 * a log line instead of an exception. In the fixture, serve() registers the handler, starts the
 * server and points ApiConfig at it, so it has to come before identify(). Each request is recorded
 * before the test's handler sees it, which lets tests count what was really sent. The log capture
 * shows which path a failure took.
 */
#include "services/identify_service.h"

#include "http_client_test_server.h"
#include "platform/debug_console.h"
#include "support/test_root.h"
#include "utils/api_config.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

constexpr qint64 kLimit = DesktopIdentifyService::kMaxUploadBytes;

// A file of `size` bytes whose byte i is i % 251, so a part cut in the wrong place shows.
void writePatterned(const QString& path, qint64 size) {
    // One case puts its file in a folder of its own, which does not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 written = 0; written < size;) {
        // The last block may be shorter than 1 MiB, so only n bytes of it are filled and written.
        const qint64 n = std::min<qint64>(block.size(), size - written);
        for (qint64 i = 0; i < n; ++i) {
            // Counts from the start of the file, not of the block. 251 does not divide 1 MiB, so
            // the second block starts with 149, and content taken from there would not pass for
            // the beginning.
            block[i] = char((written + i) % 251);
        }
        file.write(block.constData(), n);
        written += n;
    }
}

// Accepts only content that starts at the file's first byte. Empty or shortened content passes
// too, so the length has to be checked separately.
bool isPatterned(const std::string& content) {
    for (size_t i = 0; i < content.size(); ++i) {
        // Plain char may be signed: a byte of 200 would compare as -56 without the cast.
        if (static_cast<unsigned char>(content[i]) != i % 251) {
            return false;
        }
    }
    return true;
}

class IdentifyTest : public ::testing::Test {
protected:
    // Call it once per test: a second start() would assign over a running std::thread, which ends
    // the program. The handler is copied into the route because it runs after this function has
    // returned.
    void serve(std::function<void(const httplib::Request&, httplib::Response&)> handler) {
        m_server.server().Post("/recognize", [this, handler](const httplib::Request& req, httplib::Response& res) {
            m_server.record(req);
            handler(req, res);
        });
        m_server.start();
        m_test.root().get<ApiConfig>().setBackend(m_server.url());
    }
    void serveJson(std::string body) {
        serve([body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); });
    }
    std::optional<IdentifyResult> identify(const QString& path) {
        return awaitResult(m_test.root().get<DesktopIdentifyService>().identify(path));
    }
    QString smallFile() {
        const QString path = m_dir.filePath(QStringLiteral("track.mp3"));
        writePatterned(path, 1000);
        return path;
    }

    TestRoot m_test;
    QTemporaryDir m_dir;
    // Destroyed before m_dir and m_test, so the server's threads have been joined while the folder
    // and the root still exist.
    LoopbackServer m_server;
    DebugLogCapture m_log;
};

} // namespace

// Up to the limit a file goes whole under its own name; beyond it, its first bytes go as
// "chunk." + the extension of the file name, lower-cased.
TEST_F(IdentifyTest, LargeFilesAreSentAsTheirFirstBytes) {
    serve([](const httplib::Request& req, httplib::Response& res) {
        const auto& part = req.files.find("file")->second;
        // The reply carries the findings back as fields of the result: the file name received as
        // title, the byte count as album and the pattern check as label.
        res.set_content(R"({"status":"found","title":")" + part.filename + R"(","album":")" +
                            std::to_string(part.content.size()) + R"(","label":")" +
                            (isPatterned(part.content) ? "intact" : "mangled") + "\"}",
                        "application/json");
    });
    const struct {
        QString relative;
        qint64 size;
        // The name the server must receive. "a.b/no extension" shows that a dot in a folder does
        // not count: the name itself has no extension, so it becomes "chunk.bin".
        QString sentName;
    } cases[] = {
        {"exact.flac", kLimit, "exact.flac"},
        {"over.FLAC", kLimit + 1, "chunk.flac"},
        {"a.b/no extension", kLimit + 1, "chunk.bin"},
        {"small.m4a", 10, "small.m4a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative.toStdString());
        const QString path = m_dir.filePath(c.relative);
        writePatterned(path, c.size);
        const auto result = identify(path);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->title, c.sentName);
        // One byte over the limit still uploads exactly kLimit bytes.
        EXPECT_EQ(result->album, QString::number(std::min(c.size, kLimit)));
        EXPECT_EQ(result->label, QStringLiteral("intact"));
        // Frees the disk space before the next large file is written.
        QFile::remove(path);
    }
    EXPECT_TRUE(m_log.contains(QStringLiteral("IdentifyService: sending ") + m_dir.filePath("exact.flac") +
                               QStringLiteral(" (15.0 MB)")));
}

TEST_F(IdentifyTest, ResultsFallBackAcrossArtworkSources) {
    const struct {
        const char* reply;
        // The order is artwork_url, then the first spotify image, then the deezer cover. An empty
        // image list counts as no image and lets the next source in.
        std::optional<QString> artwork;
    } cases[] = {
        {R"({"status":"found","artwork_url":"https://a/1.jpg","spotify":{"album":{"images":[{"url":"https://s/2.jpg"}]}}})",
         "https://a/1.jpg"},
        {R"({"status":"found","spotify":{"album":{"images":[{"url":"https://s/2.jpg"}]}},"deezer":{"album":{"cover_big":"https://d/3.jpg"}}})",
         "https://s/2.jpg"},
        {R"({"status":"found","spotify":{"album":{"images":[]}},"deezer":{"album":{"cover_big":"https://d/3.jpg"}}})",
         "https://d/3.jpg"},
        {R"({"status":"found","spotify":{"album":{"images":[]}}})", std::nullopt},
        {R"({"status":"found"})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // Converts the parsed reply directly, so this test needs no server.
        const IdentifyResult result = DesktopIdentifyService::resultFromReply(JsonDocument::parse(c.reply).root());
        EXPECT_EQ(result.artworkUrl, c.artwork);
        // A missing title or artist gets a placeholder text, while a missing album stays empty.
        EXPECT_EQ(result.title, QStringLiteral("Unknown Title"));
        EXPECT_EQ(result.artist, QStringLiteral("Unknown Artist"));
        EXPECT_FALSE(result.album);
    }
}

TEST_F(IdentifyTest, FoundReplyGivesTheRecording) {
    serveJson(R"({"status":"found","title":"Strobe","artist":"deadmau5","album":"For Lack","label":"mau5trap",)"
              R"("genre":"Progressive House","artwork_url":"https://img/x.jpg"})");
    const auto result = identify(smallFile());
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (IdentifyResult{"Strobe", "deadmau5", "For Lack", "mau5trap", "Progressive House",
                                       "https://img/x.jpg"}));
    EXPECT_FALSE(m_test.root().get<DesktopIdentifyService>().isBusy());
}

TEST_F(IdentifyTest, FailuresAreLoggedAndYieldNothing) {
    const struct {
        int status;
        std::string body;
        // Text the log has to contain. For a body that is not JSON and for a title that is a
        // number, only the prefix is fixed.
        QString logged;
    } cases[] = {
        {200, R"({"status":"not_found","title":"Would be wrong"})", "IdentifyService: track not found"},
        {500, "engine down", "IdentifyService: server error 500: engine down"},
        {200, "<html>", "IdentifyService error: "},
        {200, R"({"status":"found","title":42})", "IdentifyService error: "},
    };
    // A plain int will do: it changes only after identify() has returned, when no request is being
    // answered.
    int current = 0;
    serve([&](const httplib::Request&, httplib::Response& res) {
        res.status = cases[current].status;
        res.set_content(cases[current].body, "text/plain");
    });
    const QString path = smallFile();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        m_log.clear();
        EXPECT_FALSE(identify(path));
        EXPECT_TRUE(m_log.contains(c.logged)) << m_log.lines().join('\n').toStdString();
        ++current;
    }

    m_log.clear();
    const QString missing = m_dir.filePath(QStringLiteral("missing.mp3"));
    EXPECT_FALSE(identify(missing));
    // The whole log is compared, so no line about sending may appear either. The count below stays
    // at the four cases, which proves that nothing was uploaded.
    EXPECT_EQ(m_log.lines(), QStringList{QStringLiteral("IdentifyService: file not found: ") + missing});
    EXPECT_EQ(m_server.seen().size(), 4u);
}

TEST_F(IdentifyTest, OneRequestAtATime) {
    serve([this](const httplib::Request&, httplib::Response& res) {
        // Keeps the first reply back long enough for the second call to find the service busy.
        m_server.holdUntilReleased(300ms);
        res.set_content(R"({"status":"found","title":"First"})", "application/json");
    });
    DesktopIdentifyService& service = m_test.root().get<DesktopIdentifyService>();
    const QString path = smallFile();
    // The coroutine runs at once up to its first suspension, so the busy flag is set before any
    // event loop turns.
    auto first = service.identify(path);
    EXPECT_TRUE(service.isBusy());
    // Refused with an empty result while the first is pending; the single recorded request below
    // shows that it never reached the server.
    EXPECT_FALSE(awaitResult(service.identify(path)));
    const auto result = awaitResult(std::move(first));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->title, QStringLiteral("First"));
    EXPECT_FALSE(service.isBusy());
    EXPECT_EQ(m_server.seen().size(), 1u);
}

TEST_F(IdentifyTest, TimeOutClearsTheBusyFlag) {
    serve([this](const httplib::Request&, httplib::Response& res) {
        m_server.holdUntilReleased();
        res.set_content("{}", "application/json");
    });
    DesktopIdentifyService& service = m_test.root().get<DesktopIdentifyService>();
    // The handler holds its reply until the server stops, so this limit ends the exchange.
    service.setTimeout(200ms);
    EXPECT_FALSE(identify(smallFile()));
    // A flag left set by the failure would make the service refuse later calls.
    EXPECT_FALSE(service.isBusy());
    EXPECT_TRUE(m_log.lines().last().startsWith(QStringLiteral("IdentifyService error: ")));
}
