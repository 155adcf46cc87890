/*
 * Drives HttpClient against a real server on the loopback interface and checks replies, failure
 * kinds, time limits, body caps and the memory an upload takes. A test that needs the server
 * registers its handlers first, calls start(), then builds requests with requestTo() and runs the
 * client's coroutine through awaitResult(), which returns the reply or rethrows the failure. Where
 * a failure is expected, failureKind() reduces the thrown HttpError to its kind. Handlers run on
 * the server's threads, so requests reach the test through record() and seen(), which lock, and
 * counters are atomic.
 */
#include "platform/http_client.h"

#include "http_client_test_server.h"

#include <QFile>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

using namespace std::chrono_literals;

namespace {

// The default of 5 s is a bound against a hang. Tests of time-outs pass 200 ms, and those that
// move much data pass 20 s or 120 s.
HttpRequest requestTo(const QString& url, std::chrono::milliseconds timeout = 5s) {
    HttpRequest r;
    r.url = QUrl(url);
    r.timeout = timeout;
    return r;
}

// Runs the exchange to its end and gives the kind of the HttpError it threw; an exception of
// another type passes through to the test. If nothing is thrown, it records a failure and returns
// Protocol, a kind no test here expects, so the caller's comparison fails too.
HttpError::Kind failureKind(QCoro::Task<HttpResponse> task) {
    try {
        awaitResult(std::move(task));
    } catch (const HttpError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "the exchange did not fail";
    return HttpError::Kind::Protocol;
}

// Peak resident memory of this process so far.
qint64 peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // The text after the label is padded and ends in " kB": stoll skips the blanks and
            // stops at the unit. "VmHWM:  2048 kB" gives 2048 * 1024 = 2097152 bytes.
            return std::stoll(line.substr(6)) * 1024;
        }
    }
    // Reached where /proc has no such line, as on systems other than Linux.
    return -1;
}

} // namespace

TEST(HttpClient, ExchangesStatusHeadersAndBodiesForEachVerb) {
    LoopbackServer server;
    server.server().Get("/thing", [&](const httplib::Request& req, httplib::Response& res) {
        server.record(req);
        res.status = 404;
        res.set_header("X-Reply", "yes");
        res.set_content("{\"detail\":\"gone\"}", "application/json");
    });
    server.server().Post("/thing", [&](const httplib::Request& req, httplib::Response& res) {
        server.record(req);
        res.status = 201;
        res.set_content("made", "text/plain");
    });
    server.start();

    HttpClient client;
    HttpRequest get = requestTo(server.url() + "/thing");
    get.headers = {{"X-Mine", "1"}};
    const HttpResponse got = awaitResult(client.get(get));
    // An error status is still a complete exchange: the client returns it with headers and body
    // instead of throwing, and isSuccess() tells it apart.
    EXPECT_EQ(got.status, 404);
    EXPECT_EQ(got.text(), QStringLiteral("{\"detail\":\"gone\"}"));
    // Set as "X-Reply" and asked for as "x-reply": the lookup must ignore case.
    EXPECT_EQ(got.header("x-reply"), QByteArray("yes"));
    EXPECT_FALSE(got.isSuccess());

    // The server routes HEAD to the Get handler, so the same 404 comes back and the request is
    // recorded, but the body the handler set is not sent.
    const HttpResponse head = awaitResult(client.head(requestTo(server.url() + "/thing")));
    EXPECT_EQ(head.status, 404);
    EXPECT_TRUE(head.body.isEmpty());

    HttpRequest post = requestTo(server.url() + "/thing");
    post.headers = {{"Content-Type", "application/json"}};
    const HttpResponse posted = awaitResult(client.post(post, "{\"a\":1}"));
    EXPECT_EQ(posted.status, 201);
    EXPECT_EQ(posted.body, QByteArray("made"));

    const auto seen = server.seen();
    // An ASSERT, because the lines below index the list. The three exchanges ran one after
    // another, so the order is GET, HEAD, POST.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].headers.find("X-Mine")->second, "1");
    EXPECT_EQ(seen[1].method, "HEAD");
    EXPECT_EQ(seen[2].body, "{\"a\":1}");
    EXPECT_EQ(seen[2].headers.find("Content-Type")->second, "application/json");
}

