/*
 * Shows the library's tracks as painted rows and turns mouse, key and drag input into signals and
 * drags. Rows arrive through setTracks, while selection, favourites, hover, player state and
 * column widths live in shared holders whose changes repaint rows or fade them to a new look. The
 * delegate asks the view for each row's look, title layout, thumbnail and waveform; a picture not
 * ready yet gets a placeholder, is made on a worker, stored, and its area repainted. Presses are
 * reported, not applied to the selection. Coroutines check after waiting that the view still
 * exists.
 */
#include "ui/desktop/library/track_table_view.h"

#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/run_in_worker.h"
#include "providers/analysis_cache_provider.h"
#include "providers/desktop_player_notifier.h"
#include "providers/library_table_state.h"
#include "providers/mini_waveform_cache_notifier.h"
#include "providers/shell_providers.h"
#include "providers/track_overrides_provider.h"
#include "services/community_cues_service.h"
#include "services/artwork_service.h"
#include "constants/library_colors.h"
#include "ui/desktop/library/row_painting.h"
#include "ui/desktop/library/track_colors.h"
#include "ui/desktop/library/track_drag.h"
#include "ui/desktop/library/track_table_model.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/track_search.h"
#include "ui/desktop/waveform/mini_waveform_painter.h"
#include "ui/desktop/widgets/hover_watch.h"
#include "ui/desktop/widgets/animated_value.h"
#include "ui/desktop/widgets/ui_style.h"
#include "ui/desktop/widgets/focus_ring.h"

#include <QApplication>
#include <QDrag>
#include <QFontMetricsF>
#include <QFuture>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QPointer>
#include <QScrollBar>
#include <QStringBuilder>
#include <QTextDocument>
#include <QToolTip>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>

namespace {

constexpr int kMaxThumbnails = 600;
// applyColumnWidths adds this to the number and the duration column, and paint() takes it off
// again inside those cells. shownColumns keeps both shares back from the room it gives out, so the
// three places must agree.
constexpr int kPadding = 16;
constexpr qreal kThumbnailRadius = 5;
constexpr qreal kWaveformRadius = 3;
constexpr int kTitleStarSize = 10;


using RowPainting::cachedText;
using RowPainting::colorKey;
using RowPainting::drawCell;
using RowPainting::drawShape;
using RowPainting::drawText;
using RowPainting::hundredths;
using RowPainting::icon;
using RowPainting::pill;
using RowPainting::roundedBar;
using RowPainting::sized;

// Null when nothing is overridden. The pointer leads into the notifier's state, so use it at once
// and do not keep it across a change.
const TrackOverride* overrideOf(AppRoot& root, const QString& id) {
    return root.get<TrackOverridesNotifier>().state().find(id);
}

// An id may have no entry or an entry without an analysis; both come back as null, so callers need
// a single check.
const AudioAnalysis* analysisOf(AppRoot& root, const QString& id) {
    const AnalysisPtr* a = root.get<AnalysisCacheNotifier>().state().find(id);
    return a && *a ? a->get() : nullptr;
}

// Gathered afresh by titleLayout, paintTitle and tooltipAt, so that the room kept for the marks,
// the marks drawn and their tooltips rest on the same facts.
struct TitleFlags {
    bool favorite = false;
    bool edited = false;
    bool notes = false;
    bool heavyBass = false;
    QString origin;
    QString noteText;
    int stars = 0;
};

// The analysed tempo of a track whose tempo the DJ set (imported or nudged), none otherwise: the
// row shows the tempo in use and marks it, the tooltip tells what the analysis found (0 when it
// found none: the DJ's tempo is in use then too).
std::optional<double> analysedTempoIfAdjusted(AppRoot& root, const QString& id) {
    const TrackOverride* o = overrideOf(root, id);
    // An adjustment of 0 counts as none. A track that was never analysed gives no value, and so
    // gets no mark, even when its tempo was set.
    const AudioAnalysis* a = o && o->bpmAdjust && *o->bpmAdjust != 0 ? analysisOf(root, id) : nullptr;
    return a ? std::optional<double>(a->tempo.bpm) : std::nullopt;
}

TitleFlags titleFlags(AppRoot& root, const TrackMeta& track) {
    TitleFlags f;
    f.favorite = root.get<FavoritesSetHolder>().get().contains(track.id);
    if (const TrackOverride* o = overrideOf(root, track.id)) {
        // Only a changed title, artist or energy counts as edited here; a set tempo has its own
        // mark in the tempo column, and notes have theirs.
        f.edited = o->title || o->artist || o->energy;
        f.notes = o->notes && !o->notes->isEmpty();
        f.noteText = o->notes.value_or(QString());
    }
    if (const AudioAnalysis* a = analysisOf(root, track.id)) {
        f.heavyBass = a->hasHeavyBass;
    }
    f.origin = track.origin;
    // Read as the row is laid out, never requested: the stars show what fetches and uploads left.
    if (const std::optional<CommunityData> community = root.get<CommunityCuesService>().getCached(track.id)) {
        f.stars = communityStars(community->maxDjCount());
    }
    return f;
}

// A picture as a row's thumbnail: the centre square, scaled to side pixels, its corners already
// rounded (so painting needs no clip path). Decoding and smooth scaling cost milliseconds each;
// this runs on a worker so that a scroll step never waits for it. Null when the bytes are no
// picture.
QImage thumbnailImage(const QByteArray& bytes, int side) {
    QImage picture;
    if (!picture.loadFromData(bytes) || picture.isNull()) {
        return {};
    }
    // Expanding makes the shorter side fit exactly and lets the longer one stick out. For side 80,
    // a 300 x 150 picture becomes 160 x 80 and is drawn at x = -40, which leaves its middle 80
    // pixels.
    picture = picture.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // A QImage, not a QPixmap, because this runs outside the GUI thread. The callers turn it into
    // a pixmap once they are back there.
    QImage rounded(side, side, QImage::Format_ARGB32_Premultiplied);
    rounded.fill(Qt::transparent);
    QPainter p(&rounded);
    p.setRenderHint(QPainter::Antialiasing);
    // The radius grows with the picture. Both callers ask for twice the thumbnail size, so the
    // corners are cut at 10 px and look like 5 px when the picture is painted at half its size.
    const qreal radius = kThumbnailRadius * side / TrackTableView::kThumbnailSize;
    QPainterPath corners;
    corners.addRoundedRect(QRectF(0, 0, side, side), radius, radius);
    p.setClipPath(corners);
    p.drawImage(QPointF(-(picture.width() - side) / 2.0, -(picture.height() - side) / 2.0), picture);
    p.end();
    return rounded;
}

// A row's waveform preview, drawn on a worker: painting some hundred antialiased lines per row
// is what made a scroll step over a page of new rows block the UI thread.
QImage waveformImage(const MiniWaveformBars& bars, QSize pixels, qreal dpr) {
    auto frames = std::make_shared<std::vector<SpectralBar>>();
    frames->reserve(bars.size());
    for (const MiniWaveformBar& bar : bars) {
        frames->push_back(bar.levels());
    }
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    // With the pixel ratio set on the image, the painter works in logical units: 300 x 56 pixels
    // at ratio 2 are drawn as 150 x 28, and the corner radius stays the same to the eye on every
    // screen.
    const QSizeF size(pixels.width() / dpr, pixels.height() / dpr);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(0, 0), size), kWaveformRadius, kWaveformRadius);
    p.setClipPath(clip);
    MiniWaveformPainter(std::move(frames), emptySampleList(), 0).paint(p, size);
    p.end();
    return image;
}

