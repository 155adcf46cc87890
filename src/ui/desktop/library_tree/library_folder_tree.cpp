/*
 * Draws the folder sidebar of the library as a flat list of painted rows and turns clicks, drags
 * and menu choices into scope changes and folder edits. The tree rebuilds its rows from the shared
 * services whenever the folders, the selected scope, the favorites count or the library size
 * change, and the list widget paints and hit-tests those same rows. Row indices hold only until
 * the next rebuild, which is why pointer state is dropped then. The longer actions are coroutines
 * that take their data by value and check guarded pointers after waiting, since widgets and
 * services may be gone by then.
 */
#include "ui/desktop/library_tree/library_folder_tree.h"

#include "constants/folder_styles.h"
#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/run_in_worker.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_table_state.h"
#include "providers/library_tree_state.h"
#include "services/favorites_service.h"
#include "services/folders_service.h"
#include "ui/desktop/library/track_drag.h"
#include "ui/desktop/library/unified_track_context_menu.h"
#include "ui/desktop/library_tree/desktop_folder_edit_dialog.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/widgets/dialog_card.h"
#include "ui/desktop/widgets/animated_value.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QDragEnterEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kTreeSectionHeight = 28;
constexpr int kTreeSectionGap = 8;
// Has to hold the three painted parts of the placeholder: the icon at 10 to 38, the text at 42 to
// 60 and the link at 64 to 82, all counted from the row's top.
constexpr int kTreePlaceholderHeight = 96;

// Starts from the widget's own font, so the family follows the application, and sets the size in
// pixels because the row rectangles are fixed in pixels too.
QFont treeFont(const QFont& base, int px, QFont::Weight weight = QFont::Normal) {
    QFont f = base;
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

// A fixed-pitch font gives every digit the same width, so the right-aligned counts line up from
// row to row.
QFont treeCountFont(int px) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(px);
    return f;
}

} // namespace

// ---- FolderTreeList ----

FolderTreeList::FolderTreeList(LibraryFolderTree& tree, QWidget* parent)
    : QWidget(parent), m_tree(tree), m_hover(new HoverFades(this, 150)) {
    setObjectName(QStringLiteral("folderTreeList"));
    // Without tracking, Qt sends moves only while a button is held, and neither the hover fade nor
    // the cursor would follow a free pointer.
    setMouseTracking(true);
    setAcceptDrops(true);
}

// Returns -1 where no row lies, such as the 4 pixels above the first row, the gap before the
// section heading and the space under the last row. Callers must test for that before indexing
// rows().
int FolderTreeList::rowAt(QPoint pos) const {
    const QList<LibraryFolderTree::Row>& rows = m_tree.rows();
    for (int i = 0; i < rows.size(); ++i) {
        if (rows[i].rect.contains(pos)) {
            return i;
        }
    }
    return -1;
}

// Everything reset here is an index into the tree's rows, so refresh() calls this after rebuilding
// them. A press made before a rebuild therefore cannot become a tap on whatever row has taken its
// place. The drag check in m_drag depends on the dragged data and not on rows, so it stays.
void FolderTreeList::clearPointerState() {
    m_hover->reset();
    m_dragOver.reset();
    m_pressRow = -1;
}

void FolderTreeList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Rows span the full width and their heights never depend on it, so a resize only stretches
    // the rectangles. That avoids a full refresh(), which would also drop the hover and the
    // pending press on each step of a resize.
    m_tree.setRowWidth(width());
}

void FolderTreeList::setHovered(std::optional<int> row) {
    if (row != m_hover->hovered()) {
        m_hover->setHovered(row);
        update();
    }
}

// The value is the index of the folder row that would take the drop, and paintEvent() reads it.
// Drag moves arrive in great numbers, so a repaint is asked for only when the row changes.
void FolderTreeList::setDragOver(std::optional<int> row) {
    if (row != m_dragOver) {
        m_dragOver = row;
        update();
    }
}

void FolderTreeList::mouseMoveEvent(QMouseEvent* event) {
    const int row = rowAt(event->position().toPoint());
    setHovered(row >= 0 ? std::optional<int>(row) : std::nullopt);
    const bool tappable = row >= 0 && m_tree.rows()[row].kind != LibraryFolderTree::Row::Kind::section;
    setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void FolderTreeList::leaveEvent(QEvent*) {
    setHovered(std::nullopt);
}

void FolderTreeList::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    // Noted for whatever button went down, as the release has to land on the same row to count.
    // Pressing on row 3 and letting go on row 4 does nothing.
    m_pressRow = rowAt(pos);
    if (event->button() == Qt::RightButton && m_pressRow >= 0) {
        const LibraryFolderTree::Row& row = m_tree.rows()[m_pressRow];
        if (row.kind == LibraryFolderTree::Row::Kind::folder) {
            fireAndForget(m_tree.showContextMenu(row.folder, event->globalPosition().toPoint()), "folder menu");
        }
        // The menu has dealt with this press, so nothing is left pending for the release, even if
        // the left button was already down on a row.
        m_pressRow = -1;
    }
}

