/*
 * Keeps a stack of three pages (spinner, empty view, card list) in step with the detection store.
 * A store change, or a pull that starts or ends, goes through rebuild, which makes a fresh
 * toolbar, picks the page and lets syncCards reuse cards by detection key. Showing the tab
 * subscribes it to the library index and queues a pull; hiding it ends that subscription. Pulling
 * and the clear question are coroutines, so the tab can change or vanish while they wait.
 */
#include "ui/desktop/history/listen_history_tab.h"

#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "providers/detection_library_index_provider.h"
#include "providers/listen_history_provider.h"
#include "ui/desktop/history/detection_card.h"
#include "ui/desktop/history/history_widgets.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/widgets/circular_progress_indicator.h"
#include "ui/desktop/widgets/dialog_card.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QHideEvent>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

ListenHistoryTab::ListenHistoryTab(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setObjectName(QStringLiteral("listenHistoryTab"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_stack = new QStackedWidget(this);
    m_spinnerPage = new QWidget(m_stack);
    auto* spinnerColumn = new QVBoxLayout(m_spinnerPage);
    auto* spinner = new CircularProgressIndicator(kViolet, m_spinnerPage);
    spinner->setObjectName(QStringLiteral("loadingSpinner"));
    spinnerColumn->addWidget(spinner, 0, Qt::AlignCenter);
    m_stack->addWidget(m_spinnerPage);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("detectionList"));
    m_cardsColumn = new QVBoxLayout(content);
    m_cardsColumn->setContentsMargins(20, 12, 20, 20);
    m_cardsColumn->setSpacing(8);
    // Cards are inserted at positions counted from 0, so this stretch stays last and holds a short
    // list at the top.
    m_cardsColumn->addStretch(1);
    m_listPage = transparentScrollArea(content, m_stack);
    m_stack->addWidget(m_listPage);
    m_column->addWidget(m_stack, 1);
    root.get<ListenHistoryNotifier>().watch(this, [this] { rebuild(); });
    rebuild();
}

void ListenHistoryTab::followLibraryIndex(bool follow) {
    // Dropped in both cases, so following twice in a row does not leave two watches behind.
    // Disconnecting a connection that was never made does nothing.
    QObject::disconnect(m_indexWatch);
    if (!follow) {
        return; // a hidden tab does not keep the index following every change of the library
    }
    // The cards take a new index on the next turn, not from inside a card's own build that asked
    // for it; while watched, the index follows the library by itself.
    const auto refresh = [this] {
        nextTurn(this, [this] {
            DetectionLibraryIndexProvider& index = m_root.get<DetectionLibraryIndexProvider>();
            // Called for its effect and not its result; the version below must be read after it.
            index.get();
            // Several notices may queue several turns. If the cards reflect version 7 and two
            // turns wait when 8 is built, the first stores 8 and updates the cards, and the second
            // returns here.
            if (index.builtVersion() == m_cardsIndexVersion) {
                return;
            }
            m_cardsIndexVersion = index.builtVersion();
            for (DetectionCard* card : std::as_const(m_cards)) {
                card->libraryIndexChanged();
            }
        });
    };
    m_indexWatch = m_root.get<DetectionLibraryIndexProvider>().watch(this, refresh);
    refresh(); // the library may have changed while the tab was hidden
}

// Walks the layout and not m_cards, because a hash has no order and callers get the cards from top
// to bottom. The stretch item has no widget, so the cast yields null and skips it.
QList<DetectionCard*> ListenHistoryTab::cards() const {
    QList<DetectionCard*> list;
    for (int i = 0; i < m_cardsColumn->count(); ++i) {
        if (auto* card = qobject_cast<DetectionCard*>(m_cardsColumn->itemAt(i)->widget())) {
            list.append(card);
        }
    }
    return list;
}

// The toolbar and the empty page are made anew on each call, so they take the current texts and
// count; the spinner and list pages last as long as the tab.
void ListenHistoryTab::rebuild() {
    const ListenHistoryState& state = m_root.get<ListenHistoryNotifier>().state();
    const AppLocalizations& l = AppLocalizations::of(m_root);
    retireHistoryWidget(m_toolbar);
    if (m_emptyPage) {
        // QStackedWidget does not delete a page it lets go of, so the page is retired as a
        // separate step.
        m_stack->removeWidget(m_emptyPage);
        retireHistoryWidget(m_emptyPage);
    }
    // Loading shows no toolbar and leaves the cards untouched, so the next syncCards can still
    // reuse them.
    if (state.isLoading) {
        m_view = View::loading;
        m_stack->setCurrentWidget(m_spinnerPage);
        return;
    }
    m_toolbar = buildToolbar(int(state.tracks.size()));
    m_column->insertWidget(0, m_toolbar);
    // While a pull runs, an empty store shows the bare list page under a toolbar with a spinner;
    // the message that there are no detections waits until the pull has ended.
    if (state.tracks.isEmpty() && !m_isPulling) {
        m_view = View::empty;
        m_emptyPage = historyEmptyState(QStringLiteral("hearing"), l.historyNoDetections(), l.historyNoDetectionsHint(), m_stack);
        m_stack->addWidget(m_emptyPage);
        m_stack->setCurrentWidget(m_emptyPage);
        // With no tracks in the store this retires the cards that are left.
        syncCards();
        return;
    }
    m_view = View::list;
    syncCards();
    m_stack->setCurrentWidget(m_listPage);
}

// Makes the cards match the store's list in content and order. A card whose detection key is still
// present is moved and given the new track; a new key gets a new card, and cards with no track
// left are retired.
void ListenHistoryTab::syncCards() {
    ListenHistoryNotifier& store = m_root.get<ListenHistoryNotifier>();
    // A pull starting or ending leaves the list as it was: the cards stay as they are.
    if (m_syncedTracks.constData() == store.state().tracks.constData() &&
        m_syncedTracks.size() == store.state().tracks.size() && !m_cards.isEmpty()) {
        return;
    }
    // This copy shares its buffer with the store. An edit of the store's list must then detach to
    // a new address, which is what lets the pointer comparison above detect a change.
    m_syncedTracks = store.state().tracks;
    const bool allNew = m_cards.isEmpty(); // then every card reads the index current now
    QHash<QString, DetectionCard*> kept;
    int position = 0;
    for (const DetectedTrack& track : store.state().tracks) {
        const QString key = track.detectionKey();
        // The first track with a key wins. For keys A, B, A the third is skipped, and position
        // ends at 2 with the stretch behind it.
        if (kept.contains(key)) {
            continue;
        }
        // Taking the card out of m_cards means that what remains there after the loop is exactly
        // the cards without a track.
        DetectionCard* card = m_cards.take(key);
        if (card) {
            // The layout item must go before the card is inserted at its new place, or the layout
            // would list it twice.
            m_cardsColumn->removeWidget(card);
            card->setTrack(track);
        } else {
            // The removal callback holds the store and its own copy of the track, so it depends
            // neither on the tab nor on the loop's reference.
            ListenHistoryNotifier* notifier = &store;
            card = new DetectionCard(m_root, track, [notifier, track] {
                fireAndForget(notifier->removeTrack(track), "ListenHistory: remove");
            });
        }
        kept.insert(key, card);
        m_cardsColumn->insertWidget(position++, card);
    }
    for (DetectionCard* gone : std::as_const(m_cards)) {
        retireHistoryWidget(gone);
    }
    // If older cards were kept, the stored version stays as it was: they may still show an earlier
    // index, and the next refresh then updates the whole set.
    if (allNew) {
        m_cardsIndexVersion = m_root.get<DetectionLibraryIndexProvider>().builtVersion();
    }
    m_cards = std::move(kept);
}

QWidget* ListenHistoryTab::buildToolbar(int count) {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("detectionsToolbar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 12, 20, 4);
    row->setSpacing(10);
    row->addWidget(historyLabel(AppLocalizations::counted(int(count), l.historyDetectionsOne(), l.historyDetectionsOther()), pixelFont(12), white(0.4), bar,
                                "detectionCount"));
    // The spinner takes the button's place, so a running pull offers nothing to click.
    if (m_isPulling) {
        auto* spinner = new CircularProgressIndicator(kViolet, bar);
        spinner->setObjectName(QStringLiteral("pullSpinner"));
        spinner->setFixedSize(16, 16);
        row->addWidget(spinner);
    } else {
        auto* sync = new QToolButton(bar);
        sync->setObjectName(QStringLiteral("syncButton"));
        sync->setText(QStringLiteral("Sync"));
        sync->setToolTip(l.historySyncTooltip());
        sync->setIcon(MaterialIcons::icon(QStringLiteral("cloud_sync"), kViolet, 16));
        sync->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        sync->setCursor(Qt::PointingHandCursor);
        sync->setStyleSheet(QStringLiteral("QToolButton { color: %1; background: transparent; border: none; }")
                                .arg(cssColor(kViolet)));
        connect(sync, &QToolButton::clicked, this, [this] { fireAndForget(pullFromCloud(), "ListenHistory: pull"); });
        row->addWidget(sync);
    }
    row->addStretch(1);
    // An empty history gets no clear button.
    if (count > 0) {
        auto* clear = new QToolButton(bar);
        clear->setObjectName(QStringLiteral("clearButton"));
        clear->setText(l.historyClearHistory());
        clear->setIcon(MaterialIcons::icon(QStringLiteral("cleaning_services"), withOpacity(kSoftRed, 0.6), 16));
        clear->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        clear->setCursor(Qt::PointingHandCursor);
        clear->setStyleSheet(QStringLiteral("QToolButton { color: %1; background: transparent; border: none; }")
                                 .arg(cssColor(withOpacity(kSoftRed, 0.6))));
        connect(clear, &QToolButton::clicked, this, [this] { fireAndForget(confirmClear(), "ListenHistory: clear"); });
        row->addWidget(clear);
    }
    return bar;
}

// Unlike rebuild, this leaves the toolbar, the page and the set of cards alone.
void ListenHistoryTab::rebuildCards() {
    for (DetectionCard* card : std::as_const(m_cards)) {
        card->rebuild();
    }
}

void ListenHistoryTab::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, such as minimising. The index watch
    // survives it, since showEvent skips the matching show and would not restore it.
    if (!event->spontaneous()) {
        followLibraryIndex(false);
    }
}

void ListenHistoryTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) {
        return; // the window came back, the tab was not opened
    }
    followLibraryIndex(true);
    // Once the tab's first frame is up: each showing pulls once.
    nextTurn(this, [this] {
        // The tab may have been hidden again before this turn came.
        if (isVisible()) {
            fireAndForget(pullFromCloud(), "ListenHistory: pull");
        }
    });
}