QString plainTooltip(const QString& text) {
    // Tags and notes come from outside: never let the tooltip read them as markup.
    return text.isEmpty() ? text : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

} // namespace

// The service is looked up in the root at each call instead of being held here. cached answers
// straight away, while fetch returns a task; requestVisibleArtwork tries them in that order.
LibraryArtworkSource::LibraryArtworkSource(AppRoot& root) {
    AppRoot* r = &root;
    cached = [r](const QString& id) { return r->get<DesktopArtworkService>().getCachedArtwork(id); };
    fetch = [r](TrackMeta track) {
        return r->get<DesktopArtworkService>().getArtwork(track.id, track.path, track.artist, track.title);
    };
}

// The first state that applies wins: missing, selected, playing, hovered, then the stripes. A
// selected row that is playing therefore has the violet border, not the green one, and hovering it
// changes nothing. Stripes go by the zero-based index, so the row numbered 2 (index 1) is the
// first tinted one.
RowLook RowLook::of(bool missing, bool selected, bool playing, bool hovered, int index) {
    RowLook look;
    if (missing) {
        look = {State::missing, withOpacity(kSoftRed, 0.06), withOpacity(kSoftRed, 0.6), 2, true};
    } else if (selected) {
        look = {State::selected, withOpacity(kDeepViolet, 0.15), withOpacity(kDeepViolet), 2, false};
    } else if (playing) {
        look = {State::playing, withOpacity(kDeepViolet, 0.08), withOpacity(kGreen), 2, false};
    } else if (hovered) {
        look = {State::hovered, white(0.035), withOpacity(kDeepViolet, 0.3), 1, false};
    } else if (index % 2 == 1) {
        look = {State::odd, white(0.01), Qt::transparent, 1, false};
    } else {
        look = {State::plain, Qt::transparent, Qt::transparent, 1, false};
    }
    look.selected = selected; // a selected row that is missing still draws its texts as selected
    return look;
}

TrackTableView::TrackTableView(AppRoot& root, QWidget* parent)
    : QTableView(parent), m_root(root), m_model(new TrackTableModel(this)), m_waveforms(400) {
    setObjectName(QStringLiteral("trackTableView"));
    setModel(m_model);
    setItemDelegate(new TrackRowDelegate(root, this));
    horizontalHeader()->hide();
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    verticalHeader()->setMinimumSectionSize(kRowHeight);
    horizontalHeader()->setMinimumSectionSize(1);
    // Qt's own selection stays off: the selection is a set of track ids in
    // TrackTableSelectionHolder, which remains right when rows are sorted, filtered or replaced.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The rows show where the keys are (the selected rows, or the ringed keyboard row while none
    // is selected): no ring round the whole table besides.
    setProperty(FocusRing::kOwnFocusMark, true);
    setShowGrid(false);
    setWordWrap(false);
    // Without tracking, moves would arrive only while a button is held, and mouseMoveEvent could
    // not follow the hovered row.
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(kRowHeight);
    setStyleSheet(QStringLiteral("QTableView { background: transparent; border: none; outline: none; }"));
    viewport()->setAutoFillBackground(false);

    // Each start() begins the wait anew, so artwork is requested 120 ms after the last scroll step
    // or resize and not for every row that flies past.
    m_artworkSettle.setSingleShot(true);
    m_artworkSettle.setInterval(120);
    connect(&m_artworkSettle, &QTimer::timeout, this, &TrackTableView::requestVisibleArtwork);

    const auto repaint = [this] { viewport()->update(); };
    // fadeRows takes the new look from the holders, so the old one must be rebuilt here from
    // previous. Only rows on screen whose membership changed fade; the full update covers what
    // does not fade, such as text colours and the keyboard ring.
    root.get<TrackTableSelectionHolder>().listen(this, [this](const QSet<QString>& previous,
                                                              const QSet<QString>& next) {
        QHash<int, RowLook> before;
        const auto [first, last] = shownRows();
        for (int row = first; row <= last && row < m_model->rowCount(); ++row) {
            const TrackMeta& t = m_model->trackAt(row);
            if (previous.contains(t.id) != next.contains(t.id)) {
                before.insert(row, lookWith(row, previous.contains(t.id), t.id == m_playing, m_hovered == t.id));
            }
        }
        fadeRows(before);
        viewport()->update();
        countShownSelection();
    });
    root.get<FavoritesSetHolder>().listen(this, [this](const QSet<QString>& previous, const QSet<QString>& next) {
        // The new heart of a row on screen scales in.
        const auto [first, last] = shownRows();
        for (int row = first; row <= last && row < m_model->rowCount(); ++row) {
            const QString& id = m_model->trackAt(row).id;
            if (previous.contains(id) != next.contains(id)) {
                // A heart still growing from an earlier toggle is cut off first. Disconnecting
                // keeps its settled handler from running, and the new animation then starts from
                // scale 0 again.
                if (AnimatedValue* earlier = m_heartSwaps.take(id)) {
                    earlier->disconnect(this);
                    earlier->stop();
                    earlier->deleteLater();
                }
                rowAnimation(m_heartSwaps, id, 250, QEasingCurve::Linear, 0.0)->animateTo(1.0);
            }
        }
        viewport()->update();
    });
    root.get<MissingFilesHolder>().watch(this, repaint);
    root.get<TrackOverridesNotifier>().watch(this, repaint);
    root.get<AnalysisCacheNotifier>().watch(this, repaint);
    // Previews whose bars changed are drawn again when painted; until then the old one shows.
    root.get<MiniWaveformCacheNotifier>().watch(this, repaint);
    root.get<TrackTableHoverHolder>().listen(this, [this](const auto& previous, const auto& next) {
        if (previous) {
            repaintRow(*previous);
        }
        if (next) {
            repaintRow(*next);
        }
    });
    root.get<DesktopPlayerNotifier>().select(
        this,
        [](const PlayerState& s) { return s.currentTrack ? s.currentTrack->id : QString(); },
        [this](const QString& playing) {
            // Both the row that stops and the row that starts playing need their look from before
            // the change, so the previous id is kept. m_playing is the table's own copy, which the
            // selection listener uses as well.
            const QString previous = std::exchange(m_playing, playing);
            const QSet<QString>& selection = m_root.get<TrackTableSelectionHolder>().get();
            QHash<int, RowLook> before;
            const auto [first, last] = shownRows();
            for (int row = first; row <= last && row < m_model->rowCount(); ++row) {
                const QString& id = m_model->trackAt(row).id;
                if (id == previous || id == playing) {
                    before.insert(row, lookWith(row, selection.contains(id), id == previous, m_hovered == id));
                }
            }
            fadeRows(before);
            viewport()->update();
        });
    // Takes up the track that is already loaded when the table is created.
    if (const PlayerState& player = root.get<DesktopPlayerNotifier>().state(); player.currentTrack) {
        m_playing = player.currentTrack->id;
    }
    root.get<ColumnWidthsHolder>().watch(this, [this] { applyColumnWidths(); });
    applyColumnWidths();
}

// The hover is shared through the holder; clearing it keeps other readers from seeing a hovered
// track that no table shows any more.
TrackTableView::~TrackTableView() {
    if (m_hovered) {
        m_root.get<TrackTableHoverHolder>().set(std::nullopt);
    }
}

void TrackTableView::setTracks(TrackIndex rows) {
    m_model->setTracks(std::move(rows));
    countShownSelection();
    applyColumnWidths();
    // Queued requests belong to the old rows and are dropped. Those in flight go on, and their
    // pictures are stored by track id, so they still serve if the track is in the new list.
    m_artworkQueue.clear();
    scheduleArtwork();
}