void FolderTreeList::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const int row = rowAt(pos);
    if (event->button() == Qt::LeftButton && row >= 0 && row == m_pressRow) {
        m_tree.tapRow(row, pos);
    }
    m_pressRow = -1;
}

bool FolderTreeList::takesDrag(const QMimeData* data) {
    // The answer goes through m_drag, which is cleared when a drag enters, leaves or drops. Moves
    // within one drag can then reuse it instead of searching the dragged ids against the library
    // each time.
    return m_drag.get(data, [this](const QMimeData* d) { return m_tree.acceptsAny(d); });
}

// Takes the base event type so that enter and move events share one decision. The row is tested
// before the data, so the ids are not looked at while the pointer is over a heading or empty
// space. Refusing also clears the highlight, which keeps the painted target and the answer to Qt
// in step.
bool FolderTreeList::acceptDrag(QDropEvent* event) {
    const int row = rowAt(event->position().toPoint());
    const bool onFolder = row >= 0 && m_tree.rows()[row].kind == LibraryFolderTree::Row::Kind::folder;
    if (onFolder && takesDrag(event->mimeData())) {
        setDragOver(row);
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return true;
    }
    setDragOver(std::nullopt);
    event->ignore();
    return false;
}

void FolderTreeList::dragEnterEvent(QDragEnterEvent* event) {
    // Entered with the program's own track drag, the list follows it over the rows; each row
    // decides in dragMoveEvent. The ids are read once here (the library may have changed since
    // an earlier drag), not on every move.
    m_drag.clear();
    if (takesDrag(event->mimeData())) {
        event->acceptProposedAction();
        // Sets the highlight for the entry point itself. It may ignore the event when the pointer
        // enters over another kind of row, and Qt sends no moves to a widget that refused the
        // enter, hence the second acceptance below.
        acceptDrag(event);
        if (!event->isAccepted()) {
            event->acceptProposedAction(); // keep receiving moves over the other rows
        }
        return;
    }
    event->ignore();
}

void FolderTreeList::dragMoveEvent(QDragMoveEvent* event) {
    acceptDrag(event);
}

void FolderTreeList::dragLeaveEvent(QDragLeaveEvent*) {
    setDragOver(std::nullopt);
    m_drag.clear();
}

void FolderTreeList::dropEvent(QDropEvent* event) {
    // Cleared before the checks so that none of the early returns leaves a row painted as a drop
    // target.
    setDragOver(std::nullopt);
    const int row = rowAt(event->position().toPoint());
    // Read again at the drop: the library may have lost tracks while the drag was on its way.
    m_drag.clear();
    if (row < 0 || m_tree.rows()[row].kind != LibraryFolderTree::Row::Kind::folder) {
        event->ignore();
        return;
    }
    // Taken when any of its tracks is in the library; which ones are is listed in a worker.
    TrackDragIds dragged(event->mimeData());
    const AnalysisMap library = m_tree.root().get<AnalysisCacheNotifier>().state();
    // Qt needs the answer before this handler returns, so only the yes or no is worked out here.
    // The full list of ids is left to dropTracks().
    if (!dragged.anyOf([&library](const QString& id) { return library.contains(id); })) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The folder is passed by value: dropTracks() outlives this call, and a refresh() in the
    // meantime empties the row list it came from.
    fireAndForget(m_tree.dropTracks(m_tree.rows()[row].folder, std::move(dragged)), "folder drop");
}

