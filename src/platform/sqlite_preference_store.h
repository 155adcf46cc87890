#pragma once

#include <QString>
#include <QStringList>

#include "platform/preference_store.h"

#include <map>
#include <memory>
#include <variant>

// The program's preference store: one SQLite file (WAL journal) with one row per key holding its
// type and value. Every row is read into memory when the store opens, so reads never touch the
// disk; writes change the memory at once and are committed by one background thread, one
// transaction per key, so that a crash leaves each value either old or new but never half
// written. Pending writes of the same key coalesce: only the latest value is committed. A write
// whose commit fails stays what readers see until the key is written again or the store reopens.
// A large string is held once, as the UTF-8 bytes it is stored as.
//
// The store belongs to the thread that opened it (the UI thread): every call is made there and
// every write's task completes there.
class SqlitePreferenceStore final : public PreferenceStore {
    Q_OBJECT
public:
    // Opens (creating it and its folders when missing) the store at filePath and reads it whole.
    // Throws PreferenceStoreError when the file cannot be opened or read.
    static std::unique_ptr<SqlitePreferenceStore> open(const QString& filePath);

    // "$MIREVO_DATA_DIR/preferences.sqlite" when that variable is set and not empty, otherwise
    // "preferences.sqlite" in the application's data folder.
    static QString defaultFilePath();

    // Waits for every queued write, stops the writer; tasks still waiting complete afterwards, on
    // the next turn of the event loop.
    ~SqlitePreferenceStore() override;

    std::optional<QString> getString(const QString& key) const override;
    std::optional<QByteArray> getStringUtf8(const QString& key) const override;
    std::optional<QStringList> getStringList(const QString& key) const override;
    std::optional<bool> getBool(const QString& key) const override;
    bool containsKey(const QString& key) const override;
    QStringList keys() const override;

    QCoro::Task<bool> setString(const QString& key, QString value) override;
    QCoro::Task<bool> setStringUtf8(const QString& key, QByteArray utf8) override;
    QCoro::Task<bool> setStringList(const QString& key, QStringList value) override;
    QCoro::Task<bool> setBool(const QString& key, bool value) override;
    QCoro::Task<bool> remove(const QString& key) override;

    void flush() override;
    QString folder() const override { return m_folder; }

private:
    // A string kept as its UTF-8 bytes: the large ones, which are read and written as bytes, so
    // that neither opening the store nor a save converts hundreds of megabytes to UTF-16 and back.
    struct Utf8Text {
        QByteArray bytes;
    };
    using Value = std::variant<QString, QStringList, bool, Utf8Text>;
    struct Writer;
    struct CommitWaiter;

    explicit SqlitePreferenceStore(std::unique_ptr<Writer> writer, std::map<QString, Value> values);

    template <class T> std::optional<T> get(const QString& key, const char* typeName) const;
    // A null value removes the key.
    QCoro::Task<bool> write(const QString& key, std::optional<Value> value);
    QCoro::Task<bool> awaitCommit(quint64 sequence, QString key);
    // Hands the writer's results to the tasks waiting for them and resumes them.
    void deliverCommits();

    std::map<QString, Value> m_values;
    std::unique_ptr<Writer> m_writer;
    QString m_folder;
    bool m_closed = false; // being destroyed: reads still answer, writes fail
    std::multimap<quint64, CommitWaiter*> m_waiters; // by write sequence number
};
