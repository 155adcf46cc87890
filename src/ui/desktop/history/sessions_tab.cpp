/*
 * Builds the history page's list of saved sessions from the state of SavedSessionsNotifier and
 * builds it anew whenever that notifier reports a change. A card works on its own copy of a
 * session. Opening or closing the card swaps its whole content widget rather than changing the old
 * one, so the open state is held in the card and not in its widgets. Export, opening in Flow and
 * deletion are coroutines that wait for a dialog. The card can be gone by the time they resume, so
 * they copy what they need beforehand or check a QPointer afterwards.
 */
#include "ui/desktop/history/sessions_tab.h"

#include "constants/library_colors.h"
#include "domain/history_rules.h"
#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "providers/flow_designer_provider.h"
#include "providers/saved_sessions_provider.h"
#include "providers/shell_providers.h"
#include "ui/desktop/flow/session_questions.h"
#include "ui/desktop/history/history_widgets.h"
#include "ui/desktop/library/track_colors.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "ui/desktop/widgets/elided_text_label.h"
#include "ui/desktop/widgets/tappable_widget.h"
#include "ui/desktop/widgets/tinted_pill.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The button belongs to the given parent, and the object name is how it can be found again. The
// colour is painted into the 16 px icon here, so a later change of colour needs a new icon.
QToolButton* sessionIconButton(const QString& name, const QString& icon, const QString& tooltip, const QColor& color,
                               QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(tooltip);
    button->setIcon(MaterialIcons::icon(icon, color, 16));
    button->setFixedSize(30, 30);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { background: rgba(255,255,255,0.04); border: none; border-radius: 8px; }"
                                         " QToolButton:hover { background: rgba(255,255,255,0.1); }"));
    return button;
}

// The thin bar of a track's energy word, filled from the left.
class SessionEnergyBar : public QWidget {
public:
    // Share and colour are both worked out from the energy word once, at construction; a bar for
    // another word has to be a new widget.
    SessionEnergyBar(const QString& word, QWidget* parent)
        : QWidget(parent), m_share(sessionEnergyShare(word)), m_color(EnergyColors::fromKey(word)) {
        setFixedSize(36, 4);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(white(0.08));
        p.drawRoundedRect(QRectF(rect()), 2, 2);
        p.setBrush(m_color);
        // The filled part covers the track from the left: a share of 0.5 paints 18 of the 36
        // pixels.
        p.drawRoundedRect(QRectF(0, 0, width() * m_share, height()), 2, 2);
    }

private:
    double m_share;
    QColor m_color;
};

} // namespace

