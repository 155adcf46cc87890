/*
 * Draws the tree of folders in which tracks are assigned by ticking, and writes the outcome in one
 * go. The ticks live in m_assignment; the rows are throwaway widgets that carry a copy of their
 * state and report clicks by signal with a folder id. A click therefore changes the assignment or
 * the set of collapsed folders first, and refresh() then rebuilds the rows from both. The store is
 * touched only in save(), which reads the outcome from m_assignment, waits for the write, bumps
 * the folders version and closes. Code after a wait checks that the dialog still exists before
 * using its members.
 */
#include "ui/desktop/library_tree/desktop_assign_folder_dialog.h"

#include "constants/folder_styles.h"
#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/preference_store.h"
#include "providers/library_table_state.h"
#include "services/folders_service.h"
#include "ui/desktop/library_tree/desktop_folder_edit_dialog.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/widgets/dialog_card.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

// ---- FolderAssignNode ----

FolderAssignNode::FolderAssignNode(const LocaleNotifier& locale, LibraryFolder folder, int depth,
                                   FolderAssignment::Tick tick, bool hasSubfolders, bool expanded,
                                   int ownCount, QWidget* parent)
    : TappableWidget(parent), m_locale(locale), m_folder(std::move(folder)), m_depth(depth), m_tick(tick),
      m_hasSubfolders(hasSubfolders), m_expanded(expanded), m_ownCount(ownCount) {
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(kHeight);
    setMouseTracking(true);
    // Space on the focused row ticks it, as a click on the row does; Enter saves, as everywhere
    // in a dialog.
    connect(this, &TappableWidget::tapped, this, [this] { Q_EMIT toggled(m_folder.id); });
}

// Painting and click handling both use this rectangle, so the arrow and its hit area move
// together. Each level indents by 16 px: at depth 2 it starts at 4 + 32 + 4 = 40 and is 20 wide,
// over the full height of the row.
QRect FolderAssignNode::chevronRect() const {
    return QRect(4 + 16 * m_depth + 4, 0, 20, height());
}

// Anchored to the right edge, so the button stays in one column whatever the depth. In a row 380
// px wide it starts at 348 and leaves 4 px free at the right.
QRect FolderAssignNode::subfolderRect() const {
    return QRect(width() - 32, 0, 28, height());
}