TEST(HttpClient, ReturnsRedirectsInsteadOfFollowingThem) {
    LoopbackServer server;
    std::atomic<int> targetHits{0};
    server.server().Post("/from", [](const httplib::Request&, httplib::Response& res) {
        // A 307 asks for the same method and body again, so a client that followed it would land
        // in the Post handler of /to and raise targetHits.
        res.set_redirect("/to", 307);
    });
    server.server().Post("/to", [&](const httplib::Request&, httplib::Response& res) {
        ++targetHits;
        res.set_content("{}", "application/json");
    });
    server.start();

    HttpClient client;
    const HttpResponse reply = awaitResult(client.post(requestTo(server.url() + "/from"), "payload"));
    EXPECT_EQ(reply.status, 307);
    EXPECT_EQ(reply.header("Location"), QByteArray("/to"));
    EXPECT_EQ(targetHits.load(), 0);
}

TEST(HttpClient, RefusesAddressesThatAreNotHttp) {
    QTemporaryDir dir;
    const QString local = dir.filePath("secret.jpg");
    QFile file(local);
    // The file really exists, so a client that opened local addresses would succeed here instead
    // of failing for another reason.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not for the network");
    file.close();

    HttpClient client;
    // An empty address, three schemes that are not HTTP, and an http address without a host must
    // all be refused with the same kind.
    for (const QString& address : {QString(), QUrl::fromLocalFile(local).toString(), QStringLiteral("qrc:/x.png"),
                                   QStringLiteral("ftp://127.0.0.1/x"), QStringLiteral("http://")}) {
        SCOPED_TRACE(address.toStdString());
        EXPECT_EQ(failureKind(client.get(requestTo(address))), HttpError::Kind::InvalidUrl);
    }
    // failureKind() drops the message, so the wording for an empty address is checked with a catch
    // of its own.
    try {
        awaitResult(client.get(requestTo(QString())));
    } catch (const HttpError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("no address configured"));
    }
}

TEST(HttpClient, ReportsSocketFailuresTimeoutsAndOversizedBodies) {
    LoopbackServer server;
    server.server().Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
        // Occupies one of the server's four workers until the server stops or 20 s pass; the other
        // workers keep answering the rest of this test.
        server.holdUntilReleased();
        res.set_content("late", "text/plain");
    });
    server.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(2000, 'x'), "application/octet-stream");
    });
    // Headers at once, the body only after the time limit.
    server.server().Get("/slow-body", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
            sink.write("first,", 6);
            std::this_thread::sleep_for(400ms);
            sink.write("second", 6);
            sink.done();
            return true;
        });
    });
    server.start();

    HttpClient client;
    EXPECT_EQ(failureKind(client.get(requestTo(QStringLiteral("http://127.0.0.1:%1/").arg(refusedPort())))),
              HttpError::Kind::Network);
    EXPECT_EQ(failureKind(client.get(requestTo(server.url() + "/silent", 200ms))), HttpError::Kind::Timeout);

    HttpRequest capped = requestTo(server.url() + "/big");
    // The cap is inclusive: the body of 2000 bytes is refused at 1999 and accepted at 2000.
    capped.maxBodyBytes = 1999;
    EXPECT_EQ(failureKind(client.get(capped)), HttpError::Kind::TooLarge);
    capped.maxBodyBytes = 2000;
    EXPECT_EQ(awaitResult(client.get(capped)).body.size(), 2000);

    HttpRequest slow = requestTo(server.url() + "/slow-body", 200ms);
    EXPECT_EQ(failureKind(client.get(slow)), HttpError::Kind::Timeout);
    // The same request failed above because the limit of 200 ms covered the body too, which needs
    // 400 ms. With this scope the limit ends once the headers are in, so the late second half
    // still arrives.
    slow.timeoutScope = HttpTimeoutScope::UntilHeaders;
    EXPECT_EQ(awaitResult(client.get(slow)).body, QByteArray("first,second"));
}

