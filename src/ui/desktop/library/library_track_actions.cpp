#include "ui/desktop/library/library_track_actions.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/file_dialogs.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_table_state.h"
#include "providers/saved_sessions_provider.h"
#include "providers/shell_providers.h"
#include "providers/track_overrides_provider.h"
#include "services/folders_service.h"
#include "services/import_controller.h"
#include "services/library_health_service.h"
#include "services/library_track_removal.h"
#include "ui/desktop/library/desktop_add_to_session_dialog.h"
#include "ui/desktop/library/library_track_dialogs.h"
#include "ui/desktop/library_tree/desktop_assign_folder_dialog.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "ui/desktop/widgets/dialog_card.h"
#include "ui/desktop/widgets/ui_style.h"
#include "utils/track_id.h"

LibraryTrackActions::LibraryTrackActions(AppRoot& root, QWidget* page) : QObject(page), m_root(root), m_page(page) {}

QSet<QString> LibraryTrackActions::entryIds() const {
    return {QStringLiteral("relocate"),   QStringLiteral("analyze"), QStringLiteral("edit_notes"),
            QStringLiteral("batch_edit"), QStringLiteral("folder"),  QStringLiteral("session"),
            QStringLiteral("removeFromFolder")};
}

QCoro::Task<> LibraryTrackActions::perform(QString entryId, TrackMeta track) {
    // Each branch awaits one step and ends: nothing of this object is touched after it.
    AppRoot& root = m_root;
    const QSet<QString> selection = root.get<TrackTableSelectionHolder>().get();
    if (entryId == u"relocate") {
        co_await relocateFile(track);
    } else if (entryId == u"analyze") {
        co_await handleReanalyze(track);
    } else if (entryId == u"edit_notes") {
        co_await showEditNotesDialog(track);
    } else if (entryId == u"batch_edit") {
        co_await showBatchEditDialog();
    } else if (entryId == u"removeFromFolder") {
        co_await removeFromFolders(track);
    } else if (entryId == u"folder") {
        if (selection.size() < 2) {
            co_await DesktopAssignFolderDialog::show(root, m_page, track.id, track.title);
        } else {
            QStringList ids = selectedIdsInOrder(root);
            co_await DesktopAssignFolderDialog::showMultiple(root, m_page, std::move(ids));
        }
    } else if (entryId == u"session") {
        co_await DesktopAddToSessionDialog::showForLibrary(root, m_page,
                                                           selection.size() < 2 ? std::optional(track) : std::nullopt);
    } else {
        debugLog(QStringLiteral("Context menu: ") + entryId + QStringLiteral(" (no implementado)"));
    }
}

QCoro::Task<> LibraryTrackActions::handleDelete(QSet<QString> selection, TrackMeta track) {
    const QSet<QString> ids = selection.contains(track.id) ? selection : QSet<QString>{track.id};
    const Live live(*this);
    // What is used after a store write is held by QPointer: a write still pending when the root
    // closes completes while the root takes its services down.
    const QPointer<MissingFilesHolder> missing(&m_root.get<MissingFilesHolder>());
    const QPointer<SavedSessionsNotifier> sessions(&m_root.get<SavedSessionsNotifier>());
    const QPointer<TrackTableSelectionHolder> selected(&m_root.get<TrackTableSelectionHolder>());
    const bool confirmed =
        co_await DesktopDeleteDialog::show(AppLocalizations::of(m_root), live.page, int(ids.size()));
    if (!confirmed || !live.mounted()) {
        co_return;
    }
    co_await removeTracksFromLibrary(*live.root, ids);
    if (!missing || !sessions) {
        co_return;
    }
    // The missing-file chip counts only tracks that are still in the library.
    missing->update([&](QSet<QString>& set) { set.subtract(ids); });
    const int changed = co_await sessions->removeTracksFromSessions(ids);
    if (changed > 0 && live.mounted()) {
        const AppLocalizations& l = AppLocalizations::of(*live.root);
        NoticeHost::notify(live.page, Notice((changed == 1 ? l.actionSessionUpdatedAfterDelete()
                                                           : l.actionSessionsUpdatedAfterDelete())
                                                 .arg(changed),
                                             kDeepOrange, 3000, true));
    }
    if (selected) {
        selected->set({});
    }
}

