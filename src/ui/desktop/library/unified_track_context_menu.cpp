/*
 * Builds the context menu of a track, shows it, and ties list keys to the same actions. Showing a
 * menu looks up the track's favourite and folder state, turns the options into an ordered list of
 * entries, and hands that list to the presenter held in the application root's slot, which yields
 * the chosen id or nothing. Nothing here runs the chosen entry: the id strings are the contract
 * with the caller, so renaming one means changing its handlers and the key mapping too. The key
 * path is separate: an event filter on the list recognises keys and passes them to a callback.
 * Copying a track's text and opening its folder are standalone helpers.
 */
#include "ui/desktop/library/unified_track_context_menu.h"

#include "domain/batch_edit.h"
#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/signal_wait.h"
#include "services/favorites_service.h"
#include "services/folders_service.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/widgets/awaited_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QUrl>

#include <cmath>

namespace {

constexpr QRgb kOrange = 0xFFFFAB40;
constexpr QRgb kFavoriteRed = 0xFFEF4444;

// The id is what keepHandled compares and what present returns, so it must stay untranslated; only
// the label is localized. The kind keeps the type's default, and the hint is display text that
// binds no key.
TrackMenuEntry action(const char* id, const char* icon, QString label, QString hint = {}) {
    TrackMenuEntry e;
    e.id = QString::fromLatin1(id);
    e.icon = QString::fromLatin1(icon);
    e.label = std::move(label);
    e.hint = std::move(hint);
    return e;
}

TrackMenuEntry divider() {
    TrackMenuEntry e;
    e.kind = TrackMenuEntry::Kind::divider;
    return e;
}

// Drops entries the caller cannot act on; dividers left doubled, leading or trailing go too.
QList<TrackMenuEntry> keepHandled(const QList<TrackMenuEntry>& all, const QSet<QString>& handled) {
    // Example: play, divider, favorite, divider, delete with play and delete handled. Favorite is
    // skipped, the second divider then finds a divider last in the output and is skipped too,
    // leaving play, divider, delete. Headers pass whatever the handled set holds.
    QList<TrackMenuEntry> out;
    for (const TrackMenuEntry& e : all) {
        if (e.kind == TrackMenuEntry::Kind::action && !handled.contains(e.id)) {
            continue;
        }
        if (e.kind == TrackMenuEntry::Kind::divider &&
            (out.isEmpty() || out.last().kind == TrackMenuEntry::Kind::divider)) {
            continue;
        }
        out.append(e);
    }
    // A divider is accepted before it is known whether an action will follow it, so one can be
    // left at the end. The empty check guards last() when everything was dropped.
    while (!out.isEmpty() && out.last().kind == TrackMenuEntry::Kind::divider) {
        out.removeLast();
    }
    return out;
}

// The pop-up menu of the running program: shown without a nested event loop; the task ends
// when the menu closes, or with nothing when the menu went away with its window.
class PopupMenuPresenter final : public TrackMenuPresenter {
public:
    // The entries come by value so that they live in the coroutine's frame across the wait,
    // whatever the caller does with its own list.
    QCoro::Task<std::optional<QString>> present(QWidget* context, QPoint globalPos,
                                                QList<TrackMenuEntry> entries) override {
        AwaitedWidget<QMenu> owner(new QMenu(context));
        QMenu* menu = owner.get();
        menu->setStyleSheet(QStringLiteral(
            "QMenu { background: #1C1C1C; border: 1px solid rgba(255,255,255,26); border-radius: 10px; padding: 4px; }"
            "QMenu::item { min-height: 38px; padding: 0 24px 0 10px; color: rgba(255,255,255,179); font-size: 12px; }"
            "QMenu::item:selected { background: rgba(255,255,255,15); }"
            "QMenu::separator { height: 1px; margin: 7px 0; background: rgba(255,255,255,20); }"));
        // Shared by the coroutine and the triggered handlers, so the result can still be read
        // after the menu and its connections are destroyed. It stays empty when the menu closes
        // without a choice.
        auto chosen = std::make_shared<std::optional<QString>>();
        for (const TrackMenuEntry& e : entries) {
            if (e.kind == TrackMenuEntry::Kind::divider) {
                menu->addSeparator();
                continue;
            }
            // Colour precedence: destructive beats a colour set on the entry, which beats the
            // default. A header without a colour gets orange; one with a colour keeps it.
            QColor iconColor = e.color ? *e.color : QColor(255, 255, 255, 138);
            if (e.destructive) {
                iconColor = QColor::fromRgba(kFavoriteRed);
            }
            if (e.kind == TrackMenuEntry::Kind::header && !e.color) {
                iconColor = QColor::fromRgba(kOrange);
            }
            // A menu reads "&" as the mark of a shortcut letter: names such as "R&B" are doubled
            // up to show as written.
            QString text = QString(e.label).replace(QLatin1Char('&'), QStringLiteral("&&"));
            // QMenu draws what follows a tab in its shortcut column. The hint is appended after
            // the ampersands are doubled, so it is passed on unchanged.
            if (!e.hint.isEmpty()) {
                text += QLatin1Char('\t') + e.hint;
            }
            QAction* a = menu->addAction(MaterialIcons::icon(e.icon, iconColor, 16), text);
            // Headers are added as disabled actions: they show their icon and text but cannot be
            // triggered, so a header's id never becomes the result.
            a->setEnabled(e.kind == TrackMenuEntry::Kind::action);
            const QString id = e.id;
            QObject::connect(a, &QAction::triggered, menu, [chosen, id] { *chosen = id; });
        }
        // The wait is set up before popup, so there is no moment when the menu is on screen and
        // its closing would go unnoticed.
        auto hidden = signalOrDestroyed(menu, &QMenu::aboutToHide);
        menu->popup(globalPos);
        // The chosen action triggers right after the menu hides, in the same call; the wait
        // resumes on a later turn, so the choice is known by then.
        co_await std::move(hidden);
        co_return *chosen;
    }
};

} // namespace

