#include "providers/flow_designer_provider.h"

#include <QHash>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>

#include "domain/flow_templates.h"
#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/preference_store.h"
#include "providers/saved_sessions_provider.h"
#include "utils/timestamp.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace {

const QString kFlowLastSessionKey = QString::fromLatin1(FlowDesignerNotifier::kLastSessionKey);
const QString kFlowSessionsKey = QString::fromLatin1(SavedSessionsNotifier::kStorageKey);
constexpr double kFlowMinZoom = 0.5;
constexpr double kFlowMaxZoom = 2.0;
constexpr double kFlowZoomStep = 0.1;

// Remembering the last session is a convenience: a failed write costs nothing worth a message.
QCoro::Task<> flowAwaitIgnoringFailure(QCoro::Task<bool> write) {
    try {
        co_await write;
    } catch (...) {
    }
}

bool flowSessionListHas(const QList<SavedSession>& sessions, const QString& id) {
    return std::any_of(sessions.cbegin(), sessions.cend(), [&id](const SavedSession& s) { return s.id == id; });
}

} // namespace

FlowDesignerNotifier::FlowDesignerNotifier(AppRoot& root)
    : FlowDesignerNotifier(root.prefs(), root.get<SavedSessionsNotifier>()) {
    LocaleNotifier& locale = root.get<LocaleNotifier>();
    nameByDefault(locale.localizations());
    locale.watch(this, [this, &locale] { nameByDefault(locale.localizations()); });
}

void FlowDesignerNotifier::nameByDefault(const AppLocalizations& l10n) {
    if (!m_namedByDefault || state().activeSessionId ||
        state().sessionName == l10n.flowDefaultSessionName()) {
        return;
    }
    FlowDesignerState next = state();
    next.sessionName = l10n.flowDefaultSessionName();
    setState(std::move(next));
}

FlowDesignerNotifier::FlowDesignerNotifier(PreferenceStore& prefs, SavedSessionsNotifier& sessions,
                                           QObject* parent)
    : Notifier(FlowDesignerState{}, parent), m_prefs(prefs), m_sessions(sessions) {
    m_sessions.watch(this, [this] { followStore(m_sessions.state()); });
    connect(&m_prefs, &PreferenceStore::unsavedChanged, this, [this] { takeRetriedSave(); });
}

// ---- Sessions ----

void FlowDesignerNotifier::newSession(const QString& name) {
    m_namedByDefault = false;
    FlowDesignerState next;
    next.sessionName = name;
    next.revision = state().revision + 1;
    ++m_setVersion;
    ++m_sessionEpoch;
    m_unsavedNewSessionId.reset();
    m_saveInRetry.reset();
    m_keptTracksSessionId.clear();
    m_keptUnreadableTracks.clear();
    m_storedBase.reset();
    setState(std::move(next));
}

void FlowDesignerNotifier::loadSession(const SavedSession& session) {
    const std::uint64_t epoch = ++m_sessionEpoch;
    m_unsavedNewSessionId.reset();
    rememberLastSession(session.id);
    if (session.tracks.size() <= m_orderOnWorkerAbove) {
        showLoadedSession(session, FlowSet(session.tracks));
        return;
    }
    // A whole library saved as a set takes its layout, connections and statistics longer to work
    // out than a frame lasts: they are made on a worker, and the set shows when they are ready
    // (the designer shows what it showed until then). A later load or new session wins.
    fireAndForget(loadInWorker(session, epoch), "[Flow] load session");
}

QCoro::Task<> FlowDesignerNotifier::loadInWorker(SavedSession session, std::uint64_t epoch) {
    const QPointer<FlowDesignerNotifier> self(this);
    ++m_loadsUnderWay;
    QFuture<FlowSet> building = QtConcurrent::run([tracks = session.tracks] { return FlowSet(tracks); });
    FlowSet set = co_await building;
    if (!self) {
        co_return;
    }
    --m_loadsUnderWay;
    if (epoch == m_sessionEpoch) {
        showLoadedSession(session, std::move(set));
    }
}

