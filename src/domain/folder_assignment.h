#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

// The ticks of the folder-assignment dialog for one or several tracks, and what saving them does
// to each track's folders. A folder that holds only some of several tracks is "mixed": saving
// leaves each track's place in it as it was, so assigning a selection never drops folders it
// did not show as unticked (A in X and B in Y, with Z ticked: A ends in X and Z, B in Y and Z).
class FolderAssignment {
public:
    enum class Tick { unticked, ticked, mixed };

    // `folderIds`: every folder, in list order. `foldersOf`: a track's folder ids as stored.
    // One track starts with its own folders ticked; several start with a folder ticked when it
    // holds all of them, mixed when it holds some; no track at all counts every folder as
    // holding all of them.
    FolderAssignment(QStringList trackIds, const QStringList& folderIds,
                     const std::function<QStringList(const QString& trackId)>& foldersOf);

    const QStringList& trackIds() const { return m_trackIds; }
    Tick tick(const QString& folderId) const { return m_ticks.value(folderId, Tick::unticked); }
    // A tap: ticked becomes unticked, anything else ticked.
    void toggle(const QString& folderId);
    // Folders ticked, and folders ticked or mixed (those that will hold some of the tracks).
    int tickedCount() const;
    int keptCount() const;

    // Each track with its folders after saving: its own folders in their order without those
    // now unticked, then the ticked ones it lacked, in the order of `folderIds` (every folder as
    // of saving, so folders created meanwhile count too).
    QList<std::pair<QString, QStringList>> result(const QStringList& folderIds) const;

private:
    QStringList m_trackIds;
    QList<QStringList> m_current; // each track's folders as stored, by place in m_trackIds
    QHash<QString, Tick> m_ticks;
};