void FolderTreeList::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.fillRect(event->rect(), QColor::fromRgba(0xFF070707)); // the panel's own near-black
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const AppLocalizations& l = AppLocalizations::of(m_tree.root());
    const QList<LibraryFolderTree::Row>& rows = m_tree.rows();
    for (int i = 0; i < rows.size(); ++i) {
        const LibraryFolderTree::Row& row = rows[i];
        // Rows outside the exposed area are skipped, so scrolling or a partial repaint does not
        // pay for measuring and eliding text that cannot be seen.
        if (!event->rect().intersects(row.rect)) {
            continue;
        }
        const QRectF r(row.rect);
        // The count switches with the pointer at once; the background fades.
        const bool hovered = m_hover->hovered() == i;
        const qreal hover = m_hover->level(i);
        switch (row.kind) {
        case LibraryFolderTree::Row::Kind::library:
        case LibraryFolderTree::Row::Kind::favorites: {
            const QColor color = argbColor(row.color);
            if (row.selected) {
                p.fillRect(r, argbColor(row.color, 0.12));
                p.fillRect(QRectF(r.left(), r.top(), 2.5, r.height()), color);
            } else if (hover > 0) {
                p.fillRect(r, white(0.03 * hover));
            }
            MaterialIcons::paint(p, QRectF(20, r.top(), 16, r.height()), row.icon,
                                 row.selected ? color : white(0.45), 16);
            const QString count = QString::number(row.count);
            const QFont countFont = treeCountFont(10);
            // The count's space is reserved first and the label is elided to what remains. In a
            // row 300 wide with a count of 18 pixels, countWidth is 30, the label runs from 44 to
            // 270 and the count sits between 270 and 290, leaving 10 pixels at the edge.
            const qreal countWidth = QFontMetricsF(countFont).horizontalAdvance(count) + 12;
            const QFont labelFont = treeFont(font(), 12, row.selected ? QFont::DemiBold : QFont::Normal);
            const QRectF text(44, r.top(), r.width() - 44 - countWidth, r.height());
            p.setFont(labelFont);
            p.setPen(row.selected ? QColor(Qt::white) : white(0.65));
            p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetricsF(labelFont).elidedText(row.label, Qt::ElideRight, text.width()));
            p.setFont(countFont);
            p.setPen(white(0.35));
            p.drawText(QRectF(r.right() - countWidth, r.top(), countWidth - 10, r.height()),
                       Qt::AlignRight | Qt::AlignVCenter, count);
            break;
        }
        case LibraryFolderTree::Row::Kind::section: {
            p.setFont(treeFont(font(), 10, QFont::Bold));
            p.setPen(white(0.35));
            // Starting at 20 and being 48 narrower than the row, the label's box ends 28 pixels
            // before the right edge, exactly where the add icon begins.
            p.drawText(QRectF(20, r.top(), r.width() - 48, r.height()), Qt::AlignLeft | Qt::AlignVCenter, row.label);
            MaterialIcons::paint(p, QRectF(r.right() - 28, r.top(), 16, r.height()), QStringLiteral("add"),
                                 white(0.45), 14);
            break;
        }
        case LibraryFolderTree::Row::Kind::placeholder: {
            MaterialIcons::paint(p, QRectF(r.left(), r.top() + 10, r.width(), 28), QStringLiteral("create_new_folder"),
                                 white(0.2), 26);
            p.setFont(treeFont(font(), 12));
            p.setPen(white(0.35));
            p.drawText(QRectF(r.left(), r.top() + 42, r.width(), 18), Qt::AlignCenter, l.treeNoFolders());
            p.setFont(treeFont(font(), 11, QFont::DemiBold));
            p.setPen(withOpacity(kViolet, 0.5));
            p.drawText(QRectF(r.left(), r.top() + 64, r.width(), 18), Qt::AlignCenter, l.treeNewFolderLink());
            break;
        }
        case LibraryFolderTree::Row::Kind::folder: {
            const QColor color = argbColor(row.folder.color);
            const bool dropping = m_dragOver == i;
            // Each level moves the contents 14 pixels to the right. At depth 2 the indent is 40,
            // the chevron takes 40 to 58, the icon 58 to 72 and the name starts at 80.
            // chevronRect() repeats the chevron's numbers for hit-testing, so both must change
            // together.
            const qreal indent = 12 + 14 * row.depth;
            // The order sets the priority: a drop target hides the selected look, and a selected
            // row shows no hover. The backgrounds are translucent, so painting two of them would
            // add up to a stronger tint.
            if (dropping) {
                p.setPen(Qt::NoPen);
                p.setBrush(argbColor(row.folder.color, 0.25));
                p.drawRoundedRect(r, 4, 4);
                p.fillRect(QRectF(r.left(), r.top() + 1, 3, r.height() - 2), color);
            } else if (row.selected) {
                p.fillRect(r, argbColor(row.folder.color, 0.12));
                p.fillRect(QRectF(r.left(), r.top(), 2.5, r.height()), color);
            } else if (hover > 0) {
                p.fillRect(r, white(0.03 * hover));
            }
            // The chevron's 18 pixels are kept even when it is not drawn, so a folder without
            // subfolders lines up with its siblings.
            if (row.hasSubfolders) {
                MaterialIcons::paint(p, QRectF(indent, r.top(), 18, r.height()),
                                     row.expanded ? QStringLiteral("expand_more") : QStringLiteral("chevron_right"),
                                     white(0.45), 16);
            }
            // The drop sign wins over the open folder, and the folder's own icon shows only when
            // neither applies. Expanded alone is not enough for the open look, because a folder
            // without subfolders also counts as expanded.
            const QString glyph = dropping ? QStringLiteral("add_circle")
                                  : row.hasSubfolders && row.expanded ? QStringLiteral("folder_open")
                                                                      : FolderStyles::glyphOf(row.folder.icon);
            const bool strong = dropping || row.selected;
            MaterialIcons::paint(p, QRectF(indent + 18, r.top(), 14, r.height()), glyph,
                                 strong ? color : argbColor(row.folder.color, 0.65), 14);
            // The free right edge moves left as things are placed: 8 pixels of margin first, then
            // 20 for the drop icon or the count's width plus 8. The name gets what is left.
            qreal right = r.right() - 8;
            if (dropping) {
                MaterialIcons::paint(p, QRectF(right - 16, r.top(), 16, r.height()),
                                     QStringLiteral("arrow_drop_down_circle"), color, 14);
                right -= 20;
            } else {
                const QString count =
                    LibraryFolderTree::countText(row.directCount, row.deepCount, hovered || row.selected);
                const QFont countFont = treeCountFont(10);
                const qreal w = QFontMetricsF(countFont).horizontalAdvance(count);
                p.setFont(countFont);
                p.setPen(white(0.3));
                p.drawText(QRectF(right - w - 2, r.top(), w + 2, r.height()), Qt::AlignRight | Qt::AlignVCenter,
                           count);
                right -= w + 8;
            }
            const QFont nameFont = treeFont(font(), 12, strong ? QFont::DemiBold : QFont::Normal);
            // Deep nesting in a narrow panel can leave nothing for the name. At depth 10 in a row
            // 200 wide with a 12-pixel count, the name would start at 192 while the free edge is
            // at 172, so the width of -20 becomes 0.
            const QRectF text(indent + 18 + 14 + 8, r.top(), std::max(0.0, right - (indent + 40)), r.height());
            p.setFont(nameFont);
            p.setPen(strong ? QColor(Qt::white) : white(0.7));
            p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetricsF(nameFont).elidedText(row.folder.name, Qt::ElideRight, text.width()));
            break;
        }
        }
    }
}