void FlowDesignerNotifier::showLoadedSession(const SavedSession& session, FlowSet set) {
    m_namedByDefault = false;
    FlowDesignerState next;
    next.activeSessionId = session.id;
    next.sessionName = session.name;
    next.set = std::move(set);
    next.activeTemplate = FlowTemplates::getById(session.templateId);
    next.activeSortMode = SessionSortModeExt::fromId(session.sortMode);
    next.revision = state().revision + 1;
    ++m_setVersion;
    m_saveInRetry.reset(); // the set shown now is another
    m_keptTracksSessionId = session.id;
    m_keptUnreadableTracks = session.unreadableTracks;
    m_storedBase = session;
    setState(std::move(next));
}

QCoro::Task<> FlowDesignerNotifier::restoreLastSession() {
    // Only the set the run starts with: an empty set the user made (a new session, tracks
    // removed) is theirs, also when the page is built again by a layout switch.
    const auto untouched = [this] {
        return state().nodes().isEmpty() && m_sessionEpoch == 0 && state().revision == 0;
    };
    if (!untouched()) {
        co_return;
    }
    try {
        const std::optional<QString> lastId = m_prefs.getString(kFlowLastSessionKey);
        if (!lastId) {
            co_return;
        }
        // At a start the page may be shown while a large saved list is still read.
        const QPointer<FlowDesignerNotifier> self(this);
        while (m_sessions.isLoading()) {
            co_await qCoro(&m_sessions, &Observable::changed);
            if (!self) {
                co_return;
            }
        }
        const QList<SavedSession> sessions = m_sessions.state();
        const auto found = std::find_if(sessions.cbegin(), sessions.cend(),
                                        [&lastId](const SavedSession& s) { return s.id == *lastId; });
        // Tracks may have been added since the first look; they win over the old session.
        if (found == sessions.cend() || !untouched()) {
            co_return;
        }
        loadSession(*found);
        debugLog(QStringLiteral("[Flow] Restored last session: ") + found->name);
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("[Flow] Error restoring session: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> FlowDesignerNotifier::saveSession() {
    // From the first save on the name is the stored one, whatever the language.
    m_namedByDefault = false;
    const FlowDesignerState& current = state();
    const quint64 revision = current.revision;
    const std::uint64_t epoch = m_sessionEpoch;
    const bool newSet = !current.activeSessionId;
    const QString id = current.activeSessionId ? *current.activeSessionId
                                               : m_unsavedNewSessionId.value_or(uniqueMillisecondsId());
    SavedSession session(id, current.sessionName, Timestamp::now(), current.set.tracks(),
                         current.activeSortMode ? std::optional<QString>(SessionSortModeExt::id(*current.activeSortMode))
                                                : std::nullopt,
                         current.activeTemplate ? std::optional<QString>(current.activeTemplate->id) : std::nullopt);
    if (id == m_keptTracksSessionId) {
        session.unreadableTracks = m_keptUnreadableTracks;
    }
    // A session deleted since it was loaded (in the selector, or by a sync pull) is stored anew
    // under its id: updating nothing would report the set saved and lose it.
    const bool stored = flowSessionListHas(m_sessions.state(), id);
    const QPointer<Observable> self(this);
    // The store announces this session as it takes it: that is no change made elsewhere.
    m_storedBase = session;
    m_saveInRetry.reset(); // this save supersedes a refused one
    try {
        if (stored) {
            co_await m_sessions.updateSession(std::move(session));
        } else {
            co_await m_sessions.addSession(std::move(session));
        }
    } catch (...) {
        // The store shows a session before it writes it: the retry replaces that one.
        if (self && newSet && epoch == m_sessionEpoch && flowSessionListHas(m_sessions.state(), id)) {
            m_unsavedNewSessionId = id;
        }
        // A store that keeps what it could not write writes it again on its own (a disk that was
        // full): once it has, this save is done after all.
        if (self && epoch == m_sessionEpoch && m_prefs.unsavedReason(kFlowSessionsKey)) {
            m_saveInRetry = SaveInRetry{revision, id};
        }
        throw;
    }
    if (!self) {
        co_return;
    }
    if (!stored) {
        rememberLastSession(id);
    }
    if (epoch != m_sessionEpoch) {
        co_return; // another session was opened meanwhile
    }
    m_unsavedNewSessionId.reset();
    FlowDesignerState next = state();
    next.activeSessionId = id;
    if (next.revision == revision) {
        next.isModified = false;
    }
    setState(std::move(next));
}

bool FlowDesignerNotifier::hasChangesToDiscard() const {
    return state().isModified && !onlyWaitsForTheStore();
}

bool FlowDesignerNotifier::onlyWaitsForTheStore() const {
    return m_saveInRetry && m_saveInRetry->revision == state().revision &&
           m_prefs.unsavedReason(kFlowSessionsKey);
}

void FlowDesignerNotifier::takeRetriedSave() {
    if (!m_saveInRetry || m_prefs.unsavedReason(kFlowSessionsKey)) {
        return;
    }
    const SaveInRetry retried = *std::exchange(m_saveInRetry, std::nullopt);
    const FlowDesignerState& current = state();
    const QList<SavedSession>& sessions = m_sessions.state();
    const auto found = std::find_if(sessions.cbegin(), sessions.cend(),
                                    [&retried](const SavedSession& s) { return s.id == retried.id; });
    if (found == sessions.cend()) {
        return; // removed meanwhile: the next save stores the set again
    }
    FlowDesignerState next = current;
    if (!next.activeSessionId) {
        rememberLastSession(retried.id);
        m_unsavedNewSessionId.reset();
        next.activeSessionId = retried.id;
    }
    // What the store now holds is what the set shows, unless the set changed since (or the
    // session did elsewhere): then the set stays modified.
    if (retried.revision == current.revision && found->name == current.sessionName &&
        found->tracks == current.set.tracks()) {
        next.isModified = false;
    }
    setState(std::move(next));
}

void FlowDesignerNotifier::renameSession(const QString& name) {
    m_namedByDefault = false;
    FlowDesignerState next = state();
    next.sessionName = name;
    publishEdit(std::move(next), false);
}

// ---- Editing the set ----

void FlowDesignerNotifier::addTrack(const TrackMeta& track) {
    addTracks({track});
}

void FlowDesignerNotifier::addTracks(const QList<TrackMeta>& tracks) {
    if (tracks.isEmpty()) {
        return;
    }
    FlowDesignerState next = state();
    next.set = next.set.withTracksAppended(tracks);
    publishEdit(std::move(next), true);
}

void FlowDesignerNotifier::removeTrack(int index) {
    if (index < 0 || index >= state().trackCount()) {
        return;
    }
    FlowDesignerState next = state();
    QList<TrackMeta> tracks = next.set.tracks();
    tracks.remove(index);
    next.set = FlowSet(tracks);
    next.selectedNodeIndex.reset();
    publishEdit(std::move(next), true);
}

void FlowDesignerNotifier::moveTrack(int from, int to) {
    const int count = state().trackCount();
    if (from < 0 || from >= count || to < 0 || to >= count || from == to) {
        return;
    }
    FlowDesignerState next = state();
    QList<TrackMeta> tracks = next.set.tracks();
    tracks.move(from, to);
    next.set = FlowSet(tracks);
    if (std::optional<int>& selected = next.selectedNodeIndex) {
        if (*selected == from) {
            *selected = to;
        } else if (from < *selected && *selected <= to) {
            --*selected;
        } else if (to <= *selected && *selected < from) {
            ++*selected;
        }
    }
    next.activeSortMode = SessionSortMode::manual;
    publishEdit(std::move(next), true);
}

void FlowDesignerNotifier::updateNodePosition(int index, QPointF position) {
    if (index < 0 || index >= state().trackCount() || !std::isfinite(position.x()) || !std::isfinite(position.y())) {
        return;
    }
    FlowDesignerState next = state();
    next.set = next.set.withNodePosition(index, position);
    setState(std::move(next));
}

// ---- View controls ----

void FlowDesignerNotifier::selectNode(std::optional<int> index) {
    FlowDesignerState next = state();
    next.selectedNodeIndex = index && *index >= 0 && *index < next.trackCount() ? index : std::nullopt;
    setState(std::move(next));
}

void FlowDesignerNotifier::setDragging(bool dragging) {
    FlowDesignerState next = state();
    next.isDragging = dragging;
    setState(std::move(next));
}

void FlowDesignerNotifier::setZoom(double zoom) {
    if (!std::isfinite(zoom)) {
        return;
    }
    FlowDesignerState next = state();
    next.zoomLevel = std::clamp(zoom, kFlowMinZoom, kFlowMaxZoom);
    setState(std::move(next));
}

void FlowDesignerNotifier::zoomIn() {
    setZoom(state().zoomLevel + kFlowZoomStep);
}

void FlowDesignerNotifier::zoomOut() {
    setZoom(state().zoomLevel - kFlowZoomStep);
}

void FlowDesignerNotifier::resetZoom() {
    FlowDesignerState next = state();
    next.zoomLevel = 1.0;
    next.canvasOffset = QPointF();
    setState(std::move(next));
}

void FlowDesignerNotifier::panCanvas(QPointF offset) {
    if (!std::isfinite(offset.x()) || !std::isfinite(offset.y())) {
        return;
    }
    FlowDesignerState next = state();
    next.canvasOffset += offset;
    setState(std::move(next));
}

void FlowDesignerNotifier::toggleGrid() {
    FlowDesignerState next = state();
    next.showGrid = !next.showGrid;
    setState(std::move(next));
}

void FlowDesignerNotifier::toggleEnergyCurve() {
    FlowDesignerState next = state();
    next.showEnergyCurve = !next.showEnergyCurve;
    setState(std::move(next));
}

void FlowDesignerNotifier::toggleConnections() {
    FlowDesignerState next = state();
    next.showConnections = !next.showConnections;
    setState(std::move(next));
}

// ---- Ordering ----

QCoro::Task<bool> FlowDesignerNotifier::applySortMode(SessionSortMode mode) {
    if (state().nodes().isEmpty()) {
        co_return true;
    }
    auto [ordering, current] = co_await order(false, mode);
    if (current) {
        applyOrdering(std::move(ordering));
    }
    co_return current;
}

QCoro::Task<bool> FlowDesignerNotifier::sortSuggested() {
    return applySortMode(SessionSortMode::suggested);
}

QCoro::Task<bool> FlowDesignerNotifier::sortByEnergy() {
    return applySortMode(SessionSortMode::energy);
}

QCoro::Task<bool> FlowDesignerNotifier::sortByHarmony() {
    return applySortMode(SessionSortMode::harmonic);
}

QCoro::Task<bool> FlowDesignerNotifier::sortByBpm() {
    return applySortMode(SessionSortMode::bpm);
}

void FlowDesignerNotifier::setManualMode() {
    FlowDesignerState next = state();
    next.activeSortMode = SessionSortMode::manual;
    next.activeTemplate.reset();
    setState(std::move(next));
}

QCoro::Task<SessionSortMode> FlowDesignerNotifier::autoSort() {
    const AutoSortOutcome outcome = co_await autoSortOutcome();
    co_return outcome.mode;
}

QCoro::Task<FlowDesignerNotifier::AutoSortOutcome> FlowDesignerNotifier::autoSortOutcome() {
    if (state().nodes().isEmpty()) {
        co_return AutoSortOutcome{};
    }
    auto [ordering, current] = co_await order(true, SessionSortMode::manual);
    const SessionSortMode mode = ordering.mode.value_or(SessionSortMode::manual);
    if (current) {
        applyOrdering(std::move(ordering));
    }
    co_return AutoSortOutcome{mode, current};
}

void FlowDesignerNotifier::applyTemplate(const EnergyTemplate& energyTemplate) {
    if (state().nodes().isEmpty()) {
        return;
    }
    ++m_orderingTicket; // an ordering still running would undo the fit
    applyOrdering(FlowOrdering::fitted(energyTemplate, state().set));
}

void FlowDesignerNotifier::setTemplate() {
    FlowDesignerState next = state();
    next.activeTemplate.reset();
    setState(std::move(next));
}

QCoro::Task<std::pair<FlowOrdering, bool>> FlowDesignerNotifier::order(bool automatic, SessionSortMode mode) {
    // The set is shared with the worker, not copied; its tracks are taken out there.
    const auto compute = [automatic, mode, set = state().set] {
        const QList<TrackMeta> tracks = set.tracks();
        return automatic ? FlowOrdering::automatic(tracks) : FlowOrdering::sorted(mode, tracks);
    };
    const std::uint64_t ticket = ++m_orderingTicket;
    if (state().trackCount() <= m_orderOnWorkerAbove) {
        co_return std::pair(compute(), true);
    }
    const std::uint64_t version = m_setVersion;
    if (!state().isOrdering) {
        FlowDesignerState busy = state();
        busy.isOrdering = true;
        setState(std::move(busy));
    }
    const QPointer<Observable> self(this);
    FlowOrdering ordering = co_await QtConcurrent::run(compute);
    if (!self || ticket != m_orderingTicket) {
        co_return std::pair(std::move(ordering), false); // a later ordering owns the busy flag
    }
    if (version != m_setVersion) {
        if (state().isOrdering) {
            FlowDesignerState idle = state();
            idle.isOrdering = false;
            setState(std::move(idle));
        }
        co_return std::pair(std::move(ordering), false);
    }
    co_return std::pair(std::move(ordering), true);
}

void FlowDesignerNotifier::applyOrdering(FlowOrdering ordering) {
    FlowDesignerState next = state();
    next.selectedNodeIndex = positionAfter(ordering.order, next.selectedNodeIndex);
    next.set = std::move(ordering.set);
    if (ordering.mode) {
        next.activeSortMode = *ordering.mode;
    }
    if (ordering.matchedTemplate) {
        next.activeTemplate = std::move(ordering.matchedTemplate);
    }
    next.isOrdering = false;
    publishEdit(std::move(next), true);
}

void FlowDesignerNotifier::publishEdit(FlowDesignerState next, bool newTrackList) {
    next.isModified = true;
    ++next.revision;
    if (newTrackList) {
        ++m_setVersion;
    }
    setState(std::move(next));
}

void FlowDesignerNotifier::rememberLastSession(const QString& sessionId) {
    try {
        flowAwaitIgnoringFailure(m_prefs.setString(kFlowLastSessionKey, sessionId));
    } catch (...) {
        // A store may also fail before it starts writing.
    }
}

void FlowDesignerNotifier::followStore(const QList<SavedSession>& sessions) {
    const FlowDesignerState& current = state();
    if (!current.activeSessionId || !m_storedBase) {
        return;
    }
    const QString& id = *current.activeSessionId;
    const auto found =
        std::find_if(sessions.cbegin(), sessions.cend(), [&id](const SavedSession& s) { return s.id == id; });
    // A session deleted elsewhere is left to the next save, which stores the set again.
    if (found == sessions.cend() || *found == *m_storedBase) {
        return;
    }
    const SavedSession stored = *found;
    const SavedSession base = *std::exchange(m_storedBase, stored);
    if (!current.isModified) {
        FlowDesignerState next = current;
        next.sessionName = stored.name;
        next.set = FlowSet(stored.tracks);
        next.activeTemplate = FlowTemplates::getById(stored.templateId);
        next.activeSortMode = SessionSortModeExt::fromId(stored.sortMode);
        if (next.selectedNodeIndex && *next.selectedNodeIndex >= next.trackCount()) {
            next.selectedNodeIndex.reset();
        }
        ++m_setVersion;
        m_keptTracksSessionId = stored.id;
        m_keptUnreadableTracks = stored.unreadableTracks;
        setState(std::move(next));
        return;
    }
    // The designer's own changes win; what the store gained is appended, counted per track id so
    // that a track added again behind one already in the set counts as an addition too.
    QHash<QString, int> known;
    for (const TrackMeta& track : base.tracks) {
        ++known[track.id];
    }
    QList<TrackMeta> added;
    for (const TrackMeta& track : stored.tracks) {
        if (int& left = known[track.id]; left > 0) {
            --left;
        } else {
            added.append(track);
        }
    }
    if (added.isEmpty()) {
        return;
    }
    FlowDesignerState next = current;
    next.set = next.set.withTracksAppended(added);
    publishEdit(std::move(next), true);
}
