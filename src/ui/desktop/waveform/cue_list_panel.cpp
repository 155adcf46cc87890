/*
 * Lists the current track's cues as clickable rows and keeps them in step with the player's track,
 * the cue store, the selected cue and the language. A change in any of the four calls refresh(),
 * which compares a snapshot of what is on show with a new one and, if they differ, tries
 * retimeRows() first and rebuildRows() after that. A row holds its own copy of a cue and only
 * emits signals. The panel turns these into seeks, selections, note edits and deletions on the
 * root's notifiers, whose listeners then bring the result back through refresh().
 */
#include "ui/desktop/waveform/cue_list_panel.h"

#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "providers/cue_provider.h"
#include "providers/desktop_player_notifier.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/waveform/cue_dialogs.h"
#include "ui/desktop/waveform/editor_controls.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Sets no text, so EditorControl takes the size of a bare icon button: 14 px icons give a hint 20
// wide, 12 px icons one 18 wide, both 22 high.
EditorControlLook cueListIconLook(const QString& icon, const QColor& color, int iconPx) {
    EditorControlLook look;
    look.icon = icon;
    look.iconPx = iconPx;
    look.foreground = withOpacity(color, 0.5);
    return look;
}

QString cueListColorCss(QRgb argb, double opacity) {
    return cssColor(withOpacity(QColor::fromRgba(argb), opacity));
}

} // namespace

// ---- row ----

CueListItem::CueListItem(const TrackCue& cue, bool selected, QWidget* parent)
    : TappableWidget(parent), m_cue(cue), m_selected(selected) {
    setHoverFade(120);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    const QColor color = QColor::fromRgba(cue.color());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(4);

    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    auto* iconBox = new QWidget(this);
    iconBox->setFixedSize(20, 20);
    iconBox->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 4px;").arg(cueListColorCss(cue.color(), 0.15)));
    auto* iconLayout = new QHBoxLayout(iconBox);
    iconLayout->setContentsMargins(4, 4, 4, 4);
    iconLayout->addWidget(new IconWidget(cue.iconName(), color, 12, iconBox));
    first->addWidget(iconBox);
    QLabel* name = plainLabel(cue.displayName(), this);
    name->setObjectName(QStringLiteral("name"));
    name->setFont(pixelFont(11, QFont::Bold));
    name->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color)));
    // With the Ignored policy the layout disregards the name's own width hint, so a long name
    // gives way instead of pushing the time and the buttons out of the column.
    name->setMinimumWidth(10);
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    first->addWidget(name, 1);
    m_time = plainLabel(cue.formattedTime(), this);
    m_time->setObjectName(QStringLiteral("time"));
    m_time->setFont(monoFont(10, QFont::DemiBold));
    m_time->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(white(0.4))));
    first->addWidget(m_time);
    m_noteButton = new EditorControl(this);
    m_noteButton->setLook(cueListIconLook(QStringLiteral("edit_note"), kAmber, 14));
    m_deleteButton = new EditorControl(this);
    m_deleteButton->setLook(cueListIconLook(QStringLiteral("delete_outline"), kSoftRed, 14));
    first->addWidget(m_noteButton);
    first->addWidget(m_deleteButton);
    column->addLayout(first);
    connect(m_noteButton, &EditorControl::tapped, this, &CueListItem::noteRequested);
    connect(m_deleteButton, &EditorControl::tapped, this, &CueListItem::deleteRequested);

    // A freely placed cue gets no tag and m_snapTag stays null, which callers of snapTag() have to
    // check. Any mode but free and beat reads "Bar".
    if (cue.snapMode != CueSnapMode::free) {
        const bool beat = cue.snapMode == CueSnapMode::beat;
        m_snapTag = plainLabel(
            QStringLiteral("Snap: ") + (beat ? QStringLiteral("Beat") : QStringLiteral("Bar")), this);
        m_snapTag->setFont(pixelFont(8, QFont::DemiBold));
        m_snapTag->setStyleSheet(
            QStringLiteral("color: %1; background: %2; border-radius: 3px; padding: 1px 4px;")
                .arg(cssColor(withOpacity(kViolet, 0.6)), cssColor(withOpacity(kViolet, 0.1))));
        auto* row = new QHBoxLayout;
        // 26 is the 20 px icon box plus the 6 px spacing of the first line, so the tag starts
        // under the name. The note below uses the same indent.
        row->setContentsMargins(26, 0, 0, 0);
        row->addWidget(m_snapTag);
        row->addStretch(1);
        column->addLayout(row);
    }
    // A missing and an empty note are treated alike: no label is made and m_noteLabel stays null.
    if (cue.note && !cue.note->isEmpty()) {
        m_noteLabel = plainLabel(*cue.note, this);
        m_noteLabel->setObjectName(QStringLiteral("note"));
        m_noteLabel->setWordWrap(true);
        m_noteLabel->setFont(pixelFont(10));
        // At most three lines; a longer note is cut (the tooltip shows the whole text).
        m_noteLabel->setMaximumHeight(QFontMetrics(m_noteLabel->font()).lineSpacing() * 3 + 12);
        // A tool tip renders text that looks like HTML as rich text; escaping keeps tags typed
        // into a note from being taken as markup.
        m_noteLabel->setToolTip(cue.note->toHtmlEscaped());
        // The 6 px of padding above and below the text are the 12 added to the height limit;
        // change the two together.
        m_noteLabel->setStyleSheet(
            QStringLiteral(
                "color: %1; background: %2; border: 0.5px solid %3; border-radius: 4px; padding: 6px;")
                .arg(cssColor(white(0.5)), cssColor(withOpacity(kAmber, 0.05)),
                     cssColor(withOpacity(kAmber, 0.15))));
        auto* row = new QHBoxLayout;
        row->setContentsMargins(26, 0, 0, 0);
        row->addWidget(m_noteLabel, 1);
        column->addLayout(row);
    }
    updateButtons();
}