// A peer that trickles a byte now and then never trips the stall limit; the error of the total
// limit names that limit, and the stall limit's error still names its own.
TEST(HttpClient, ATimeoutNamesTheLimitThatEndedTheExchange) {
    // Outlives the server, whose thread may still be trickling when the test ends.
    std::atomic<bool> stop{false};
    LoopbackServer server;
    server.server().Get("/trickle", [&stop](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [&stop](size_t, httplib::DataSink& sink) {
            // 250 rounds of 20 ms trickle for at least 5 s, far past the total limit of 300 ms,
            // while each gap of about 20 ms stays well below the stall limit of 5000 ms.
            for (int i = 0; i < 250 && !stop; ++i) {
                std::this_thread::sleep_for(20ms);
                // The write fails once the client has dropped the connection; returning false then
                // ends the reply.
                if (!sink.write(" ", 1)) {
                    return false;
                }
            }
            sink.done();
            return true;
        });
    });
    server.server().Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
        server.holdUntilReleased();
        res.set_content("late", "text/plain");
    });
    server.start();

    struct Case {
        const char* path;
        std::chrono::milliseconds stall;
        std::chrono::milliseconds total;
        QString message;
    };
    const QString base = server.url();
    // In each case the other limit is 5000 ms, so only the one under test can end the exchange,
    // and its number must appear in the message.
    const Case cases[] = {
        {"/trickle", 5000ms, 300ms,
         QStringLiteral("no complete reply from %1/trickle within 300 ms").arg(base)},
        {"/silent", 200ms, 5000ms, QStringLiteral("no reply from %1/silent within 200 ms").arg(base)},
    };
    HttpClient client;
    for (const Case& c : cases) {
        HttpRequest request = requestTo(base + c.path, c.stall);
        // Under this scope the request's timeout bounds the peer's silence, not the whole
        // exchange; totalLimit bounds the whole.
        request.timeoutScope = HttpTimeoutScope::Stall;
        request.totalLimit = c.total;
        try {
            awaitResult(client.get(request));
            ADD_FAILURE() << c.path << ": the exchange did not fail";
        } catch (const HttpError& e) {
            EXPECT_EQ(e.kind(), HttpError::Kind::Timeout) << c.path;
            EXPECT_EQ(e.message(), c.message);
        }
    }
    // Ends a trickle that is still running at its next round, so joining the server's thread does
    // not wait out the 5 s.
    stop = true;
}

// A reply far larger than what the client lets the network thread buffer unread, sent with its
// length, in chunks without one, and past the caller's cap, arrives whole and in order.
TEST(HttpClient, LargeRepliesArriveWholeThroughTheBoundedReadBuffer) {
    std::string large(19 * 1024 * 1024 + 123, '\0');
    for (size_t i = 0; i < large.size(); ++i) {
        // 7919 % 26 is 15, so the text steps 15 letters at a time (a, p, e, ...) and repeats every
        // 26 bytes. A lost or swapped block shows unless its shift is a multiple of 26, which 300
        // KiB is not.
        large[i] = char('a' + (i * 7919 % 26));
    }
    LoopbackServer server;
    server.server().Get("/sized", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(large, "application/octet-stream");
    });
    server.server().Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
            // The server calls this again with the offset reached so far, until done() is called.
            // The 19923067 bytes go out as 64 full pieces and a last one of 262267.
            const size_t piece = std::min<size_t>(300 * 1024, large.size() - offset);
            sink.write(large.data() + offset, piece);
            if (offset + piece == large.size()) {
                sink.done();
            }
            return true;
        });
    });
    server.start();

    HttpClient client;
    const QByteArray expected = QByteArray::fromStdString(large);
    struct Case {
        const char* path;
        qint64 cap;
        bool fits;
    };
    // A cap of -1 sets no limit, and a cap equal to the size still fits. The last case is one byte
    // short on a chunked reply, which announces no length, so the excess shows only as the body is
    // read.
    for (const Case& c : {Case{"/sized", -1, true}, Case{"/chunked", -1, true}, Case{"/sized", qint64(large.size()), true},
                          Case{"/chunked", qint64(large.size()) - 1, false}}) {
        SCOPED_TRACE(std::string(c.path) + " cap " + std::to_string(c.cap));
        HttpRequest request = requestTo(server.url() + c.path, 20s);
        request.maxBodyBytes = c.cap;
        if (c.fits) {
            const HttpResponse reply = awaitResult(client.get(request));
            EXPECT_EQ(reply.status, 200);
            // Compared inside EXPECT_TRUE so that a mismatch prints the size received and not two
            // bodies of 19 MiB.
            EXPECT_TRUE(reply.body == expected) << reply.body.size() << " bytes";
        } else {
            EXPECT_EQ(failureKind(client.get(request)), HttpError::Kind::TooLarge);
        }
    }
}