QCoro::Task<> LibraryTrackActions::relocateFile(TrackMeta track) {
    const Live live(*this);
    const QPointer<AnalysisCacheNotifier> cache(&m_root.get<AnalysisCacheNotifier>());
    const QPointer<MissingFilesHolder> missing(&m_root.get<MissingFilesHolder>());
    QString title = AppLocalizations::of(m_root).actionLocateFileTitle() + track.title;
    const std::optional<QString> chosen =
        co_await pickAudioFile(m_root.get<FileDialogsSlot>().get(), std::move(title));
    if (!chosen || !cache) {
        co_return;
    }
    const AnalysisPtr* present = cache->state().find(track.id);
    if (!present || !*present) {
        co_return; // the track left the library meanwhile
    }
    // Only the path changes: the id stays, and with it the overrides, folders, favourites, cues
    // and sessions that name it.
    const AnalysisPtr analysed = *present;
    AudioAnalysis relocated = *analysed;
    relocated.track.filePath = *chosen;
    const QPointer<PreferenceStore> prefs(&m_root.prefs());
    {
        // The new path and what the new file's analysis brings are one change of the DJ's.
        const PreferenceStore::OneChange change(*prefs);
        cache->addAnalysis(track.id, std::move(relocated));
        // The analysis stands for the audio it was made from: another song's file must not show it.
        fireAndForget(checkLocatedAudio(track.title, track.id, *chosen, analysed), "located file check");
    }
    co_await cache->saveToDisk();
    if (!missing || !prefs) {
        co_return;
    }
    const std::optional<WriteFailure> unsaved =
        prefs->unsavedReason(QString::fromLatin1(AnalysisCacheNotifier::kStorageKey));
    missing->update([&](QSet<QString>& set) { set.remove(track.id); });
    // A scan that read the old path would mark the track missing again: it runs once more.
    if (live.root && live.root->get<LibraryHealthService>().isScanning()) {
        fireAndForget(live.root->get<LibraryHealthService>().rescan(), "missing-file scan");
    }
    if (!live.mounted()) {
        co_return;
    }
    const AppLocalizations& l = AppLocalizations::of(*live.root);
    // The new path is in use either way; a store that refused it keeps it and writes it later.
    if (unsaved) {
        NoticeHost::notify(live.page, Notice(l.notSavedYet().arg(l.actionFileRelocated() + track.title,
                                                                 l.writeFailure(*unsaved)),
                                             kDeepOrange, 6000));
    } else {
        NoticeHost::notify(
            live.page, Notice(QStringLiteral("✅ ") + l.actionFileRelocated() + track.title, kGreen, 2000));
    }
}

QCoro::Task<> LibraryTrackActions::checkLocatedAudio(QString title, QString trackId, QString path,
                                                     AnalysisPtr analysed) {
    const Live live(*this);
    // Held apart from this frame: the controller asks while this step waits.
    const auto replaced = std::make_shared<bool>(false);
    ImportController::Replaces replaces = [replaced, analysed](const AudioAnalysis& fresh) {
        *replaced = !TrackIdResolver::provesSameAudio(*analysed, fresh);
        return *replaced;
    };
    const bool reanalysed = co_await m_root.get<ImportController>().reanalyzeFile(
        std::move(path), std::move(trackId), {}, std::move(replaces));
    // A file the engine could not analyse is named on the import's card with the reason.
    if (!reanalysed || !live.mounted()) {
        co_return;
    }
    const AppLocalizations& l = AppLocalizations::of(*live.root);
    const QString told = analysed->fingerprint.value_or(QString()).isEmpty()
                             ? l.actionLocatedAudioUncompared()
                             : l.actionLocatedAudioDiffers();
    NoticeHost::notify(live.page, Notice(told.arg(title), kDeepOrange, 6000));
}

