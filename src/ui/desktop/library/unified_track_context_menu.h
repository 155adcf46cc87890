#pragma once

#include <QColor>
#include <QList>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "models/track_meta.h"

class AppLocalizations;
class AppRoot;
class QKeyEvent;
class QWidget;

// The lists that open the track menu; the source decides which entries appear.
enum class TrackMenuSource { library, collections, camelot, flow };

// One line of the track menu.
struct TrackMenuEntry {
    enum class Kind { action, header, divider };
    Kind kind = Kind::action;
    QString id; // the value returned when chosen; empty for headers and dividers
    QString icon;
    QString label;
    std::optional<QColor> color;
    bool destructive = false;
    QString hint; // display only

    bool operator==(const TrackMenuEntry&) const = default;
};

struct TrackMenuOptions {
    TrackMenuSource source = TrackMenuSource::library;
    std::optional<int> flowIndex = std::nullopt;
    std::optional<int> flowTotalNodes = std::nullopt;
    bool isMissing = false;
    int selectedCount = 1;
    bool isFavorite = false;
    bool inAnyFolder = false;
    // The entry ids the caller can act on; others are left out (and the dividers they leave
    // doubled are merged). None shows every entry.
    std::optional<QSet<QString>> handledIds = std::nullopt;
};

// Shows a built menu and yields the chosen id. The program installs the pop-up menu; tests
// install a scripted one, so nothing ever blocks in a modal loop headless.
class TrackMenuPresenter {
public:
    virtual ~TrackMenuPresenter() = default;
    virtual QCoro::Task<std::optional<QString>> present(QWidget* context, QPoint globalPos,
                                                        QList<TrackMenuEntry> entries) = 0;
};

// The root's slot for the presenter; the pop-up menu until something else is installed. Every
// pop-up menu of the library browser goes through it (the track menu, the folder tree's menu,
// the device filter's menu).
class TrackMenuPresenterSlot {
public:
    explicit TrackMenuPresenterSlot(AppRoot&);
    ~TrackMenuPresenterSlot();
    void set(std::unique_ptr<TrackMenuPresenter> presenter) { m_presenter = std::move(presenter); }
    TrackMenuPresenter& get() { return *m_presenter; }

private:
    std::unique_ptr<TrackMenuPresenter> m_presenter;
};

// The keys the track menu shows beside its entries, and the keys that open it, shared by every
// list with the menu so a key means the same everywhere.
enum class TrackMenuKey { favorite, edit, info, copy, open };

class TrackMenuKeys {
public:
    TrackMenuKeys() = delete;

    // What the key asks of the menu for a selection of `selectedCount` tracks; none when the key
    // is not the menu's or nothing is selected. Several tracks are edited by the batch entry,
    // which has no key.
    static std::optional<TrackMenuKey> of(const QKeyEvent* event, int selectedCount);
    // The menu entry's id the key performs; empty for the keys that open the menu.
    static QString entryId(TrackMenuKey key);
    // Gives `list` the menu's keys: `selectedCount` is asked at each key, and `perform` gets the
    // keys that apply. They win over the window's shortcuts while the list has the focus.
    static void install(QWidget* list, std::function<int()> selectedCount, std::function<void(TrackMenuKey)> perform);
    // The keys of the set's "Move up" and "Move down": -1 or +1 for them, 0 for any other key.
    static int moveStep(const QKeyEvent* event);
    static QString moveUpHint() { return QStringLiteral("Alt+Up"); }
    static QString moveDownHint() { return QStringLiteral("Alt+Down"); }
};

// The one context menu of a single track wherever tracks are listed. It only shows the menu and
// yields the chosen entry's id; callers perform the action.
class UnifiedTrackContextMenu {
public:
    UnifiedTrackContextMenu() = delete;

    static QList<TrackMenuEntry> entries(const TrackMeta& track, const TrackMenuOptions& options,
                                         const AppLocalizations& l10n);

    // Reads the favourite and folder state of the track, then shows the menu at the pointer.
    static QCoro::Task<std::optional<QString>> show(AppRoot& root, QWidget* context, QPoint globalPos,
                                                    TrackMenuSource source, TrackMeta track,
                                                    TrackMenuOptions options = {});

    // The track summary that "copy" puts on the clipboard.
    static QString trackInfoText(const TrackMeta& track);
    static void copyTrackInfo(const AppLocalizations& l, QWidget* context, const TrackMeta& track);
    // Opens the folder of the track's file in the desktop's file manager, through its file-URL
    // handler; nothing for a track without a path or whose file does not exist.
    static bool revealInExplorer(const TrackMeta& track);

};
