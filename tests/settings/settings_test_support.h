#pragma once

#include "platform/app_root.h"
#include "platform/json.h"
#include "platform/preference_store.h"
#include "ui/desktop/settings/settings_hooks.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QCoro/QCoroTimer>
#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <ostream>

#include "support/qt_print.h"

// Holds a restore back while closed, so that a page can close meanwhile.
struct RestoreGate {
    bool closed = false;
};

// One backup as the sync client keeps it: the texts and lists of the synced keys, null members
// left out (their keys stay as they are on restore).
struct StandInBackup {
    QString timestamp;
    QHash<QString, QString> strings;    // store key -> stored text
    QHash<QString, QStringList> lists;  // store key -> stored list
    bool failAfterWriting = false;      // writes, then answers false as a damaged entry would

    QByteArray json() const {
        JsonWriter w;
        w.beginObject();
        w.key("timestamp");
        w.value(timestamp);
        const auto text = [&](const char* member, const char* key) {
            w.key(member);
            const auto it = strings.constFind(QString::fromLatin1(key));
            if (it == strings.constEnd()) {
                w.null();
            } else {
                w.value(*it);
            }
        };
        const auto list = [&](const char* member, const char* key) {
            w.key(member);
            const auto it = lists.constFind(QString::fromLatin1(key));
            if (it == lists.constEnd()) {
                w.null();
                return;
            }
            w.beginArray();
            for (const QString& entry : *it) {
                w.value(entry);
            }
            w.endArray();
        };
        text("analysis_cache", "analysis_cache_v1");
        list("saved_sessions", "saved_sessions");
        text("track_overrides", "track_overrides");
        text("library_folders", "library_folders");
        text("track_folders", "track_folders");
        text("smart_collections", "smart_collections");
        list("favorites", "favorite_track_ids");
        w.endObject();
        return w.toUtf8();
    }

    // What the store holds now under the synced keys, as a sync taken now would keep it.
    static StandInBackup takeFrom(PreferenceStore& prefs, const QString& timestamp) {
        StandInBackup backup;
        backup.timestamp = timestamp;
        for (const char* key : {"analysis_cache_v1", "track_overrides", "library_folders", "track_folders",
                                "smart_collections"}) {
            if (const std::optional<QString> text = prefs.getString(QString::fromLatin1(key))) {
                backup.strings.insert(QString::fromLatin1(key), *text);
            }
        }
        for (const char* key : {"saved_sessions", "favorite_track_ids"}) {
            if (const std::optional<QStringList> list = prefs.getStringList(QString::fromLatin1(key))) {
                backup.lists.insert(QString::fromLatin1(key), *list);
            }
        }
        return backup;
    }
};

// The sync client's backups as a stand-in: it lists its backups and writes one back into the
// preference store on restore, as the real client does.
class StandInBackupClient : public SyncBackupClient {
public:
    explicit StandInBackupClient(PreferenceStore& prefs) : m_prefs(prefs) {}

    QList<StandInBackup> backups;
    RestoreGate gate;
    RestoreGate afterWriting; // holds the restore once written, before it answers
    bool written = false;
    QList<int> restored; // positions asked for

    QCoro::Task<QList<QByteArray>> getSyncBackups() override {
        QList<QByteArray> texts;
        for (const StandInBackup& backup : std::as_const(backups)) {
            texts.append(backup.json());
        }
        co_return texts;
    }

    QCoro::Task<bool> restoreBackup(int position) override {
        restored.append(position);
        while (gate.closed) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
        if (position < 0 || position >= backups.size()) {
            co_return false;
        }
        const StandInBackup backup = backups[position];
        for (auto it = backup.strings.cbegin(); it != backup.strings.cend(); ++it) {
            co_await m_prefs.setString(it.key(), it.value());
        }
        for (auto it = backup.lists.cbegin(); it != backup.lists.cend(); ++it) {
            co_await m_prefs.setStringList(it.key(), it.value());
        }
        written = true;
        while (afterWriting.closed) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
        co_return !backup.failAfterWriting;
    }

private:
    PreferenceStore& m_prefs;
};