QCoro::Task<> LibraryTrackActions::handleReanalyze(TrackMeta track) {
    if (!track.path || track.path->isEmpty()) {
        co_return;
    }
    const Live live(*this);
    const bool edited = live.root->get<TrackOverridesNotifier>().state().contains(track.id);
    if (edited) {
        const AppLocalizations& l = AppLocalizations::of(*live.root);
        DialogCard::Confirmation question;
        question.objectName = QStringLiteral("reanalyzeDialog");
        question.icon = QStringLiteral("auto_fix_high");
        question.iconColor = kViolet;
        question.title = l.menuReanalyze();
        question.text = l.actionReanalyzeText();
        question.cancelLabel = l.actionCancel();
        question.confirmLabel = l.menuReanalyze();
        question.confirmFill = kDeepViolet;
        if (co_await DialogCard::confirm(live.page, question) != true || !live.root) {
            co_return;
        }
    }
    // The edits the user confirmed to give up give way to the new analysis only once it has
    // arrived: a failed analysis keeps them, and so does whatever is edited while the file waits
    // in the queue (minutes behind a running or paused import). Notes always stay.
    std::function<QCoro::Task<>()> resetEdits;
    const TrackOverride* confirmed =
        edited ? live.root->get<TrackOverridesNotifier>().state().find(track.id) : nullptr;
    if (confirmed) {
        const QPointer<TrackOverridesNotifier> overrides(&live.root->get<TrackOverridesNotifier>());
        const QString id = track.id;
        resetEdits = [overrides, id, held = *confirmed]() -> QCoro::Task<> {
            if (!overrides) {
                co_return;
            }
            const TrackOverride* present = overrides->state().find(id);
            if (!present) {
                co_return;
            }
            TrackOverride kept = present->withoutEditsHeldIn(held);
            if (kept.notes && kept.notes->isEmpty()) {
                kept.notes.reset(); // nothing worth an override of its own
            }
            if (kept == *present) {
                co_return;
            }
            if (kept.isEmpty()) {
                co_await overrides->removeOverride(id);
            } else {
                co_await overrides->setOverride(id, std::move(kept));
            }
        };
    }
    const bool resets = confirmed != nullptr;
    QString path = *track.path;
    const bool analysed = co_await live.root->get<ImportController>().reanalyzeFile(std::move(path), track.id,
                                                                                    std::move(resetEdits));
    if (!analysed && resets && live.mounted()) {
        NoticeHost::notify(live.page,
                           Notice(AppLocalizations::of(*live.root).actionReanalyzeFailedKept(), kRed, 3000));
    }
}

QCoro::Task<> LibraryTrackActions::showEditNotesDialog(TrackMeta track) {
    const Live live(*this);
    const TrackOverride* present = live.root->get<TrackOverridesNotifier>().state().find(track.id);
    const QString notes = present && present->notes ? *present->notes : QString();
    const QString undoStep =
        AppLocalizations::of(*live.root).actionEditNotesTitle() + QStringLiteral(": ") + track.title;
    // The dialog stays, showing that it saves, until the store holds the notes.
    // Named, not temporaries of the co_await expression: GCC 12 destroys those twice.
    EditNotesDialog::Save save = [root = live.root, id = track.id, undoStep](QString edited) {
        return saveNotes(root, id, undoStep, std::move(edited));
    };
    QCoro::Task<bool> asking = EditNotesDialog::ask(*live.root, live.page, notes, std::move(save));
    co_await std::move(asking);
}

QCoro::Task<> LibraryTrackActions::saveNotes(QPointer<AppRoot> root, QString trackId, QString undoStep,
                                             QString notes) {
    if (!root) {
        co_return;
    }
    // Named: a braced temporary inside a co_await expression is destroyed twice by GCC 12.
    OverrideFieldUpdate update;
    update.notes = notes.trimmed();
    co_await root->get<TrackOverridesNotifier>().updateOverrideField(trackId, std::move(update), undoStep);
}