// The selection is fixed when a row is constructed, so a row whose selection changed can't be
// adapted. False here makes retimeRows() give up and the rows are built anew.
bool CueListItem::showsAllButTimeOf(const TrackCue& cue, bool selected) const {
    return selected == m_selected && m_cue.looksLikeButTimes(cue);
}

// Call it only after showsAllButTimeOf() returned true, as the name, tag and note labels are not
// updated. The whole cue is replaced even when the time text stays the same, because the panel's
// click handler seeks to cue().positionMs.
void CueListItem::setTime(const TrackCue& cue) {
    m_cue = cue;
    const QString time = cue.formattedTime();
    if (m_time->text() != time) {
        m_time->setText(time);
    }
}

void CueListItem::hoverChanged() {
    updateButtons();
    update();
}

// Hidden buttons take no room in the layout, so the name, the only stretching item of its line,
// has their width until the row is hovered or selected.
void CueListItem::updateButtons() {
    const bool shown = m_selected || isHovered();
    m_noteButton->setVisible(shown);
    m_deleteButton->setVisible(shown);
}

void CueListItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRgb c = m_cue.color();
    QColor background = Qt::transparent;
    QColor border = Qt::transparent;
    // A selected row keeps its cue colour whether hovered or not. Other rows fade with
    // hoverLevel(): at 0.5 the fill is white(0.015) and the border white(0.03).
    if (m_selected) {
        background = withOpacity(QColor::fromRgba(c), 0.08);
        border = withOpacity(QColor::fromRgba(c), 0.3);
    } else {
        background = white(0.03 * hoverLevel());
        border = white(0.06 * hoverLevel());
    }
    p.setBrush(background);
    p.setPen(QPen(border, 0.5));
    // The pen is centred on the outline, so the half pixel inset keeps the border from being cut
    // off at the widget's edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

// ---- panel ----

