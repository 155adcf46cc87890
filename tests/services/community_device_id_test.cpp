// The id that names this installation stays bound to its own data folder: a copy of the folder
// takes an id of its own, whatever moment its program was stopped at.

#include "services/community_device_id.h"

#include "http_client_test_server.h"
#include "platform/sqlite_preference_store.h"
#include "support/folder_copy.h"
#include "support/forwarding_preference_store.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A store that takes the first `kept` writes and none after them, as a program killed at that
// moment: what it had not written by then never reaches the file.
class KilledStore : public ForwardingPreferenceStore {
public:
    KilledStore(std::unique_ptr<PreferenceStore> inner, int kept)
        : ForwardingPreferenceStore(std::move(inner)), m_left(kept) {}

    QCoro::Task<bool> setString(const QString& key, QString value) override {
        return alive() ? m_inner->setString(key, std::move(value)) : dropped();
    }
    QCoro::Task<bool> setStringUtf8(const QString& key, QByteArray utf8) override {
        return alive() ? m_inner->setStringUtf8(key, std::move(utf8)) : dropped();
    }
    QCoro::Task<bool> setBool(const QString& key, bool value) override {
        return alive() ? m_inner->setBool(key, value) : dropped();
    }
    QCoro::Task<bool> remove(const QString& key) override { return alive() ? m_inner->remove(key) : dropped(); }
    QCoro::Task<bool> writeTogether(QList<PreferenceWrite> writes) override {
        return alive() ? m_inner->writeTogether(std::move(writes)) : dropped();
    }

private:
    bool alive() { return m_left-- > 0; }
    static QCoro::Task<bool> dropped() { co_return true; }
    int m_left;
};

QString storeIn(const QString& folder) { return folder + QStringLiteral("/preferences.sqlite"); }

QString idIn(PreferenceStore& store) {
    const QString id = awaitResult(communityDeviceId(store));
    settleWrites(store);
    return id;
}

QString idIn(const QString& folder) {
    const std::unique_ptr<PreferenceStore> store = SqlitePreferenceStore::open(storeIn(folder));
    return idIn(*store);
}

} // namespace

// A DJ copies the data folder and the copy's program is stopped while it takes an id of its own,
// before any write, after the first, or after all: from its next start on, the copy has an id
// other than the original's, and keeps it; it is told it is a copy.
TEST(CommunityDeviceIdTest, ACopyStoppedWhileItTakesItsIdNeverKeepsTheOriginals) {
    QTemporaryDir original;
    const QString originalId = idIn(original.path());
    for (const int kept : {0, 1, 2, 100}) {
        SCOPED_TRACE(testing::Message() << "stopped after " << kept << " writes");
        QTemporaryDir copy;
        ASSERT_TRUE(copyFolderFiles(original.path(), copy.path()));
        {
            KilledStore stopped(SqlitePreferenceStore::open(storeIn(copy.path())), kept);
            idIn(stopped);
        }
        const QString copyId = idIn(copy.path());
        EXPECT_NE(copyId, originalId);
        EXPECT_EQ(idIn(copy.path()), copyId);
        const std::unique_ptr<PreferenceStore> store = SqlitePreferenceStore::open(storeIn(copy.path()));
        EXPECT_EQ(store->getBool(QString::fromLatin1(kDataFolderCopiedKey)), std::optional<bool>(true));
    }
    EXPECT_EQ(idIn(original.path()), originalId);
    const std::unique_ptr<PreferenceStore> store = SqlitePreferenceStore::open(storeIn(original.path()));
    EXPECT_FALSE(store->getBool(QString::fromLatin1(kDataFolderCopiedKey)).has_value());
}

// An id stored without the binding written with it (an id of another installation written over
// this one's, or a binding of another id) is not taken for this folder's.
TEST(CommunityDeviceIdTest, AnIdWrittenApartFromItsBindingIsNotKept) {
    QTemporaryDir folder;
    const QString first = idIn(folder.path());
    {
        const std::unique_ptr<PreferenceStore> store = SqlitePreferenceStore::open(storeIn(folder.path()));
        awaitResult(store->setString(QString::fromLatin1(kCommunityDeviceIdKey), QStringLiteral("mrv_other_id")));
        settleWrites(*store);
    }
    const QString next = idIn(folder.path());
    EXPECT_NE(next, QStringLiteral("mrv_other_id"));
    EXPECT_NE(next, first);
    EXPECT_EQ(idIn(folder.path()), next);
}