// The session is taken by value and moved in, so the card does not depend on the notifier's list,
// which can change under it.
SessionCard::SessionCard(AppRoot& root, SavedSession session, QWidget* parent)
    : QWidget(parent), m_root(root), m_session(std::move(session)) {
    setObjectName(QStringLiteral("sessionCard"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

// Does nothing when the state is unchanged, which spares a rebuild. The header's tap arrives here
// from inside the content that rebuild() replaces, so the old content has to outlive the handler
// that is still running.
void SessionCard::setExpanded(bool expanded) {
    if (m_expanded != expanded) {
        m_expanded = expanded;
        rebuild();
    }
}

// Retires the current content and creates the header, plus the track list when expanded, from
// m_session. The layout m_column stays and receives the new content at the end.
void SessionCard::rebuild() {
    retireHistoryWidget(m_content);
    const AppLocalizations& l = AppLocalizations::of(m_root);
    const SessionFigures figures = sessionFigures(m_session);
    m_content = new QWidget(this);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new TappableWidget(m_content);
    header->setObjectName(QStringLiteral("sessionHeader"));
    header->setCursor(Qt::PointingHandCursor);
    connect(header, &TappableWidget::tapped, this, [this] { setExpanded(!m_expanded); });
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    const QString count = QString::number(figures.trackCount);
    auto* badge = historyChip(count, kViolet, header, {}, 15);
    badge->setObjectName(QStringLiteral("countBadge"));
    badge->setFixedSize(44, 44);
    // A set of the whole library holds tens of thousands of tracks: the number shrinks to be
    // read whole.
    const QMargins padding = badge->look().padding;
    // The font is fitted to the width left inside the badge: its fixed 44 px less the padding on
    // both sides.
    badge->setFont(fittedFont(badge->font(), count, badge->width() - padding.left() - padding.right()));
    row->addWidget(badge, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    auto* name = new ElidedTextLabel(m_session.name, pixelFont(15, QFont::Bold), Qt::white, 1, header);
    name->setObjectName(QStringLiteral("sessionName"));
    texts->addWidget(name);
    auto* tags = new QHBoxLayout;
    tags->setSpacing(6);
    const auto addTag = [&](const QString& text, const QColor& color, bool outline = true) {
        auto* tag = historyChip(text, color, header, {}, 10, outline);
        tag->setObjectName(QStringLiteral("sessionTag"));
        tags->addWidget(tag);
    };
    addTag(AppLocalizations::of(m_root).tracksCount(figures.trackCount), kViolet);
    // A session without an average tempo gets no tempo tag at all, so the number of tags differs
    // between cards.
    if (figures.averageBpm) {
        addTag(QString::number(*figures.averageBpm) + QStringLiteral(" BPM"), kCyan);
    }
    addTag(figures.durationText, kGreen);
    addTag(figures.dateText, white(0.4), false);
    tags->addStretch(1);
    texts->addLayout(tags);
    if (!figures.genres.isEmpty()) {
        auto* genres = new QHBoxLayout;
        genres->setSpacing(6);
        // At most the first two genres become tags; mid() copes with a shorter list, so one genre
        // gives one tag.
        for (const QString& genre : figures.genres.mid(0, 2)) {
            auto* tag = historyChip(genre, TrackColors::genreColor(genre), header, {}, 10);
            tag->setObjectName(QStringLiteral("genreTag"));
            genres->addWidget(tag);
        }
        genres->addStretch(1);
        texts->addLayout(genres);
    }
    row->addLayout(texts, 1);
    // The hook is looked at while the content is built. One installed later brings the button with
    // the next rebuild, and exportSession() checks the hook again for itself.
    if (m_root.get<ShellHooks>().showExportDialog) {
        auto* exportButton = sessionIconButton(QStringLiteral("exportButton"), QStringLiteral("download"), l.historyExport(),
                                               white(0.7), header);
        connect(exportButton, &QToolButton::clicked, this, [this] { fireAndForget(exportSession(), "Sessions: export"); });
        row->addWidget(exportButton, 0, Qt::AlignTop);
    }
    auto* flow = sessionIconButton(QStringLiteral("openInFlowButton"), QStringLiteral("open_in_new"), l.historyOpenInFlow(),
                                   white(0.7), header);
    connect(flow, &QToolButton::clicked, this,
            [this] { fireAndForget(openInFlow(), "Sessions: open in Flow"); });
    row->addWidget(flow, 0, Qt::AlignTop);
    auto* remove = sessionIconButton(QStringLiteral("deleteButton"), QStringLiteral("delete_outline"), l.historyDelete(),
                                     withOpacity(kSoftRed, 0.6), header);
    connect(remove, &QToolButton::clicked, this, [this] { fireAndForget(confirmDelete(), "Sessions: delete"); });
    row->addWidget(remove, 0, Qt::AlignTop);
    row->addWidget(new IconWidget(m_expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"), white(0.4), 20,
                                  header),
                   0, Qt::AlignTop);
    column->addWidget(header);

    // A collapsed card creates no track widgets, so a long session costs nothing here until it is
    // opened.
    if (m_expanded) {
        auto* list = new QWidget(m_content);
        list->setObjectName(QStringLiteral("sessionTracks"));
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(14, 0, 14, 12);
        rows->setSpacing(0);
        for (qsizetype i = 0; i < m_session.tracks.size(); ++i) {
            const TrackMeta& track = m_session.tracks.at(i);
            auto* line = new QWidget(list);
            line->setObjectName(QStringLiteral("sessionTrackRow"));
            // Every second line is tinted, starting with the one numbered 2. The selector names
            // the line itself, so the tint does not spread to the labels and chips inside it.
            if (i % 2 == 1) {
                line->setAttribute(Qt::WA_StyledBackground, true);
                line->setStyleSheet(QStringLiteral("#sessionTrackRow { background: rgba(255,255,255,0.025); border-radius: 6px; }"));
            }
            auto* cells = new QHBoxLayout(line);
            cells->setContentsMargins(8, 5, 8, 5);
            cells->setSpacing(10);
            auto* position = historyLabel(QString::number(i + 1), monoFont(11), white(0.3), line);
            position->setFixedWidth(22);
            cells->addWidget(position);
            // Artist and title share the room left by the other cells in the ratio 2 to 3, and
            // each is cut with an ellipsis when it does not fit.
            cells->addWidget(new ElidedTextLabel(track.artist.value_or(QString()), pixelFont(12), white(0.5), 1, line), 2);
            cells->addWidget(new ElidedTextLabel(track.title, pixelFont(12, QFont::DemiBold), Qt::white, 1, line), 3);
            if (!track.displayStyle.isEmpty()) {
                cells->addWidget(historyChip(track.displayStyle, TrackColors::genreColor(track.displayStyle), line, {}, 9));
            }
            if (!track.displayEnergy.isEmpty()) {
                cells->addWidget(new SessionEnergyBar(track.displayEnergy, line));
            }
            auto* bpm = historyLabel(track.bpm ? QString::number(*track.bpm, 'f', 1) : QStringLiteral("-"), monoFont(11),
                                     white(0.6), line, "trackBpm");
            // Each line has a layout of its own, so a fixed width is what gives the number the
            // same room in all of them. A tempo of 128 reads "128.0", a missing one "-".
            bpm->setFixedWidth(46);
            bpm->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            cells->addWidget(bpm);
            // An empty key counts as missing, so the line shows a dash instead of a chip without
            // text.
            if (track.camelot && !track.camelot->isEmpty()) {
                cells->addWidget(historyChip(*track.camelot, LibraryColorsStatic::getCamelotColor(track.camelot), line, {}, 9));
            } else {
                cells->addWidget(historyLabel(QStringLiteral("-"), pixelFont(11), white(0.3), line, "noCamelot"));
            }
            auto* duration = historyLabel(sessionTrackDuration(track.duration), monoFont(11), white(0.4), line, "trackDuration");
            duration->setFixedWidth(40);
            duration->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            cells->addWidget(duration);
            rows->addWidget(line);
        }
        column->addWidget(list);
    }
    m_column->addWidget(m_content);
}

// Collects the tags by object name, which leaves out the count badge and the chips of the track
// list. They come in the order rebuild() creates them: tracks, tempo if known, duration, date,
// then genres.
QStringList SessionCard::tagTexts() const {
    QStringList texts;
    if (!m_content) {
        return texts;
    }
    for (const TintedPill* tag : m_content->findChildren<TintedPill*>()) {
        if (tag->objectName() == QLatin1String("sessionTag") || tag->objectName() == QLatin1String("genreTag")) {
            texts.append(tag->text());
        }
    }
    return texts;
}

void SessionCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(white(0.05), 1));
    p.setBrush(white(0.03));
    // Half a pixel of inset puts the 1 px outline on whole pixels and keeps it inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

QCoro::Task<> SessionCard::exportSession() {
    ShellHooks& hooks = m_root.get<ShellHooks>();
    if (!hooks.showExportDialog) {
        co_return;
    }
    // The export dialog can stay open longer than this card lives, for example when the tab
    // rebuilds, so members are touched after the wait only while self is set.
    const QPointer<SessionCard> self(this);
    QString name = m_session.name;
    // Spaces become underscores in the suggested name: "Friday Night" is offered as
    // "Friday_Night". The session itself keeps its name.
    name.replace(QLatin1Char(' '), QLatin1Char('_'));
    const std::optional<ShellExportResult> result = co_await hooks.showExportDialog(name, m_session.tracks);
    // A cancelled or unsuccessful export ends here without a notice from the card.
    if (self && result && result->success) {
        NoticeHost::notify(this, Notice(AppLocalizations::of(m_root).historyExported() + result->path, kGreen, 4000, true));
    }
}

QCoro::Task<> SessionCard::openInFlow() {
    // Root and session are copied into the coroutine before the wait, and nothing after it touches
    // the card, so the set still loads if the card has been replaced meanwhile.
    AppRoot& root = m_root;
    const SavedSession session = m_session;
    if (!co_await SessionQuestions::settleUnsavedSet(root, this)) {
        co_return;
    }
    // The session is loaded before the shell changes its page, so the set is in place when the
    // page is switched.
    root.get<FlowDesignerNotifier>().loadSession(session);
    root.get<ActiveShellPageHolder>().set(3);
}

QCoro::Task<> SessionCard::confirmDelete() {
    // Only the root pointer and the id are used after the question is answered. The removal goes
    // through the notifier that SessionsTab watches, and the rebuild this causes replaces the card
    // itself.
    AppRoot* root = &m_root;
    const QString id = m_session.id;
    if (co_await SessionQuestions::confirmDelete(m_root, this, m_session)) {
        fireAndForget(root->get<SavedSessionsNotifier>().removeSession(id), "Sessions: remove");
    }
}

SessionsTab::SessionsTab(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setObjectName(QStringLiteral("sessionsTab"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    // The watch is tied to this widget. The direct rebuild() below gives the tab its first content
    // without waiting for a change.
    root.get<SavedSessionsNotifier>().watch(this, [this] { rebuild(); });
    rebuild();
}

// Creates new cards for all sessions, so each one starts collapsed after a change. The pointer is
// cleared right after the old content is retired, so that it does not refer to a retired widget.
void SessionsTab::rebuild() {
    retireHistoryWidget(m_content);
    m_content = nullptr;
    const AppLocalizations& l = AppLocalizations::of(m_root);
    const QList<SavedSession>& sessions = m_root.get<SavedSessionsNotifier>().state();
    if (sessions.isEmpty()) {
        m_content = historyEmptyState(QStringLiteral("playlist_add"), l.historyNoSessions(), l.historyNoSessionsHint(), this);
        m_column->addWidget(m_content);
        return;
    }
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("sessionList"));
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(10);
    for (const SavedSession& session : sessions) {
        column->addWidget(new SessionCard(m_root, session, list));
    }
    // The stretch takes the spare height, so a few cards stay at the top at their natural size.
    column->addStretch(1);
    m_content = transparentScrollArea(list, this);
    m_column->addWidget(m_content);
}

QList<SessionCard*> SessionsTab::cards() const {
    // Searches the current content only, so cards of a retired list are not counted. The empty
    // state holds no cards and gives an empty list.
    return m_content ? m_content->findChildren<SessionCard*>() : QList<SessionCard*>{};
}

bool SessionsTab::showsEmptyState() const {
    // The two kinds of content share one pointer and are told apart by object name.
    return m_content && m_content->objectName() == QLatin1String("emptyState");
}
