/*
 * Checks how artwork is found for a track: first the picture embedded in the file, then the
 * engine, then a music search, with a cache and a memory of failed ids in front of them. One
 * loopback server plays both the engine and the search service and records each request, so
 * paths() shows in a single sequence which sources were asked. Sizes are written into ids and
 * image addresses, which lets a test choose how many bytes each source delivers. The last tests
 * cover the cache limits and direct downloads.
 */
#include "services/artwork_service.h"

#include "artwork_test_fixtures.h"
#include "http_client_test_server.h"
#include "platform/app_settings.h"
#include "platform/debug_console.h"
#include "support/test_root.h"
#include "utils/api_config.h"

#include <QFile>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

using namespace artwork_fixtures;

namespace {

// Engine and search share one server, and the default look-up has an artist and a title but no
// file, so it goes on to the search unless a test says otherwise or the engine delivers.
class ArtworkServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The engine's artwork: as many bytes as the id asks for ("size-1001"), else 404.
        m_server.server().Get(R"(/artwork/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            m_server.record(req);
            const std::string id = req.matches[1];
            // True only when the id starts with "size-". For "size-1001", substr(5) leaves "1001",
            // and the handler answers with that many bytes.
            if (id.rfind("size-", 0) == 0) {
                res.set_content(std::string(picture(std::stoi(id.substr(5))).toStdString()), "image/jpeg");
            } else {
                res.status = 404;
            }
        });
        // The search service and its pictures ("/img/<size>/600x600bb.jpg").
        m_server.server().Get("/search", [this](const httplib::Request& req, httplib::Response& res) {
            m_server.record(req);
            // Read when the request comes in, so a test may set m_searchReply after the server has
            // started.
            res.set_content(m_searchReply, "application/json");
        });
        // The first group is the size in bytes; the second takes whatever file name follows, so
        // the address still matches after the service has rewritten it.
        m_server.server().Get(R"(/img/(\d+)/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            m_server.record(req);
            res.set_content(picture(std::stoi(req.matches[1])).toStdString(), "image/jpeg");
        });
        m_server.start();
        m_test.root().get<ApiConfig>().setBackend(m_server.url());
        m_test.root().settings().setMusicSearchUrl(m_server.url());
    }

    // Runs before the fixture's members are destroyed, so the preferences still exist while their
    // writes are settled.
    void TearDown() override { settleWrites(m_test.prefs()); }

    DesktopArtworkService& service() { return m_test.root().get<DesktopArtworkService>(); }
    std::optional<QByteArray> lookUp(const QString& id, std::optional<QString> path = std::nullopt,
                                      std::optional<QString> artist = QStringLiteral("Artist"),
                                      const QString& title = QStringLiteral("Title")) {
        return awaitResult(service().getArtwork(id, path, artist, title));
    }
    // The request targets in order of arrival, with their query and still percent-encoded, which
    // lets tests check the escaping.
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& seen : m_server.seen()) {
            out.push_back(seen.target);
        }
        return out;
    }
    // The number in the path is the picture's size in bytes. The name says 100x100 like a search
    // thumbnail, so a request for 600x600 shows that the service has rewritten it.
    std::string imageUrl(int size) const {
        return m_server.url().toStdString() + "/img/" + std::to_string(size) + "/100x100bb.jpg";
    }

    TestRoot m_test;
    QTemporaryDir m_dir;
    LoopbackServer m_server;
    std::string m_searchReply = R"({"results":[]})";
    DebugLogCapture m_log;
};

} // namespace

