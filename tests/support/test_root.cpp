/*
 * Opens an app root over a SQLite store in a temporary folder, and can drop it and open another
 * over the same file.
 */
#include "support/test_root.h"

#include "platform/sqlite_preference_store.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

TestRoot::TestRoot() {
    m_root = std::make_unique<AppRoot>(SqlitePreferenceStore::open(storePath()));
}

TestRoot::TestRoot(const QString& copyOfFolder) {
    // Hidden files and subfolders are copied too, and before the store is opened, so the root
    // starts from the copied data.
    QDirIterator files(copyOfFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString from = files.next();
        const QString to = m_dir.filePath(QDir(copyOfFolder).relativeFilePath(from));
        QDir().mkpath(QFileInfo(to).absolutePath());
        QFile::copy(from, to);
    }
    m_root = std::make_unique<AppRoot>(SqlitePreferenceStore::open(storePath()));
}

TestRoot::~TestRoot() { m_root.reset(); }

QString TestRoot::storePath() const { return m_dir.filePath(QStringLiteral("preferences.sqlite")); }

AppRoot& TestRoot::restart(SqlitePreferenceStore::Options options) {
    // The old root goes first, so it is finished with the file when the new one opens it.
    m_root.reset();
    m_root = std::make_unique<AppRoot>(SqlitePreferenceStore::open(storePath(), options));
    return *m_root;
}