// The look as everything stands now. To record a look from before a change, call this ahead of the
// change or use lookWith with the old values.
RowLook TrackTableView::lookOf(int row) const {
    const TrackMeta& t = m_model->trackAt(row);
    const PlayerState& player = m_root.get<DesktopPlayerNotifier>().state();
    return lookWith(row, m_root.get<TrackTableSelectionHolder>().get().contains(t.id),
                    player.currentTrack && player.currentTrack->id == t.id, m_hovered == t.id);
}

// Lets a caller say how the row was selected, playing or hovered at another moment. Whether the
// file is missing is always read as it is now.
RowLook TrackTableView::lookWith(int row, bool selected, bool playing, bool hovered) const {
    const TrackMeta& t = m_model->trackAt(row);
    return RowLook::of(m_root.get<MissingFilesHolder>().get().contains(t.id), selected, playing, hovered, row);
}

// Only the two colours come from a running fade; state, border width and dimming switch at once.
RowLook TrackTableView::paintedLookOf(int row) const {
    RowLook look = lookOf(row);
    if (const AnimatedValue* fade = m_rowFades.value(m_model->trackAt(row).id)) {
        const QList<QColor> colors = fade->colors();
        look.background = colors.at(0);
        look.border = colors.at(1);
    }
    return look;
}

// before holds the old look for each row number, so the rows must not change between recording it
// and this call. Call it after the state has changed, because the target is read through lookOf().
void TrackTableView::fadeRows(const QHash<int, RowLook>& before) {
    for (auto it = before.begin(); it != before.end(); ++it) {
        const QString id = m_model->trackAt(it.key()).id;
        const RowLook now = lookOf(it.key());
        const QVariant target = QVariant::fromValue(QList<QColor>{now.background, now.border});
        // A fade already running for the track is sent to the new target instead of beginning
        // again at the recorded look, so a pointer passing quickly over rows does not make the
        // colours jump.
        AnimatedValue* fade = m_rowFades.value(id);
        if (!fade) {
            const QVariant from = QVariant::fromValue(QList<QColor>{it->background, it->border});
            // Equal colours need no animation, as when the pointer enters a selected row, whose
            // look ignores hovering.
            if (from == target) {
                continue;
            }
            fade = rowAnimation(m_rowFades, id, 150, QEasingCurve::OutCubic, from);
        }
        fade->animateTo(target);
    }
}

// running must be a member map such as m_rowFades, because the settled handler keeps a reference
// to it after this returns. The caller still has to call animateTo() on the result.
AnimatedValue* TrackTableView::rowAnimation(QHash<QString, AnimatedValue*>& running, const QString& id, int ms,
                                            QEasingCurve curve, const QVariant& from) {
    // One animation per row whose look changes, gone when it settles: a long list keeps no
    // state for its other rows.
    auto* animation = new AnimatedValue(viewport(), ms, curve, from);
    animation->setRepaint([this, id] { repaintRow(id); });
    connect(animation, &AnimatedValue::settled, this, [this, &running, id, animation] {
        // A newer animation may have taken this track's place in the map; then only this object
        // goes and the newer entry stays.
        if (running.value(id) == animation) {
            running.remove(id);
        }
        // The object is emitting the signal being handled, so it may not be deleted on the spot.
        animation->deleteLater();
        repaintRow(id);
    });
    running.insert(id, animation);
    return animation;
}

// 1 when no heart animation is running, so a heart at rest is drawn at full size.
qreal TrackTableView::heartScale(const QString& trackId) const {
    const AnimatedValue* swap = m_heartSwaps.value(trackId);
    return swap ? swap->real() : 1.0;
}

// Both outer paddings are kept back from the width to share: a viewport of 1000 px leaves 968 for
// the columns, and applyColumnWidths adds the 32 again.
ShownColumns TrackTableView::shownColumns() const {
    return fitColumns(m_root.get<ColumnWidthsHolder>().get(), viewport()->width() - 2 * kPadding);
}

void TrackTableView::applyColumnWidths() {
    const ShownColumns shown = shownColumns();
    const ColumnWidths& w = shown.widths;
    // The position in this array is used as the column number, so the order must stay that of
    // TrackColumn. A new column needs its width at the matching place.
    const double widths[kTrackColumnCount] = {w.number + kPadding, w.waveformPreview, shown.title,
                                              w.artist, w.genre, w.bpm, w.key, w.camelot, w.energy, w.spectral,
                                              w.type, w.year, w.duration + kPadding};
    bool changed = false;
    for (int c = 0; c < kTrackColumnCount; ++c) {
        // A column that made way has no width at all (a section keeps a pixel otherwise).
        const bool gone = int(widths[c]) <= 0;
        // Widths are cut to whole pixels before the test, so a column left with 0.6 px counts as
        // gone and is hidden.
        if (isColumnHidden(c) != gone) {
            setColumnHidden(c, gone);
            changed = true;
        }
        if (!gone && columnWidth(c) != int(widths[c])) {
            setColumnWidth(c, int(widths[c]));
            changed = true;
        }
    }
    // Emitted once, after the last column is set, and only if something changed; resizes call this
    // often without altering a width.
    if (changed) {
        Q_EMIT columnsLaidOut();
    }
}

// A viewport position, so it moves with horizontal scrolling and can be negative.
int TrackTableView::cellX(TrackColumn column) const {
    return columnViewportPosition(int(column));
}

// Fills the cell from both ends: artwork, heart and marks from the left, notes and stars from the
// right, and the title gets what remains. Painting, tooltips and heart clicks all go by these
// boxes, so a new mark must be placed here. Each mark moves the title 18 px to the right, two of
// them 36.
TitleCellLayout TrackTableView::titleLayout(int row, const QRect& cell) const {
    TitleCellLayout l;
    const TrackMeta& t = m_model->trackAt(row);
    const TitleFlags f = titleFlags(m_root, t);
    const double cy = cell.center().y() + 0.5;
    double x = cell.left();
    l.artwork = QRectF(x, cy - kThumbnailSize / 2.0, kThumbnailSize, kThumbnailSize);
    x += kThumbnailSize + 8;
    l.heart = QRectF(x, cy - 8, 16, 16);
    x += 16 + 4;
    const auto mark = [&](const char* kind) {
        l.marks.append({QRectF(x, cy - 7, 14, 14), QString::fromLatin1(kind)});
        x += 14 + 4;
    };
    if (f.edited) {
        mark("edited");
    }
    if (f.origin == u"mobile") {
        mark("mobile");
    } else if (f.origin == u"community") {
        mark("community");
    }
    if (f.heavyBass) {
        mark("heavyBass");
    }
    double right = cell.right() - 6;
    // An edited track shows its edited mark and leaves the notes mark out. The notes box then
    // stays empty, so it is neither drawn nor hit by the tooltip.
    if (f.notes && !f.edited) {
        l.notes = QRectF(right - 14, cy - 7, 14, 14);
        right -= 18;
    }
    if (f.stars > 0) {
        // Two stars take 20 px, and with the gap of 4 the title ends 24 px further left.
        const double width = f.stars * kTitleStarSize;
        l.stars = QRectF(right - width, cy - kTitleStarSize / 2.0, width, kTitleStarSize);
        l.starCount = f.stars;
        right -= width + 4;
    }
    // In a very narrow column the marks can meet the right-hand items; the width then becomes 0
    // instead of negative.
    l.text = QRectF(x, cell.top(), std::max(0.0, right - x), cell.height());
    return l;
}

