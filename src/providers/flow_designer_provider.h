#pragma once

#include <QList>
#include <QPointF>
#include <QString>
#include <QCoro/QCoroTask>

#include "domain/flow_designer_state.h"
#include "domain/flow_ordering.h"
#include "domain/session_sort_mode.h"
#include "models/energy_template.h"
#include "models/saved_session.h"
#include "models/track_meta.h"
#include "models/unreadable_list_elements.h"
#include "platform/state.h"

#include <cstdint>
#include <optional>
#include <utility>

class AppLocalizations;
class AppRoot;
class PreferenceStore;
class SavedSessionsNotifier;

// The set being planned in the flow designer, for the whole run: every view of the designer
// watches it and changes the set only through these operations. One per root.
//
// Each change of the track list builds the set anew (layout, connections, statistics), so views
// read derived values without recomputing them; dragging a node (updateNodePosition) only moves
// that node. The selection follows its track through moves, sorts and templates.
//
// The designer follows the saved-session store: when the session it shows changes elsewhere (a
// track added from another page, a sync pull, a library delete), an unmodified set takes the
// stored version, and a modified one gets the stored additions appended and stays modified. So a
// save never writes back an older copy over tracks that were added meanwhile.
//
// The set the run starts with is named in the window's language, and follows it until the DJ
// names, saves or replaces that set; a name read from the store is never translated.
//
// Orderings of sets above orderOnWorkerAbove() tracks run on a worker and are applied only when
// the set did not change meanwhile and no later ordering was asked for; the smaller ones, and
// everything else, run at once.
class FlowDesignerNotifier : public Notifier<FlowDesignerState> {
public:
    static constexpr const char* kLastSessionKey = "flow_last_session_id";
    static constexpr qsizetype kOrderOnWorkerAbove = 2000;

    explicit FlowDesignerNotifier(AppRoot& root);
    FlowDesignerNotifier(PreferenceStore& prefs, SavedSessionsNotifier& sessions, QObject* parent = nullptr);

    // Sessions.
    // An empty set under that name; the next save makes a new saved session.
    void newSession(const QString& name);
    // The session's tracks, name, id, template and sort mode, not modified; remembers the id as
    // the last session (a failed write is ignored). A set of more than orderOnWorkerAbove()
    // tracks is laid out on a worker and shows when that is done (isLoading() meanwhile), unless
    // another session was loaded or begun since.
    void loadSession(const SavedSession& session);
    bool isLoading() const { return m_loadsUnderWay > 0; }
    // Reopens the last session into the set the run started with (empty, no session chosen, never
    // edited) when that session still exists.
    QCoro::Task<> restoreLastSession();
    // Stores the set as a new saved session or over the one it came from (again as a new one
    // with the same id when that one was deleted meanwhile). A store failure reaches the caller
    // and leaves the set modified; an edit made while the save waited keeps it modified too. When
    // the store keeps what it could not write and its retry stores it later (a disk that was
    // full), the set counts as saved from then on, unless it changed meanwhile.
    QCoro::Task<> saveSession();
    // Whether the set holds changes that discarding it would drop: it is modified, and not only
    // by a save the store refused but keeps to write again, which the store's own question at the
    // window's close covers (Retry or quit without it).
    bool hasChangesToDiscard() const;
    void renameSession(const QString& name);

    // Editing the set (each marks it modified).
    void addTrack(const TrackMeta& track);
    // Appends the tracks in order with one layout and one publication; nothing for none.
    void addTracks(const QList<TrackMeta>& tracks);
    void removeTrack(int index);
    // The node ends at `to`; the sort mode becomes manual.
    void moveTrack(int from, int to);
    // Places one node while it is dragged: nothing is recomputed and the set is not modified.
    void updateNodePosition(int index, QPointF position);

    // View controls (none marks the set modified).
    // An index outside the set selects none.
    void selectNode(std::optional<int> index);
    void setDragging(bool dragging);
    // Kept within 0.5..2.0; a value that is not a number is ignored.
    void setZoom(double zoom);
    void zoomIn();
    void zoomOut();
    void resetZoom();
    void panCanvas(QPointF offset);
    void toggleGrid();
    void toggleEnergyCurve();
    void toggleConnections();