TEST_F(ArtworkServiceTest, EmbeddedPictureComesFirstAndIsCached) {
    const QByteArray pic = picture(2048);
    const QString path = m_dir.filePath(QStringLiteral("track.mp3"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(id3File(3, id3Frame("APIC", apicContent(pic), SizeForm::Plain)));
    // Closing writes out the buffered bytes; the service opens the file on its own and could
    // otherwise find it incomplete.
    file.close();

    // The id would get 5000 acceptable bytes from the engine. Receiving 2048 with no request made
    // shows that the embedded picture wins before the network is tried.
    EXPECT_EQ(lookUp(QStringLiteral("size-5000"), path), pic);
    EXPECT_EQ(m_log.lines(), QStringList{QStringLiteral("Artwork: LOCAL 2048b for size-5000")});
    EXPECT_TRUE(paths().empty());

    // With the log emptied, a second look-up that searched again would leave a new line; silence
    // means that the cache answered.
    m_log.clear();
    EXPECT_EQ(service().getCachedArtwork(QStringLiteral("size-5000")), pic);
    EXPECT_EQ(lookUp(QStringLiteral("size-5000"), path), pic);
    EXPECT_TRUE(m_log.lines().isEmpty());
}

// The engine's picture counts above 1,000 bytes, the search's above 5,000; a refused one
// passes the look-up on to the next source.
TEST_F(ArtworkServiceTest, EachSourceHasItsMinimumSize) {
    // One picture lies exactly on the search's limit and the other a byte above it, so the first
    // has to be refused and the second taken.
    m_searchReply = R"({"results":[{"artworkUrl100":")" + imageUrl(5000) + R"("},{"artworkUrl100":")" +
                    imageUrl(5001) + R"("}]})";
    const struct {
        QString id;
        QString logged;
        int size;
    } cases[] = {
        {"size-1001", "Artwork: BACKEND 1001b for size-1001", 1001},
        {"size-1000", "Artwork: iTUNES 5001b for size-1000", 5001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        m_log.clear();
        // The file doesn't exist, which must not end the look-up: it simply moves on to the
        // engine.
        const auto found = lookUp(c.id, m_dir.filePath(QStringLiteral("not-there.mp3")));
        ASSERT_TRUE(found);
        EXPECT_EQ(found->size(), c.size);
        EXPECT_EQ(m_log.lines(), QStringList{c.logged});
    }
    // The search rewrote both thumbnails to the large size and tried them in order.
    const auto seen = paths();
    // A single request for the 5000-byte picture also shows that "size-1001", which the engine
    // satisfied, never reached the search.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "/img/5000/600x600bb.jpg"), 1);
    EXPECT_EQ(seen.back(), "/img/5001/600x600bb.jpg");
}

TEST_F(ArtworkServiceTest, SearchQueryIsFormEncodedAndOnlyNetworkAddressesAreFetched) {
    QTemporaryDir dir;
    // After the size rewrite the reply's file address would name this picture exactly.
    const QString secret = dir.filePath(QStringLiteral("600x600.jpg"));
    QFile file(secret);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // At 9000 bytes this picture would pass the search's minimum, so if the local file were read,
    // the result would be 9000 bytes and not 6000.
    file.write(picture(9000));
    file.close();
    // The first three results can't be used: an empty address, no address at all and a file
    // address. The look-up has to step over each of them and take the fourth.
    m_searchReply = R"({"results":[{"artworkUrl100":""},{"trackName":"x"},{"artworkUrl100":")" +
                    QUrl::fromLocalFile(dir.filePath(QStringLiteral("100x100.jpg"))).toString().toStdString() + R"("},{"artworkUrl100":")" +
                    imageUrl(6000) + R"("}]})";

    const auto found =
        lookUp(QStringLiteral("t1"), std::nullopt, QStringLiteral("Daft Punk"), QStringLiteral("One More Time (Radio Edit) [2000]"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 6000);
    const auto seen = paths();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "/artwork/t1");
    EXPECT_EQ(seen[1], "/search?term=Daft+Punk+One+More+Time+Radio+Edit+2000&media=music&limit=3");
    EXPECT_EQ(seen[2], "/img/6000/600x600bb.jpg");

    // Braces vanish without leaving a gap, so "Thunder{s}truck" stays one word. Runs of white
    // space become a single "+" and the outer ones go, while a real "/", "&" or "+" is
    // percent-encoded.
    EXPECT_EQ(DesktopArtworkService::searchTerm(QStringLiteral("AC/DC"), QStringLiteral("  Thunder{s}truck\t& Co+ ")),
              QByteArray("AC%2FDC+Thunderstruck+%26+Co%2B"));
}

TEST_F(ArtworkServiceTest, ATrackWithoutArtworkIsNotSearchedAgain) {
    EXPECT_FALSE(lookUp(QStringLiteral("id/with?odd#chars"), std::nullopt, std::nullopt));
    // No artist, no search; the id stays one path segment.
    EXPECT_EQ(paths(), std::vector<std::string>{"/artwork/id%2Fwith%3Fodd%23chars"});
    EXPECT_EQ(m_log.lines(), QStringList{QStringLiteral("Artwork: NONE for id/with?odd#chars")});
    EXPECT_TRUE(service().hasFailed(QStringLiteral("id/with?odd#chars")));

    m_log.clear();
    // This time artist and title are present, so a search would be possible. The request count
    // stays at 1 because the failure is remembered by id, whatever else the caller passes.
    EXPECT_FALSE(lookUp(QStringLiteral("id/with?odd#chars")));
    EXPECT_EQ(paths().size(), 1u);
    EXPECT_TRUE(m_log.lines().isEmpty());

    // Storing a picture by hand lifts the failure mark. The five bytes also show that the minimum
    // sizes belong to the look-up and not to the cache.
    service().cacheArtwork(QStringLiteral("id/with?odd#chars"), "bytes");
    EXPECT_FALSE(service().hasFailed(QStringLiteral("id/with?odd#chars")));
    EXPECT_EQ(lookUp(QStringLiteral("id/with?odd#chars")), QByteArray("bytes"));

    // An empty title also means no search.
    EXPECT_FALSE(lookUp(QStringLiteral("t2"), std::nullopt, QStringLiteral("Artist"), QString()));
    const auto seen = paths();
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const std::string& p) { return p.rfind("/search", 0) == 0; }),
              0);
}