TrackMenuPresenterSlot::TrackMenuPresenterSlot(AppRoot&) : m_presenter(std::make_unique<PopupMenuPresenter>()) {}
TrackMenuPresenterSlot::~TrackMenuPresenterSlot() = default;

// Works from its arguments alone and asks no service, so the favourite and folder flags must
// already be right in the options; show fills them in. The order of the appends is the order on
// screen.
QList<TrackMenuEntry> UnifiedTrackContextMenu::entries(const TrackMeta& track, const TrackMenuOptions& o,
                                                       const AppLocalizations& l) {
    const bool library = o.source == TrackMenuSource::library;
    const bool flow = o.source == TrackMenuSource::flow;
    QList<TrackMenuEntry> list;
    // A missing file swaps play and analyze for a warning header and relocate. Session, export and
    // reveal are left out further down by the same flag.
    if (o.isMissing) {
        TrackMenuEntry header;
        header.kind = TrackMenuEntry::Kind::header;
        header.icon = QStringLiteral("warning");
        header.label = l.fileNotFoundOnDisk();
        header.color = QColor::fromRgba(kOrange);
        list.append(header);
        TrackMenuEntry relocate = action("relocate", "folder_open", l.menuLocateFile());
        relocate.color = QColor::fromRgba(kOrange);
        list.append(relocate);
        list.append(divider());
    } else {
        list.append(action("play", "play_arrow", l.menuPlay(), QStringLiteral("Enter")));
        if (library) {
            list.append(action("analyze", "auto_fix_high", l.menuReanalyze()));
        }
        list.append(divider());
    }
    // Adding and removing share one id; only icon, label and colour tell them apart, so the
    // handler has to toggle or look at the current state.
    TrackMenuEntry favorite = action("favorite", o.isFavorite ? "favorite" : "favorite_border",
                                     o.isFavorite ? l.removeFromFavorites() : l.addToFavorites(), QStringLiteral("F"));
    if (o.isFavorite) {
        favorite.color = QColor::fromRgba(kFavoriteRed);
    }
    list.append(favorite);
    // A count of 0 is treated like a single track here, whereas TrackMenuKeys::of accepts no key
    // at 0. With 3 selected, batch_edit takes the place of edit, and edit_notes disappears.
    if (o.selectedCount <= 1) {
        list.append(action("edit", "edit", l.menuEditMetadata(), QStringLiteral("E")));
    } else {
        list.append(action("batch_edit", "edit_note", BatchEdit::caption(o.selectedCount)));
    }
    if (o.selectedCount <= 1) {
        list.append(action("edit_notes", "note_add", l.actionEditNotesTitle()));
    }
    list.append(action("folder", "folder", l.menuAssignFolder()));
    if (!o.isMissing) {
        list.append(action("session", "queue_music", l.menuAddToSession()));
    }
    if (library && !o.isMissing) {
        list.append(action("export", "file_download", l.menuExport()));
    }
    list.append(action("info", "info_outline", l.menuTrackInfo(), QStringLiteral("I")));
    list.append(divider());
    if (!library) {
        list.append(action("goToLibrary", "library_music", l.menuGoToLibrary()));
    }
    if (track.path && !o.isMissing) {
        list.append(action("reveal", "folder_open", l.menuShowInExplorer()));
    }
    list.append(action("copy", "content_copy", l.menuCopyInfo(), QStringLiteral("Ctrl+C")));
    if (flow) {
        list.append(divider());
        // The index counts from 0. In a flow of 5 nodes, index 0 gets no move_up, index 4 gets no
        // move_down because 4 < 4 fails, and index 2 gets both. Without an index neither is
        // offered.
        if (o.flowIndex && *o.flowIndex >= 1) {
            list.append(action("move_up", "arrow_upward", l.menuMoveUp(), TrackMenuKeys::moveUpHint()));
        }
        if (o.flowIndex && o.flowTotalNodes && *o.flowIndex < *o.flowTotalNodes - 1) {
            list.append(
                action("move_down", "arrow_downward", l.menuMoveDown(), TrackMenuKeys::moveDownHint()));
        }
        list.append(divider());
        TrackMenuEntry remove = action("remove", "remove_circle_outline", l.menuRemoveFromSet());
        remove.destructive = true;
        list.append(remove);
    }
    if (library) {
        list.append(divider());
        if (o.inAnyFolder) {
            list.append(action("removeFromFolder", "folder_off", l.menuRemoveFromFolders()));
        }
        TrackMenuEntry del = action("delete", "delete_outline", l.menuDelete(), QStringLiteral("Del"));
        del.destructive = true;
        list.append(del);
    }
    // An unset handledIds means no filtering at all. A set that is present but empty removes every
    // action and with them the dividers, leaving just the header of a missing file, or nothing.
    return o.handledIds ? keepHandled(list, *o.handledIds) : list;
}