// No value means no answer yet. A null pixmap is an answer too: there is no usable picture, so the
// placeholder is drawn and the track is not requested again while the entry is kept.
std::optional<QPixmap> TrackTableView::thumbnail(const QString& trackId) const {
    const auto it = m_thumbnails.constFind(trackId);
    if (it == m_thumbnails.cend()) {
        return std::nullopt;
    }
    return *it;
}

void TrackTableView::scheduleArtwork() {
    m_artworkSettle.start();
}

// Sorts the rows on screen into three groups: those done or under way are skipped, those whose
// bytes are at hand go straight to decoding, and the rest are queued for pumpArtwork. Called
// through the settle timer, not for each scroll step.
void TrackTableView::requestVisibleArtwork() {
    if (m_model->rowCount() == 0) {
        return;
    }
    const auto [first, last] = shownRows();
    auto& source = m_root.get<LibraryArtworkSource>();
    // What scrolled away is no longer wanted: the queue holds only what is on screen now.
    m_artworkQueue.clear();
    for (int row = first; row <= last; ++row) {
        const TrackMeta& t = m_model->trackAt(row);
        if (m_thumbnails.contains(t.id) || m_artworkInFlight.contains(t.id) || m_decoding.contains(t.id)) {
            continue;
        }
        if (std::optional<QByteArray> bytes = source.cached(t.id)) {
            // Marked before the coroutine starts, so another call made while it decodes does not
            // begin the same work again.
            m_decoding.insert(t.id);
            fireAndForget(decodeThumbnail(t.id, std::move(*bytes)), "library thumbnail");
            continue;
        }
        m_artworkQueue.append(t);
    }
    pumpArtwork();
    // Only the thumbnails may look different now (loading): a scroll step paints no more than that
    // strip again.
    viewport()->update(artworkStrip());
}

QRect TrackTableView::artworkStrip() const {
    // The thumbnail sits at the title cell's left edge; a pixel either side for its antialiasing.
    return QRect(columnViewportPosition(int(TrackColumn::title)) - 1, 0, kThumbnailSize + 2,
                 viewport()->height());
}

// rowAt() gives -1 where there is no row. When the rows end above the viewport's bottom, last
// becomes the final row; an empty table gives {0, -1}, so loops over the range do nothing.
std::pair<int, int> TrackTableView::shownRows() const {
    const int first = std::max(0, rowAt(0));
    int last = rowAt(viewport()->height() - 1);
    if (last < 0) {
        last = m_model->rowCount() - 1;
    }
    return {first, last};
}

// Looks the rows up by id at the moment of the repaint, since pictures and animations finish later
// and the track may have moved or scrolled away by then. A track that is off screen costs no
// repaint.
void TrackTableView::updateShownRowsOf(const QString& trackId, int left, int width) {
    const auto [first, last] = shownRows();
    for (int row = first; row <= last && row < m_model->rowCount(); ++row) {
        if (m_model->trackAt(row).id == trackId) {
            viewport()->update(QRect(left, rowViewportPosition(row), width, kRowHeight));
        }
    }
}

void TrackTableView::updateArtwork(const QString& trackId) {
    const QRect strip = artworkStrip();
    updateShownRowsOf(trackId, strip.left(), strip.width());
}

// Fills the free request slots from the front of the queue. It runs after the queue is rebuilt and
// again after each finished load, which is what drains the queue without a timer.
void TrackTableView::pumpArtwork() {
    while (m_artworkInFlight.size() < kMaxArtworkRequests && !m_artworkQueue.isEmpty()) {
        TrackMeta next = m_artworkQueue.takeFirst();
        if (m_artworkInFlight.contains(next.id) || m_thumbnails.contains(next.id) ||
            m_decoding.contains(next.id)) {
            continue;
        }
        // Must come before the call below: the coroutine runs at once up to its first wait, and
        // the loop condition counts this set.
        m_artworkInFlight.insert(next.id);
        ++m_artworkRequests;
        fireAndForget(loadArtwork(std::move(next)), "library artwork");
    }
}

// Holds one request slot from pumpArtwork until the picture is stored. Each wait is followed by a
// check of self, because the view may have been destroyed and no member may be touched then.
QCoro::Task<> TrackTableView::loadArtwork(TrackMeta track) {
    QPointer<TrackTableView> self(this);
    auto fetch = m_root.get<LibraryArtworkSource>().fetch;
    std::optional<QByteArray> bytes;
    try {
        bytes = co_await fetch(track);
    } catch (...) {
        // A failed fetch is treated like a track without a picture. The exception must not leave
        // here, or the slot would never be freed and one fewer request could run from then on.
        bytes = std::nullopt;
    }
    if (!self) {
        co_return;
    }
    QImage image;
    if (bytes) {
        // Still "in flight" while decoding: the row keeps its loading look, and the slot is held
        // so decoding counts against the few requests at a time.
        image = co_await QtConcurrent::run(thumbnailImage, *bytes, kThumbnailSize * 2);
        if (!self) {
            co_return;
        }
    }
    // Released before pumpArtwork() is called, which would otherwise still count this track and
    // could find no free slot.
    m_artworkInFlight.remove(track.id);
    storeThumbnail(track.id, image.isNull() ? QPixmap() : QPixmap::fromImage(image));
    updateArtwork(track.id);
    pumpArtwork();
}

// The path for bytes already at hand. It is tracked in m_decoding and does not use up a request
// slot, so cached pictures do not wait behind slow fetches.
QCoro::Task<> TrackTableView::decodeThumbnail(QString trackId, QByteArray bytes) {
    QPointer<TrackTableView> self(this);
    const QImage image = co_await QtConcurrent::run(thumbnailImage, bytes, kThumbnailSize * 2);
    if (!self) {
        co_return;
    }
    m_decoding.remove(trackId);
    storeThumbnail(trackId, image.isNull() ? QPixmap() : QPixmap::fromImage(image));
    updateArtwork(trackId);
}

void TrackTableView::storeThumbnail(const QString& trackId, const QPixmap& pixmap) {
    // An id enters the order list only the first time, so the list and the map hold the same ids
    // and storing a picture again does not shorten the cache.
    if (!m_thumbnails.contains(trackId)) {
        m_thumbnailOrder.append(trackId);
    }
    m_thumbnails.insert(trackId, pixmap);
    // The entry stored longest ago goes first, however recently it was painted: the 601st track
    // pushes out the first. A dropped track is loaded again when requestVisibleArtwork next finds
    // it on screen.
    while (m_thumbnailOrder.size() > kMaxThumbnails) {
        m_thumbnails.remove(m_thumbnailOrder.takeFirst());
    }
}

// Called while painting, so it never draws here: it returns what is cached, possibly a picture of
// older bars, and orders a new one when needed. A null pixmap means nothing has been drawn at this
// size yet, and the caller paints a plain bar.
QPixmap TrackTableView::waveformPreview(const QString& trackId, const MiniWaveformBars& bars, QSize pixels,
                                        qreal dpr) {
    // The bars are not part of the key, such as "id@300x56". They are compared with those kept
    // beside the picture, so new bars replace the old picture under the same key.
    const QString key = trackId + QLatin1Char('@') + QString::number(pixels.width()) + QLatin1Char('x') +
                        QString::number(pixels.height());
    const RenderedWaveform* cached = m_waveforms.object(key);
    if (cached && cached->bars == bars) {
        return cached->pixmap;
    }
    // A key already ordered is not ordered again, although the row may be painted many times
    // before the picture arrives.
    if (!m_rendering.contains(key)) {
        m_rendering.insert(key);
        // One worker job per paint for all the previews it asked for: a job per row costs more in
        // thread wake-ups than the drawing itself.
        if (m_waveformBatch.isEmpty()) {
            // Only the first preview of a batch posts this call. Being queued, it runs after the
            // current painting, when the other rows have added theirs; the exchange empties the
            // batch, so the next request posts a new call.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    fireAndForget(renderWaveforms(std::exchange(m_waveformBatch, {})), "row waveforms");
                },
                Qt::QueuedConnection);
        }
        m_waveformBatch.append({key, bars, pixels, dpr, QImage()});
    }
    return cached ? cached->pixmap : QPixmap();
}

