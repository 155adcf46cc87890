#include "domain/folder_assignment.h"

#include <QSet>

FolderAssignment::FolderAssignment(QStringList trackIds, const QStringList& folderIds,
                                   const std::function<QStringList(const QString& trackId)>& foldersOf)
    : m_trackIds(std::move(trackIds)) {
    QHash<QString, int> holders;
    for (const QString& trackId : std::as_const(m_trackIds)) {
        const QStringList own = foldersOf(trackId);
        m_current.insert(trackId, own);
        for (const QString& folderId : QSet<QString>(own.cbegin(), own.cend())) {
            ++holders[folderId];
        }
    }
    const int n = int(m_trackIds.size());
    for (const QString& folderId : folderIds) {
        const int held = holders.value(folderId);
        m_ticks.insert(folderId, held == n ? Tick::ticked : held > 0 ? Tick::mixed : Tick::unticked);
    }
    // One track keeps folders the list does not show (a folder id left by a deleted folder).
    if (n == 1) {
        for (const QString& folderId : m_current.value(m_trackIds.first())) {
            m_ticks.insert(folderId, Tick::ticked);
        }
    }
}

void FolderAssignment::toggle(const QString& folderId) {
    m_ticks.insert(folderId, tick(folderId) == Tick::ticked ? Tick::unticked : Tick::ticked);
}

int FolderAssignment::tickedCount() const {
    int count = 0;
    for (const Tick t : m_ticks) {
        count += t == Tick::ticked ? 1 : 0;
    }
    return count;
}

int FolderAssignment::keptCount() const {
    int count = 0;
    for (const Tick t : m_ticks) {
        count += t == Tick::unticked ? 0 : 1;
    }
    return count;
}

QList<std::pair<QString, QStringList>> FolderAssignment::result(const QStringList& folderIds) const {
    QList<std::pair<QString, QStringList>> out;
    out.reserve(m_trackIds.size());
    for (const QString& trackId : m_trackIds) {
        QStringList folders;
        for (const QString& folderId : m_current.value(trackId)) {
            if (tick(folderId) != Tick::unticked || !m_ticks.contains(folderId)) {
                folders.append(folderId);
            }
        }
        for (const QString& folderId : folderIds) {
            if (tick(folderId) == Tick::ticked && !folders.contains(folderId)) {
                folders.append(folderId);
            }
        }
        out.append({trackId, folders});
    }
    return out;
}
