/*
 * Works on an in-memory copy of the stored list, loaded once, and writes the whole list back after
 * a change; add and remove do not wait for that write.
 */
#include "services/import_journal.h"

#include "platform/async.h"
#include "platform/preference_store.h"

#include <QSet>

ImportJournal::ImportJournal(PreferenceStore& prefs) : m_prefs(prefs) {
    prefs.declareInternal(QString::fromLatin1(kKey));
}

const QStringList& ImportJournal::paths() const {
    if (!m_paths) {
        m_paths = m_prefs.getStringList(QString::fromLatin1(kKey)).value_or(QStringList{});
    }
    return *m_paths;
}

void ImportJournal::add(const QStringList& added) {
    // Called only to load m_paths, which is dereferenced directly below.
    paths();
    const qsizetype before = m_paths->size();
    QSet<QString> listed(m_paths->cbegin(), m_paths->cend());
    for (const QString& path : added) {
        // Also catches repeats within `added`: with [a] listed, adding [a, b, b] appends one b.
        if (!listed.contains(path)) {
            listed.insert(path);
            m_paths->append(path);
        }
    }
    if (m_paths->size() != before) {
        save();
    }
}

void ImportJournal::remove(const QStringList& removed) {
    if (paths().isEmpty() || removed.isEmpty()) {
        return;
    }
    const QSet<QString> gone(removed.cbegin(), removed.cend());
    const qsizetype taken = m_paths->removeIf([&](const QString& path) { return gone.contains(path); });
    if (taken > 0) {
        save();
    }
}

QCoro::Task<> ImportJournal::clear() {
    // Emptied before the wait, so calls made meanwhile see no paths; a reset would send them back
    // to the store.
    m_paths = QStringList{};
    co_await m_prefs.remove(QString::fromLatin1(kKey));
}

void ImportJournal::save() {
    const QString key = QString::fromLatin1(kKey);
    // An absent key reads back as an empty list.
    fireAndForget(m_paths->isEmpty() ? m_prefs.remove(key) : m_prefs.setStringList(key, *m_paths),
                  "Import: journal");
}