QCoro::Task<> ListenHistoryTab::pullFromCloud() {
    // The flag is set before the first suspension, so a second call ends here, without a
    // pullFinished of its own.
    if (m_isPulling) {
        co_return;
    }
    m_isPulling = true;
    rebuild();
    // The tab may be destroyed during the await; self then reads null, and no member may be
    // touched.
    const QPointer<ListenHistoryTab> self(this);
    AppRoot* root = &m_root;
    int added = 0;
    try {
        added = co_await root->get<ListenHistoryNotifier>().pullFromCloud();
    } catch (const std::exception&) {
        // A failed pull counts as one that added nothing: no notice appears, and pullFinished
        // reports 0.
        added = 0;
    }
    if (!self) {
        co_return;
    }
    // Must be cleared before the rebuild, which reads it to bring back the sync button and to
    // allow the empty page.
    m_isPulling = false;
    rebuild();
    // A tab that was hidden meanwhile shows no notice, but the signal below is still sent.
    if (added > 0 && isVisible()) {
        NoticeHost::notify(this, Notice(AppLocalizations::counted(added, AppLocalizations::of(m_root).historyNewDetectionsOne(),
                                                                  AppLocalizations::of(m_root).historyNewDetectionsOther()),
                                      kViolet, 2000, true, QStringLiteral("cloud_download")));
    }
    Q_EMIT pullFinished(added);
}

QCoro::Task<> ListenHistoryTab::confirmClear() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    DialogCard::Confirmation question;
    question.objectName = QStringLiteral("clearHistoryDialog");
    question.icon = QStringLiteral("warning_amber");
    question.iconColor = kHistoryWarningAmber;
    question.title = l.historyClearHistory();
    question.text = l.historyClearMessage();
    question.cancelLabel = l.historyCancel();
    question.confirmLabel = l.historyDeleteAll();
    question.confirmFill = kHistoryDeleteRed;
    // Copied into the coroutine's frame, so the code after the dialog needs no member of the tab.
    AppRoot* root = &m_root;
    const std::optional<bool> answer = co_await DialogCard::confirm(this, question);
    // A missing answer counts as a refusal, just like false.
    if (answer && *answer) {
        fireAndForget(root->get<ListenHistoryNotifier>().clearHistory(), "ListenHistory: clear");
    }
}