// Overwrites source, isFavorite and inAnyFolder in the options; the missing flag, selection count,
// flow position and handled ids are used as the caller gave them. Track and options are taken by
// value because this is a coroutine.
QCoro::Task<std::optional<QString>> UnifiedTrackContextMenu::show(AppRoot& root, QWidget* context,
                                                                  QPoint globalPos, TrackMenuSource source,
                                                                  TrackMeta track, TrackMenuOptions options) {
    options.source = source;
    options.isFavorite = root.get<FavoritesService>().isFavorite(track.id);
    options.inAnyFolder = !root.get<FoldersService>().getFoldersForTrack(track.id).isEmpty();
    const QList<TrackMenuEntry> list = entries(track, options, AppLocalizations::of(root));
    co_return co_await root.get<TrackMenuPresenterSlot>().get().present(context, globalPos, list);
}

QString UnifiedTrackContextMenu::trackInfoText(const TrackMeta& track) {
    QString text = track.artist.value_or(QStringLiteral("Unknown")) + QStringLiteral(" - ") + track.title +
                   QLatin1Char('\n') + QStringLiteral("BPM: ") +
                   (track.bpm ? QString::number(std::lround(*track.bpm)) : QStringLiteral("?")) +
                   QStringLiteral(" | Key: ") + track.camelot.value_or(QStringLiteral("?"));
    if (!track.displayStyle.isEmpty()) {
        text += QStringLiteral(" | ") + track.displayStyle;
    }
    return text;
}

void UnifiedTrackContextMenu::copyTrackInfo(const AppLocalizations& l, QWidget* context,
                                            const TrackMeta& track) {
    QApplication::clipboard()->setText(trackInfoText(track));
    showWindowNotice(context, Notice(l.infoCopied(), QColor::fromRgba(0xFF8B5CF6), 2000));
}

// Checks the disk at the time of the call, so a file that vanished after the menu was built gives
// false, as does a path naming a directory. True means the desktop accepted the request to open
// the folder.
bool UnifiedTrackContextMenu::revealInExplorer(const TrackMeta& track) {
    if (!track.path || track.path->isEmpty()) {
        return false;
    }
    const QFileInfo file(*track.path);
    if (!file.isFile()) {
        return false;
    }
    // The folder, not the file: the desktop's handler would otherwise open the audio player.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(file.absolutePath()));
}

