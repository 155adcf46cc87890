/*
 * Shows the played tracks, grouped under headers, in one custom-painted widget. The tab watches
 * the play history and the analysis cache, and a change in either makes new row objects that hold
 * their values and texts ready for painting. PlayHistoryList turns the groups into one flat array
 * of items ordered by top edge, and both painting and hit testing search that array. A right click
 * finds the row under the pointer, whose coroutine shows the menu and runs the chosen action.
 * Actions that change the history go to the store, and the view follows through the watch.
 */
#include "ui/desktop/history/play_history_tab.h"

#include "constants/library_colors.h"
#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "providers/analysis_cache_provider.h"
#include "providers/track_overrides_provider.h"
#include "providers/desktop_player_notifier.h"
#include "providers/play_history_provider.h"
#include "providers/shell_providers.h"
#include "ui/desktop/history/history_environment.h"
#include "ui/desktop/history/history_widgets.h"
#include "ui/desktop/library/track_colors.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/widgets/tinted_pill.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QContextMenuEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace {

constexpr int kPlayRowMarginX = 12;
constexpr int kPlayRowMarginY = 8;
constexpr int kPlayRowGap = 10;
constexpr int kPlayRowIconPx = 14;
constexpr int kPlayGaugeWidth = 44;
constexpr int kPlayGaugeHeight = 22;
constexpr int kPlayBpmMinWidth = 48;
constexpr int kPlayListSpacing = 4;
constexpr int kPlayGroupGap = 16;
constexpr int kPlayHeaderGap = 8;
const QMargins kPlayListMargins(20, 12, 20, 20);

// The fonts come from functions because fonts and their metrics need the application object, which
// does not exist yet when namespace constants are initialised.
QFont playTitleFont() { return pixelFont(13, QFont::Bold); }
QFont playArtistFont() { return pixelFont(11); }
QFont playMonoFont() { return monoFont(12); }
QFont playGroupLabelFont() { return pixelFont(10, QFont::Bold, 1.5); }
QFont playGroupCountFont() { return pixelFont(10); }

// Must agree with the text layout in paintRow: margin, title line, one pixel, artist line, margin.
// With line heights of 16 and 14 that is 8 + 16 + 1 + 14 + 8 = 47.
int playRowHeight() {
    return kPlayRowMarginY * 2 + QFontMetrics(playTitleFont()).height() + 1 + QFontMetrics(playArtistFont()).height();
}
// The label and the count share one line, so the taller font sets its height.
int playHeaderHeight() {
    return std::max(QFontMetrics(playGroupLabelFont()).height(), QFontMetrics(playGroupCountFont()).height());
}

// The thin energy gauge of a row with its short label under it.
void paintPlayEnergyGauge(QPainter& p, const QRectF& box, const QString& word) {
    const double share = playHistoryEnergyShare(word);
    const QColor color = EnergyColors::fromKey(word);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Inside the 44 by 22 box the bar is 40 wide and covers 4 to 8 from the top, and the label
    // covers 10 to 22. A share of 0.5 fills 20 pixels of the bar.
    const QRectF track(box.left() + 2, box.top() + 4, box.width() - 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(white(0.08));
    p.drawRoundedRect(track, 2, 2);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * share, track.height()), 2, 2);
    p.setPen(color);
    p.setFont(pixelFont(8, QFont::Bold));
    p.drawText(QRectF(box.left(), box.top() + 10, box.width(), 12), Qt::AlignCenter, playHistoryEnergyLabel(word));
    p.restore();
}

} // namespace

// Works out everything the row shows once, so that painting has nothing to look up or format. The
// analysis may be null when the cache has none for the track; the pointer itself is not stored.
// The list becomes the row's parent and so owns it.
PlayHistoryRow::PlayHistoryRow(AppRoot& root, PlayHistoryEntry entry, const AudioAnalysis* analysis,
                               PlayHistoryList* list)
    : QObject(list), m_root(root), m_entry(std::move(entry)), m_list(list) {
    m_values = playHistoryRowValues(m_entry, analysis,
                                    root.get<TrackOverridesNotifier>().state().find(m_entry.trackId));
    // The time of play is shown in the machine's local time zone.
    m_time = m_entry.playedAt.toDateTime().toLocalTime().toString(QStringLiteral("HH:mm"));
    if (m_values.bpm) {
        // One decimal place, rounded: 127.96 becomes 128.0. Without a value the text stays empty,
        // and paintRow leaves the figure out.
        m_bpm = QString::number(*m_values.bpm, 'f', 1);
    }
    if (m_values.trackType && !m_values.trackType->isEmpty()) {
        m_type = m_values.trackType->toUpper();
    }
}

