/*
 * Turns library rows dragged onto the flow designer into tracks of the set. The mime check gates
 * every drag event, the payload is decoded to ids, the ids are resolved against the library list,
 * and the records found go to the designer notifier in a single call. The highlight widget takes
 * the drag events that a target passes on: it appears on enter, disappears on leave or drop, and
 * runs the append itself on a drop.
 */
#include "ui/desktop/flow/flow_track_drop.h"

#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "providers/analysis_cache_provider.h"
#include "providers/flow_designer_provider.h"
#include "providers/library_tracks_provider.h"
#include "ui/desktop/library/track_drag.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QFontMetricsF>
#include <QDragEnterEvent>
#include <QHash>
#include <QMimeData>
#include <QPainter>
#include <QSet>

namespace FlowTrackDrop {

// Null data counts as carrying no tracks, so a caller can pass an event's data on without testing
// it.
bool carriesTracks(const QMimeData* data) {
    return data && data->hasFormat(QString::fromLatin1(TrackDrag::kMimeType));
}

int addTracks(AppRoot& root, const QStringList& ids) {
    auto& designer = root.get<FlowDesignerNotifier>();
    const QList<TrackMeta>& library = root.get<LibraryTracksProvider>().get();
    const AnalysisMap& cache = root.get<AnalysisCacheNotifier>().state();
    // Only the dropped ids can be taken already: a set of thousands of nodes is looked up in
    // them rather than hashed whole.
    const QSet<QString> dropped(ids.cbegin(), ids.cend());
    // Starts with the dropped ids already in the set and then grows with each track accepted
    // below. For a drop of A, B, A with B in the set, B is skipped, the first A is added and the
    // second A is skipped.
    QSet<QString> taken;
    for (const FlowNode& node : designer.state().nodes()) {
        if (dropped.contains(node.trackId)) {
            taken.insert(node.trackId);
        }
    }
    // The library list follows the cache's order, so the cache's index finds a record at once;
    // should the two ever differ, a full index is built once.
    QHash<QString, qsizetype> fallback;
    const auto find = [&](const QString& id) -> const TrackMeta* {
        const qsizetype i = cache.indexOf(id);
        if (i >= 0 && i < library.size() && library.at(i).id == id) {
            return &library.at(i);
        }
        // Emptiness doubles as the mark that the index has not been built, so it is filled on the
        // first miss and reused for the later ids of the same drop.
        if (fallback.isEmpty()) {
            for (qsizetype j = 0; j < library.size(); ++j) {
                fallback.insert(library.at(j).id, j);
            }
        }
        const auto it = fallback.constFind(id);
        return it == fallback.constEnd() ? nullptr : &library.at(it.value());
    };
    QList<TrackMeta> added;
    for (const QString& id : ids) {
        if (taken.contains(id)) {
            continue;
        }
        if (const TrackMeta* track = find(id)) {
            taken.insert(id);
            added.append(*track);
        }
    }
    designer.addTracks(added);
    return int(added.size());
}

int addTracks(AppRoot& root, const QMimeData* data) {
    return addTracks(root, TrackDrag::decode(data));
}

} // namespace FlowTrackDrop

FlowDropHighlight::FlowDropHighlight(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setObjectName(QStringLiteral("flowDropHighlight"));
    // The highlight lies over the target, so it must not catch the drag itself: the target has to
    // keep receiving the events it hands over here.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    hide();
}

void FlowDropHighlight::dragEntered(QDragEnterEvent* event, const QRect& area) {
    if (!FlowTrackDrop::carriesTracks(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The area is in the parent's coordinates, as for any child widget's geometry.
    setGeometry(area);
    show();
    raise();
}

void FlowDropHighlight::dragMoved(QDragMoveEvent* event) {
    if (FlowTrackDrop::carriesTracks(event->mimeData())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void FlowDropHighlight::dragLeft(QDragLeaveEvent* event) {
    hide();
    event->accept();
}

void FlowDropHighlight::dropped(QDropEvent* event) {
    // Hidden before the data is looked at, so the frame goes away whether or not the drop is
    // taken.
    hide();
    if (!FlowTrackDrop::carriesTracks(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    FlowTrackDrop::addTracks(m_root, event->mimeData());
}

void FlowDropHighlight::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kViolet, 2));
    p.setBrush(withOpacity(kViolet, 0.08));
    // Inset by half of the 2 px pen, which would otherwise be cut off at the widget's edge.
    p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    const QString text = AppLocalizations::of(m_root).flowDropToAdd();
    const QFont font = pixelFont(13, QFont::DemiBold);
    const double textWidth = QFontMetricsF(font).horizontalAdvance(text);
    // Padding 16, icon 18, gap 8, the text, padding 16. The text therefore starts at 16 + 18 + 8 =
    // 42 from the pill's left edge, the offset used when it is drawn.
    const QSizeF pillSize(16 + 18 + 8 + textWidth + 16, 40);
    const QRectF pill(QPointF(width() / 2.0 - pillSize.width() / 2, height() / 2.0 - pillSize.height() / 2), pillSize);
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(kViolet, 0.9));
    p.drawRoundedRect(pill, 8, 8);
    MaterialIcons::paint(p, QRectF(pill.left() + 16, pill.top(), 18, pill.height()), QStringLiteral("add"), Qt::white, 18);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(pill.left() + 42, pill.top(), textWidth + 2, pill.height()), Qt::AlignLeft | Qt::AlignVCenter,
               text);
}