// ---- TreeResizeHandle ----

TreeResizeHandle::TreeResizeHandle(AppRoot& root, QWidget* parent)
    : QWidget(parent), m_root(root), m_look(new AnimatedValue(this, 150, QEasingCurve::Linear, 0.0)) {
    setObjectName(QStringLiteral("treeResizeHandle"));
    setFixedWidth(5);
    setCursor(Qt::SplitHCursor);
}

void TreeResizeHandle::paintEvent(QPaintEvent*) {
    const qreal look = m_look->real();
    QPainter p(this);
    // The stripe grows from 1 to 3 pixels and blends from near-black to violet as the value goes
    // from 0 to 1. The widget stays 5 pixels wide throughout, so the area that can be grabbed is
    // the same at rest.
    p.fillRect(QRectF(0, 0, 1 + 2 * look, height()),
               blendColors(QColor::fromRgba(0xFF0E0E0E), withOpacity(kViolet, 0.7), look));
}

void TreeResizeHandle::setResizing(bool resizing) {
    m_resizing = resizing;
    m_look->animateTo(resizing ? 1.0 : 0.0);
}

void TreeResizeHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        setResizing(true);
        // Global coordinates are needed because the handle moves along with the panel it resizes.
        // A position measured inside the handle would shift with every width change and make the
        // drag jitter.
        m_lastX = event->globalPosition().x();
    }
}

void TreeResizeHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!m_resizing) {
        return;
    }
    const double x = event->globalPosition().x();
    // Only the shared width is changed here. The tree's constructor watches it and resizes the
    // panel, so the handle needs no pointer to the panel.
    auto& width = m_root.get<LibraryTreeWidthHolder>();
    width.setClamped(width.get() + (x - m_lastX));
    m_lastX = x;
}

void TreeResizeHandle::mouseReleaseEvent(QMouseEvent*) {
    setResizing(false);
}

// ---- LibraryFolderTree ----

LibraryFolderTree::LibraryFolderTree(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setObjectName(QStringLiteral("libraryFolderTree"));
    const AppLocalizations& l = AppLocalizations::of(root);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("folderTreePanel"));
    m_panel->setAttribute(Qt::WA_StyledBackground, true);
    m_panel->setStyleSheet(QStringLiteral("#folderTreePanel { background: #070707; }"));
    // Only the panel has its width fixed from the shared holder. The handle beside it adds its own
    // 5 pixels to the width of the whole tree.
    row->addWidget(m_panel);
    m_handle = new TreeResizeHandle(root, this);
    row->addWidget(m_handle);

    auto* column = new QVBoxLayout(m_panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget(m_panel);
    header->setFixedHeight(kHeaderHeight);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(14, 0, 10, 0);
    headerRow->setSpacing(8);
    headerRow->addWidget(new IconWidget(QStringLiteral("account_tree"), white(0.4), 14, header));
    headerRow->addWidget(DialogCard::label(l.libraryTitle(),
                                           DialogCard::textCss(white(0.45), 10, 700) +
                                               QStringLiteral(" letter-spacing: 1.2px;"),
                                           header, "treeCaption"),
                         1);
    m_newFolder = new TappableWidget(header);
    m_newFolder->setObjectName(QStringLiteral("treeNewFolderButton"));
    m_newFolder->setFixedSize(22, 22);
    m_newFolder->setCursor(Qt::PointingHandCursor);
    m_newFolder->setToolTip(l.treeNewFolder());
    auto* iconRow = new QHBoxLayout(m_newFolder);
    iconRow->setContentsMargins(0, 0, 0, 0);
    iconRow->addWidget(new IconWidget(QStringLiteral("create_new_folder"), white(0.45), 16, m_newFolder));
    headerRow->addWidget(m_newFolder);
    column->addWidget(header);

    m_scroll = new QScrollArea(m_panel);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list takes the viewport's width, which reaches the rows through its resizeEvent(). Its
    // height comes from the minimum that refresh() sets, and that is what makes the area scroll.
    m_scroll->setWidgetResizable(true);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_list = new FolderTreeList(*this);
    m_scroll->setWidget(m_list);
    m_scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(m_scroll, 1);

    connect(m_newFolder, &TappableWidget::tapped, this, [this] { fireAndForget(createFolder(), "new folder"); });
    // Subscriptions start only after the widgets exist, since refresh() uses m_list and the width
    // callback uses m_panel without checking them.
    auto& width = root.get<LibraryTreeWidthHolder>();
    m_panel->setFixedWidth(int(width.get()));
    width.watch(this, [this] { m_panel->setFixedWidth(int(m_root.get<LibraryTreeWidthHolder>().get())); });
    root.get<FoldersService>().addListener(this, [this] { refresh(); });
    root.get<SelectedFolderHolder>().watch(this, [this] { refresh(); });
    // The set is reduced to its size because the count is all the tree shows of the favorites;
    // which tracks they are makes no difference here.
    root.get<FavoritesSetHolder>().select(this, [](const QSet<QString>& ids) { return ids.size(); },
                                          [this](qsizetype) { refresh(); });
    // A library of another size counts every folder's tracks again: on a turn of its own, not
    // inside the change that the table's rows are also being rebuilt for.
    m_recount.setSingleShot(true);
    m_recount.setInterval(0);
    connect(&m_recount, &QTimer::timeout, this, [this] { refresh(); });
    // Starting a timer that is already pending restarts it, so several size changes within one
    // turn end in a single refresh().
    root.get<AnalysisCacheNotifier>().select(this, [](const AnalysisMap& map) { return map.size(); },
                                             [this](qsizetype) { m_recount.start(); });
    fireAndForget(root.get<FavoritesService>().load(), "favourites load");
    refresh();
}