PlayHistoryList::PlayHistoryList(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setObjectName(QStringLiteral("playHistoryList"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Takes over the new rows, gives up the old ones and computes positions and height again. The new
// rows must already have this list as their parent, since nothing here adopts them.
void PlayHistoryList::setGroups(QList<Group> groups) {
    // A row may be showing its menu: it goes once the event that replaced it is over.
    for (PlayHistoryRow* row : rows()) {
        row->deleteLater();
    }
    // Replaced after the loop, because rows() reads the old groups. m_items still points at the
    // old rows until layoutItems refills it, so the two calls belong together.
    m_groups = std::move(groups);
    layoutItems();
    updateGeometry();
    update();
}

// Items are appended from top to bottom without overlap, so tops and bottoms both rise through the
// array. The binary searches in rowAt and paintEvent rely on that order.
void PlayHistoryList::layoutItems() {
    m_items.clear();
    const int rowHeight = playRowHeight();
    const int headerHeight = playHeaderHeight();
    int y = kPlayListMargins.top();
    for (int g = 0; g < m_groups.size(); ++g) {
        if (g > 0) {
            // Added to the spacing already left after the previous row, so 16 + 4 = 20 pixels
            // separate that row from the next header.
            y += kPlayGroupGap; // the gap between groups, with no spacing of its own
        }
        // A null row marks a header; painting and hit testing tell the two kinds apart by it.
        m_items.push_back(Item{y, headerHeight, g, nullptr});
        y += headerHeight + kPlayListSpacing;
        for (PlayHistoryRow* row : std::as_const(m_groups[g].rows)) {
            m_items.push_back(Item{y, rowHeight, g, row});
            y += rowHeight + kPlayListSpacing;
        }
    }
    // The spacing after the last item has nothing below it and is taken back. One header of 13 and
    // one row of 47 start at 12 and 29, y ends at 80, and the height is 80 - 4 + 20 = 96.
    m_contentHeight = y - kPlayListSpacing + kPlayListMargins.bottom();
    setFixedHeight(m_contentHeight);
}

QList<PlayHistoryRow*> PlayHistoryList::rows() const {
    QList<PlayHistoryRow*> list;
    for (const Group& group : m_groups) {
        list += group.rows;
    }
    return list;
}

// The width asks for the side margins alone: rows stretch to the width they are given and shorten
// their texts to fit.
QSize PlayHistoryList::sizeHint() const { return QSize(kPlayListMargins.left() + kPlayListMargins.right(), m_contentHeight); }

// Finds the row under a point in widget coordinates; the margins, the gaps and the headers give
// null.
PlayHistoryRow* PlayHistoryList::rowAt(QPoint pos) const {
    if (pos.x() < kPlayListMargins.left() || pos.x() >= width() - kPlayListMargins.right()) {
        return nullptr;
    }
    const auto after = std::upper_bound(m_items.cbegin(), m_items.cend(), pos.y(),
                                        [](int y, const Item& item) { return y < item.top; });
    // The search returns the first item that starts below the point, so the candidate is the one
    // before it. If there is none before it, the point lies in the top margin.
    if (after == m_items.cbegin()) {
        return nullptr;
    }
    const Item& item = *std::prev(after);
    // With a header from 12 to 25 and a row from 29, a point at 27 picks the header as candidate
    // but lies past its end, so the result is null. A point on the header itself returns the
    // header's null row.
    return pos.y() < item.top + item.height ? item.row : nullptr;
}

// An unknown row gives an empty rectangle. The row must not be null, because headers hold null and
// the first of them would match.
QRect PlayHistoryList::rowRect(const PlayHistoryRow* row) const {
    for (const Item& item : m_items) {
        if (item.row == row) {
            return QRect(kPlayListMargins.left(), item.top, width() - kPlayListMargins.left() - kPlayListMargins.right(),
                         item.height);
        }
    }
    return {};
}

void PlayHistoryList::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const QRect exposed = event->rect();
    const int left = kPlayListMargins.left();
    const int width = this->width() - kPlayListMargins.left() - kPlayListMargins.right();
    // Only the items in the exposed band: the first one that ends below its top, on to its bottom.
    auto item = std::upper_bound(m_items.cbegin(), m_items.cend(), exposed.top(),
                                 [](int y, const Item& i) { return y < i.top + i.height; });
    // QRect::bottom() is the last pixel inside the rectangle, so an item that starts exactly there
    // still has to be painted.
    for (; item != m_items.cend() && item->top <= exposed.bottom(); ++item) {
        const QRect box(left, item->top, width, item->height);
        if (item->row) {
            paintRow(p, *item->row, box);
        } else {
            paintHeader(p, m_groups.at(item->group), box);
        }
    }
}

void PlayHistoryList::paintHeader(QPainter& p, const Group& group, const QRect& box) const {
    p.setFont(playGroupLabelFont());
    p.setPen(white(0.35));
    // Measured while the label's font is set, because the count starts 8 pixels after the label's
    // end and uses another font.
    const int labelWidth = p.fontMetrics().horizontalAdvance(group.label);
    p.drawText(QRect(box.left(), box.top(), labelWidth + 2, box.height()), Qt::AlignLeft | Qt::AlignVCenter, group.label);
    p.setFont(playGroupCountFont());
    p.setPen(white(0.25));
    p.drawText(QRect(box.left() + labelWidth + kPlayHeaderGap, box.top(), box.width(), box.height()),
               Qt::AlignLeft | Qt::AlignVCenter, group.countText);
}

void PlayHistoryList::paintRow(QPainter& p, const PlayHistoryRow& row, const QRect& box) const {
    // Rows and headers share one painter, so the hint, pen, brush and font set here must not leak
    // into the next item.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(white(0.025));
    p.drawRoundedRect(QRectF(box), 8, 8);
    const PlayHistoryRowValues& values = row.values();
    const int centre = box.top() + box.height() / 2;
    // Two cursors close in on the title: left moves past the icon and the time, right moves back
    // over the facts, and the texts get what remains between them.
    int left = box.left() + kPlayRowMarginX;
    MaterialIcons::paint(p, QRectF(left, centre - kPlayRowIconPx / 2.0, kPlayRowIconPx, kPlayRowIconPx),
                         QStringLiteral("play_arrow"), kViolet, kPlayRowIconPx);
    left += kPlayRowIconPx + kPlayRowGap;
    p.setFont(playMonoFont());
    p.setPen(white(0.5));
    const int timeWidth = p.fontMetrics().horizontalAdvance(row.timeText());
    p.drawText(QRect(left, box.top(), timeWidth + 1, box.height()), Qt::AlignLeft | Qt::AlignVCenter, row.timeText());
    left += timeWidth + kPlayRowGap;

    // The facts from the right edge leftwards, each centred on the row.
    int right = box.right() + 1 - kPlayRowMarginX;
    // Reserves a width at the right cursor and returns its left edge, leaving a gap for the next
    // fact. With right at 488 and a width of 40, x is 448 and right becomes 438.
    const auto place = [&](int width) {
        right -= width;
        const int x = right;
        right -= kPlayRowGap;
        return x;
    };
    const auto chip = [&](const QString& text, const QColor& color, int textPx) {
        // The same look measures and paints the pill, so the reserved width is the painted width.
        const TintedPill::Look look = historyChipLook(color, textPx, true);
        const QSize size = TintedPill::pillSize({}, text, look);
        const int x = place(size.width());
        TintedPill::paintPill(p, QRectF(x, centre - size.height() / 2, size.width(), size.height()), {}, text, look);
    };
    // Placing from the right means the type comes first here but stands last on screen, which
    // reads genre, energy, BPM, key, type. A missing fact takes no room, and those to its left
    // move over.
    if (!row.typeText().isEmpty()) {
        chip(row.typeText(), TrackTypeColors::fromType(values.trackType), 9);
    }
    if (values.camelot) {
        chip(*values.camelot, LibraryColorsStatic::getCamelotColor(values.camelot), 10);
    }
    if (!row.bpmText().isEmpty()) {
        p.setFont(playMonoFont());
        p.setPen(white(0.7));
        // The minimum width with right alignment lines up 98.0 and 128.0 in rows whose facts
        // further right take equal room; a wider text gets the width it needs.
        const int width = std::max(kPlayBpmMinWidth, p.fontMetrics().horizontalAdvance(row.bpmText()));
        const int x = place(width);
        p.drawText(QRect(x, box.top(), width, box.height()), Qt::AlignRight | Qt::AlignVCenter, row.bpmText());
    }
    if (values.energy) {
        const int x = place(kPlayGaugeWidth);
        paintPlayEnergyGauge(p, QRectF(x, centre - kPlayGaugeHeight / 2, kPlayGaugeWidth, kPlayGaugeHeight), *values.energy);
    }
    if (values.genre) {
        chip(*values.genre, TrackColors::genreColor(*values.genre), 10);
    }

    // In a narrow row the facts can push right past left, so the text width is kept at one pixel
    // or more.
    const int textWidth = std::max(1, right - left);
    const QFont titleFont = playTitleFont();
    const QFontMetrics titleMetrics(titleFont);
    p.setFont(titleFont);
    p.setPen(Qt::white);
    int y = box.top() + kPlayRowMarginY;
    p.drawText(QRect(left, y, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               titleMetrics.elidedText(row.entry().title, Qt::ElideRight, textWidth));
    // The one-pixel step here is the same one that playRowHeight counts.
    y += titleMetrics.height() + 1;
    const QFont artistFont = playArtistFont();
    const QFontMetrics artistMetrics(artistFont);
    p.setFont(artistFont);
    p.setPen(white(0.45));
    p.drawText(QRect(left, y, textWidth, artistMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               artistMetrics.elidedText(row.entry().artist, Qt::ElideRight, textWidth));
    p.restore();
}

void PlayHistoryList::contextMenuEvent(QContextMenuEvent* event) {
    if (PlayHistoryRow* row = rowAt(event->pos())) {
        fireAndForget(row->showContextMenu(event->globalPos()), "PlayHistory: menu");
        event->accept();
        return;
    }
    // An ignored event goes on to the parent widget, so a click beside the rows can still be
    // handled there.
    event->ignore();
}

QCoro::Task<> PlayHistoryRow::showContextMenu(QPoint globalPos) {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    const QList<TrackMenuEntry> entries{
        historyMenuItem(QStringLiteral("play"), QStringLiteral("play_arrow"), l.historyPlay()),
        historyMenuItem(QStringLiteral("find"), QStringLiteral("search"), l.historySearchInLibrary()),
        historyMenuDivider(),
        historyMenuItem(QStringLiteral("copy"), QStringLiteral("content_copy"), l.historyCopyInfo()),
        historyMenuItem(QStringLiteral("remove"), QStringLiteral("remove_circle_outline"), l.historyRemoveFromHistory()),
    };
    // The history can change while the menu is open, which replaces the rows. If this one has been
    // deleted by then, self is null and the choice is dropped.
    const QPointer<PlayHistoryRow> self(this);
    const std::optional<QString> chosen = co_await showHistoryMenu(m_root, m_list, globalPos, entries);
    if (!self || !chosen) {
        co_return;
    }
    // These ids must match the ones given to the entries above; an id without a branch does
    // nothing.
    if (*chosen == u"play") {
        play();
    } else if (*chosen == u"find") {
        findInLibrary();
    } else if (*chosen == u"copy") {
        copyInfo();
    } else if (*chosen == u"remove") {
        remove();
    }
}

void PlayHistoryRow::play() {
    const AnalysisPtr* analysis = m_root.get<AnalysisCacheNotifier>().state().find(m_entry.trackId);
    // The first test covers a track that is not in the cache, the second an entry that holds a
    // null analysis. In both cases nothing is played.
    if (!analysis || !*analysis) {
        return;
    }
    fireAndForget(m_root.get<DesktopPlayerNotifier>().playTrack(playHistoryTrack(m_entry, m_values, **analysis)),
                  "PlayHistory: play");
}

void PlayHistoryRow::findInLibrary() {
    // The track is set before the page changes, so whatever reacts to the change can already read
    // it.
    m_root.get<GoToLibraryTrackHolder>().set(m_entry.trackId);
    m_root.get<ActiveShellPageHolder>().set(0);
}

void PlayHistoryRow::copyInfo() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    copyHistoryText(playHistoryCopyText(m_entry, m_values, l.isSpanish()));
    // The notice is anchored to the list, because the row is a plain QObject and not a widget.
    NoticeHost::notify(m_list, Notice(l.historyInfoCopied() + m_entry.title, kViolet, 2000, true));
}

// Passes the time of play along with the track id, since one track can be played many times. The
// row does not take itself off the list; that follows when the store reports the change.
void PlayHistoryRow::remove() {
    fireAndForget(m_root.get<PlayHistoryNotifier>().removeEntry(m_entry.trackId, m_entry.playedAt), "PlayHistory: remove");
}

PlayHistoryTab::PlayHistoryTab(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setObjectName(QStringLiteral("playHistoryTab"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    const auto follow = [this] { rebuild(); };
    root.get<PlayHistoryNotifier>().watch(this, follow);
    root.get<AnalysisCacheNotifier>().watch(this, follow);
    rebuild();
}

// Switches between the empty view and the list. The empty view is made anew each time, so its
// texts are current, while the list and its scroll area are kept once made and merely hidden when
// the history is empty.
void PlayHistoryTab::rebuild() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    const QList<PlayHistoryEntry>& entries = m_root.get<PlayHistoryNotifier>().state();
    if (m_content && m_content->objectName() == QLatin1String("emptyState")) {
        retireHistoryWidget(m_content);
        m_content = nullptr;
    }
    if (entries.isEmpty()) {
        if (m_list) {
            // Drops the rows of the former history; otherwise they would live on inside the hidden
            // list.
            m_list->setGroups({});
            m_scroll->hide();
        }
        m_content = historyEmptyState(QStringLiteral("play_circle_outline"), l.historyNoPlayback(), l.historyNoPlaybackHint(), this);
        m_column->addWidget(m_content);
        return;
    }
    // One list for the tab's life: a change keeps where the DJ had scrolled to.
    if (!m_list) {
        m_list = new PlayHistoryList(m_root);
        m_scroll = transparentScrollArea(m_list, this);
        m_column->addWidget(m_scroll);
    }
    m_scroll->show();
    // From here on m_content is the scroll area, which is how showsEmptyState can tell that the
    // list is on screen.
    m_content = m_scroll;
    // Read once, so the whole grouping works with the same day even if midnight passes meanwhile.
    const QDate today = m_root.get<HistoryEnvironment>().now().date();
    const AnalysisMap& library = m_root.get<AnalysisCacheNotifier>().state();
    QList<PlayHistoryList::Group> groups;
    for (const PlayHistoryGroup& group : groupPlayHistory(entries, today, l.isSpanish())) {
        PlayHistoryList::Group shown{group.label, l.tracksCount(group.entries.size()), {}};
        shown.rows.reserve(group.entries.size());
        // Groups hold indexes into entries, not copies, so they are valid for this list alone.
        for (const qsizetype index : group.entries) {
            const PlayHistoryEntry& entry = entries.at(index);
            const AnalysisPtr* analysis = library.find(entry.trackId);
            // A track without an analysis still gets its row, with null in its place.
            shown.rows.append(new PlayHistoryRow(m_root, entry, analysis ? analysis->get() : nullptr, m_list));
        }
        groups.append(std::move(shown));
    }
    m_list->setGroups(std::move(groups));
}

QList<PlayHistoryRow*> PlayHistoryTab::rows() const {
    return m_list && !showsEmptyState() ? m_list->rows() : QList<PlayHistoryRow*>{};
}

// Joins label and count, so a label "Today" with the count text "3 tracks" gives "Today · 3
// tracks".
QStringList PlayHistoryTab::groupHeaders() const {
    QStringList headers;
    if (!m_list || showsEmptyState()) {
        return headers;
    }
    for (const PlayHistoryList::Group& group : m_list->groups()) {
        headers.append(group.label + QStringLiteral(" · ") + group.countText);
    }
    return headers;
}

// Relies on the object name that historyEmptyState sets; before any content exists the answer is
// false.
bool PlayHistoryTab::showsEmptyState() const {
    return m_content && m_content->objectName() == QLatin1String("emptyState");
}