// Lays the row out with a running x from the left, while the button and the count are placed from
// the right and the name gets what remains. At depth 0 the chevron starts at 8, the box at 30, the
// folder icon at 58 and the name at 84; each further level moves all four by 16.
void FolderAssignNode::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = argbColor(m_folder.color);
    // Only a full tick tints the row and makes the name bold. A mixed folder keeps the plain look
    // and differs from an unticked one by its box alone.
    const bool ticked = m_tick == FolderAssignment::Tick::ticked;
    // The width shrinks by as much as the left edge moves in, so rows of every depth end at the
    // same right edge.
    const QRectF row = QRectF(4 + 16 * m_depth, 2, width() - 4 - 16 * m_depth, height() - 4);
    p.setPen(QPen(ticked ? argbColor(m_folder.color, 0.3) : white(0.05), 1));
    p.setBrush(ticked ? argbColor(m_folder.color, 0.08) : white(isHovered() ? 0.05 : 0.02));
    p.drawRoundedRect(row.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    qreal x = chevronRect().left();
    if (m_hasSubfolders) {
        MaterialIcons::paint(p, QRectF(x, 0, 20, height()),
                             m_expanded ? QStringLiteral("expand_more") : QStringLiteral("chevron_right"),
                             white(0.5), 16);
    }
    // Advances even when no chevron was drawn, so folders with and without subfolders have their
    // boxes in line.
    x += 22;
    const QRectF box(x, (height() - 18) / 2.0, 18, 18);
    if (ticked) {
        p.setPen(QPen(color, 1.5));
        p.setBrush(color);
        p.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
        MaterialIcons::paint(p, box, QStringLiteral("check"), Qt::white, 14);
    } else if (m_tick == FolderAssignment::Tick::mixed) {
        p.setPen(QPen(color, 1.5));
        p.setBrush(argbColor(m_folder.color, 0.2));
        p.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
        MaterialIcons::paint(p, box, QStringLiteral("remove"), color, 14);
    } else {
        p.setPen(QPen(white(0.35), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
    }
    x += 18 + 10;
    // An expanded folder with subfolders shows the open-folder glyph in place of its own icon; the
    // icon returns when it is collapsed.
    const QString glyph = m_hasSubfolders && m_expanded ? QStringLiteral("folder_open") : FolderStyles::glyphOf(m_folder.icon);
    MaterialIcons::paint(p, QRectF(x, 0, 18, height()), glyph, color, 18);
    x += 18 + 8;
    QFont countFont = font();
    countFont.setPixelSize(10);
    const QString count = QString::number(m_ownCount);
    // Measured with the count's own font, plus 8 px of air. A longer number takes its room from
    // the name, which is elided, and never runs under the button.
    const qreal countWidth = QFontMetricsF(countFont).horizontalAdvance(count) + 8;
    QFont nameFont = font();
    nameFont.setPixelSize(13);
    nameFont.setWeight(ticked ? QFont::DemiBold : QFont::Normal);
    const qreal nameRight = subfolderRect().left() - countWidth;
    p.setFont(nameFont);
    p.setPen(ticked ? color : QColor(Qt::white));
    p.drawText(QRectF(x, 0, nameRight - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(nameFont).elidedText(m_folder.name, Qt::ElideRight, nameRight - x));
    p.setFont(countFont);
    p.setPen(white(0.3));
    p.drawText(QRectF(nameRight, 0, countWidth, height()), Qt::AlignCenter, count);
    MaterialIcons::paint(p, subfolderRect(), QStringLiteral("create_new_folder"), argbColor(m_folder.color, 0.5), 16);
}

// One release yields exactly one signal: the chevron is tested first, then the subfolder button,
// and the rest of the row ticks. On a folder without subfolders the chevron's area counts as the
// row and ticks too. Letting go outside the row does nothing. Emitting comes last because the
// dialog answers by rebuilding its rows, which schedules this one for deletion.
void FolderAssignNode::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
        return;
    }
    const QPoint pos = event->position().toPoint();
    if (m_hasSubfolders && chevronRect().contains(pos)) {
        Q_EMIT expandToggled(m_folder.id);
    } else if (subfolderRect().contains(pos)) {
        Q_EMIT createSubfolder(m_folder.id);
    } else {
        Q_EMIT toggled(m_folder.id);
    }
}

// Only the small button has a tooltip, though it is no widget of its own, so the pointer position
// decides. Elsewhere on the row the text is hidden, otherwise the button's tip could linger.
// Returning true ends the handling of the event here.
bool FolderAssignNode::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (subfolderRect().contains(help->pos())) {
            const AppLocalizations& l = m_locale.localizations();
            // A tooltip that starts with markup would be read as rich text: escaped.
            QToolTip::showText(help->globalPos(),
                               (l.assignNewSubfolderInside() + QLatin1Char('"') + m_folder.name + QLatin1Char('"'))
                                   .toHtmlEscaped(),
                               this);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return TappableWidget::event(event);
}

// ---- DesktopAssignFolderDialog ----

DesktopAssignFolderDialog::DesktopAssignFolderDialog(AppRoot& root, QStringList trackIds, QString title,
                                                     QWidget* parent)
    : QFrame(parent), m_root(root) {
    // The style sheet below selects by this name, so the frame's background and border apply to
    // the card and not to the widgets inside it. Renaming one without the other loses the card's
    // look.
    setObjectName(QStringLiteral("assignFolderDialog"));
    setFixedWidth(420);
    setStyleSheet(QStringLiteral("#assignFolderDialog { background: #1A1A2E; border: 1px solid rgba(255,255,255,20); "
                                 "border-radius: 16px; }"));
    // The lookup given to the assignment holds the service by reference, so it is valid only as
    // long as the service is. The ids are those of the folders that exist now; save() collects
    // them again for folders added later.
    FoldersService& folders = root.get<FoldersService>();
    QStringList folderIds;
    for (const LibraryFolder& folder : folders.folders()) {
        folderIds.append(folder.id);
    }
    m_assignment = std::make_unique<FolderAssignment>(
        std::move(trackIds), folderIds, [&folders](const QString& id) { return folders.getFoldersForTrack(id); });

    const AppLocalizations& l = AppLocalizations::of(root);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(10);
    auto* heading = DialogCard::titleRow(this, QStringLiteral("folder_copy"), kViolet,
                                         l.assignTitle());
    m_close = DialogCard::closeButton(this);
    heading->addWidget(m_close);
    column->addLayout(heading);
    QLabel* subtitle = DialogCard::label(title, DialogCard::textCss(white(0.5), 12), this,
                                         "dialogSubtitle");
    // 380 is the card's 420 less the two side margins of 20. The title is cut to the same width,
    // so a long track name ends in an ellipsis and cannot push the card wider.
    subtitle->setFixedWidth(380);
    subtitle->setText(QFontMetrics(subtitle->font()).elidedText(title, Qt::ElideRight, 380));
    column->addWidget(subtitle);

    // The call also sets m_rowsLayout, which addRows() fills; the rows themselves are children of
    // m_rows. Both must be set before the first refresh().
    m_scroll = DialogCard::scrollingList(this, m_rowsLayout, 2);
    m_rows = m_scroll->widget();
    column->addWidget(m_scroll);

    m_emptyState = new QWidget(this);
    auto* emptyColumn = new QVBoxLayout(m_emptyState);
    emptyColumn->addWidget(new IconWidget(QStringLiteral("create_new_folder"), white(0.25), 36,
                                          m_emptyState),
                           0, Qt::AlignHCenter);
    m_empty = DialogCard::label(l.assignNoFolders(), DialogCard::textCss(white(0.4), 13),
                                m_emptyState, "emptyText");
    emptyColumn->addWidget(m_empty, 0, Qt::AlignHCenter);
    column->addWidget(m_emptyState);

    // A save the disk refused is told here, and the dialog stays: saving again stores the same
    // assignment, never a second one.
    m_failure = DialogCard::label(QString(), DialogCard::textCss(kRed, 12), this, "saveFailure");
    m_failure->setWordWrap(true);
    m_failure->setFixedWidth(380);
    m_failure->hide();
    column->addWidget(m_failure);

    auto* footer = new QHBoxLayout;
    m_rootFolder = DialogCard::button(l.assignRootFolder(), "rootFolderButton", Qt::transparent, this);
    m_rootFolder->setIcon(MaterialIcons::icon(QStringLiteral("create_new_folder"), kViolet, 16));
    footer->addWidget(m_rootFolder);
    footer->addStretch(1);
    m_cancel = DialogCard::button(l.actionCancel(), "cancelButton", Qt::transparent, this);
    m_save = DialogCard::button(l.actionSave(), "saveButton", kViolet, this);
    m_save->setDefault(true); // Enter in the dialog saves, on a row too
    footer->addWidget(m_cancel);
    footer->addWidget(m_save);
    column->addLayout(footer);

    connect(m_close, &QPushButton::clicked, this, [this] { close(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { close(); });
    connect(m_save, &QPushButton::clicked, this, [this] { fireAndForget(save(), "assign folders"); });
    connect(m_rootFolder, &QPushButton::clicked, this, [this] { fireAndForget(createNewFolder(), "new folder"); });
    // A change of folders from anywhere rebuilds the rows. The direct call after it makes the
    // first ones and has to stay at the end, since it uses the list, its layout and the empty
    // state created above.
    folders.addListener(this, [this] { refresh(); });
    refresh();
}

// A single track is a list of one, so both entry points share the same dialog. Without a context
// the task completes at once and no dialog is created.
QCoro::Task<> DesktopAssignFolderDialog::show(AppRoot& root, QWidget* context, QString trackId,
                                              QString title) {
    if (!context) {
        co_return;
    }
    auto* dialog = new DesktopAssignFolderDialog(root, {trackId}, title);
    co_await DialogCard::open(context, dialog)->result();
}

QCoro::Task<> DesktopAssignFolderDialog::showMultiple(AppRoot& root, QWidget* context, QStringList trackIds) {
    if (!context) {
        co_return;
    }
    // The title is made before the ids are moved into the dialog; in the other order the count
    // would be read from a moved-from list.
    const QString title =
        AppLocalizations::counted(int(trackIds.size()), AppLocalizations::of(root).assignTracksSelectedOne(),
                                  AppLocalizations::of(root).assignTracksSelectedOther());
    auto* dialog = new DesktopAssignFolderDialog(root, std::move(trackIds), title);
    co_await DialogCard::open(context, dialog)->result();
}

QList<FolderAssignNode*> DesktopAssignFolderDialog::nodes() const {
    return m_nodes;
}

// Null for a folder that has no row at the moment, which includes those below a collapsed parent.
FolderAssignNode* DesktopAssignFolderDialog::node(const QString& folderId) const {
    for (FolderAssignNode* n : nodes()) {
        if (n->folder().id == folderId) {
            return n;
        }
    }
    return nullptr;
}

// Changes the assignment in memory only; closing without saving drops it. The rows are rebuilt
// because a row receives its tick when it is constructed and has no way to change it.
void DesktopAssignFolderDialog::toggle(const QString& folderId) {
    m_assignment->toggle(folderId);
    refresh();
}

// Replaces every row, so pointers obtained earlier from nodes() or node() must not be kept across
// a call. The order matters: note the focused folder, retire the old rows, build and show the new
// ones, measure the list, then give the focus back.
void DesktopAssignFolderDialog::refresh() {
    // The rows are made afresh: the keyboard's row is found again among the new ones.
    std::optional<QString> focusedFolder;
    for (FolderAssignNode* n : std::as_const(m_nodes)) {
        if (n->hasFocus()) {
            focusedFolder = n->folder().id;
        }
    }
    // Later, not now: the row whose tap caused this is still handling its event.
    for (FolderAssignNode* n : std::as_const(m_nodes)) {
        // Deletion waits for the event loop, so the old rows leave the layout and are hidden right
        // away. Otherwise they would still count in the height measured below and stay visible
        // beside the new ones.
        m_rowsLayout->removeWidget(n);
        n->hide();
        n->deleteLater();
    }
    m_nodes.clear();
    const QList<LibraryFolder> roots = m_root.get<FoldersService>().rootFolders();
    addRows(roots, 0);
    m_scroll->setVisible(!roots.isEmpty());
    m_emptyState->setVisible(roots.isEmpty());
    // New rows in a shown list would only show on the next turn of the event loop, and until then
    // the layout leaves them out of its size: shown now, the list is measured with them.
    for (FolderAssignNode* n : std::as_const(m_nodes)) {
        n->show();
    }
    m_rows->adjustSize();
    // The list is as tall as its rows up to 320 px and scrolls beyond that. Three rows of 34 px
    // fit in full, while ten need at least 340 and reach the limit.
    m_scroll->setFixedHeight(std::min(320, m_rowsLayout->sizeHint().height()));
    // Found by folder id, as the old widget is on its way out. If the folder is gone or now sits
    // under a collapsed parent, no row takes the focus.
    if (FolderAssignNode* row = focusedFolder ? node(*focusedFolder) : nullptr) {
        row->setFocus(Qt::OtherFocusReason);
    }
}

// Walks the tree depth first, adding a folder before its subfolders, so m_nodes has the order seen
// on screen. Roots have depth 0, their subfolders 1, and so on.
void DesktopAssignFolderDialog::addRows(const QList<LibraryFolder>& folders, int depth) {
    FoldersService& service = m_root.get<FoldersService>();
    for (const LibraryFolder& folder : folders) {
        const QList<LibraryFolder> subfolders = service.getSubfolders(folder.id);
        // Only collapsed folders are recorded, so a folder not seen before, such as one just
        // created, starts expanded.
        const bool expanded = !m_collapsed.contains(folder.id);
        auto* n = new FolderAssignNode(m_root.get<LocaleNotifier>(), folder, depth,
                                       m_assignment->tick(folder.id), !subfolders.isEmpty(), expanded,
                                       service.getTrackCountInFolder(folder.id), m_rows);
        m_rowsLayout->addWidget(n);
        m_nodes.append(n);
        connect(n, &FolderAssignNode::toggled, this, [this](const QString& id) { toggle(id); });
        connect(n, &FolderAssignNode::expandToggled, this, [this](const QString& id) {
            // remove() tells whether the id was in the set: if it was, the folder is now expanded,
            // and if not, it is added and thereby collapsed. The set outlives the rows, so the
            // state survives each rebuild.
            if (!m_collapsed.remove(id)) {
                m_collapsed.insert(id);
            }
            refresh();
        });
        connect(n, &FolderAssignNode::createSubfolder, this, [this](const QString& id) {
            fireAndForget(createNewFolder(id), "new subfolder");
        });
        // Folders under a collapsed one get no widgets at all. Their ticks are kept in
        // m_assignment, so collapsing loses none and save() still covers them.
        if (expanded && !subfolders.isEmpty()) {
            addRows(subfolders, depth + 1);
        }
    }
}

// Without a parent id the new folder is a root folder. This dialog may be destroyed while the
// other one is open, hence the guarded pointer before the rebuild. The rebuild also runs when the
// user cancelled, which only redraws the same rows.
QCoro::Task<> DesktopAssignFolderDialog::createNewFolder(std::optional<QString> parentId) {
    const QPointer<DesktopAssignFolderDialog> self(this);
    co_await DesktopFolderEditDialog::open(m_root, this, std::nullopt, std::move(parentId));
    if (self) {
        refresh();
    }
}

void DesktopAssignFolderDialog::close() {
    DialogCard::finish(this);
}

// Stores the outcome, then announces it and closes. Everything needed after the wait is held in
// locals of the coroutine, because the dialog, and with it m_root, may be gone by then.
QCoro::Task<> DesktopAssignFolderDialog::save() {
    // A second press while the first save is still waiting ends here. The flag is cleared only
    // after a refused write; after a successful one the dialog closes.
    if (m_saving) {
        co_return;
    }
    m_saving = true;
    const QPointer<DesktopAssignFolderDialog> self(this);
    AppRoot& root = m_root;
    const QPointer<FoldersVersionHolder> version(&root.get<FoldersVersionHolder>());
    FoldersService& folders = root.get<FoldersService>();
    // Collected anew and not taken from the constructor, so that folders created from inside the
    // dialog are part of the result.
    QStringList folderIds;
    for (const LibraryFolder& folder : folders.folders()) {
        folderIds.append(folder.id);
    }
    // Taken together with the result, so the notice at the end speaks of the same state that was
    // stored.
    const int kept = m_assignment->keptCount();
    const QList<std::pair<QString, QStringList>> result = m_assignment->result(folderIds);
    // With nothing to write the store is skipped, but the rest still runs: the user gets the
    // notice and the dialog closes as after any save.
    if (!result.isEmpty()) {
        // Shown until the store holds the assignment: thousands of tracks take a moment.
        // Named, not temporaries of the co_await expression: GCC 12 destroys those twice.
        const QList<QWidget*> others{m_cancel, m_close, m_rootFolder};
        const QString logLine = QStringLiteral("[Folders] Error guardando asignaciones: ");
        QCoro::Task<bool> storing = DialogCard::storeWhileSaving(
            root, [&] { return folders.setFoldersForTracks(result); }, self.data(), m_save, others, m_failure, logLine);
        // On failure the version is not bumped and no notice is given. Clearing the flag lets the
        // user press Save again, provided the dialog is still there.
        if (!co_await std::move(storing)) {
            if (self) {
                m_saving = false;
            }
            co_return;
        }
    }
    // Checked before root is used again below: if the holder went away during the wait, there is
    // nothing left to bump or to announce.
    if (!version) {
        co_return;
    }
    // Comes before the check of the dialog, because the assignment is stored by now and must be
    // counted even if the dialog was closed meanwhile.
    version->bump();
    if (!self) {
        co_return;
    }
    const AppLocalizations& l = AppLocalizations::of(root);
    // The notice is raised while the dialog is still open, as it uses the dialog as its context. A
    // kept count of 3 gives the green notice with the number; 0 gives the amber one for tracks now
    // without a folder.
    NoticeHost::notify(this, kept > 0 ? Notice(AppLocalizations::counted(kept, l.assignAssignedToOne(), l.assignAssignedToOther()),
                                               kGreen, 2000)
                                      : Notice(l.assignUnassigned(), kAmber, 2000));
    close();
}
