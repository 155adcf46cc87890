#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <QCoro/QCoroTask>

#include "domain/batch_edit.h"
#include "models/track_meta.h"
#include "ui/desktop/library/library_track_dialogs.h"

#include "platform/app_root.h"


// What the library page does with its tracks beyond playing them: the track menu's entries
// (relocate, re-analyse, notes, batch edit, folders, sessions, remove from folders) and
// deletion (the Delete key, the menu, the multi-select bar). Stores are changed in one pass and
// written once per action however many tracks it takes; dialogs are cards over the page's window.
class LibraryTrackActions : public QObject {
    Q_OBJECT
public:
    LibraryTrackActions(AppRoot& root, QWidget* page);

    // The menu entries these actions perform (the table itself exports, plays, edits...).
    QSet<QString> entryIds() const;
    // Runs a menu entry for the clicked track (the selection is read now).
    QCoro::Task<> perform(QString entryId, TrackMeta track);

    // The selection when it holds the track, else the track alone, after the confirmation.
    QCoro::Task<> handleDelete(QSet<QString> selection, TrackMeta track);
    // Points the track at a file the DJ picks; its id stays, and with it the DJ's edits. The
    // engine then hears the file (checkLocatedAudio): completes before that.
    QCoro::Task<> relocateFile(TrackMeta track);
    QCoro::Task<> handleReanalyze(TrackMeta track);
    QCoro::Task<> showEditNotesDialog(TrackMeta track);
    QCoro::Task<> showBatchEditDialog();
    // Writes the edit into every id's override at once; yields the number of tracks changed.
    QCoro::Task<int> applyBatchEdit(QStringList trackIds, BatchEdit edit);
    QCoro::Task<> removeFromFolders(TrackMeta track);

private:
    // A located file whose audio is not proven the one `analysed` was made from (another song,
    // or an analysis without a fingerprint to compare with) is analysed again under the track's
    // id, the DJ's edits kept, and the DJ is told.
    QCoro::Task<> checkLocatedAudio(QString title, QString trackId, QString path, AnalysisPtr analysed);

    // The batch dialog's save: the edit applied and stored (the page may be gone by then).
    static QCoro::Task<> applyBatchValues(QPointer<LibraryTrackActions> self, QStringList trackIds,
                                          BatchEditDialog::Values values);
    // The notes dialog's save: the track's notes stored, trimmed, as one step of the undo history.
    static QCoro::Task<> saveNotes(QPointer<AppRoot> root, QString trackId, QString undoStep, QString notes);

    // What a step may still use after it waited: the root (tests end it, the program never
    // does before quitting), the page (closed by the user) and this object (the page's child).
    struct Live {
        explicit Live(LibraryTrackActions& actions)
            : self(&actions), root(&actions.m_root), page(actions.m_page) {}
        QPointer<LibraryTrackActions> self;
        QPointer<AppRoot> root;
        QPointer<QWidget> page;
        bool mounted() const { return root && page; }
    };

    AppRoot& m_root;
    QPointer<QWidget> m_page;
};