TEST(HttpClient, MultipartUploadSendsOneNamedFilePart) {
    LoopbackServer server;
    server.server().Post("/upload", [&](const httplib::Request& req, httplib::Response& res) {
        server.record(req);
        // A failed ASSERT leaves only this handler; the reply then lacks the expected text, so the
        // test's own comparison fails as well.
        ASSERT_EQ(req.files.size(), 1u);
        const auto& part = req.files.begin()->second;
        // Echoes field name, file name, type and content in one string, so one comparison checks
        // the whole part.
        res.set_content(req.files.begin()->first + "|" + part.filename + "|" + part.content_type + "|" + part.content,
                        "text/plain");
    });
    server.start();

    QTemporaryDir dir;
    // Bare quotes would end the file name early in the part's header, so they must arrive as %22,
    // while the ñ arrives as it is.
    const QString path = dir.filePath(QStringLiteral("Señor \"quoted\".mp3"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("ID3 audio bytes");
    file.close();

    HttpClient client;
    HttpRequest request = requestTo(server.url() + "/upload");
    // The caller's Content-Type must give way to the multipart one, whose boundary the server
    // needs to split the body. The line break in the second value must not start a header of its
    // own.
    request.headers = {{"Content-Type", "application/json"}, {"X-Original-Path", "C:/music/a\r\nX-Evil: 1"}};
    HttpFilePart fromDisk;
    fromDisk.fileName = QFileInfo(path).fileName();
    fromDisk.path = path;
    EXPECT_EQ(awaitResult(client.postMultipart(request, fromDisk)).text(),
              QStringLiteral("file|Señor %22quoted%22.mp3|application/octet-stream|ID3 audio bytes"));

    // With data set and no path, the part is sent from memory.
    HttpFilePart inMemory;
    inMemory.fileName = QStringLiteral("chunk.flac");
    inMemory.data = "first bytes";
    EXPECT_EQ(awaitResult(client.postMultipart(request, inMemory)).text(),
              QStringLiteral("file|chunk.flac|application/octet-stream|first bytes"));

    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].headers.find("Content-Type")->second.rfind("multipart/form-data; boundary=", 0), 0u);
    EXPECT_EQ(seen[0].headers.count("X-Evil"), 0u);

    HttpFilePart missing;
    missing.fileName = QStringLiteral("gone.mp3");
    missing.path = dir.filePath(QStringLiteral("gone.mp3"));
    EXPECT_EQ(failureKind(client.postMultipart(request, missing)), HttpError::Kind::File);
}

// GCC and clang name the address sanitizer differently.
#if defined(__SANITIZE_ADDRESS__)
#define MIREVO_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The check for __has_feature has an #if of its own: a compiler without it could not parse the
// call, even behind a defined() in the same condition.
#define MIREVO_TEST_ADDRESS_SANITIZER 1
#endif
#endif

// A file of 256 MiB goes out in pieces as it is read: the process never holds it. (A quarter of
// that under the sanitizers, which make every copied byte slow; the bound still shows it.)
TEST(HttpClient, MultipartUploadStreamsALargeFileFromDisk) {
#ifdef MIREVO_TEST_ADDRESS_SANITIZER
    constexpr qint64 kSize = qint64(1) << 26;
#else
    constexpr qint64 kSize = qint64(1) << 28;
#endif
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long set.wav"));
    {
        // The enclosing block closes the file, so "tail" is written out before the client opens it
        // by path. Those four bytes end exactly at kSize and the rest reads as zeros.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(kSize)); // sparse: costs no disk
        file.seek(kSize - 4);
        file.write("tail");
    }

    LoopbackServer server;
    std::atomic<qint64> received{0};
    // Not atomic: the handler writes it, and the test reads it only after the reply has arrived.
    std::string lastBytes;
    // Taking a ContentReader makes the server hand over the body in pieces. An ordinary handler
    // would get it collected in memory, in this same process, and spoil the measurement.
    server.server().Post("/analyze", [&](const httplib::Request&, httplib::Response& res,
                                         const httplib::ContentReader& reader) {
        std::string name;
        reader([&](const httplib::MultipartFormData& part) {
            name = part.filename;
            return true;
        },
               [&](const char* data, size_t length) {
                   received += qint64(length);
                   // Keeps the last four bytes across pieces: "wxta" followed by "il" makes six,
                   // drops two and leaves "tail". The max covers a start shorter than four bytes.
                   lastBytes = (lastBytes + std::string(data, length)).substr(
                       std::max<qint64>(0, qint64(lastBytes.size() + length) - 4));
                   return true;
               });
        res.set_content(name, "text/plain");
    });
    server.start();

    // Taken once the server is up, so its start is not counted. The growth allowed below is a
    // quarter of the file, 64 MiB.
    const qint64 peakBefore = peakResidentBytes();
    HttpClient client;
    HttpRequest request = requestTo(server.url() + "/analyze", 120s);
    HttpFilePart part;
    part.fileName = QStringLiteral("long set.wav");
    part.path = path;
    const HttpResponse reply = awaitResult(client.postMultipart(request, part));
    EXPECT_EQ(reply.text(), QStringLiteral("long set.wav"));
    EXPECT_EQ(received.load(), kSize);
    EXPECT_EQ(lastBytes, "tail");
    // Far below the file's size: reading it whole would have raised the peak by 256 MiB. (The
    // sanitizer's allocator keeps freed memory in quarantine, so its peak says nothing here.)
#ifndef MIREVO_TEST_ADDRESS_SANITIZER
    EXPECT_LT(peakResidentBytes() - peakBefore, kSize / 4);
#else
    (void)peakBefore;
#endif
}