void LibraryFolderTree::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    scheduleRefresh();
}

void LibraryFolderTree::scheduleRefresh() {
    // Repeated show events before the next turn share one refresh.
    if (m_refreshScheduled) {
        return;
    }
    m_refreshScheduled = true;
    // After the next frame; the folders load in the background at start-up, so an empty list is
    // looked at once more a little later (their load's notification covers anything after).
    nextTurn(this, [this] {
        // Cleared before the work, so a show event that arrives during refresh() can schedule
        // another run instead of being swallowed.
        m_refreshScheduled = false;
        refresh();
        if (m_root.get<FoldersService>().folders().isEmpty()) {
            delayed(this, 300, [this] { refresh(); });
        }
    });
}

// At rest a row shows the total with its subfolders; under the pointer or selected, it splits that
// total. With 3 direct tracks and 8 in all, it reads "8" at rest and "3+5" when hovered. With
// nothing in subfolders it is the direct number either way.
QString LibraryFolderTree::countText(int direct, int deep, bool hoveredOrSelected) {
    if (!hoveredOrSelected) {
        return QString::number(deep);
    }
    if (deep > direct) {
        return QString::number(direct) + QLatin1Char('+') + QString::number(deep - direct);
    }
    return QString::number(direct);
}

// Works from its arguments alone and touches no widget or service, because dropTracks() runs it in
// a worker. The ids that pass keep the order of the drag.
QStringList LibraryFolderTree::acceptedIds(const TrackDragIds& dragged, const AnalysisMap& library) {
    QStringList ids;
    for (const QString& id : dragged.read()) {
        if (library.contains(id)) {
            ids.append(id);
        }
    }
    return ids;
}

bool LibraryFolderTree::acceptsAny(const QMimeData* data) const {
    const AnalysisMap& library = m_root.get<AnalysisCacheNotifier>().state();
    return TrackDrag::anyOf(data, [&](const QString& id) { return library.contains(id); });
}

// The pointer leads into m_rows and is valid only until the next refresh(). Null does not mean
// that the folder is gone: one inside a collapsed parent has no row either.
const LibraryFolderTree::Row* LibraryFolderTree::folderRow(const QString& folderId) const {
    for (const Row& row : m_rows) {
        if (row.kind == Row::Kind::folder && row.folder.id == folderId) {
            return &row;
        }
    }
    return nullptr;
}

void LibraryFolderTree::setRowWidth(int width) {
    for (Row& row : m_rows) {
        row.rect.setWidth(width);
    }
}

// Must match where paintEvent() draws the chevron. The target is the full height of the row, so
// the small arrow is easier to hit.
QRect LibraryFolderTree::chevronRect(const Row& row) const {
    return QRect(row.rect.left() + 12 + 14 * row.depth, row.rect.top(), 18, row.rect.height());
}