CueListPanel::CueListPanel(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    // The widgets for every state are made here once: the label for no track, the text for no cues
    // and the scrolled rows. Later refresh() only switches their visibility and texts, and
    // replaces rows.
    setAttribute(Qt::WA_StyledBackground);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_noTrack = plainLabel(QString(), this);
    m_noTrack->setAlignment(Qt::AlignCenter);
    m_noTrack->setFont(pixelFont(11));
    m_noTrack->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(white(0.1))));
    outer->addWidget(m_noTrack);

    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("cueListBody"));
    m_body->setAttribute(Qt::WA_StyledBackground);
    m_body->setStyleSheet(QStringLiteral("#cueListBody { background: #0D0D1A; border-left: 1px solid %1; }")
                              .arg(cssColor(white(0.06))));
    outer->addWidget(m_body);
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(m_body);
    header->setObjectName(QStringLiteral("cueListHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setFixedHeight(28);
    header->setStyleSheet(
        QStringLiteral("#cueListHeader { background: #0A0A16; border-bottom: 1px solid %1; }")
            .arg(cssColor(white(0.04))));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(8, 0, 8, 0);
    headerRow->setSpacing(0);
    headerRow->addWidget(new IconWidget(QStringLiteral("flag"), kViolet, 11, header));
    headerRow->addSpacing(4);
    m_title = plainLabel(QStringLiteral("CUES"), header);
    m_title->setFont(pixelFont(9, QFont::ExtraBold, 1.5));
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(white(0.3))));
    headerRow->addWidget(m_title);
    headerRow->addSpacing(6);
    m_count = plainLabel(QString(), header);
    m_count->setFont(pixelFont(8, QFont::Bold));
    m_count->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 6px; padding: 1px 5px;")
                               .arg(cssColor(kViolet), cssColor(withOpacity(kViolet, 0.15))));
    headerRow->addWidget(m_count);
    headerRow->addStretch(1);
    m_deleteAll = new EditorControl(header);
    m_deleteAll->setLook(cueListIconLook(QStringLiteral("delete_sweep"), kSoftRed, 12));
    headerRow->addWidget(m_deleteAll);
    headerRow->addSpacing(4);
    m_close = new EditorControl(header);
    m_close->setLook(cueListIconLook(QStringLiteral("close"), white(0.3), 12));
    headerRow->addWidget(m_close);
    column->addWidget(header);

    m_empty = plainLabel(QString(), m_body);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setFont(pixelFont(11));
    m_empty->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(white(0.1))));
    column->addWidget(m_empty, 1);

    m_scroll = new QScrollArea(m_body);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_rowsHost = new QWidget;
    m_rows = new QVBoxLayout(m_rowsHost);
    m_rows->setContentsMargins(0, 4, 0, 4);
    m_rows->setSpacing(0);
    // This stretch has to stay the last item. Rows are inserted in front of it from index 0, which
    // packs them at the top and makes a row's layout index equal its place in the list.
    m_rows->addStretch(1);
    m_scroll->setWidget(m_rowsHost);
    column->addWidget(m_scroll, 1);

    // The track is looked up when the button is clicked, not when it is wired, so the click
    // applies to the track loaded then and does nothing if there is none.
    connect(m_deleteAll, &EditorControl::tapped, this, [this] {
        if (const std::optional<TrackMeta>& track =
                m_root.get<DesktopPlayerNotifier>().state().currentTrack) {
            m_root.get<CueServiceNotifier>().removeAllCuesForTrack(track->id);
        }
    });
    connect(m_close, &EditorControl::tapped, this,
            [this] { m_root.get<CueListPanelVisibleHolder>().set(false); });

    // Only the track id is picked out of the player state, so the changing position is no reason
    // to refresh.
    m_root.get<DesktopPlayerNotifier>().select(
        this,
        [](const PlayerState& s) {
            return s.currentTrack ? std::optional<QString>(s.currentTrack->id) : std::nullopt;
        },
        [this](const std::optional<QString>&) { refresh(); });
    m_root.get<CueServiceNotifier>().watch(this, [this] { refresh(); });
    m_root.get<CueEditNotifier>().select(
        this, [](const CueEditState& s) { return s.selectedCueId; },
        [this](const std::optional<QString>&) { refresh(); });
    m_root.get<LocaleNotifier>().watch(this, [this] { refresh(); });
    refresh();
}

QList<CueListItem*> CueListPanel::items() const {
    return m_items;
}

void CueListPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget is still hidden while it is constructed, and refresh() then only drops its
    // snapshot, so the first rows come from this call.
    refresh();
}

void CueListPanel::refresh() {
    if (!isVisible()) {
        // Shown again, it reads everything afresh.
        m_shown.reset();
        return;
    }
    const AppLocalizations& texts = AppLocalizations::of(m_root);
    const std::optional<TrackMeta>& track = m_root.get<DesktopPlayerNotifier>().state().currentTrack;
    Shown next;
    next.trackId = track ? std::optional<QString>(track->id) : std::nullopt;
    // The version stands in for the cues themselves, which are read only once the snapshots
    // differ.
    next.storeVersion = m_root.get<CueServiceNotifier>().state().version;
    next.selection = m_root.get<CueEditNotifier>().state().selectedCueId;
    next.locale = texts.localeName();
    if (m_shown == next) {
        return;
    }
    // Stored before any widget is touched, so a refresh() set off meanwhile with the same data
    // would return at the check above.
    m_shown = next;
    m_noTrack->setText(texts.cueListNoTrack());
    m_noTrack->setVisible(!track);
    m_body->setVisible(track.has_value());
    if (track) {
        setFixedWidth(kWidth);
    } else {
        // setFixedWidth() set both limits, so both must be lifted for the panel to leave the 240
        // px again.
        setMinimumWidth(0);
        setMaximumWidth(QWIDGETSIZE_MAX);
    }
    if (!track) {
        // The old track's rows go, so items() is empty without a track. The header and texts can
        // stay stale, as the body around them is hidden.
        rebuildRows({}, std::nullopt);
        return;
    }
    const QList<TrackCue> cues = trackCues(m_root, track->id);
    m_count->setText(QString::number(cues.size()));
    m_count->setVisible(!cues.isEmpty());
    m_deleteAll->setVisible(!cues.isEmpty());
    m_deleteAll->setToolTip(texts.cueListDeleteAll());
    m_close->setToolTip(texts.cueListClosePanel());
    m_empty->setText(texts.cueListEmpty());
    m_empty->setVisible(cues.isEmpty());
    m_scroll->setVisible(!cues.isEmpty());
    if (!retimeRows(cues, next.selection)) {
        rebuildRows(cues, next.selection);
    }
}