    // Ordering (each but setManualMode marks the set modified). The tasks end once the order is
    // applied or dropped, with false when it was dropped: the set changed or a later ordering was
    // asked for meanwhile (an empty set has nothing to drop). Callers need not wait for them.
    QCoro::Task<bool> applySortMode(SessionSortMode mode);
    QCoro::Task<bool> sortSuggested();
    QCoro::Task<bool> sortByEnergy();
    QCoro::Task<bool> sortByHarmony();
    QCoro::Task<bool> sortByBpm();
    // Manual mode without a template; the order stays and the set is not modified.
    void setManualMode();
    // The best sort mode applied, and the template the new order follows made active (the
    // previous one stays when none fits). manual for an empty set, which stays as it was.
    QCoro::Task<SessionSortMode> autoSort();
    // autoSort's mode, and whether its order was applied (see applySortMode).
    struct AutoSortOutcome {
        SessionSortMode mode = SessionSortMode::manual;
        bool applied = true;
    };
    QCoro::Task<AutoSortOutcome> autoSortOutcome();
    // Reorders the set to follow the template and makes it the active one.
    void applyTemplate(const EnergyTemplate& energyTemplate);
    // Clears the active template; the order stays and the set is not modified.
    void setTemplate();

    qsizetype orderOnWorkerAbove() const { return m_orderOnWorkerAbove; }
    // Tests order small sets on the worker by lowering the bound.
    void setOrderOnWorkerAbove(qsizetype count) { m_orderOnWorkerAbove = count; }

private:
    // Publishes an edit: the set is modified, and with a new track list any running ordering is
    // outdated.
    void publishEdit(FlowDesignerState next, bool newTrackList);
    // The ordering of the current set and whether it may still be applied.
    QCoro::Task<std::pair<FlowOrdering, bool>> order(bool automatic, SessionSortMode mode);
    void applyOrdering(FlowOrdering ordering);
    void rememberLastSession(const QString& sessionId);
    QCoro::Task<> loadInWorker(SavedSession session, std::uint64_t epoch);
    void showLoadedSession(const SavedSession& session, FlowSet set);
    // The first set's default name in the language of `l10n`, while it still has that name.
    void nameByDefault(const AppLocalizations& l10n);
    // Follows a change of the saved sessions into the set (see the class comment).
    void followStore(const QList<SavedSession>& sessions);
    // Takes a refused save the store has written since as the set's save.
    void takeRetriedSave();
    // Whether the set is as a refused save left it that the store still keeps to write.
    bool onlyWaitsForTheStore() const;

    PreferenceStore& m_prefs;
    SavedSessionsNotifier& m_sessions;
    qsizetype m_orderOnWorkerAbove = kOrderOnWorkerAbove;
    // Changes with every new track list: an ordering made from an older list is dropped.
    std::uint64_t m_setVersion = 0;
    // Counts the orderings asked for: only the latest one is applied.
    std::uint64_t m_orderingTicket = 0;
    // Changes with every new or loaded session: a save that ends after one leaves the set alone.
    std::uint64_t m_sessionEpoch = 0;
    bool m_namedByDefault = true;
    int m_loadsUnderWay = 0;
    // The id a new set's failed save already shows in the session list, reused by the retry.
    std::optional<QString> m_unsavedNewSessionId;
    // The last save of this session the store refused but keeps to write again: the set's
    // revision and the session id then. A new or loaded session, or a later save, drops it.
    struct SaveInRetry {
        quint64 revision = 0;
        QString id;
    };
    std::optional<SaveInRetry> m_saveInRetry;
    // Stored tracks of the loaded session that could not be read: saving over it keeps them.
    QString m_keptTracksSessionId;
    UnreadableListElements m_keptUnreadableTracks;
    // The active session as the store held it when the set last agreed with it (loaded, saved or
    // followed): what the store changed since is told apart from what the designer changed.
    std::optional<SavedSession> m_storedBase;
};