void LibraryFolderTree::refresh() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    // The scope selects the highlighted row: empty means the whole library, the favorites marker
    // means favorites, and anything else is compared with the folder ids.
    const std::optional<QString>& scope = m_root.get<SelectedFolderHolder>().get();
    // Before layout this width may be zero or provisional, so the shared panel width stands in for
    // zero. The list's resizeEvent() corrects the rows later.
    const int width = m_list->width() > 0 ? m_list->width() : int(m_root.get<LibraryTreeWidthHolder>().get());
    // Rows are rebuilt from nothing each time, with y carrying the top of the next one. With no
    // folders the list needs 4 + 2 * kRowHeight + 8 + 96 + 8 pixels, the last 8 being space at the
    // bottom.
    m_rows.clear();
    int y = 4;
    Row library;
    library.kind = Row::Kind::library;
    library.label = l.treeWholeLibrary();
    library.icon = QStringLiteral("library_music");
    library.color = kViolet.rgba();
    library.count = int(m_root.get<AnalysisCacheNotifier>().state().size());
    library.selected = !scope.has_value();
    library.rect = QRect(0, y, width, kRowHeight);
    m_rows.append(library);
    y += kRowHeight;
    Row favorites;
    favorites.kind = Row::Kind::favorites;
    favorites.label = l.treeFavorites();
    favorites.icon = QStringLiteral("favorite");
    favorites.color = kRed.rgba();
    favorites.count = int(m_root.get<FavoritesSetHolder>().get().size());
    favorites.selected = scope == QLatin1String(SelectedFolderHolder::kFavoritesScope);
    favorites.rect = QRect(0, y, width, kRowHeight);
    m_rows.append(favorites);
    y += kRowHeight;
    const FoldersService& folders = m_root.get<FoldersService>();
    const QList<LibraryFolder> roots = folders.rootFolders();
    if (!roots.isEmpty()) {
        y += kTreeSectionGap;
        Row section;
        section.kind = Row::Kind::section;
        section.label = l.treeFolders();
        section.rect = QRect(0, y, width, kTreeSectionHeight);
        m_rows.append(section);
        y += kTreeSectionHeight;
        addFolderRows(roots, 0, y);
    } else {
        Row placeholder;
        placeholder.kind = Row::Kind::placeholder;
        placeholder.rect = QRect(0, y + 8, width, kTreePlaceholderHeight);
        m_rows.append(placeholder);
        y += 8 + kTreePlaceholderHeight;
    }
    // As the list paints its rows itself and has no layout, this is the only thing that tells the
    // scroll area how tall the contents are.
    m_list->setMinimumHeight(y + 8);
    m_list->clearPointerState();
    m_list->update();
}

// Adds each folder followed at once by its open subtree, so A with child B, then C, gives A, B, C
// at depths 0, 1, 0. Passing y by reference lets C start below whatever the recursion added. It
// ends only because no folder is found again among its own descendants.
void LibraryFolderTree::addFolderRows(const QList<LibraryFolder>& list, int depth, int& y) {
    const FoldersService& folders = m_root.get<FoldersService>();
    const std::optional<QString>& scope = m_root.get<SelectedFolderHolder>().get();
    const int width = m_list->width() > 0 ? m_list->width() : int(m_root.get<LibraryTreeWidthHolder>().get());
    for (const LibraryFolder& folder : list) {
        const QList<LibraryFolder> subfolders = folders.getSubfolders(folder.id);
        Row row;
        row.kind = Row::Kind::folder;
        row.folder = folder;
        row.depth = depth;
        row.hasSubfolders = !subfolders.isEmpty();
        // The set remembers what is closed, not what is open, so a folder never seen before starts
        // expanded.
        row.expanded = !m_collapsed.contains(folder.id);
        row.selected = scope == folder.id;
        row.directCount = folders.getTrackCountInFolder(folder.id);
        // Without subfolders both counts are the same, which spares the deep count for every leaf.
        row.deepCount = row.hasSubfolders ? folders.getTrackCountInFolderDeep(folder.id) : row.directCount;
        row.rect = QRect(0, y, width, kRowHeight);
        m_rows.append(row);
        y += kRowHeight;
        // Folders below a closed one get no row at all, so painting, hit-testing and dropping need
        // no separate check for hidden rows.
        if (row.hasSubfolders && row.expanded) {
            addFolderRows(subfolders, depth + 1, y);
        }
    }
}

void LibraryFolderTree::tapRow(int index, QPoint pos) {
    if (index < 0 || index >= m_rows.size()) {
        return;
    }
    // A copy, not a reference: setting the scope or toggling a folder can lead to refresh(), which
    // clears m_rows while this row's data is still in use.
    const Row row = m_rows[index];
    auto& scope = m_root.get<SelectedFolderHolder>();
    switch (row.kind) {
    case Row::Kind::library:
        scope.set(std::nullopt);
        break;
    case Row::Kind::favorites:
        scope.set(QString::fromLatin1(SelectedFolderHolder::kFavoritesScope));
        break;
    case Row::Kind::section:
        // The clickable zone is wider than the icon. In a row 240 wide, right() is 239, so clicks
        // from x = 203 count while the icon is painted from 212 to 228. The rest of the heading
        // does nothing.
        if (pos.x() >= row.rect.right() - 36) {
            fireAndForget(createFolder(), "new folder");
        }
        break;
    case Row::Kind::placeholder:
        fireAndForget(createFolder(), "new folder");
        break;
    case Row::Kind::folder:
        if (row.hasSubfolders && chevronRect(row).contains(pos)) {
            // Removing succeeds only if the folder was collapsed, which opens it; otherwise it is
            // inserted and so closed. No holder announces this set, so refresh() is called by
            // hand, unlike the scope changes, whose watcher does it.
            if (!m_collapsed.remove(row.folder.id)) {
                m_collapsed.insert(row.folder.id);
            }
            refresh();
        } else {
            scope.set(row.folder.id);
        }
        break;
    }
}

