/*
 * Keeps the favourite ids twice, as an ordered list that is stored and as a hash index that
 * answers lookups; both must hold the same ids after each change. Changes load the stored ids
 * first, alter memory, notify and then write the whole list. The toggles go on to
 * announceUsersChange(), which also reports a local change, while add() and remove() stop after
 * the write.
 */
#include "services/favorites_service.h"

#include <QPointer>

#include "platform/app_root.h"
#include "platform/debug_console.h"
#include "platform/preference_store.h"
#include "providers/unreadable_store_text.h"

FavoritesService::FavoritesService(AppRoot& root) : m_root(root) {}

QCoro::Task<> FavoritesService::load() {
    if (m_loaded) {
        co_return;
    }
    // Set before anything is awaited, so a second call made meanwhile does not read the store
    // again.
    m_loaded = true;
    PreferenceStore& prefs = m_root.prefs();
    const QString key = QString::fromLatin1(kKey);
    if (const std::optional<QStringList> stored = prefs.getStringList(key)) {
        const qsizetype before = m_ids.size();
        for (const QString& id : *stored) {
            insert(id);
        }
        if (m_ids.size() != before) {
            notifyListeners();
        }
        co_return;
    }
    // Another kind of value under the key would be overwritten by the next toggle.
    if (const std::optional<QString> text = prefs.getString(key)) {
        debugLog(QStringLiteral("[Favorites] \"%1\" no es una lista de textos").arg(key));
        backupUnreadableText(prefs, key, *text);
    } else if (const std::optional<bool> flag = prefs.getBool(key)) {
        debugLog(QStringLiteral("[Favorites] \"%1\" no es una lista de textos").arg(key));
        co_await prefs.setBool(key + QStringLiteral(".unreadable"), *flag);
    }
}

QCoro::Task<> FavoritesService::reload() {
    m_loaded = false;
    m_ids.clear();
    m_index.clear();
    co_await load();
    // Needed even though load() may have notified: when nothing is stored, load() stays silent and
    // the listeners would keep showing the cleared set.
    notifyListeners();
}

bool FavoritesService::insert(const QString& trackId) {
    if (m_index.contains(trackId)) {
        return false;
    }
    m_index.insert(trackId);
    m_ids.append(trackId);
    return true;
}

bool FavoritesService::erase(const QString& trackId) {
    // The index answers first, so the list is searched only for an id that is in it.
    if (!m_index.remove(trackId)) {
        return false;
    }
    m_ids.removeOne(trackId);
    return true;
}

QCoro::Task<> FavoritesService::toggle(QString trackId) {
    if (!m_loaded) {
        co_await load();
    }
    if (!erase(trackId)) {
        insert(trackId);
    }
    co_await announceUsersChange();
}

QCoro::Task<> FavoritesService::toggleAll(QStringList trackIds) {
    if (!m_loaded) {
        co_await load();
    }
    // Flipped in the index first; the ordered list is then rebuilt once, not searched per id.
    QSet<QString> left;
    QSet<QString> joinedNow;
    QStringList joined;
    for (const QString& trackId : std::as_const(trackIds)) {
        // The index holds the state so far, so repeats cancel out. A new id listed twice joins and
        // is taken out of joined again; a favourite listed twice enters left and leaves it, which
        // keeps its old place in the list.
        if (m_index.remove(trackId)) {
            if (joinedNow.remove(trackId)) {
                joined.removeOne(trackId); // listed twice: only then is the list searched
            } else {
                left.insert(trackId);
            }
        } else {
            m_index.insert(trackId);
            if (!left.remove(trackId)) {
                joinedNow.insert(trackId);
                joined.append(trackId);
            }
        }
    }
    if (!left.isEmpty()) {
        m_ids.removeIf([&](const QString& id) { return left.contains(id); });
    }
    m_ids += joined;
    co_await announceUsersChange();
}

QCoro::Task<> FavoritesService::add(QString trackId) {
    if (!m_loaded) {
        co_await load();
    }
    if (insert(trackId)) {
        notifyListeners();
        co_await write();
    }
}

QCoro::Task<> FavoritesService::remove(QString trackId) {
    if (!m_loaded) {
        co_await load();
    }
    if (erase(trackId)) {
        notifyListeners();
        co_await write();
    }
}

QCoro::Task<> FavoritesService::announceUsersChange() {
    notifyListeners();
    // The service may be destroyed while the write is awaited; the pointer then turns null and its
    // members are not touched.
    const QPointer<FavoritesService> self(this);
    AppRoot& root = m_root;
    co_await write();
    if (self) {
        root.markLocalChange();
    }
}

QCoro::Task<> FavoritesService::write() {
    co_await m_root.prefs().setStringList(QString::fromLatin1(kKey), m_ids);
}

void FavoritesService::notifyListeners() {
    Q_EMIT invalidated();
    Q_EMIT changed();
}
