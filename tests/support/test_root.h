#pragma once

#include "platform/app_root.h"
#include "platform/preference_store.h"
#include "platform/sqlite_preference_store.h"

#include <QTemporaryDir>

#include <memory>

// A root over a preference store in a temporary folder of its own. restart() flushes and drops
// the root and opens a new one over the same store file, as a restart of the program would; with
// options, of another version of the program (one that keeps every value whole). A root may start
// over a copy of another one's folder.
class TestRoot {
public:
    TestRoot();
    // Over a copy of everything another root's folder holds (its store flushed first), as a DJ
    // copies the data folder to a new computer.
    explicit TestRoot(const QString& copyOfFolder);
    ~TestRoot();

    AppRoot& root() { return *m_root; }
    PreferenceStore& prefs() { return m_root->prefs(); }
    QString storePath() const;
    QString dir() const { return m_dir.path(); }
    AppRoot& restart(SqlitePreferenceStore::Options options = {});

private:
    QTemporaryDir m_dir;
    std::unique_ptr<AppRoot> m_root;
};