QCoro::Task<> LibraryFolderTree::dropTracks(LibraryFolder folder, TrackDragIds dragged) {
    // The tree can be deleted while the worker or the service is busy. Whatever is needed after a
    // wait is therefore held in guarded pointers or taken from locals, not read through this.
    const QPointer<LibraryFolderTree> self(this);
    AppRoot& root = m_root;
    const QPointer<FoldersVersionHolder> version(&root.get<FoldersVersionHolder>());
    const QPointer<FoldersService> folders(&root.get<FoldersService>());
    // The drop is the service's from here: the window's close waits for it.
    const WorkInFlight::Hold holding = folders->holdChange();
    // The library as it was at the drop (the ids of a drop are those it held then).
    QCoro::Task<QStringList> listing =
        runInWorkerFrom(kTrackWorkInWorkerFrom, kTrackWorkInWorkerFrom,
                        [dragged = std::move(dragged), library = root.get<AnalysisCacheNotifier>().state()] {
                            return acceptedIds(dragged, library);
                        });
    const QStringList trackIds = co_await std::move(listing);
    // Also ends here when every dragged track left the library before the drop, or when the
    // service went away during the listing.
    if (trackIds.isEmpty() || !folders) {
        co_return;
    }
    // The notice tells what the drop changed: tracks the folder holds already are not added again.
    QStringList adding;
    for (const QString& trackId : trackIds) {
        if (!folders->isTrackInFolder(trackId, folder.id)) {
            adding.append(trackId);
        }
    }
    // If 5 tracks are dropped and the folder holds 2 of them, adding has 3 entries and already is
    // 2. The notice then reports 3 added, followed by the text for those already there.
    const int already = int(trackIds.size() - adding.size());
    if (!adding.isEmpty()) {
        co_await folders->addTracksToFolder(adding, folder.id);
        if (!version) {
            co_return;
        }
        // Bumped before looking at self, because the folder has changed for other users of the
        // version even when this tree is gone. Only the notice needs a living widget.
        version->bump();
    }
    if (!self) {
        co_return;
    }
    const AppLocalizations& l = AppLocalizations::of(root);
    const QString quoted = QLatin1Char('"') + folder.name + QLatin1Char('"');
    QString text;
    if (adding.isEmpty()) {
        text = AppLocalizations::counted(already, l.treeOneAlreadyIn(), l.treeAllAlreadyIn()) + quoted;
    } else {
        text = adding.size() == 1 ? l.treeOneTrackAdded() + quoted
                                  : QString::number(adding.size()) + l.treeTracksAdded() + quoted;
        if (already > 0) {
            text += AppLocalizations::counted(already, l.treeOneAlreadyThere(), l.treeSomeAlreadyThere());
        }
    }
    NoticeHost::notify(this, Notice(text, argbColor(folder.color), 2000));
}

QCoro::Task<> LibraryFolderTree::showContextMenu(LibraryFolder folder, QPoint globalPos) {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    const auto entry = [](const char* id, const char* icon, const QString& label) {
        TrackMenuEntry e;
        e.id = QString::fromLatin1(id);
        e.icon = QString::fromLatin1(icon);
        e.label = label;
        return e;
    };
    TrackMenuEntry divider;
    divider.kind = TrackMenuEntry::Kind::divider;
    TrackMenuEntry header;
    header.kind = TrackMenuEntry::Kind::header;
    header.icon = QStringLiteral("circle");
    header.color = argbColor(folder.color);
    header.label = folder.name;
    // The deep count, so the heading agrees with what the row shows at rest.
    header.hint = QString::number(m_root.get<FoldersService>().getTrackCountInFolderDeep(folder.id)) +
                  QStringLiteral(" tracks");
    QList<TrackMenuEntry> entries{header,
                                  divider,
                                  entry("sub", "create_new_folder", l.treeNewSubfolder()),
                                  divider,
                                  entry("rename", "edit", l.treeRename()),
                                  entry("style", "palette", l.treeChangeStyle()),
                                  entry("duplicate", "copy_all", l.treeDuplicate()),
                                  entry("copy", "content_copy", l.treeCopy())};
    // Paste is offered only while a folder has been copied. paste() checks again, because the
    // folder may be deleted between copying and pasting.
    if (m_root.get<FolderClipboardHolder>().get()) {
        TrackMenuEntry paste = entry("paste", "content_paste", l.treePaste());
        paste.color = kGreen;
        entries.append(paste);
    }
    entries.append(divider);
    TrackMenuEntry remove = entry("delete", "delete_outline", l.treeDeleteFolder());
    remove.color = kSoftRed;
    entries.append(remove);
    const QPointer<LibraryFolderTree> self(this);
    const std::optional<QString> chosen =
        co_await m_root.get<TrackMenuPresenterSlot>().get().present(this, globalPos, entries);
    if (self && chosen) {
        co_await handleMenuChoice(*chosen, folder);
    }
}