// The jobs move to the worker and come back with their images filled in, so the worker shares no
// member with the view. Pixmaps are made only after the wait, on the GUI thread.
QCoro::Task<> TrackTableView::renderWaveforms(QList<WaveformJob> jobs) {
    QPointer<TrackTableView> self(this);
    jobs = co_await QtConcurrent::run(
        [](QList<WaveformJob> batch) {
            for (WaveformJob& job : batch) {
                job.image = waveformImage(job.bars, job.pixels, job.dpr);
            }
            return batch;
        },
        std::move(jobs));
    if (!self) {
        co_return;
    }
    for (const WaveformJob& job : std::as_const(jobs)) {
        m_rendering.remove(job.key);
        // Stored with the bars the picture was drawn from. If the track's bars changed in the
        // meantime, the repaint below finds the difference and orders another picture; that works
        // because the key has just left m_rendering.
        m_waveforms.insert(job.key, new RenderedWaveform{job.bars, QPixmap::fromImage(job.image)});
    }
    const int column = int(TrackColumn::preview);
    viewport()->update(QRect(columnViewportPosition(column), 0, columnWidth(column), viewport()->height()));
}

void TrackTableView::repaintRow(const QString& trackId) {
    updateShownRowsOf(trackId, 0, viewport()->width());
}

void TrackTableView::setHovered(std::optional<QString> id) {
    if (m_hovered == id) {
        return;
    }
    // The old looks have to be taken before m_hovered changes, because lookOf() reads it;
    // fadeRows() comes after the change for the same reason. Only the row left and the row entered
    // are recorded.
    QHash<int, RowLook> before;
    const auto [first, last] = shownRows();
    for (int row = first; row <= last && row < m_model->rowCount(); ++row) {
        const QString& rowId = m_model->trackAt(row).id;
        if (rowId == m_hovered || rowId == id) {
            before.insert(row, lookOf(row));
        }
    }
    m_hovered = id;
    if (m_hovered) {
        // The watch passes a position in the viewport or none, and the row there becomes the
        // hovered one. A position beside the rows ends the hover, which in turn releases the
        // watch.
        HoverWatch::hold(viewport(), [this](std::optional<QPoint> at) {
            const int row = at ? rowAt(at->y()) : -1;
            setHovered(row >= 0 && row < m_model->rowCount() ? std::optional<QString>(m_model->trackAt(row).id)
                                                             : std::nullopt);
        });
    } else {
        HoverWatch::release(viewport());
    }
    fadeRows(before);
    // Comes last because id is moved away here. The holder's listener in the constructor then
    // repaints the row left and the row entered.
    m_root.get<TrackTableHoverHolder>().set(std::move(id));
}

QStringList TrackTableView::dragPayload(int row) const {
    const std::unique_ptr<TrackDragData> data(dragMimeData(row));
    return data->trackIds();
}

// The base class is not called, so arrow keys do not move Qt's own current cell. What keyHandler
// does not take is ignored and passes on to the parent widget.
void TrackTableView::keyPressEvent(QKeyEvent* event) {
    if (keyHandler && keyHandler(event)) {
        event->accept();
        return;
    }
    event->ignore();
}

// Accepting a ShortcutOverride makes Qt deliver the key to this table as an ordinary key press
// instead of triggering a shortcut bound to it. handlesKey only says whether the key is wanted;
// keyPressEvent acts on it.
bool TrackTableView::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride && handlesKey &&
        handlesKey(static_cast<const QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QTableView::event(event);
}

void TrackTableView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    const QPoint pos = event->position().toPoint();
    const int row = rowAt(pos.y());
    // Reset before the early returns below, so a press on empty space, on a heart or with another
    // button leaves nothing behind that a later move could take for a drag.
    m_pressRow = -1;
    m_dragStarted = false;
    m_clickOnRelease.reset();
    if (row < 0 || row >= m_model->rowCount()) {
        if (event->button() == Qt::LeftButton) {
            Q_EMIT emptyAreaClicked();
        }
        return;
    }
    if (event->button() == Qt::RightButton) {
        Q_EMIT rowContextMenu(row, event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const QRect cell = visualRect(m_model->index(row, int(TrackColumn::title)));
    // A press on the heart toggles the favourite and neither selects the row nor lets a drag
    // begin, since m_pressRow is still -1.
    if (titleLayout(row, cell).heart.contains(pos)) {
        Q_EMIT favoriteToggled(m_model->trackAt(row).id);
        return;
    }
    m_pressRow = row;
    m_pressPos = pos;
    // A plain press on a row of a larger selection may start a drag of all of it: as in every
    // list the platform draws, the click that leaves the row alone selected waits for the release.
    const QSet<QString>& selection = m_root.get<TrackTableSelectionHolder>().get();
    const bool plain = !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
    // With A, B and C selected, a plain press on B is held back until the release, while a press
    // on D, or on B with Ctrl, is reported at once. The track's id is kept and not the row, as
    // rows may move in between.
    m_clickOnRelease = plain && selection.size() > 1 && selection.contains(m_model->trackAt(row).id)
                           ? std::optional<QString>(m_model->trackAt(row).id)
                           : std::nullopt;
    if (!m_clickOnRelease) {
        Q_EMIT rowPressed(row, event->modifiers());
    }
}

void TrackTableView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const int row = rowAt(pos.y());
    setHovered(row >= 0 && row < m_model->rowCount() ? std::optional<QString>(m_model->trackAt(row).id)
                                                     : std::nullopt);
    if ((event->buttons() & Qt::LeftButton) && m_pressRow >= 0 && !m_dragStarted &&
        (pos - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        // Set before the drag starts: exec() handles events of its own until the drop, and further
        // moves must not start a second drag.
        m_dragStarted = true;
        startRowDrag(m_pressRow);
    }
}

// Completes a click held back by mousePressEvent, unless a drag came out of it. The pending id is
// taken out first, so it cannot be used twice.
void TrackTableView::mouseReleaseEvent(QMouseEvent* event) {
    const std::optional<QString> clicked = std::exchange(m_clickOnRelease, std::nullopt);
    m_pressRow = -1;
    if (clicked && !m_dragStarted && event->button() == Qt::LeftButton) {
        // The rows may have changed under the button: the click goes to the pressed track's row.
        if (const int row = m_model->rowOf(*clicked); row >= 0) {
            Q_EMIT rowPressed(row, Qt::NoModifier);
        }
    }
}

void TrackTableView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const QPoint pos = event->position().toPoint();
    const int row = rowAt(pos.y());
    if (row < 0 || row >= m_model->rowCount()) {
        return;
    }
    const QRect cell = visualRect(m_model->index(row, int(TrackColumn::title)));
    // Qt reports the second of two quick presses as a double click and not as a press. Without
    // this a heart clicked twice in a row would toggle only once, and the track would be opened.
    if (titleLayout(row, cell).heart.contains(pos)) {
        Q_EMIT favoriteToggled(m_model->trackAt(row).id);
        return;
    }
    Q_EMIT rowDoubleClicked(row);
}

