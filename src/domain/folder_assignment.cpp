#include "domain/folder_assignment.h"

#include <QSet>

#include <algorithm>

FolderAssignment::FolderAssignment(QStringList trackIds, const QStringList& folderIds,
                                   const std::function<QStringList(const QString& trackId)>& foldersOf)
    : m_trackIds(std::move(trackIds)) {
    QHash<QString, int> holders;
    m_current.reserve(m_trackIds.size());
    for (const QString& trackId : std::as_const(m_trackIds)) {
        m_current.append(foldersOf(trackId));
        const QStringList& own = m_current.constLast();
        // A track's few folders are told apart in place: a set per track would cost an
        // allocation for each of 50,000 selected tracks.
        for (qsizetype k = 0; k < own.size(); ++k) {
            if (!std::any_of(own.cbegin(), own.cbegin() + k, [&](const QString& earlier) { return earlier == own[k]; })) {
                ++holders[own[k]];
            }
        }
    }
    const int n = int(m_trackIds.size());
    for (const QString& folderId : folderIds) {
        const int held = holders.value(folderId);
        m_ticks.insert(folderId, held == n ? Tick::ticked : held > 0 ? Tick::mixed : Tick::unticked);
    }
    // One track keeps folders the list does not show (a folder id left by a deleted folder).
    if (n == 1) {
        for (const QString& folderId : m_current.constFirst()) {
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
    // The ticks are read once, not once per track and folder: a selection of 50,000 tracks
    // against hundreds of folders would otherwise look up millions of them.
    QStringList ticked;
    for (const QString& folderId : folderIds) {
        if (tick(folderId) == Tick::ticked) {
            ticked.append(folderId);
        }
    }
    ticked.removeDuplicates();
    QSet<QString> dropped;
    for (auto it = m_ticks.cbegin(); it != m_ticks.cend(); ++it) {
        if (it.value() == Tick::unticked) {
            dropped.insert(it.key());
        }
    }
    QList<std::pair<QString, QStringList>> out;
    out.reserve(m_trackIds.size());
    for (qsizetype t = 0; t < m_trackIds.size(); ++t) {
        const QString& trackId = m_trackIds[t];
        const QStringList& own = m_current[t];
        QStringList folders;
        folders.reserve(own.size() + ticked.size());
        for (const QString& folderId : own) {
            if (!dropped.contains(folderId)) {
                folders.append(folderId);
            }
        }
        for (const QString& folderId : std::as_const(ticked)) {
            if (!own.contains(folderId)) {
                folders.append(folderId);
            }
        }
        out.append({trackId, folders});
    }
    return out;
}