QCoro::Task<> LibraryFolderTree::handleMenuChoice(QString value, LibraryFolder folder) {
    // The ids here must match those given to the entries in showContextMenu(), as an unknown id
    // does nothing. Renaming and changing the style share one dialog, which edits the name, colour
    // and icon together.
    if (value == u"sub") {
        co_await createFolder(folder.id);
    } else if (value == u"rename" || value == u"style") {
        co_await editFolder(folder);
    } else if (value == u"duplicate") {
        co_await duplicate(folder);
    } else if (value == u"copy") {
        m_root.get<FolderClipboardHolder>().set(folder.id);
    } else if (value == u"paste") {
        co_await paste(folder);
    } else if (value == u"delete") {
        co_await confirmDelete(folder);
    }
}

// Only direct tracks are taken, so a folder can be pasted into itself: it gains one child with the
// same name, colour, icon and tracks, without any endless nesting.
QCoro::Task<> LibraryFolderTree::copyFolder(LibraryFolder source, QString name, std::optional<QString> parentId) {
    const QPointer<FoldersService> folders(&m_root.get<FoldersService>());
    const QPointer<FoldersVersionHolder> version(&m_root.get<FoldersVersionHolder>());
    // The direct tracks as they are now; subfolders are not copied.
    const QStringList tracks = folders->getTracksInFolder(source.id);
    const LibraryFolder created = co_await folders->createFolder(name, source.color, source.icon, parentId);
    // The service is checked again because creating the folder was a wait. With no tracks to add,
    // the work is finished once the folder exists.
    if (tracks.isEmpty() || !folders) {
        co_return;
    }
    co_await folders->addTracksToFolder(tracks, created.id);
    if (version) {
        version->bump();
    }
}

QCoro::Task<> LibraryFolderTree::duplicate(LibraryFolder folder) {
    QString name = folder.name + QStringLiteral(" (copia)");
    // Handing over the source's own parent makes the copy its sibling, at whatever level the
    // source is.
    co_await copyFolder(folder, std::move(name), folder.parentId);
}

QCoro::Task<> LibraryFolderTree::paste(LibraryFolder target) {
    auto& clipboard = m_root.get<FolderClipboardHolder>();
    if (!clipboard.get()) {
        co_return;
    }
    // The clipboard holds an id and not a snapshot, so a paste uses the folder's name, style and
    // tracks as they are now. It stays set after a successful paste, and the same folder can be
    // pasted again elsewhere.
    const std::optional<LibraryFolder> copied = m_root.get<FoldersService>().getFolderById(*clipboard.get());
    if (!copied) {
        clipboard.set(std::nullopt); // the copied folder was deleted since
        co_return;
    }
    co_await copyFolder(*copied, copied->name, target.id);
}

QCoro::Task<> LibraryFolderTree::confirmDelete(LibraryFolder folder) {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    DialogCard::Confirmation question;
    question.objectName = QStringLiteral("deleteFolderDialog");
    question.icon = QStringLiteral("delete_outline");
    question.iconColor = kSoftRed;
    question.title = l.treeDeleteFolder();
    question.text = l.treeDeleteQuestionStart() + QLatin1Char('"') + folder.name + QStringLiteral("\"?");
    question.cancelLabel = l.actionCancel();
    question.confirmLabel = l.menuDelete();
    question.confirmFill = kSoftRed;
    const QPointer<FoldersService> folders(&m_root.get<FoldersService>());
    const QPointer<FoldersVersionHolder> version(&m_root.get<FoldersVersionHolder>());
    const QPointer<SelectedFolderHolder> scope(&m_root.get<SelectedFolderHolder>());
    const std::optional<bool> answer = co_await DialogCard::confirm(this, question);
    // Comparing the optional with true covers both a refusal and a dialog closed with no answer.
    // Nothing is deleted without an explicit yes.
    if (answer != true || !folders) {
        co_return;
    }
    // The subtree has to be listed before the deletion, while its structure can still be asked
    // for. Listing it after the answer also takes in subfolders added while the question was open.
    const QStringList subtree = folders->deepFolderIds(folder.id);
    const QSet<QString> deleted(subtree.cbegin(), subtree.cend());
    co_await folders->deleteFolder(folder.id);
    if (!version || !scope) {
        co_return;
    }
    version->bump();
    // A scope inside what was deleted would show an empty table with nothing highlighted.
    if (scope->get() && deleted.contains(*scope->get())) {
        scope->set(std::nullopt);
    }
}

QCoro::Task<> LibraryFolderTree::createFolder(std::optional<QString> parentId) {
    // Passing no folder is what makes the dialog create one; the parent id then decides between a
    // subfolder and a root folder. The rows are not refreshed here, as that is left to the
    // listener on FoldersService.
    co_await DesktopFolderEditDialog::open(m_root, this, std::nullopt, std::move(parentId));
}

QCoro::Task<> LibraryFolderTree::editFolder(LibraryFolder folder) {
    co_await DesktopFolderEditDialog::open(m_root, this, std::move(folder));
}