// Without a search address, or with a plain-http one on another host, nothing is searched.
TEST_F(ArtworkServiceTest, SearchNeedsASecureAddress) {
    m_searchReply = R"({"results":[{"artworkUrl100":")" + imageUrl(6000) + R"("}]})";
    // The address is part of the id, so the two look-ups have different ids; with a shared one,
    // the failure remembered from the first would hide what the second does. The loopback address
    // used elsewhere is plain http too, but on this machine.
    for (const QString& address : {QString(), QStringLiteral("http://203.0.113.7")}) {
        m_test.root().settings().setMusicSearchUrl(address);
        EXPECT_FALSE(lookUp(QStringLiteral("t-") + address));
    }
    EXPECT_EQ(paths(), (std::vector<std::string>{"/artwork/t-", "/artwork/t-http%3A%2F%2F203.0.113.7"}));
}

TEST_F(ArtworkServiceTest, CacheDropsItsOldestThirdWhenFull) {
    DesktopArtworkService& cache = service();
    for (int i = 0; i < DesktopArtworkService::kMaxEntries; ++i) {
        cache.cacheArtwork(QString::number(i), QByteArray::number(i));
        // Entry 5 is overwritten while ten entries exist. If that moved it to the end, it would
        // survive the clearing below.
        if (i == 9) {
            // Replacing keeps the entry's place, so it still goes with the oldest.
            cache.cacheArtwork(QStringLiteral("5"), "new five");
        }
    }
    EXPECT_EQ(cache.cachedCount(), 300);
    EXPECT_EQ(cache.getCachedArtwork(QStringLiteral("5")), QByteArray("new five"));
    // Entry 301 goes over the limit of 300: the oldest 100, "0" to "99", are dropped and the new
    // one is added, which makes 201.
    cache.cacheArtwork(QStringLiteral("next"), "n");
    EXPECT_EQ(cache.cachedCount(), 201);
    EXPECT_FALSE(cache.getCachedArtwork(QStringLiteral("0")));
    EXPECT_FALSE(cache.getCachedArtwork(QStringLiteral("5")));
    EXPECT_FALSE(cache.getCachedArtwork(QStringLiteral("99")));
    EXPECT_EQ(cache.getCachedArtwork(QStringLiteral("100")), QByteArray("100"));
    EXPECT_EQ(cache.getCachedArtwork(QStringLiteral("next")), QByteArray("n"));
}

TEST_F(ArtworkServiceTest, CacheKeepsItsBytesUnderTheCap) {
    DesktopArtworkService& cache = service();
    // Exactly the largest size a single picture may have, so the byte limit is reached with as few
    // entries as possible.
    const QByteArray large(DesktopArtworkService::kMaxArtworkBytes, 'x');
    // The division gives how many such pictures fit, and three more force entries out. The limit
    // is checked after each insertion, so the cache may not go over it even between two calls.
    const int count = int(DesktopArtworkService::kMaxCacheBytes / large.size()) + 3;
    for (int i = 0; i < count; ++i) {
        cache.cacheArtwork(QString::number(i), large);
        ASSERT_LE(cache.cachedBytes(), DesktopArtworkService::kMaxCacheBytes);
    }
    EXPECT_TRUE(cache.getCachedArtwork(QString::number(count - 1)));
    EXPECT_FALSE(cache.getCachedArtwork(QStringLiteral("0")));
    // Replacing a large entry with a small one under the same id must leave the new bytes in
    // place.
    cache.cacheArtwork(QString::number(count - 1), "small");
    EXPECT_EQ(cache.getCachedArtwork(QString::number(count - 1)), QByteArray("small"));
}

TEST_F(ArtworkServiceTest, DownloadsOnlyNetworkPicturesUnderTheCap) {
    // 3000 bytes would be too few for a search result, but a direct download applies no such
    // minimum.
    EXPECT_EQ(awaitResult(service().downloadArtwork(QUrl(QString::fromStdString(imageUrl(3000)))))->size(), 3000);
    EXPECT_FALSE(awaitResult(service().downloadArtwork(QUrl(m_server.url() + "/artwork/missing"))));
    EXPECT_FALSE(awaitResult(service().downloadArtwork(QUrl::fromLocalFile(QStringLiteral("/etc/hostname")))));
    // One byte above the largest permitted picture, so the download has to be given up although
    // the server answers normally.
    EXPECT_FALSE(awaitResult(service().downloadArtwork(
        QUrl(QString::fromStdString(imageUrl(int(DesktopArtworkService::kMaxArtworkBytes) + 1))))));
}