void TrackTableView::leaveEvent(QEvent* event) {
    setHovered(std::nullopt);
    QTableView::leaveEvent(event);
}

void TrackTableView::paintEvent(QPaintEvent* event) {
    // Kept only while the cells are being painted and emptied afterwards, so that no later call
    // works with the area of a finished paint.
    m_paintArea = event->region();
    QTableView::paintEvent(event);
    m_paintArea = QRegion();
    if (const std::optional<int> row = markedKeyboardRow()) {
        QPainter p(viewport());
        FocusRing::paint(
            p, QRectF(0, rowViewportPosition(*row), viewport()->width(), kRowHeight).adjusted(2, 1, -2, -1),
            6);
    }
}

// The row that gets the ring. There is one only while the table has the focus, has rows and
// nothing is selected; selected rows mark the place by themselves.
std::optional<int> TrackTableView::markedKeyboardRow() const {
    if (!hasFocus() || !keyboardRow || m_model->rowCount() == 0 ||
        !m_root.get<TrackTableSelectionHolder>().get().isEmpty()) {
        return std::nullopt;
    }
    // The row given may lie beyond the list after it got shorter: 12 in a list of 10 rows gives 9,
    // the last one.
    return std::clamp(keyboardRow(), 0, m_model->rowCount() - 1);
}

void TrackTableView::focusInEvent(QFocusEvent* event) {
    QTableView::focusInEvent(event);
    // The ring depends on hasFocus(), so gaining the focus has to repaint, and losing it likewise.
    viewport()->update();
}

void TrackTableView::focusOutEvent(QFocusEvent* event) {
    QTableView::focusOutEvent(event);
    viewport()->update();
}

void TrackTableView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    applyColumnWidths();
    scheduleArtwork();
}

void TrackTableView::scrollContentsBy(int dx, int dy) {
    QTableView::scrollContentsBy(dx, dy);
    // Sideways scrolling brings no new rows into view, so it needs no new artwork.
    if (dy != 0) {
        scheduleArtwork();
    }
}

QString TrackTableView::tooltipAt(const QPoint& pos) const {
    const int row = rowAt(pos.y());
    const int col = columnAt(pos.x());
    if (row < 0 || row >= m_model->rowCount() || col < 0) {
        return {};
    }
    const TrackMeta& t = m_model->trackAt(row);
    const AppLocalizations& l = AppLocalizations::of(m_root);
    switch (TrackColumn(col)) {
    case TrackColumn::number:
        return m_root.get<MissingFilesHolder>().get().contains(t.id) ? l.fileNotFoundOnDisk() : QString();
    case TrackColumn::spectral: {
        const MiniWaveformBars* bars = m_root.get<MiniWaveformCacheNotifier>().find(t.id);
        if (!bars) {
            return {};
        }
        const auto balance = spectralBalance(*bars);
        return balance ? balance->tooltip() : QString();
    }
    case TrackColumn::title: {
        // paint() does not pad the title cell, so visualRect() gives the same rectangle that
        // titleLayout() gets while painting, and the boxes tested here lie where the marks were
        // drawn.
        const TitleCellLayout layout = titleLayout(row, visualRect(m_model->index(row, col)));
        const TitleFlags f = titleFlags(m_root, t);
        if (layout.heart.contains(pos)) {
            return f.favorite ? l.removeFromFavorites() : l.addToFavorites();
        }
        for (const auto& [box, kind] : layout.marks) {
            if (!box.contains(pos)) {
                continue;
            }
            if (kind == u"edited") {
                return l.manuallyEdited();
            }
            if (kind == u"mobile") {
                return l.analyzedFromMobile();
            }
            if (kind == u"community") {
                return l.communityData();
            }
            // The only mark left: titleLayout adds no kinds besides the three above and heavy
            // bass. A new kind would get this text until it has a case of its own.
            return QStringLiteral("Heavy Bass");
        }
        if (layout.notes.contains(pos)) {
            return notesTooltip(f.noteText);
        }
        if (layout.stars.contains(pos)) {
            return layout.starCount >= 3   ? l.veryPopularAmongDjs()
                   : layout.starCount == 2 ? l.popularAmongDjs()
                                           : l.usedByMultipleDjs();
        }
        return {};
    }
    case TrackColumn::bpm: {
        const std::optional<double> analysed = analysedTempoIfAdjusted(m_root, t.id);
        return analysed ? l.bpmAdjustedTooltip() + QString::number(*analysed, 'f', 1) + QStringLiteral(" BPM")
                        : QString();
    }
    default:
        return {};
    }
}

bool TrackTableView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = tooltipAt(help->pos());
        if (tip.isEmpty()) {
            QToolTip::hideText();
        } else {
            QToolTip::showText(help->globalPos(), plainTooltip(tip), viewport());
        }
        // Handled even when there is no text, so the base class does not go on to ask the model
        // for a tooltip.
        return true;
    }
    if (event->type() == QEvent::Resize) {
        // The rows' area also changes without the table changing size, when the scroll bar
        // comes or goes: the title column takes up the difference.
        const bool handled = QTableView::viewportEvent(event);
        applyColumnWidths();
        return handled;
    }
    return QTableView::viewportEvent(event);
}

// Returns an object the caller owns: dragPayload deletes it, rowDrag gives it to the QDrag. A row
// outside the selection is dragged alone, even while several others are selected.
TrackDragData* TrackTableView::dragMimeData(int row) const {
    const QString& id = m_model->trackAt(row).id;
    const QSet<QString>& selection = m_root.get<TrackTableSelectionHolder>().get();
    if (!selection.contains(id) || selection.size() <= 1) {
        return new TrackDragData(QStringList{id});
    }
    // The rows in the order the table shows them, so a drop keeps the order the DJ sees.
    return new TrackDragData(m_model->rows(), selection);
}

// Counts ahead of time, whenever the rows or the selection change, so that starting a drag need
// not go through a long list to write its label.
void TrackTableView::countShownSelection() {
    const QSet<QString>& selection = m_root.get<TrackTableSelectionHolder>().get();
    // Raised before the early return as well, so a count still running for an earlier selection is
    // recognised as outdated even when nothing new is counted.
    const quint64 counting = ++m_shownSelectionCounting;
    if (selection.size() <= 1) {
        m_shownSelection.reset(); // a drag then carries its own row alone
        return;
    }
    fireAndForget(countShownSelection(counting, m_model->rows(), selection), "library selection count");
}

QCoro::Task<> TrackTableView::countShownSelection(quint64 counting, TrackIndex rows,
                                                  QSet<QString> selection) {
    QPointer<TrackTableView> self(this);
    // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
    QCoro::Task<qsizetype> counted = runInWorkerFrom(rows.size(), kTrackWorkInWorkerFrom, [rows, selection] {
        return TrackDragData::countOf(rows, selection);
    });
    const qsizetype count = co_await std::move(counted);
    // If count 7 is running when the selection changes, the counter becomes 8 and the result of 7
    // is dropped, whichever of the two finishes first.
    if (!self || counting != m_shownSelectionCounting) {
        co_return;
    }
    // The rows and the selection are stored with the number, which lets shownSelectionCount check
    // that it still belongs to what is on screen.
    m_shownSelection = ShownSelection{std::move(rows), std::move(selection), count};
}