// Works in two passes: the first only checks and collects, the second changes. A false result
// therefore leaves the rows untouched for rebuildRows().
bool CueListPanel::retimeRows(const QList<TrackCue>& cues, const std::optional<QString>& selected) {
    if (cues.size() != m_items.size() || cues.isEmpty()) {
        return false;
    }
    QHash<QString, CueListItem*> rows;
    for (CueListItem* item : std::as_const(m_items)) {
        rows.insert(item->cue().id, item);
    }
    QList<CueListItem*> order;
    order.reserve(cues.size());
    // The counts are equal, so when each cue finds its row by id, and ids are unique, no row is
    // left over. An unknown id gives a null item and ends the attempt.
    for (const TrackCue& cue : cues) {
        CueListItem* item = rows.value(cue.id);
        if (!item || !item->showsAllButTimeOf(cue, selected == cue.id)) {
            return false;
        }
        order.append(item);
    }
    // Positions below i are already right. With rows A, B, C and B dragged past C, the cues come
    // as A, C, B: A stays, C moves from 2 to 1, and B is then at 2 without a move of its own.
    for (qsizetype i = 0; i < order.size(); ++i) {
        order[i]->setTime(cues[i]);
        if (m_rows->indexOf(order[i]) != i) {
            m_rows->removeWidget(order[i]);
            m_rows->insertWidget(int(i), order[i]);
        }
    }
    m_items = order;
    return true;
}

void CueListPanel::rebuildRows(const QList<TrackCue>& cues, const std::optional<QString>& selected) {
    ++m_rebuilds;
    // The old rows go on a later turn: a row's own click may be what removed its cue.
    for (CueListItem* item : std::as_const(m_items)) {
        // Deletion is deferred, so the old rows are still in the layout for now; hiding them frees
        // their space at once.
        item->hide();
        item->deleteLater();
    }
    m_items.clear();
    int index = 0;
    for (const TrackCue& cue : cues) {
        // An empty optional equals no id, so without a selection no row is built as selected.
        auto* item = new CueListItem(cue, selected == cue.id, m_rowsHost);
        item->setContentsMargins(6, 2, 6, 2);
        // Counting from 0 puts the new rows ahead of old ones still waiting for deletion, so the
        // indices retimeRows() compares are right even before those are gone.
        m_rows->insertWidget(index++, item);
        m_items.append(item);
        // Copied for the handlers, because `cue` refers into a list that may be gone when they
        // run.
        const QString cueId = cue.id;
        // The row's cue, not this one: a retimed row seeks to where its cue lies now.
        connect(item, &CueListItem::tapped, this, [this, item, cueId] {
            fireAndForget(
                m_root.get<DesktopPlayerNotifier>().seekTo(std::chrono::milliseconds(item->cue().positionMs)),
                "[Player] seek");
            // Comes after the row's cue has been read, since a new selection leads refresh() to
            // replace the rows, this one included.
            m_root.get<CueEditNotifier>().selectCue(cueId);
        });
        // The dialog's parent is the panel and not the row, which a refresh may replace while the
        // dialog is open.
        connect(item, &CueListItem::noteRequested, this,
                [this, cueId] { fireAndForget(editCueNote(m_root, this, cueId, false), "Cue note"); });
        // Clearing the selection after the removal leaves no deleted cue's id selected.
        connect(item, &CueListItem::deleteRequested, this, [this, cueId] {
            m_root.get<CueServiceNotifier>().removeCue(cueId);
            m_root.get<CueEditNotifier>().deselect();
        });
    }
}