namespace {

// Qt offers a key first as a ShortcutOverride and then, once that is accepted, as a KeyPress, so
// one stroke passes through here twice. The selection count is asked for afresh each time, and the
// action runs only on the press.
class TrackMenuKeyFilter : public QObject {
public:
    TrackMenuKeyFilter(QWidget* list, std::function<int()> selectedCount, std::function<void(TrackMenuKey)> perform)
        : QObject(list), m_selectedCount(std::move(selectedCount)), m_perform(std::move(perform)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) {
            return QObject::eventFilter(watched, event);
        }
        const std::optional<TrackMenuKey> key = TrackMenuKeys::of(static_cast<QKeyEvent*>(event), m_selectedCount());
        if (!key) {
            return QObject::eventFilter(watched, event);
        }
        // Claimed at the override so the window's shortcuts leave it to the list, performed when
        // it arrives as a key press.
        event->accept();
        if (type == QEvent::KeyPress) {
            m_perform(*key);
        }
        // Returning true keeps the event from the list's own handling; an item view would
        // otherwise take a plain letter as a search through its rows. Keys that are not recognised
        // go on to the list as usual.
        return true;
    }

private:
    std::function<int()> m_selectedCount;
    std::function<void(TrackMenuKey)> m_perform;
};

} // namespace

// Modifiers must match exactly once the keypad flag is masked out: Ctrl+C copies, Ctrl+Shift+C
// does not. E is accepted for exactly one selected track; with more, the key is left to others.
std::optional<TrackMenuKey> TrackMenuKeys::of(const QKeyEvent* event, int selectedCount) {
    if (selectedCount <= 0) {
        return std::nullopt;
    }
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_F:
        return mods == Qt::NoModifier ? std::optional(TrackMenuKey::favorite) : std::nullopt;
    case Qt::Key_E:
        return mods == Qt::NoModifier && selectedCount == 1 ? std::optional(TrackMenuKey::edit) : std::nullopt;
    case Qt::Key_I:
        return mods == Qt::NoModifier ? std::optional(TrackMenuKey::info) : std::nullopt;
    case Qt::Key_C:
        return mods == Qt::ControlModifier ? std::optional(TrackMenuKey::copy) : std::nullopt;
    case Qt::Key_Menu:
        return mods == Qt::NoModifier ? std::optional(TrackMenuKey::open) : std::nullopt;
    case Qt::Key_F10:
        return mods == Qt::ShiftModifier ? std::optional(TrackMenuKey::open) : std::nullopt;
    default:
        return std::nullopt;
    }
}

// Returns the ids that entries() uses, so a key and a menu click can share one handler. The open
// key stands for the menu itself and gives a null string, which callers must not treat as an
// action.
QString TrackMenuKeys::entryId(TrackMenuKey key) {
    switch (key) {
    case TrackMenuKey::favorite:
        return QStringLiteral("favorite");
    case TrackMenuKey::edit:
        return QStringLiteral("edit");
    case TrackMenuKey::info:
        return QStringLiteral("info");
    case TrackMenuKey::copy:
        return QStringLiteral("copy");
    case TrackMenuKey::open:
        break;
    }
    return {};
}

// Gives -1 for Alt+Up, 1 for Alt+Down and 0 for anything else, including Alt+Shift+Up. The
// installed filter does not consult this, so a list that supports moving has to call it from its
// own key handling.
int TrackMenuKeys::moveStep(const QKeyEvent* event) {
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::AltModifier) {
        return 0;
    }
    return event->key() == Qt::Key_Up ? -1 : event->key() == Qt::Key_Down ? 1 : 0;
}

// The filter is a child of the list and is deleted with it, so whatever both callbacks capture
// must stay valid for as long as the list lives. After a second install on the same list, the
// newer filter sees keys first and swallows those it recognises.
void TrackMenuKeys::install(QWidget* list, std::function<int()> selectedCount,
                            std::function<void(TrackMenuKey)> perform) {
    list->installEventFilter(new TrackMenuKeyFilter(list, std::move(selectedCount), std::move(perform)));
}