// Uses the prepared count only if it was made for the present rows and selection; otherwise it
// counts here, which takes longer but gives the right number.
qsizetype TrackTableView::shownSelectionCount() const {
    const QSet<QString>& selection = m_root.get<TrackTableSelectionHolder>().get();
    if (m_shownSelection && m_shownSelection->rows.isSameAs(m_model->rows()) &&
        m_shownSelection->selection == selection) {
        return m_shownSelection->count;
    }
    return TrackDragData::countOf(m_model->rows(), selection); // a drag sooner than the count
}

QString TrackTableView::dragText(int row) const {
    const TrackMeta& t = m_model->trackAt(row);
    const QSet<QString>& selection = m_root.get<TrackTableSelectionHolder>().get();
    // As dragMimeData picks: the row alone, or the selected rows the table shows.
    const qsizetype count = selection.contains(t.id) && selection.size() > 1 ? shownSelectionCount() : 1;
    // With two tracks selected of which a filter shows only the pressed one, the count is 1 and
    // the label names that track, not a number.
    return count == 1 ? t.artist.value_or(QString()) + QStringLiteral(" - ") + t.title
                      : AppLocalizations::of(m_root).tracksCount(count);
}

QDrag* TrackTableView::rowDrag(int row) {
    TrackDragData* mime = dragMimeData(row);
    const QString text = dragText(row);
    QFont font = sized(this->font(), 12, QFont::DemiBold);
    // The label is the text plus 48 px, at most 360. At that limit the text gets 324 px from x =
    // 30, which leaves 6 px free at the right.
    const int width = std::min(360, QFontMetrics(font).horizontalAdvance(text) + 48);
    QPixmap feedback(width, 32);
    feedback.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is handed to the drag.
        QPainter p(&feedback);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(0xFF8B5CF6, 0.9));
        p.drawRoundedRect(QRectF(0, 0, width, 32), 8, 8);
        MaterialIcons::paint(p, QRectF(8, 8, 16, 16), QStringLiteral("music_note"), Qt::white, 16);
        drawText(p, QRectF(30, 0, width - 36, 32), text, Qt::white, font);
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(feedback);
    drag->setHotSpot(QPoint(0, 0));
    return drag;
}

void TrackTableView::startRowDrag(int row) {
    QDrag* drag = rowDrag(row);
    // When runDrag is set it receives the finished drag in place of exec(), which would return
    // only once the drag has ended.
    if (runDrag) {
        runDrag(drag);
        return;
    }
    drag->exec(Qt::CopyAction);
}

TrackRowDelegate::TrackRowDelegate(AppRoot& root, TrackTableView* view)
    : QStyledItemDelegate(view), m_root(root), m_view(view) {}

// Built at the first use and again when the view's font differs from the one the set was made
// from, so painting a cell creates no fonts.
const TrackRowDelegate::Fonts& TrackRowDelegate::fonts() const {
    const QFont& base = m_view->font();
    if (!m_fonts || m_fonts->base != base) {
        // Cached cell pictures name their fonts by this tag: new fonts, new pictures.
        static int generation = 0;
        // The counter is shared by all delegates in the process, so two tables with different
        // fonts never use the same tag and cannot pick up each other's pictures.
        m_fonts = Fonts{QStringLiteral("f%1").arg(++generation),
                        base,
                        sized(base, 11),
                        sized(base, 11, QFont::Normal, true),
                        sized(base, 12, QFont::Normal, true),
                        sized(base, 12),
                        sized(base, 10, QFont::DemiBold),
                        sized(base, 10, QFont::Bold),
                        sized(base, 9, QFont::DemiBold),
                        sized(base, 13),
                        sized(base, 13, QFont::DemiBold),
                        {}};
        // Filled in afterwards because the badge fonts are copies of members that must exist
        // first.
        m_fonts->badges = RowPainting::BadgeFonts{m_fonts->tag, m_fonts->small, m_fonts->badge, m_fonts->camelot,
                                                  m_fonts->energy};
    }
    return *m_fonts;
}

QSize TrackRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return QSize(40, TrackTableView::kRowHeight);
}

void TrackRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QPainter& p = *painter;
    const int row = index.row();
    const auto column = TrackColumn(index.column());
    const TrackMeta& t = m_view->trackModel().trackAt(row);
    const RowLook look = m_view->paintedLookOf(row);
    const bool selected = look.selected;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (look.background.alpha()) {
        p.fillRect(option.rect, look.background);
    }
    // Only the first column draws the coloured edge, so it appears once at the left of the row and
    // not at each cell.
    if (column == TrackColumn::number && look.border.alpha()) {
        p.fillRect(QRect(option.rect.left(), option.rect.top(), look.borderWidth, option.rect.height()), look.border);
    }
    if (look.dimmed) {
        // Set after the background and the edge are filled, so a missing row's text and icons fade
        // while its red tint keeps its strength. restore() at the end undoes it for the next cell.
        p.setOpacity(0.55);
    }
    // Narrowed only after the background has been painted over the full cell, so the row's colour
    // reaches both edges while the texts keep their distance.
    QRect cell = option.rect;
    if (column == TrackColumn::number) {
        cell.setLeft(cell.left() + kPadding);
    } else if (column == TrackColumn::duration) {
        cell.setRight(cell.right() - kPadding);
    }
    const Fonts& fonts = this->fonts();
    const QFont& small = fonts.small;
    const QFont& mono = fonts.mono;
    static const QString kNone = QStringLiteral("--");
    switch (column) {
    case TrackColumn::number:
        // A missing file's warning comes before the playing sign, in the same order RowLook::of
        // uses for the colours.
        if (look.state == RowLook::State::missing) {
            icon(p, QRectF(cell.left(), cell.center().y() - 6.5, 13, 13), QStringLiteral("warning_amber"), withOpacity(kSoftRed),
                 13);
        } else if (m_root.get<DesktopPlayerNotifier>().state().currentTrack &&
                   m_root.get<DesktopPlayerNotifier>().state().currentTrack->id == t.id) {
            icon(p, QRectF(cell.left(), cell.center().y() - 7, 14, 14), QStringLiteral("equalizer"), withOpacity(kGreen), 14);
        } else {
            drawText(p, cell, QString::number(row + 1), white(selected ? 0.54 : 0.2), mono);
        }
        break;
    case TrackColumn::preview:
        paintWaveform(p, QRectF(cell.left(), cell.center().y() - 13.5, cell.width() - 6, 28), t.id);
        break;
    case TrackColumn::title:
        paintTitle(p, cell, row, t, selected);
        break;
    case TrackColumn::artist:
        drawText(p, cell.adjusted(0, 0, -6, 0), t.artist.value_or(kNone), white(selected ? 0.6 : 0.45),
                 fonts.artist);
        break;
    case TrackColumn::genre:
        RowPainting::genreBadge(p, cell, t.displayStyle, fonts.badges);
        break;
    case TrackColumn::bpm: {
        const QString text = TrackTableModel::cellText(t, row, column);
        drawText(p, cell, text, white(0.7), fonts.monoNumber);
        // The dot is placed 3 px behind the tempo's text, so it must be measured with the same
        // font the text was drawn in.
        if (analysedTempoIfAdjusted(m_root, t.id)) {
            const qreal x = cell.left() + QFontMetricsF(fonts.monoNumber).horizontalAdvance(text) + 3;
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xFF22D3EEu));
            p.drawEllipse(QRectF(x, cell.center().y() - 6, 4, 4));
        }
        break;
    }
    case TrackColumn::key:
        // The letter after the tag tells the fonts apart in the cached texts' names, 's' for small
        // and 'm' for mono below. Text in another font needs a letter of its own.
        cachedText(p, cell, t.key.value_or(kNone), white(0.38), small, fonts.tag % u's');
        break;
    case TrackColumn::camelot:
        RowPainting::camelotBadge(p, cell, t.camelot, fonts.badges);
        break;
    case TrackColumn::energy:
        RowPainting::energyIndicator(p, cell, t.displayEnergy, fonts.badges);
        break;
    case TrackColumn::spectral:
        paintSpectral(p, cell, t.id);
        break;
    case TrackColumn::type:
        RowPainting::typeBadge(p, cell, t.trackType, fonts.badges);
        break;
    case TrackColumn::year:
        cachedText(p, cell, t.year.value_or(QString()), white(0.38), mono, fonts.tag % u'm');
        break;
    case TrackColumn::duration:
        drawText(p, cell, TrackColors::formatDuration(t.duration), white(0.45), mono);
        break;
    }
    p.restore();
}