QCoro::Task<> LibraryTrackActions::showBatchEditDialog() {
    const Live live(*this);
    // The tracks are those selected now; a later change of the selection does not reach them.
    const QStringList ids = selectedIdsInOrder(*live.root);
    if (ids.size() < 2) {
        co_return;
    }
    // The dialog stays, showing that it saves, until the store holds the edit.
    const QPointer<LibraryTrackActions> self = live.self;
    // Named, not temporaries of the co_await expression: GCC 12 destroys those twice.
    BatchEditDialog::Save save = [self, ids](BatchEditDialog::Values values) {
        return applyBatchValues(self, ids, std::move(values));
    };
    QCoro::Task<bool> asking = BatchEditDialog::ask(*live.root, live.page, int(ids.size()), std::move(save));
    co_await std::move(asking);
}

QCoro::Task<> LibraryTrackActions::applyBatchValues(QPointer<LibraryTrackActions> self, QStringList trackIds,
                                                    BatchEditDialog::Values values) {
    if (!self) {
        co_return;
    }
    BatchEdit edit = BatchEdit::fromInput(values.genre, values.tags, values.trackType);
    co_await self->applyBatchEdit(std::move(trackIds), std::move(edit));
}

QCoro::Task<int> LibraryTrackActions::applyBatchEdit(QStringList trackIds, BatchEdit edit) {
    const Live live(*this);
    int count = 0;
    if (!edit.isEmpty()) {
        // The message counts each track once: the ids of a whole library are counted in a
        // worker while the edit is made.
        QFuture<int> counting = QtConcurrent::run(
            [trackIds] { return int(QSet<QString>(trackIds.cbegin(), trackIds.cend()).size()); });
        // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
        const QString undoStep = AppLocalizations::of(*live.root).batchEditCaption(trackIds.size());
        QCoro::Task<> saving = live.root->get<TrackOverridesNotifier>().editOverrides(
            std::move(trackIds), [edit](TrackOverride present) { return edit.applyTo(std::move(present)); },
            undoStep);
        co_await std::move(saving);
        count = co_await counting;
    }
    if (live.mounted()) {
        NoticeHost::notify(live.page, Notice(AppLocalizations::counted(count, AppLocalizations::of(*live.root).actionBatchUpdatedOne(),
                                                        AppLocalizations::of(*live.root).actionBatchUpdatedOther()),
                                             kGreen, 4000, true));
    }
    co_return count;
}

QCoro::Task<> LibraryTrackActions::removeFromFolders(TrackMeta track) {
    const Live live(*this);
    AppRoot& root = m_root;
    const QPointer<FoldersVersionHolder> version(&root.get<FoldersVersionHolder>());
    FoldersService& folders = root.get<FoldersService>();
    const std::optional<QString> scope = root.get<SelectedFolderHolder>().get();
    const bool folderScope = scope && *scope != QLatin1String(SelectedFolderHolder::kFavoritesScope);
    QStringList remaining;
    QString message;
    const AppLocalizations& l = AppLocalizations::of(root);
    if (folderScope) {
        // The track leaves the scope's folder and every folder below it that holds it, or it
        // would still show in the scope it was taken out of.
        const QStringList subtree = folders.deepFolderIds(*scope);
        const QSet<QString> leaving(subtree.cbegin(), subtree.cend());
        for (const QString& folderId : folders.getFoldersForTrack(track.id)) {
            if (!leaving.contains(folderId)) {
                remaining.append(folderId);
            }
        }
        const std::optional<LibraryFolder> folder = folders.getFolderById(*scope);
        message = l.actionRemovedFromFolder() + QLatin1Char('"') + (folder ? folder->name : *scope) + QLatin1Char('"');
    } else {
        message = l.actionRemovedFromAllFolders();
    }
    co_await folders.setFoldersForTrack(track.id, remaining);
    if (!version) {
        co_return;
    }
    version->bump();
    if (live.mounted()) {
        NoticeHost::notify(live.page, Notice(message, kViolet, 2000));
    }
}
