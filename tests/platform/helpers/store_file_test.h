#pragma once

#include <QString>
#include <QTemporaryDir>

#include "platform/sqlite_preference_store.h"

#include <gtest/gtest.h>

#include <memory>

// A preference store over a file in a temporary folder of its own.
class StoreFileTest : public ::testing::Test {
protected:
    QString path() const { return m_dir.filePath(QStringLiteral("preferences.sqlite")); }
    SqlitePreferenceStore& store() { return *m_store; }

    // What a restart of the program does: everything written is flushed, then read back anew.
    void reopen() {
        m_store->flush();
        m_store.reset();
        m_store = SqlitePreferenceStore::open(path());
    }

    QTemporaryDir m_dir;
    std::unique_ptr<SqlitePreferenceStore> m_store = SqlitePreferenceStore::open(path());
};