void TrackRowDelegate::paintTitle(QPainter& p, const QRect& cell, int row, const TrackMeta& t, bool selected) const {
    const TitleCellLayout l = m_view->titleLayout(row, cell);
    const TitleFlags f = titleFlags(m_root, t);
    // Thumbnail: the picture (its corners rounded when decoded), a spinner-less loading tint, or
    // the genre placeholder with a note.
    p.save();
    const std::optional<QPixmap> thumb = m_view->thumbnail(t.id);
    // A stored null pixmap leads to the placeholder just like a missing one; the loading look
    // appears only while the track is being fetched or decoded.
    if (thumb && !thumb->isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawPixmap(l.artwork, *thumb, QRectF(thumb->rect()));
    } else {
        const auto [from, to] = artworkGradient(t.displayStyle);
        const bool loading = m_view->isArtworkLoading(t.id) || m_view->isThumbnailDecoding(t.id);
        // The key names everything the placeholder varies by: both gradient colours and whether it
        // shows the arc or the note. Whatever else comes to change the drawing has to go into the
        // key too.
        drawShape(p, l.artwork,
                  QStringLiteral("artwork:") % colorKey(from) % QLatin1Char(':') % colorKey(to) %
                      (loading ? QLatin1String(":loading") : QLatin1String(":note")),
                  [&, from = from, to = to](QPainter& q, QRectF box) {
                      QLinearGradient g(box.topLeft(), box.bottomRight());
                      g.setColorAt(0, from);
                      g.setColorAt(1, to);
                      q.setPen(Qt::NoPen);
                      q.setBrush(g);
                      q.drawRoundedRect(box, kThumbnailRadius, kThumbnailRadius);
                      if (loading) {
                          q.setPen(QPen(white(0.24), 1.5));
                          const double side = box.width() * 0.3;
                          // drawArc() counts in sixteenths of a degree, so this is three quarters
                          // of a circle, starting at the top.
                          q.drawArc(QRectF(box.center() - QPointF(side / 2, side / 2), QSizeF(side, side)), 90 * 16,
                                    270 * 16);
                      } else {
                          MaterialIcons::paint(q, box.adjusted(7, 7, -7, -7), QStringLiteral("music_note"), white(0.3),
                                               14);
                      }
                  });
    }
    p.restore();
    // The area runs from the heart to the title's end, with stars and notes added; a box that is
    // not there is null and adds nothing to the union. A repaint of the artwork strip alone ends
    // here and skips the texts and icons.
    if (!m_view->needsPainting(QRectF(l.heart.topLeft(), l.text.bottomRight()) | l.stars | l.notes)) {
        return; // only the thumbnail is repainted
    }
    // A tiny heart is left out altogether. The box shrinks about its centre: at scale 0.5 the 13
    // px box becomes 6.5 px, and the icon size is rounded to 7 and kept at 1 or more.
    if (const qreal scale = m_view->heartScale(t.id); scale > 0.05) {
        const QRectF full = l.heart.adjusted(1.5, 1.5, -1.5, -1.5);
        const QSizeF size = full.size() * scale;
        icon(p, QRectF(full.center() - QPointF(size.width(), size.height()) / 2, size),
             f.favorite ? QStringLiteral("favorite") : QStringLiteral("favorite_border"),
             f.favorite ? withOpacity(0xFFEF4444) : white(0.08), std::max(1, int(std::lround(13 * scale))));
    }
    for (const auto& [box, kind] : l.marks) {
        if (kind == u"edited") {
            icon(p, box, QStringLiteral("edit"), withOpacity(0xFFF59E0B, 0.6), 11);
        } else if (kind == u"mobile") {
            icon(p, box, QStringLiteral("smartphone"), withOpacity(0xFF06B6D4, 0.75), 11);
        } else if (kind == u"community") {
            icon(p, box, QStringLiteral("cloud"), withOpacity(0xFF8B5CF6, 0.75), 11);
        } else {
            icon(p, box, QStringLiteral("speaker"), withOpacity(0xFFEF4444, 0.7), 12);
        }
    }
    drawText(p, l.text, t.title, selected ? Qt::white : white(0.8),
             selected ? fonts().titleSelected : fonts().title);
    static constexpr double kTitleStarOpacity[] = {0.5, 0.65, 0.8};
    // The table above has three opacities, so the loop stops at three stars whatever the count;
    // each star is a little stronger than the one before.
    for (int i = 0; i < l.starCount && i < 3; ++i) {
        icon(p, QRectF(l.stars.left() + i * kTitleStarSize, l.stars.top(), kTitleStarSize, kTitleStarSize), QStringLiteral("star"),
             withOpacity(0xFFFBBF24, kTitleStarOpacity[i]), kTitleStarSize);
    }
    if (!l.notes.isEmpty()) {
        icon(p, l.notes, QStringLiteral("sticky_note_2"), withOpacity(0xFF8B5CF6, 0.4), 12);
    }
}

void TrackRowDelegate::paintWaveform(QPainter& p, const QRectF& box, const QString& trackId) const {
    // Every analysed track has its preview, not only those played in this run.
    const MiniWaveformBars* bars = m_root.get<MiniWaveformCacheNotifier>().barsFor(trackId);
    // The preview is ordered in device pixels so that it stays sharp: a box of 150 x 28 at ratio 2
    // asks for 300 x 56.
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QPixmap preview =
        bars ? m_view->waveformPreview(trackId, *bars, (box.size() * dpr).toSize(), dpr) : QPixmap();
    // Covers both a track without bars and a picture still being drawn; the faint bar keeps the
    // place until renderWaveforms repaints the column.
    if (preview.isNull()) {
        roundedBar(p, box, white(0.015), kWaveformRadius);
        return;
    }
    p.drawPixmap(box.topLeft(), preview);
}

void TrackRowDelegate::paintSpectral(QPainter& p, const QRectF& box, const QString& trackId) const {
    const MiniWaveformBars* bars = m_root.get<MiniWaveformCacheNotifier>().find(trackId);
    if (!bars) {
        return;
    }
    const std::optional<SpectralBalance> b = spectralBalance(*bars);
    if (!b) {
        return;
    }
    const QRgb colors[3] = {0xFF0055E1, 0xFFFFA600, 0xFFCCCCFF};
    const double shares[3] = {b->bass, b->mid, b->high};
    // The three bars share this bottom line and grow upwards from it. They are 4 px wide and start
    // 5 px apart, at 0, 5 and 10 from the cell's left edge.
    const double bottom = box.center().y() + 7;
    for (int i = 0; i < 3; ++i) {
        const double h = SpectralBalance::barHeight(shares[i]);
        roundedBar(p, QRectF(box.left() + i * 5, bottom - h, 4, h), withOpacity(colors[i], 0.7), 1);
    }
}
