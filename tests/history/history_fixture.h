/*
 * Runs a root over a recording store against an in-process cloud backend, so syncing goes over
 * HTTP on the local machine. The free functions build a stored detection or a posted record as
 * text; the class starts the backend, points the root's settings at its port with the key both
 * sides share, and offers the notifiers. The backend has to be started before connect(), which
 * reads its port, and connect() runs again after a restart.
 */
#pragma once

#include "backend_server.h"
#include "library/library_fixture.h"
#include "models/detected_track.h"
#include "platform/app_root.h"
#include "platform/app_settings.h"
#include "platform/json.h"
#include "providers/listen_history_provider.h"
#include "providers/play_history_provider.h"
#include "services/cloud_sync_service.h"
#include "services/folders_service_test_support.h"
#include "services/http_client_test_server.h"

#include <QDateTime>
#include <gtest/gtest.h>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>


// One detection in the stored form, dated `iso`.
inline QString storedDetection(const QString& artist, const QString& title, const QString& iso) {
    DetectedTrack t;
    t.artist = artist;
    t.title = title;
    t.timestamp = *Timestamp::parseIso(iso);
    return QString::fromUtf8(t.toJson());
}

// A backend record as the companion app posts it.
inline QByteArray cloudRecord(const QString& artist, const QString& title, const QString& iso,
                              const QByteArray& extra = {}) {
    JsonWriter w;
    w.beginObject();
    w.field("detected_at", iso);
    w.key("payload");
    w.beginObject();
    w.field("artist", artist);
    w.field("title", title);
    w.endObject();
    w.endObject();
    QByteArray json = w.toUtf8();
    if (!extra.isEmpty()) {
        // Steps back over the two closing braces, so the extra members land inside the payload
        // after the title: "bpm":126 gives "title":"One","bpm":126}}. It has to be a bare member
        // list without braces or a leading comma.
        json.insert(json.size() - 2, "," + extra);
    }
    return json;
}

inline bool waitFor(const std::function<bool()>& condition, int ms = 5000) {
    return LibraryFixture::waitUntil(condition, ms);
}

// A root over a recording store, pointed at the stand-in cloud backend running in-process.
class HistoryStoreFixture {
public:
    static constexpr const char* kKey = "history-fixture-key-not-secret";

    HistoryStoreFixture() {
        qunsetenv("MIREVO_SYNC_KEY");
        qunsetenv("MIREVO_CLOUD_URL");
        m_backend = std::make_unique<mirevo::backend::BackendServer>(m_backendDir.path(), QByteArray(kKey));
        m_backend->start();
        connect();
    }
    ~HistoryStoreFixture() {
        // Pending preference writes are let through first; the server stops while the root still
        // exists.
        settleWrites(root().prefs());
        m_backend->stop();
    }

    AppRoot& root() { return m_root.root(); }
    RecordingPreferenceStore& store() { return m_root.store(); }
    CloudSyncService& sync() { return root().get<CloudSyncService>(); }
    ListenHistoryNotifier& listen() { return root().get<ListenHistoryNotifier>(); }
    PlayHistoryNotifier& plays() { return root().get<PlayHistoryNotifier>(); }

    void connect() {
        root().settings().setCloudBackendUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_backend->port()));
        root().settings().setSyncSigningKey(QString::fromLatin1(kKey));
        sync().setRetryDelays({5});
        awaitResult(sync().init());
    }
    AppRoot& restart() {
        // Writes still on their way are finished first so the next root can find them in the
        // store. The backend keeps running on the same port.
        settleWrites(root().prefs());
        m_root.restart();
        connect();
        return root();
    }

    void putList(const char* key, const QStringList& texts) {
        awaitResult(store().setStringList(QString::fromLatin1(key), texts));
    }
    QStringList storedList(const char* key) {
        return store().getStringList(QString::fromLatin1(key)).value_or(QStringList{});
    }
    // What the companion app sends; the backend lists the newest post first.
    void seed(const QList<QByteArray>& records) {
        QByteArray body = "{\"tracks\":[";
        for (qsizetype i = 0; i < records.size(); ++i) {
            body += (i ? "," : "") + records[i];
        }
        body += "]}";
        const HttpResponse r = awaitResult(sync().signedPost(QStringLiteral("/sync/detected-tracks"), body, std::chrono::seconds(5)));
        // ASSERT leaves only this function, so a failed post marks the test as failed but does not
        // end it.
        ASSERT_EQ(r.status, 200) << r.text().toStdString();
    }

    ListenHistoryNotifier& loadedListen() {
        ListenHistoryNotifier& n = listen();
        // ASSERT needs a void function, hence EXPECT; after the time limit the notifier is
        // returned even if it is still loading.
        EXPECT_TRUE(waitFor([&n] { return !n.state().isLoading; }));
        return n;
    }
    PlayHistoryNotifier& loadedPlays() {
        PlayHistoryNotifier& n = plays();
        EXPECT_TRUE(waitFor([&n] { return n.isLoaded(); }));
        return n;
    }
    QStringList titles() {
        QStringList out;
        for (const DetectedTrack& t : listen().state().tracks) {
            out.append(t.title);
        }
        return out;
    }

private:
    // Members go in reverse order: the root first, then the server, then the directory the server
    // was given.
    QTemporaryDir m_backendDir;
    std::unique_ptr<mirevo::backend::BackendServer> m_backend;
    RecordingRoot m_root;
};
