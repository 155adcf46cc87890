#include "support/test_root.h"

#include "platform/sqlite_preference_store.h"

TestRoot::TestRoot() {
    m_root = std::make_unique<AppRoot>(SqlitePreferenceStore::open(storePath()));
}

TestRoot::~TestRoot() { m_root.reset(); }

QString TestRoot::storePath() const { return m_dir.filePath(QStringLiteral("preferences.sqlite")); }

AppRoot& TestRoot::restart(SqlitePreferenceStore::Options options) {
    m_root.reset();
    m_root = std::make_unique<AppRoot>(SqlitePreferenceStore::open(storePath(), options));
    return *m_root;
}
