#pragma once

#include "support/task_failure.h"
#include "support/forwarding_preference_store.h"
#include "support/test_gate.h"

// Test support for the library's small stores (folders, favourites): a preference store that
// counts writes per key and can be made to fail, and a root over it that can be restarted.

#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QTemporaryDir>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include "platform/app_root.h"
#include "platform/preference_store.h"
#include "platform/sqlite_preference_store.h"

#include <memory>
#include <optional>

// Forwards to a real store; records how often each key was written and, while failWrites is
// set, fails every write as a full disk would. While held, a write changes what readers see at
// once, as the real store does, but completes only on release(), so a test can act while a
// caller waits for the store. It also counts the reads that had the text of a value kept entry
// by entry put together on the calling thread (readStringUtf8 does that in a worker).
class RecordingPreferenceStore final : public ForwardingPreferenceStore {
public:
    using ForwardingPreferenceStore::ForwardingPreferenceStore;

    int writes(const QString& key) const { return m_writes.value(key); }
    int textsPutTogetherHere(const QString& key) const { return m_textsPutTogetherHere.value(key); }
    int totalWrites() const {
        int total = 0;
        for (const int n : m_writes) {
            total += n;
        }
        return total;
    }
    bool failWrites = false;

    void hold() { m_gate.close(); }
    void release() { m_gate.open(); }

    std::optional<QString> getString(const QString& key) const override {
        return noteTextRead(key, m_inner->getString(key));
    }
    std::optional<QByteArray> getStringUtf8(const QString& key) const override {
        return noteTextRead(key, m_inner->getStringUtf8(key));
    }

    QCoro::Task<bool> setString(const QString& key, QString value) override {
        check(key);
        return held(m_inner->setString(key, std::move(value)));
    }
    QCoro::Task<bool> setStringUtf8(const QString& key, QByteArray utf8) override {
        check(key);
        return held(m_inner->setStringUtf8(key, std::move(utf8)));
    }
    QCoro::Task<bool> setStringList(const QString& key, QStringList value) override {
        check(key);
        return held(m_inner->setStringList(key, std::move(value)));
    }
    QCoro::Task<bool> setBool(const QString& key, bool value) override {
        check(key);
        return held(m_inner->setBool(key, value));
    }
    QCoro::Task<bool> remove(const QString& key) override {
        check(key);
        return held(m_inner->remove(key));
    }
    QCoro::Task<bool> setCollection(const QString& key, PreferenceCollection value) override {
        check(key);
        return held(m_inner->setCollection(key, std::move(value)));
    }
    QCoro::Task<std::optional<PreferenceCollection>>
    readCollection(QString key, PreferenceCollection::Shape shape, std::optional<QStringList> ids = std::nullopt,
                   MissingApart lost = MissingApart::fail) const override {
        return m_inner->readCollection(std::move(key), shape, std::move(ids), lost);
    }

private:
    // Asked only of a text read (a value of another type would log its type once more).
    template <class Text> std::optional<Text> noteTextRead(const QString& key, std::optional<Text> text) const {
        if (text) {
            const std::optional<PreferenceCollection> value =
                m_inner->getCollection(key, PreferenceCollection::Shape::object);
            if (value && !value->holdsWholeText()) {
                ++m_textsPutTogetherHere[key];
            }
        }
        return text;
    }

    QCoro::Task<bool> held(QCoro::Task<bool> write) {
        QCoro::Task<> gate = m_gate.passed();
        co_await gate;
        co_return co_await write;
    }

    void check(const QString& key) {
        ++m_writes[key];
        if (failWrites) {
            throw PreferenceStoreError("disk full", WriteFailure::diskFull);
        }
    }

    QHash<QString, int> m_writes;
    mutable QHash<QString, int> m_textsPutTogetherHere;
    TestGate m_gate;
};

// A root over a recording store in a temporary folder; restart() opens a new root over the same
// file, as the next run of the program would. localChanges counts the reports to the sync.
class RecordingRoot {
public:
    RecordingRoot() { open(); }

    AppRoot& root() { return *m_root; }
    RecordingPreferenceStore& store() { return *m_store; }
    int localChanges() const { return m_localChanges; }

    AppRoot& restart() {
        m_root.reset();
        open();
        return *m_root;
    }

    // Writes a value as another program (the sync client) would, before the services read it.
    void put(const QString& key, const QString& value) { QCoro::waitFor(m_store->setString(key, value)); }

private:
    void open() {
        auto store = std::make_unique<RecordingPreferenceStore>(
            SqlitePreferenceStore::open(m_dir.filePath(QStringLiteral("preferences.sqlite"))));
        m_store = store.get();
        m_root = std::make_unique<AppRoot>(std::move(store));
        m_localChanges = 0;
        QObject::connect(m_root.get(), &AppRoot::localChangeMarked, [this] { ++m_localChanges; });
    }

    QTemporaryDir m_dir;
    RecordingPreferenceStore* m_store = nullptr;
    std::unique_ptr<AppRoot> m_root;
    int m_localChanges = 0;
};

