/*
 * Shows a track's waveform as an editor and turns clicks, drags, wheel turns and keys into cue,
 * seek, zoom and beat grid commands. The pointer canvas translates raw mouse events into calls on
 * the editor, which hit-tests and snaps positions and then writes to shared notifiers. Those
 * notifiers call back into the refresh methods, which reload cues, zones and corrections and hand
 * fresh painter snapshots to the canvas, minimap and pads. Beat offset and tempo corrections live
 * in the editor first and pass through a saver, which has to be settled before another track's
 * values are loaded and when the editor closes. A cue drag holds back saving and watches the whole
 * application, so each way a drag can stop has to end in the same clean-up.
 */
#include "ui/desktop/waveform/expanded_waveform.h"

#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "providers/analysis_cache_provider.h"
#include "providers/beat_grid_adjustment_saver.h"
#include "providers/community_zone_list_provider.h"
#include "providers/cue_provider.h"
#include "providers/desktop_player_notifier.h"
#include "providers/track_overrides_provider.h"
#include "providers/waveform_notifier.h"
#include "services/cue_service.h"
#include "ui/desktop/library/unified_track_context_menu.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/shortcuts_help.h"
#include "ui/desktop/waveform/cue_dialogs.h"
#include "ui/desktop/waveform/cue_keys.h"
#include "ui/desktop/waveform/cue_list_panel.h"
#include "ui/desktop/waveform/editor_controls.h"
#include "ui/desktop/widgets/circular_progress_indicator.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using waveform_editor::PointerMapping;

namespace {

// The same colour as the #060610 in the editor's style sheet below; change both together, or the
// canvas stands out from the panel around it.
const QColor kEditorBackground{0xFF060610u};

// Takes the first binding whose type matches. A type without a binding gives a null string, so its
// entry in the cue menu gets an empty key hint.
QString cueKeyLetter(CueType type) {
    for (const CueKeyBinding& binding : kCueKeyBindings) {
        if (binding.type == type) {
            return QString::fromLatin1(binding.letter);
        }
    }
    return {};
}

// The look of an on/off chip. The active state uses one violet at two strengths, 0.12 for the fill
// and 0.25 for the border, while the inactive one keeps a faint border, so the chip still reads as
// a control when it is off.
EditorControlLook chipLook(const QString& label, bool active) {
    EditorControlLook look;
    look.text = label;
    look.fontPx = 9;
    look.weight = QFont::DemiBold;
    look.radius = 10;
    look.foreground = active ? kViolet : white(0.18);
    look.background = active ? withOpacity(kViolet, 0.12) : QColor(Qt::transparent);
    look.border = active ? withOpacity(kViolet, 0.25) : white(0.05);
    return look;
}

EditorControlLook iconButtonLook(const QString& icon, const QColor& color = white(0.25)) {
    EditorControlLook look;
    look.icon = icon;
    look.iconPx = 13;
    look.foreground = color;
    return look;
}

// fill and border are opacities of the text's own colour, not colours themselves: kRed with fill
// 0.15 gives a pale red box behind red text. Zero or less means fully transparent, which callers
// use for plain text without a box.
EditorControlLook tintedTextLook(const QString& text, const QColor& color, double fill, double border,
                                 bool mono, QFont::Weight weight = QFont::DemiBold) {
    EditorControlLook look;
    look.text = text;
    look.foreground = color;
    look.background = fill > 0 ? withOpacity(color, fill) : QColor(Qt::transparent);
    look.border = border > 0 ? withOpacity(color, border) : QColor(Qt::transparent);
    look.monospace = mono;
    look.weight = weight;
    return look;
}

QWidget* thinDivider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedSize(1, 14);
    // Makes a bare QWidget paint the background its style sheet gives it.
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(white(0.06))));
    return line;
}

// (colour, label) of a waveform source.
std::pair<QColor, QString> sourceInfo(const QString& source, const AppLocalizations& texts) {
    if (source == QLatin1String("local_fft")) {
        return {kGreen, QStringLiteral("FFT REAL")};
    }
    if (source == QLatin1String("backend_fft")) {
        return {QColor(0xFF3B82F6u), QStringLiteral("FFT SERVER")};
    }
    if (source == QLatin1String("synthetic")) {
        return {kRed, texts.waveformSourceSynthetic()};
    }
    // Whatever is not one of the three names above ends here, a source that was not set included,
    // so the badge has a label in every state.
    return {QColor(0xFF6B7280u), texts.waveformSourceNone()};
}

// Both pointers refer to string literals, which live as long as the program; nothing here is owned
// or freed.
struct SnapModeLook {
    const char* icon;
    const char* word; // "Free", "Beat", "Bar": the same in both languages
};

// The enum's integer value is the row number, so the rows must keep the order in which CueSnapMode
// declares its values. A new mode needs a row here, otherwise the index runs past the table.
SnapModeLook snapModeLook(CueSnapMode mode) {
    static constexpr SnapModeLook kSnapModeLooks[] = {
        {"navigation", "Free"}, {"music_note", "Beat"}, {"view_column", "Bar"}};
    return kSnapModeLooks[int(mode)];
}

QString snapIcon(CueSnapMode mode) {
    return QString::fromLatin1(snapModeLook(mode).icon);
}

QString snapWord(CueSnapMode mode) {
    return QString::fromLatin1(snapModeLook(mode).word);
}

// A label for the two hover popups. Its background is made transparent so that the popup's own
// rounded, tinted box shows through behind the text.
QLabel* popupLabel(QWidget* parent, int px, const QColor& color, QFont::Weight weight = QFont::Normal) {
    QLabel* label = plainLabel(QString(), parent);
    label->setFont(pixelFont(px, weight));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(color)));
    return label;
}

} // namespace

// ---- waveform area ----

WaveformArea::WaveformArea(ExpandedWaveform& editor, QWidget* parent) : QWidget(parent), m_editor(editor) {
    // Without tracking, moves would arrive with a button held down only, and hovering over cues
    // and zones would do nothing.
    setMouseTracking(true);
    // Tells Qt not to clear the widget before painting. In return paintEvent has to cover every
    // pixel, which it does with its background fill.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumHeight(40);

    m_cueTooltip = new QWidget(this);
    // The style sheet set in showCueTooltip selects by this name, which keeps its border and
    // background off the labels inside the tooltip.
    m_cueTooltip->setObjectName(QStringLiteral("cueTooltip"));
    // The tooltip lies over the canvas as its child. Clicks and moves on it have to reach the
    // waveform beneath, or a cue under its own tooltip could not be grabbed.
    m_cueTooltip->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_cueTooltip->setAttribute(Qt::WA_StyledBackground);
    m_cueTooltip->setMaximumWidth(220);
    auto* tipColumn = new QVBoxLayout(m_cueTooltip);
    tipColumn->setContentsMargins(10, 8, 10, 8);
    tipColumn->setSpacing(4);
    auto* tipRow = new QHBoxLayout;
    m_cueTooltipIcon = new IconWidget(QStringLiteral("flag"), Qt::white, 12, m_cueTooltip);
    tipRow->addWidget(m_cueTooltipIcon);
    m_cueTooltipTitle = popupLabel(m_cueTooltip, 11, Qt::white, QFont::Bold);
    m_cueTooltipTime = popupLabel(m_cueTooltip, 10, white(0.38));
    m_cueTooltipTime->setFont(monoFont(10));
    tipRow->addWidget(m_cueTooltipTitle, 1);
    tipRow->addWidget(m_cueTooltipTime);
    tipColumn->addLayout(tipRow);
    m_cueTooltipNote = popupLabel(m_cueTooltip, 10, white(0.54));
    m_cueTooltipNote->setWordWrap(true);
    // Room for two lines of text and 2 px more, so a long note is cut off instead of growing the
    // tooltip: a line spacing of 12 px gives 26 px.
    m_cueTooltipNote->setMaximumHeight(QFontMetrics(m_cueTooltipNote->font()).lineSpacing() * 2 + 2);
    tipColumn->addWidget(m_cueTooltipNote);
    m_cueTooltip->hide();

    m_zonePopup = new QWidget(this);
    m_zonePopup->setObjectName(QStringLiteral("zonePopup"));
    m_zonePopup->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_zonePopup->setAttribute(Qt::WA_StyledBackground);
    m_zonePopup->setFixedWidth(240);
    auto* zoneColumn = new QVBoxLayout(m_zonePopup);
    zoneColumn->setContentsMargins(10, 8, 10, 8);
    zoneColumn->setSpacing(4);
    m_zonePopupTitle = popupLabel(m_zonePopup, 11, Qt::white, QFont::Bold);
    m_zonePopupFacts = popupLabel(m_zonePopup, 10, white(0.4));
    m_zonePopupNote = popupLabel(m_zonePopup, 10, white(0.55));
    m_zonePopupNote->setWordWrap(true);
    QFont italic = m_zonePopupNote->font();
    italic.setItalic(true);
    m_zonePopupNote->setFont(italic);
    // Three lines here, measured with the italic font that was just set, since its metrics can
    // differ from those of the upright one.
    m_zonePopupNote->setMaximumHeight(QFontMetrics(italic).lineSpacing() * 3 + 2);
    auto* zoneRow = new QHBoxLayout;
    m_zonePopupIcon = new IconWidget(QStringLiteral("flag"), Qt::white, 12, m_zonePopup);
    zoneRow->addWidget(m_zonePopupIcon);
    zoneRow->addWidget(m_zonePopupTitle, 1);
    zoneColumn->addLayout(zoneRow);
    zoneColumn->addWidget(m_zonePopupFacts);
    zoneColumn->addWidget(m_zonePopupNote);
    m_zonePopup->hide();
}

// Takes a new snapshot and works out how much of the canvas it changes: everything for the first
// painter, nothing when the painter reports no visible difference, otherwise the whole canvas or
// just the moved markers. Both comparisons need the old painter, so it is replaced last.
void WaveformArea::setPainter(FullWaveformPainter painter) {
    if (!m_painter) {
        update();
    } else if (painter.shouldRepaint(*m_painter)) {
        // A cue dragged along changes its marker's columns alone: the rest of the canvas is left
        // as it is on screen.
        if (const std::optional<QRegion> moved = painter.movedMarkersRegion(*m_painter, size())) {
            update(*moved);
        } else {
            update();
        }
    }
    // Stored even when no repaint was asked for, so the next comparison runs against the latest
    // inputs. update() merely schedules painting, so the paint that follows already uses this
    // painter.
    m_painter = std::move(painter);
}

// Fills and places the tooltip for the hovered cue, or hides it when there is none. hoverX is in
// the canvas's own pixels. refreshArea calls this each time, so the texts follow a cue whose time
// or note has just changed.
void WaveformArea::showCueTooltip(const std::optional<TrackCue>& cue, double hoverX) {
    if (!cue) {
        m_cueTooltip->hide();
        return;
    }
    const QColor color = QColor::fromRgba(cue->color());
    // Shown through a cue's drag, it follows every move: its sheets are set only when the cue's
    // colour changes them.
    restyle(m_cueTooltip,
            QStringLiteral("#cueTooltip { background: %1; border: 1px solid %2; border-radius: 8px; }")
                .arg(cssColor(withOpacity(QColor(0xFF1A1A2Eu), 0.95)), cssColor(withOpacity(color, 0.4))));
    m_cueTooltipIcon->setIcon(cue->iconName());
    m_cueTooltipIcon->setColor(color);
    m_cueTooltipTitle->setText(cue->displayName());
    restyle(m_cueTooltipTitle, QStringLiteral("color: %1; background: transparent;").arg(cssColor(color)));
    m_cueTooltipTime->setText(cue->formattedTimeShort());
    // A note that is present but empty counts as none; the label is hidden so that it leaves no
    // blank row.
    const bool hasNote = cue->note && !cue->note->isEmpty();
    m_cueTooltipNote->setText(hasNote ? *cue->note : QString());
    m_cueTooltipNote->setVisible(hasNote);
    // Has to come after the texts and the note's visibility are set and before the move: the
    // position below is measured up from the bottom edge with the tooltip's new height.
    m_cueTooltip->adjustSize();
    const double w = width() > 0 ? width() : 400;
    // The limits are 8 px on the left and the width less 180 on the right: on a canvas 1000 px
    // wide, 820. Before the first layout the width can be 0, and 400 stands in for it.
    const int left = int(waveform_editor::clampedLeft(hoverX, 8, w - 180));
    m_cueTooltip->move(left, height() - 8 - m_cueTooltip->height());
    m_cueTooltip->show();
    m_cueTooltip->raise();
}

// The counterpart of showCueTooltip for community zones. It sits near the top edge instead of the
// bottom one, so the two popups take opposite ends of the canvas.
void WaveformArea::showZonePopup(const std::optional<CommunityZone>& zone, double hoverX) {
    if (!zone) {
        m_zonePopup->hide();
        return;
    }
    const QColor color = QColor::fromRgba(zone->color());
    restyle(m_zonePopup,
            QStringLiteral("#zonePopup { background: %1; border: 1px solid %2; border-radius: 10px; }")
                .arg(cssColor(withOpacity(QColor(0xFF12121Eu), 0.95)), cssColor(withOpacity(color, 0.35))));
    m_zonePopupIcon->setIcon(zone->iconName());
    m_zonePopupIcon->setColor(color);
    m_zonePopupTitle->setText(zone->displayName().toUpper() + QStringLiteral("   ") +
                              QString::number(zone->djCount) + QStringLiteral(" DJs"));
    restyle(m_zonePopupTitle, QStringLiteral("color: %1; background: transparent;").arg(cssColor(color)));
    // The confidence is a fraction and is shown as a whole percentage: 0.456 becomes 45.6 and is
    // rounded to 46.
    m_zonePopupFacts->setText(QString::number(std::lround(zone->confidence * 100)) +
                              QStringLiteral("% acuerdo   ") + waveform_editor::formatTenths(zone->start) +
                              QStringLiteral(" - ") + waveform_editor::formatTenths(zone->end));
    const bool hasNote = zone->topNote && !zone->topNote->isEmpty();
    m_zonePopupNote->setText(hasNote ? *zone->topNote : QString());
    m_zonePopupNote->setVisible(hasNote);
    m_zonePopup->adjustSize();
    const double w = width() > 0 ? width() : 800;
    // The right limit is the popup's fixed 240 px plus a margin of 8: a canvas 1000 px wide gives
    // 752. The top of 24 lies just below the 20 px band in which handleHover looks for zones, so
    // the popup does not cover the strip being explored.
    m_zonePopup->move(int(waveform_editor::clampedLeft(hoverX, 8, w - 248)), 24);
    m_zonePopup->show();
    m_zonePopup->raise();
}

// The background goes first and covers the whole widget, as the opaque paint attribute demands. Qt
// clips the painter to the region that was asked for, so a repaint of moved markers leaves the
// other columns untouched.
void WaveformArea::paintEvent(QPaintEvent*) {
    ++m_paints;
    QPainter p(this);
    p.fillRect(rect(), kEditorBackground);
    if (m_painter) {
        m_painter->paint(p, size());
    }
}

// Clears the press without telling the editor, for callers that end the drag themselves. With no
// press stored, a move with the button still down counts as hovering, so a drag that was broken
// off cannot resume before a new press.
void WaveformArea::forgetPress() {
    m_pressAt.reset();
    m_dragging = false;
}

bool WaveformArea::event(QEvent* event) {
    // When the mouse grab is taken away in mid-drag, the release that would have ended the drag
    // may not come to this widget, so the drag is ended here.
    if (event->type() == QEvent::UngrabMouse && m_dragging) {
        m_editor.handleDragEnd();
        forgetPress();
    }
    return QWidget::event(event);
}

void WaveformArea::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_pressAt = event->position();
        m_dragging = false;
        // A tap acts on the press, not on the release: by the time a drag begins, the cue under
        // the pointer is already selected. Qt's default double-click handler calls this method
        // too, so the second press of a double click is a second tap.
        m_editor.handleTap(event->position());
    } else if (event->button() == Qt::RightButton) {
        m_editor.handleRightClick(event->position(), event->globalPosition().toPoint());
    }
}

void WaveformArea::mouseMoveEvent(QMouseEvent* event) {
    if (m_pressAt && (event->buttons() & Qt::LeftButton)) {
        if (!m_dragging &&
            (event->position() - *m_pressAt).manhattanLength() >= QApplication::startDragDistance()) {
            m_dragging = true;
            // The editor gets the point of the press, not the present one: the pointer may already
            // have left the narrow marker it went down on.
            m_editor.handleDragStart(*m_pressAt);
        }
        if (m_dragging) {
            m_editor.handleDragUpdate(event->position());
        }
        // No hovering while the button is held, so the hover position stays where it was before
        // the press.
        return;
    }
    if (m_dragging) {
        // The button went up where this area did not see it (a popup took the pointer): the
        // drag ended there, and the store waits for its end.
        m_editor.handleDragEnd();
    }
    // Reached with no left press under way. Dropping the stored press here keeps a later press
    // elsewhere from being measured against an old point.
    m_pressAt.reset();
    m_dragging = false;
    m_editor.handleHover(event->position());
}

// Ends the drag without a last update: the cue stays where the latest move put it. A press that
// never became a drag needs nothing more, since its tap was handled when the button went down.
void WaveformArea::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        if (m_dragging) {
            m_editor.handleDragEnd();
        }
        m_pressAt.reset();
        m_dragging = false;
    }
}

void WaveformArea::leaveEvent(QEvent*) {
    m_editor.handleExit();
}

void WaveformArea::wheelEvent(QWheelEvent* event) {
    // Qt counts a wheel turn in eighths of a degree, 120 for a usual notch; the editor turns that
    // into a zoom or a scroll.
    m_editor.handleWheel(event->angleDelta().y(), event->modifiers().testFlag(Qt::ShiftModifier),
                         event->position());
    // Keeps the turn from travelling on to a parent widget, which might scroll as well.
    event->accept();
}

// ---- minimap ----

MinimapStrip::MinimapStrip(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setFixedHeight(kHeight);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// The comparison has to run before the move, which overwrites the old painter. The new one is kept
// either way, but a repaint is asked for only when it would look different.
void MinimapStrip::setPainter(MinimapPainter painter) {
    const bool changed = !m_painter || painter.shouldRepaint(*m_painter);
    m_painter = std::move(painter);
    if (changed) {
        update();
    }
}

void MinimapStrip::paintEvent(QPaintEvent*) {
    ++m_paints;
    QPainter p(this);
    p.fillRect(rect(), QColor(0xFF050510u));
    // A line one pixel high along the top edge sets the strip off from the waveform above it.
    p.fillRect(QRect(0, 0, width(), 1), white(0.03));
    if (m_painter) {
        m_painter->paint(p, size());
    }
}

// Turns a pixel into a fraction of the whole track. In a strip 800 px wide, 200 gives 0.25; a drag
// past the left edge, say -30, is held at 0 and one past the right edge at 1. A strip without
// width gives 0 instead of dividing by it.
void MinimapStrip::scrollTo(double x) {
    const double w = width();
    m_root.get<WaveformNotifier>().scrollToPosition(w > 0 ? std::clamp(x / w, 0.0, 1.0) : 0.0);
}

void MinimapStrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        scrollTo(event->position().x());
    }
}

void MinimapStrip::mouseMoveEvent(QMouseEvent* event) {
    // With the button held, Qt keeps sending moves here even outside the strip, which is why
    // scrollTo has to clamp.
    if (event->buttons() & Qt::LeftButton) {
        scrollTo(event->position().x());
    }
}

// ---- hot cue pads ----

HotCuePads::HotCuePads(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setFixedHeight(kHeight);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Gives each pad its cue or nothing. The cues are sorted by time first, and hotCuePads then names
// a pad for each one, avoiding the pads in held. Its answer is read index by index beside the
// sorted list, so the two must stay parallel.
QList<std::optional<TrackCue>> HotCuePads::padCues(const QList<TrackCue>& cues, const QList<int>& held) {
    QList<TrackCue> sorted = cues;
    // Stable, so cues at the same time keep the order they came in and do not swap pads between
    // two refreshes.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TrackCue& a, const TrackCue& b) { return a.positionMs < b.positionMs; });
    QList<std::optional<TrackCue>> onPads(kPadCount);
    const QList<int> pads = hotCuePads(sorted, held);
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        // A cue whose pad number is negative or past the last pad is left off the row.
        if (pads[i] >= 0 && pads[i] < kPadCount) {
            onPads[pads[i]] = sorted[i];
        }
    }
    return onPads;
}

// Works out what each pad shows now and repaints the pads that differ from before. The old lists
// are read by pad number, so they must already hold kPadCount entries when this is called.
void HotCuePads::setCues(const QList<TrackCue>& cues, const QList<GridMarker>& markers, bool hasTrack) {
    QList<std::optional<GridMarker>> onPads(kPadCount);
    for (const GridMarker& marker : markers) {
        // When two markers name the same pad, the first in the list keeps it. Numbers outside the
        // row are skipped before they are used as an index.
        if (marker.hotCue && *marker.hotCue >= 0 && *marker.hotCue < kPadCount && !onPads[*marker.hotCue]) {
            onPads[*marker.hotCue] = marker;
        }
    }
    QList<std::optional<TrackCue>> pads = padCues(cues, gridMarkerPads(markers));
    // A cue dragged along changes its own pad (and those it passes) alone.
    for (int i = 0; i < kPadCount; ++i) {
        const std::optional<TrackCue>& had = m_pads[i];
        const std::optional<TrackCue>& has = pads[i];
        // Once the first test has passed, both cues are present or both absent, so had can be read
        // whenever has holds a value. The start time is compared separately because
        // looksLikeButTimes leaves times out, while the pad prints one.
        if (had.has_value() != has.has_value() ||
            (has && !(has->positionMs == had->positionMs && has->looksLikeButTimes(*had))) ||
            m_markers[i] != onPads[i]) {
            update(padRect(i));
        }
    }
    m_pads = std::move(pads);
    m_markers = std::move(onPads);
    // Needs no repaint: it decides whether clicks do anything and is not drawn.
    m_hasTrack = hasTrack;
}

std::optional<TrackCue> HotCuePads::padCue(int index) const {
    if (index < 0 || index >= m_pads.size()) {
        return std::nullopt;
    }
    return m_pads[index];
}

std::optional<GridMarker> HotCuePads::padMarker(int index) const {
    if (index < 0 || index >= m_markers.size()) {
        return std::nullopt;
    }
    return m_markers[index];
}

// The one source of pad geometry for painting, partial updates and clicks, so the three agree.
// There are 4 px at each end and 3 px between pads. Eight pads across 829 px, for example, would
// be 100 px wide each, (829 - 8 - 21) / 8, starting at 4, 107, 210 and so on. The left edge is
// rounded and the width rounded down, so neighbours do not overlap.
QRect HotCuePads::padRect(int index) const {
    const double padWidth = (width() - 8.0 - 3.0 * (kPadCount - 1)) / kPadCount;
    const int left = int(std::round(4 + index * (padWidth + 3)));
    return QRect(left, 3, int(std::floor(padWidth)), height() - 6);
}

void HotCuePads::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    // Clipped to the region being repainted, so the pads skipped in the loop keep their pixels.
    p.fillRect(rect(), QColor(0xFF080810u));
    p.setRenderHint(QPainter::Antialiasing, true);
    for (int i = 0; i < kPadCount; ++i) {
        if (!event->region().intersects(padRect(i))) {
            continue; // the pads around a changed one stay as they are on screen
        }
        // Half a pixel inwards, so the 1 px outline falls on pixel centres and stays sharp with
        // antialiasing on.
        const QRectF box = QRectF(padRect(i)).adjusted(0.5, 0.5, -0.5, -0.5);
        const QString letter(QChar(u'A' + i));
        // A cue takes precedence over a grid marker with the same pad; mousePressEvent tests them
        // in the same order, so a click acts on what is drawn.
        if (const std::optional<TrackCue> cue = padCue(i)) {
            const QColor k = QColor::fromRgba(cue->color());
            p.setBrush(withOpacity(k, 0.15));
            p.setPen(QPen(withOpacity(k, 0.5), 1));
            p.drawRoundedRect(box, 4, 4);
            p.setFont(pixelFont(9, QFont::Bold));
            p.setPen(k);
            const QFontMetricsF metrics(p.font());
            const double letterWidth = metrics.horizontalAdvance(letter);
            // Centres the letter, a gap of 3 and the 9 px icon as one group: a letter 6 px wide
            // makes 18 px in all, so the group starts 9 px left of the middle.
            const double x = box.center().x() - (letterWidth + 3 + 9) / 2;
            p.drawText(QPointF(x, box.top() + 2 + metrics.ascent()), letter);
            MaterialIcons::paint(p, QRectF(x + letterWidth + 3, box.top() + 3, 9, 9), cue->iconName(),
                                 withOpacity(k, 0.8), 9);
            p.setFont(monoFont(8));
            p.setPen(withOpacity(k, 0.7));
            p.drawText(QRectF(box.left(), box.center().y(), box.width(), box.height() / 2 - 1),
                       Qt::AlignCenter, cue->formattedTimeShort());
        } else if (const std::optional<GridMarker> marker = padMarker(i)) {
            // A grid marker's pad: taken, as the DJ program shows it, by no cue of ours.
            p.setBrush(white(0.05));
            p.setPen(QPen(white(0.25), 1));
            p.drawRoundedRect(box, 4, 4);
            p.setFont(pixelFont(9, QFont::Bold));
            p.setPen(white(0.6));
            const QFontMetricsF metrics(p.font());
            // The name gets the box width less 8 px and the letter, held at zero or more for very
            // narrow pads, and is shortened with an ellipsis. A marker without a name leaves just
            // the letter, and trimmed() then removes the trailing space so the letter stays
            // centred.
            const QString head = letter + QLatin1Char(' ') +
                                 metrics.elidedText(marker->name.value_or(QString()), Qt::ElideRight,
                                                    std::max(0.0, box.width() - 8 - metrics.horizontalAdvance(letter)));
            p.drawText(QRectF(box.left() + 2, box.top() + 2, box.width() - 4, metrics.height()), Qt::AlignHCenter,
                       head.trimmed());
            // A throwaway cue, made for its time formatting alone, so marker times look like cue
            // times. Marker positions can have fractions and are rounded first: 1234.6 becomes
            // 1235 ms.
            TrackCue at;
            at.positionMs = std::llround(marker->positionMs);
            p.setFont(monoFont(8));
            p.setPen(white(0.45));
            p.drawText(QRectF(box.left(), box.center().y(), box.width(), box.height() / 2 - 1),
                       Qt::AlignCenter, at.formattedTimeShort());
        } else {
            p.setBrush(white(0.02));
            p.setPen(QPen(white(0.06), 1));
            p.drawRoundedRect(box, 4, 4);
            p.setFont(pixelFont(9, QFont::Bold));
            p.setPen(white(0.12));
            p.drawText(box, Qt::AlignCenter, letter);
        }
    }
}

// A pad with a cue seeks there and selects the cue. A marker's pad only seeks, since there is no
// cue of ours to select, and an empty pad does nothing. A click in a gap between pads matches no
// rectangle and falls through the loop.
void HotCuePads::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_hasTrack) {
        return;
    }
    for (int i = 0; i < kPadCount; ++i) {
        if (!padRect(i).contains(event->position().toPoint())) {
            continue;
        }
        if (const std::optional<TrackCue> cue = padCue(i)) {
            fireAndForget(
                m_root.get<DesktopPlayerNotifier>().seekTo(std::chrono::milliseconds(cue->positionMs)),
                "[Player] seek");
            m_root.get<CueEditNotifier>().selectCue(cue->id);
        } else if (const std::optional<GridMarker> marker = padMarker(i)) {
            fireAndForget(m_root.get<DesktopPlayerNotifier>().seekTo(
                              std::chrono::milliseconds(std::llround(marker->positionMs))),
                          "[Player] seek");
        }
        return;
    }
}

// ---- the editor ----

ExpandedWaveform::ExpandedWaveform(AppRoot& root, QWidget* parent)
    : QWidget(parent), m_root(root), m_hold(new HoldRepeater(this)) {
    // Lets the editor take the keyboard by click and by Tab; without focus its key handlers are
    // not reached.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_StyledBackground);
    setObjectName(QStringLiteral("expandedWaveform"));
    setStyleSheet(QStringLiteral("#expandedWaveform { background: #060610; }"));
    // Started again by each counted tap. When no tap follows within kTapReset, the series and its
    // readout are cleared, while the correction the taps already made stays in place.
    m_tapTimer.setSingleShot(true);
    m_tapTimer.setInterval(kTapReset);
    connect(&m_tapTimer, &QTimer::timeout, this, [this] {
        m_tap.reset();
        m_tappedBpm.reset();
        refreshToolbar();
    });

    // Three pages share the space: the progress ring, the text for no waveform, and the editor
    // itself. refreshAll chooses between them, and other refresh methods test which page is
    // current before they do any work.
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);

    m_loading = new QWidget(this);
    {
        auto* column = new QVBoxLayout(m_loading);
        column->addStretch(1);
        auto* ring = new CircularProgressIndicator(kViolet, m_loading);
        ring->setFixedSize(20, 20);
        column->addWidget(ring, 0, Qt::AlignHCenter);
        column->addSpacing(8);
        m_loadingText = plainLabel(QString(), m_loading);
        m_loadingText->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(kViolet)));
        m_loadingText->setFont(pixelFont(11));
        column->addWidget(m_loadingText, 0, Qt::AlignHCenter);
        column->addStretch(1);
    }
    m_stack->addWidget(m_loading);

    m_empty = plainLabel(QString(), this);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setFont(pixelFont(13));
    m_empty->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(white(0.1))));
    m_stack->addWidget(m_empty);

    // Here m_editor is the page that holds the editing widgets; the member of the same name in
    // WaveformArea is a reference to the whole ExpandedWaveform.
    m_editor = new QWidget(this);
    auto* row = new QHBoxLayout(m_editor);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    row->addLayout(column, 1);
    buildToolbar();
    column->addWidget(m_toolbar);
    buildPlacingBar();
    column->addWidget(m_placingBar);
    m_area = new WaveformArea(*this, m_editor);
    column->addWidget(m_area, 1);
    m_minimap = new MinimapStrip(root, m_editor);
    column->addWidget(m_minimap);
    m_pads = new HotCuePads(root, m_editor);
    column->addWidget(m_pads);
    m_cueList = new CueListPanel(root, m_editor);
    row->addWidget(m_cueList);
    m_stack->addWidget(m_editor);

    // Keeps the waveform in step with the player while the editor is shown.
    root.get<WaveformAutoSync>();
    // The watchers are connected after the widgets are built, because the refreshes they call use
    // the canvas, pads, minimap and toolbar without checking that they exist.
    root.get<WaveformNotifier>().watch(this, [this] { refreshAll(); });
    root.get<DesktopPlayerNotifier>().listen(this, [this](const PlayerState& previous,
                                                          const PlayerState& next) {
        // No track maps to a null string here, which could equal a track whose id is empty, so
        // whether a track is present is compared separately below.
        const auto id = [](const PlayerState& s) { return s.currentTrack ? s.currentTrack->id : QString(); };
        if (id(previous) != id(next) || previous.currentTrack.has_value() != next.currentTrack.has_value()) {
            loseDrag(); // the dragged cue is not on the new track
        }
        // A new track, length or play state needs a full refresh. Everything else, above all the
        // steady progress of playback, takes the cheap path that leaves toolbar, pads and cue
        // lists alone.
        if (id(previous) != id(next) || previous.currentTrack.has_value() != next.currentTrack.has_value() ||
            previous.duration != next.duration || previous.isPlaying != next.isPlaying) {
            refreshAll();
        } else {
            refreshPosition();
        }
    });
    // Cue changes have a lighter path of their own, because a drag sends one for each pointer
    // move.
    root.get<CueServiceNotifier>().watch(this, [this] { refreshCues(); });
    root.get<CueEditNotifier>().watch(this, [this] { refreshAll(); });
    root.get<CueListPanelVisibleHolder>().watch(this, [this] { refreshAll(); });
    root.get<CommunityZoneListProvider>().watch(this, [this] { refreshAll(); });
    root.get<AnalysisCacheNotifier>().watch(this, [this] { refreshAll(); });
    root.get<TrackOverridesNotifier>().watch(this, [this] { storedValuesChanged(); });
    root.get<LocaleNotifier>().watch(this, [this] { refreshAll(); });
    refreshAll();
}

ExpandedWaveform::~ExpandedWaveform() {
    // Gives up a running drag while its clean-up can still work: the application-wide event filter
    // has to go, and the canvas still exists because child widgets are destroyed after this body.
    // The hold is cancelled before settling, so no repeated nudge can follow the last write.
    loseDrag();
    m_hold->cancel();
    m_tapTimer.stop();
    // The panel closes: what was adjusted is written now.
    m_root.get<BeatGridAdjustmentSaver>().settleNow();
}

const PlayerState& ExpandedWaveform::player() const {
    return m_root.get<DesktopPlayerNotifier>().state();
}

std::optional<QString> ExpandedWaveform::trackId() const {
    const std::optional<TrackMeta>& track = player().currentTrack;
    return track ? std::optional<QString>(track->id) : std::nullopt;
}

// The analysis for the track being played, or null. The waveform's own is taken when its track
// matches, or when either side names no track; otherwise the cache is asked by id. With null, the
// beat controls and the facts are hidden and snapping has no grid.
AnalysisPtr ExpandedWaveform::analysis() const {
    const WaveformState& waveform = m_root.get<WaveformNotifier>().state();
    const std::optional<QString> id = trackId();
    // The waveform's analysis describes the track it was made for; another track's would put
    // the grid and every snap on the wrong beats.
    if (waveform.analysis && (!id || !waveform.trackId || waveform.trackId == id)) {
        return waveform.analysis;
    }
    if (id) {
        if (const AnalysisPtr* cached = m_root.get<AnalysisCacheNotifier>().state().find(*id)) {
            return *cached;
        }
    }
    return nullptr;
}

qint64 ExpandedWaveform::durationMs() const {
    return player().duration.count();
}

// The share of the track already played: 30 s of 120 s gives 0.25. While the length is unknown it
// is 0, and a position reported slightly past the end is held at 1.
double ExpandedWaveform::playheadFraction() const {
    const PlayerState& state = player();
    if (state.duration.count() <= 0) {
        return 0;
    }
    return std::clamp(double(state.position.count()) / double(state.duration.count()), 0.0, 1.0);
}

// A snapshot of width, zoom, scroll and length. Each pointer event takes a new one, so a zoom or a
// resize between two events is taken into account.
PointerMapping ExpandedWaveform::mapping() const {
    const WaveformState& waveform = m_root.get<WaveformNotifier>().state();
    return PointerMapping{double(m_area->width()), waveform.zoomLevel, waveform.scrollOffset, durationMs()};
}

std::optional<QString> ExpandedWaveform::hitTestCue(double f) const {
    const WaveformState& waveform = m_root.get<WaveformNotifier>().state();
    // The width is left out rather than passed as 0 when the canvas has not been laid out yet.
    return waveform_editor::hitTestCue(m_cues, f, waveform.zoomLevel, waveform.scrollOffset, durationMs(),
                                       m_area->width() > 0 ? std::optional<double>(m_area->width())
                                                           : std::nullopt);
}

// The grid with the corrections now on screen, saved or not, so cues snap to the beat lines the
// user sees. Without an analysis there is no grid.
std::optional<BeatGrid> ExpandedWaveform::snapGrid() const {
    const AnalysisPtr current = analysis();
    if (!current) {
        return std::nullopt;
    }
    return BeatGrid::forSnapping(*current, m_beatOffset, m_bpmAdjust);
}

// ---- refreshing ----

void ExpandedWaveform::loadTrackValues() {
    const std::optional<QString> id = trackId();
    // The flag is for the very first call: with no track playing, the id would equal the initial
    // empty one and the loading would be skipped.
    if (m_loadedOnce && id == m_lastTrackId) {
        return;
    }
    // A correction of the previous track is written before this track's values replace it.
    m_root.get<BeatGridAdjustmentSaver>().settleNow();
    // A button still held down would otherwise go on nudging, now on the new track's values.
    m_hold->cancel();
    m_loadedOnce = true;
    m_lastTrackId = id;
    // Set to neutral first, so a track without stored values does not inherit the corrections of
    // the one before.
    m_beatOffset = 0;
    m_bpmAdjust = 0;
    m_gridMarkers.clear();
    if (id) {
        if (const TrackOverride* stored = m_root.get<TrackOverridesNotifier>().state().find(*id)) {
            m_beatOffset = stored->beatOffset.value_or(0);
            m_bpmAdjust = stored->bpmAdjust.value_or(0);
            m_gridMarkers = stored->gridMarkers.value_or(QList<GridMarker>{});
        }
    }
}

// Takes over corrections that changed in the store from elsewhere. It holds back while the saver
// has something pending, since the values on screen are then newer than the stored ones, and while
// the displayed track has not been loaded yet.
void ExpandedWaveform::storedValuesChanged() {
    const std::optional<QString> id = trackId();
    if (!id || !m_loadedOnce || id != m_lastTrackId || m_root.get<BeatGridAdjustmentSaver>().hasPending()) {
        return;
    }
    const TrackOverride* stored = m_root.get<TrackOverridesNotifier>().state().find(*id);
    const double beatOffset = stored ? stored->beatOffset.value_or(0) : 0;
    const double bpmAdjust = stored ? stored->bpmAdjust.value_or(0) : 0;
    QList<GridMarker> markers =
        stored && stored->gridMarkers ? *stored->gridMarkers : QList<GridMarker>{};
    // The editor's own writes come back as notifications too; equal values end here without a
    // redraw.
    if (beatOffset == m_beatOffset && bpmAdjust == m_bpmAdjust && markers == m_gridMarkers) {
        return;
    }
    m_beatOffset = beatOffset;
    m_bpmAdjust = bpmAdjust;
    m_gridMarkers = std::move(markers);
    // Redraws without telling the saver, since these values came from the store and need no
    // writing back.
    if (m_stack->currentWidget() == m_editor) {
        refreshToolbar();
        m_pads->setCues(m_cues, m_gridMarkers, trackId().has_value());
        refreshArea();
    }
}

// The stored record with the offset and tempo on screen put over it. Its other fields are kept, so
// a tempo worked out from it reflects what is stored for the track as well as an adjustment that
// is not saved yet. It returns a copy and leaves the store unchanged.
TrackOverride ExpandedWaveform::workingOverride() const {
    TrackOverride working;
    if (const std::optional<QString> id = trackId()) {
        if (const TrackOverride* stored = m_root.get<TrackOverridesNotifier>().state().find(*id)) {
            working = *stored;
        }
    }
    working.beatOffset = m_beatOffset;
    working.bpmAdjust = m_bpmAdjust;
    return working;
}

// The full refresh: it reloads the track's corrections, cues and zones, picks the page and then
// updates each part of the editor. The loading comes first because everything after it reads those
// members.
void ExpandedWaveform::refreshAll() {
    const AppLocalizations& texts = AppLocalizations::of(m_root);
    const WaveformState& waveform = m_root.get<WaveformNotifier>().state();
    loadTrackValues();
    const std::optional<QString> id = trackId();
    m_cues = id ? trackCues(m_root, *id) : QList<TrackCue>{};
    m_zones = id ? m_root.get<CommunityZoneListProvider>().zonesFor(*id) : QList<CommunityZone>{};

    m_loadingText->setText(texts.waveformComputing());
    m_empty->setText(texts.waveformNone());
    // Tested before the data, so the ring also shows when an older waveform is still present.
    if (waveform.isLoading) {
        m_stack->setCurrentWidget(m_loading);
        // The nudge buttons go out of sight with the page, so a hold on one of them has to stop
        // too.
        m_hold->cancel();
        return;
    }
    if (!waveform.hasData()) {
        m_stack->setCurrentWidget(m_empty);
        m_hold->cancel();
        return;
    }
    const bool wasShown = m_stack->currentWidget() == m_editor;
    m_stack->setCurrentWidget(m_editor);
    // Takes the focus when the editor page first appears, not on each refresh; otherwise any
    // change in a store would pull the keyboard away from another widget.
    if (!wasShown && isVisible()) {
        setFocus(Qt::OtherFocusReason);
    }
    refreshToolbar();
    refreshPlacingBar();
    // At zoom 1 the canvas already shows the whole track, so the strip would repeat it.
    m_minimap->setVisible(waveform.zoomLevel > 1);
    m_pads->setVisible(m_showCues);
    m_pads->setCues(m_cues, m_gridMarkers, id.has_value());
    m_cueList->setVisible(m_showCues && m_root.get<CueListPanelVisibleHolder>().get());
    refreshArea();
    refreshMinimap();
}

void ExpandedWaveform::refreshCues() {
    // On another page the notice may mean more than a cue change, so the full refresh decides what
    // to show.
    if (m_stack->currentWidget() != m_editor) {
        refreshAll();
        return;
    }
    // A change of the cue store, one for every pointer move of a cue drag: only what shows cues
    // follows (the waveform, the pads, and the toolbar's count when it changes). The list kept
    // when nothing of this track changed lets the waveform keep its layers.
    const std::optional<QString> id = trackId();
    QList<TrackCue> cues = id ? trackCues(m_root, *id) : QList<TrackCue>{};
    if (sameCueLooks(cues, m_cues)) {
        return;
    }
    const bool countChanged = cues.size() != m_cues.size();
    m_cues = std::move(cues);
    if (countChanged) {
        refreshToolbar();
    }
    m_pads->setCues(m_cues, m_gridMarkers, id.has_value());
    refreshArea();
}

// The path for playback progress: the canvas and the minimap draw the playhead, while the toolbar,
// pads and cue list do not depend on it.
void ExpandedWaveform::refreshPosition() {
    if (m_stack->currentWidget() != m_editor) {
        return;
    }
    refreshArea();
    refreshMinimap();
}

// Gathers everything the canvas draws into one snapshot and wraps it in a painter. Calling this
// often costs little painting, because setPainter compares the snapshot with the last one and asks
// for a repaint only where something differs. It also updates the popups and the cursor, which
// depend on the same hover state.
void ExpandedWaveform::refreshArea() {
    const WaveformState& waveform = m_root.get<WaveformNotifier>().state();
    const CueEditState& edit = m_root.get<CueEditNotifier>().state();
    FullWaveformInputs in;
    in.spectral = waveform.spectral;
    in.samples = waveform.samples;
    in.progress = playheadFraction();
    in.zoomLevel = waveform.zoomLevel;
    in.scrollOffset = waveform.scrollOffset;
    // The painter works in seconds and the player in milliseconds: when the waveform has no length
    // of its own, 215500 ms become 215.5.
    in.duration = waveform.duration > 0 ? waveform.duration : double(player().duration.count()) / 1000.0;
    in.analysis = analysis();
    in.hoverFraction = m_hoverFraction;
    in.showBeatGrid = m_showBeats;
    in.showCues = m_showCues;
    in.showCommunity = m_showCommunity;
    in.cues = m_cues;
    in.selectedCueId = edit.selectedCueId;
    in.hoveredCueId = edit.hoveredCueId;
    in.editActive = edit.mode != CueEditMode::none;
    in.placingType = edit.placingType;
    in.communityZones = m_zones;
    in.beatOffset = m_beatOffset;
    in.bpmAdjust = m_bpmAdjust;
    in.gridMarkers = m_gridMarkers;
    // Handed to each new painter, so layers drawn by one can be used again by the next.
    in.layers = m_areaLayers;
    m_area->setPainter(FullWaveformPainter(std::move(in)));

    // The hover fraction runs over the canvas's width, so multiplying gives the pointer's x back.
    // The 0.5 is a filler: without a hover position both popups are hidden anyway.
    const double hoverX = m_hoverFraction.value_or(0.5) * m_area->width();
    std::optional<TrackCue> hovered;
    // The cue is looked up in the current list by its id, so the tooltip follows a cue that moves
    // and vanishes once the cue has been removed.
    if (edit.hoveredCueId && m_hoverFraction) {
        for (const TrackCue& cue : std::as_const(m_cues)) {
            if (cue.id == *edit.hoveredCueId) {
                hovered = cue;
                break;
            }
        }
    }
    m_area->showCueTooltip(hovered, hoverX);
    m_area->showZonePopup(m_hoverFraction ? m_hoveredZone : std::nullopt, hoverX);
    // Placing comes first: the cross stays even over an existing cue, because a click there would
    // place a new cue and not grab the old one.
    m_area->setCursor(edit.mode == CueEditMode::placing ? Qt::CrossCursor
                      : edit.hoveredCueId               ? Qt::OpenHandCursor
                                                        : Qt::PointingHandCursor);
}

void ExpandedWaveform::refreshMinimap() {
    const WaveformState& waveform = m_root.get<WaveformNotifier>().state();
    // The same condition hides the strip in refreshAll, so no painter is built while it is out of
    // sight. The window passed below is the visible share of the track: zoom 4 gives 0.25.
    if (!(waveform.zoomLevel > 1)) {
        return;
    }
    m_minimap->setPainter(MinimapPainter(waveform.spectral, waveform.samples, playheadFraction(),
                                         waveform.scrollOffset, 1.0 / waveform.zoomLevel, m_minimapBars));
}

// ---- toolbar ----

void ExpandedWaveform::buildToolbar() {
    // Creates the controls once, each under a name, and connects their actions. Looks, texts and
    // visibility come later from refreshToolbar, which finds the controls by the same names, so a
    // rename has to be made in both.
    m_toolbar = new QWidget(m_editor);
    m_toolbar->setObjectName(QStringLiteral("waveformToolbar"));
    m_toolbar->setAttribute(Qt::WA_StyledBackground);
    m_toolbar->setFixedHeight(kToolbarHeight);
    m_toolbar->setStyleSheet(
        QStringLiteral("#waveformToolbar { background: #0A0A16; border-bottom: 1px solid %1; }")
            .arg(cssColor(white(0.03))));
    auto* row = new QHBoxLayout(m_toolbar);
    row->setContentsMargins(8, 3, 8, 3);
    row->setSpacing(4);
    const auto add = [&](const QString& name) {
        auto* control = new EditorControl(m_toolbar);
        control->setFixedHeight(22);
        // Enter while placing places, whichever of the toolbar's controls the keys are on.
        control->installEventFilter(this);
        m_controls.insert(name, control);
        row->addWidget(control);
        return control;
    };

    row->addWidget(new IconWidget(QStringLiteral("equalizer"), kViolet, 12, m_toolbar));
    QLabel* title = plainLabel(QStringLiteral("WAVEFORM"), m_toolbar);
    title->setFont(pixelFont(9, QFont::ExtraBold, 1.2));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(white(0.2))));
    row->addWidget(title);
    // Controls with an arrow cursor just show something; no tap is connected to them.
    add(QStringLiteral("source"))->setCursor(Qt::ArrowCursor);
    connect(add(QStringLiteral("community")), &EditorControl::tapped, this, [this] {
        m_showCommunity = !m_showCommunity;
        if (!m_showCommunity) {
            // handleHover leaves this value alone while the zones are off, so without the reset
            // the last zone's popup would stay up.
            m_hoveredZone.reset();
        }
        refreshAll();
    });
    add(QStringLiteral("zoneCount"))->setCursor(Qt::ArrowCursor);
    connect(add(QStringLiteral("beats")), &EditorControl::tapped, this, [this] {
        m_showBeats = !m_showBeats;
        refreshAll();
    });
    // Each nudge carries the time of the press or release that made it, and a hold's release
    // settles at its own time, so nudges close together join one undo step.
    const auto nudger = [this, &add](const QString& name, double bpmStep, double offsetStep) {
        EditorControl* button = add(name);
        m_hold->attach(
            button, [this, button, bpmStep, offsetStep] { nudge(bpmStep, offsetStep, button->inputTime()); },
            [this, button] { m_root.get<BeatGridAdjustmentSaver>().settleNow(button->inputTime()); });
    };
    // Steps of 0.01 BPM for the tempo, and of 0.002 s, which is 2 ms, for the offset below.
    nudger(QStringLiteral("bpmDown"), -0.01, 0);
    connect(add(QStringLiteral("bpmReadout")), &EditorControl::tapped, this, [this] { resetBpm(); });
    nudger(QStringLiteral("bpmUp"), 0.01, 0);
    QWidget* beatDivider = thinDivider(m_toolbar);
    beatDivider->setObjectName(QStringLiteral("beatDivider"));
    row->addWidget(beatDivider);
    nudger(QStringLiteral("offsetDown"), 0, -0.002);
    connect(add(QStringLiteral("offsetReadout")), &EditorControl::tapped, this, [this] { resetOffset(); });
    nudger(QStringLiteral("offsetUp"), 0, 0.002);
    QWidget* tapDivider = thinDivider(m_toolbar);
    tapDivider->setObjectName(QStringLiteral("tapDivider"));
    row->addWidget(tapDivider);
    connect(add(QStringLiteral("tap")), &EditorControl::tapped, this, [this] {
        if (m_tapMode) {
            onTapBeat();
        } else {
            setTapMode(true);
        }
    });
    connect(add(QStringLiteral("tapClose")), &EditorControl::tapped, this, [this] { setTapMode(false); });
    connect(add(QStringLiteral("cues")), &EditorControl::tapped, this, [this] {
        m_showCues = !m_showCues;
        refreshAll();
    });
    add(QStringLiteral("cueCount"))->setCursor(Qt::ArrowCursor);
    row->addWidget(thinDivider(m_toolbar));
    for (const CueType type : kAllCueTypes) {
        // A custom cue needs a dialog first, so it gets no placing button; the right-click menu
        // offers it instead.
        if (type == CueType::custom) {
            continue;
        }
        EditorControl* button = add(QStringLiteral("cueType:") + cueTypeId(type));
        button->setFixedSize(22, 22);
        connect(button, &EditorControl::tapped, this, [this, type] { togglePlacing(type); });
    }
    connect(add(QStringLiteral("snap")), &EditorControl::tapped, this,
            [this] { m_root.get<CueEditNotifier>().cycleSnapMode(); });
    connect(add(QStringLiteral("cancel")), &EditorControl::tapped, this,
            [this] { m_root.get<CueEditNotifier>().cancel(); });
    row->addStretch(1);
    add(QStringLiteral("facts"))->setCursor(Qt::ArrowCursor);
    EditorControl* fit = add(QStringLiteral("fit"));
    fit->setFixedWidth(22);
    QSizePolicy keep = fit->sizePolicy();
    keep.setRetainSizeWhenHidden(true); // the controls to its right stay put when it shows
    fit->setSizePolicy(keep);
    connect(fit, &EditorControl::tapped, this, [this] { m_root.get<WaveformNotifier>().resetZoom(); });
    connect(add(QStringLiteral("zoomOut")), &EditorControl::tapped, this,
            [this] { m_root.get<WaveformNotifier>().zoomOut(); });
    EditorControl* zoomReadout = add(QStringLiteral("zoomReadout"));
    zoomReadout->setFixedWidth(32);
    zoomReadout->setCursor(Qt::ArrowCursor);
    connect(add(QStringLiteral("zoomIn")), &EditorControl::tapped, this,
            [this] { m_root.get<WaveformNotifier>().zoomIn(); });
    row->addWidget(thinDivider(m_toolbar));
    EditorControl* toggle = add(QStringLiteral("panelToggle"));
    toggle->setFixedSize(22, 22);
    connect(toggle, &EditorControl::tapped, this, [this] {
        CueListPanelVisibleHolder& visible = m_root.get<CueListPanelVisibleHolder>();
        visible.set(!visible.get());
    });
    connect(add(QStringLiteral("close")), &EditorControl::tapped, this,
            [this] { m_root.get<WaveformNotifier>().setExpanded(false); });
}

// Sets look, text, tooltip and visibility of each control from the present state. It reads nothing
// back from the controls, so it can be called after any change and in any order with the other
// refreshes.
void ExpandedWaveform::refreshToolbar() {
    ++m_toolbarRefreshes;
    const AppLocalizations& texts = AppLocalizations::of(m_root);
    const WaveformState& waveform = m_root.get<WaveformNotifier>().state();
    const CueEditState& edit = m_root.get<CueEditNotifier>().state();
    const AnalysisPtr current = analysis();
    const bool hasTrack = player().currentTrack.has_value();

    const auto [sourceColor, sourceLabel] = sourceInfo(waveform.source, texts);
    control(QStringLiteral("source"))
        ->setLook(tintedTextLook(sourceLabel, sourceColor, 0.12, 0.3, false, QFont::Bold));
    EditorControl* community = control(QStringLiteral("community"));
    community->setLook(chipLook(texts.waveformCommunity(), m_showCommunity));
    community->setToolTip(texts.waveformCommunityTooltip().toHtmlEscaped());
    EditorControl* zoneCount = control(QStringLiteral("zoneCount"));
    zoneCount->setLook(tintedTextLook(QString::number(m_zones.size()), kGreen, 0.15, 0, false, QFont::Bold));
    zoneCount->setVisible(!m_zones.isEmpty());
    control(QStringLiteral("beats"))->setLook(chipLook(QStringLiteral("Beats"), m_showBeats));

    // The beat controls need both the grid switched on and an analysis to correct.
    const bool beatControls = m_showBeats && current;
    if (!beatControls) {
        m_hold->cancel(); // hidden controls cannot be held
    }
    for (const char* name :
         {"bpmDown", "bpmReadout", "bpmUp", "offsetDown", "offsetReadout", "offsetUp", "tap"}) {
        control(QString::fromLatin1(name))->setVisible(beatControls);
    }
    // Looked up by the names given in buildToolbar and used without a check, so those two names
    // must stay the same in both places.
    m_toolbar->findChild<QWidget*>(QStringLiteral("beatDivider"))->setVisible(beatControls);
    m_toolbar->findChild<QWidget*>(QStringLiteral("tapDivider"))->setVisible(beatControls);
    control(QStringLiteral("tapClose"))->setVisible(beatControls && m_tapMode);
    control(QStringLiteral("bpmDown"))->setLook(iconButtonLook(QStringLiteral("fast_rewind")));
    control(QStringLiteral("bpmUp"))->setLook(iconButtonLook(QStringLiteral("fast_forward")));
    control(QStringLiteral("offsetDown"))->setLook(iconButtonLook(QStringLiteral("chevron_left")));
    control(QStringLiteral("offsetUp"))->setLook(iconButtonLook(QStringLiteral("chevron_right")));
    control(QStringLiteral("tapClose"))->setLook(iconButtonLook(QStringLiteral("close")));
    // Rounded so that a tiny remainder from adding decimal steps counts as zero; otherwise a
    // correction that was taken back would still be shown in colour.
    const double bpmAdjust = waveform_editor::roundMillionths(m_bpmAdjust);
    const double beatOffset = waveform_editor::roundMillionths(m_beatOffset);
    EditorControl* bpmReadout = control(QStringLiteral("bpmReadout"));
    bpmReadout->setLook(
        bpmAdjust != 0
            ? tintedTextLook(waveform_editor::bpmAdjustReadout(bpmAdjust), kRed, 0.15, 0, true)
            : tintedTextLook(waveform_editor::bpmAdjustReadout(bpmAdjust), white(0.25), 0, 0, true));
    const TrackOverride working = workingOverride();
    // Only read with a track shown.
    const double tempo = current ? TrackMeta::tempoInUse(*current, &working) : 0.0;
    if (current) {
        bpmReadout->setToolTip((QStringLiteral("BPM adjust (±0.01) -- click to reset\n") +
                                texts.waveformAdjusted() + QStringLiteral(": ") +
                                QString::number(tempo, 'f', 2) + QStringLiteral(" BPM"))
                                   .toHtmlEscaped());
    }
    EditorControl* offsetReadout = control(QStringLiteral("offsetReadout"));
    offsetReadout->setLook(
        beatOffset != 0
            ? tintedTextLook(waveform_editor::beatOffsetReadout(beatOffset), kGreen, 0.15, 0, true)
            : tintedTextLook(waveform_editor::beatOffsetReadout(beatOffset), white(0.25), 0, 0, true));
    offsetReadout->setToolTip(texts.waveformOffsetTooltip().toHtmlEscaped());
    // In tap mode the label shows the count of taps and the tempo found so far; outside it, the
    // plain prompt.
    EditorControlLook tapLook =
        m_tapMode
            ? tintedTextLook(waveform_editor::tapLabel(true, m_tap.count(), m_tappedBpm), kGreen, 0.2, 0.4,
                             false, QFont::Bold)
            : tintedTextLook(waveform_editor::tapLabel(false, 0, std::nullopt), white(0.38), 0, 0, false);
    tapLook.icon = QStringLiteral("touch_app");
    tapLook.iconPx = 11;
    control(QStringLiteral("tap"))->setLook(tapLook);

    control(QStringLiteral("cues"))->setLook(chipLook(QStringLiteral("Cues"), m_showCues));
    EditorControl* cueCount = control(QStringLiteral("cueCount"));
    EditorControlLook badge =
        tintedTextLook(QString::number(m_cues.size()), kViolet, 0.15, 0, false, QFont::Bold);
    badge.fontPx = 8;
    badge.radius = 8;
    cueCount->setLook(badge);
    cueCount->setVisible(m_showCues && !m_cues.isEmpty());

    for (const CueType type : kAllCueTypes) {
        EditorControl* button = control(QStringLiteral("cueType:") + cueTypeId(type));
        // The loop runs over all the types, and the custom one has no button.
        if (!button) {
            continue;
        }
        const QColor k = QColor::fromRgba(cueTypeColor(type));
        // Both tests are needed: the type says which button is lit, the mode says whether placing
        // is going on at all.
        const bool active = edit.mode == CueEditMode::placing && edit.placingType == type;
        EditorControlLook look;
        look.icon = cueTypeIconName(type);
        look.iconPx = 11;
        if (active) {
            look.foreground = k;
            look.background = withOpacity(k, 0.2);
            look.border = withOpacity(k, 0.6);
            look.borderWidth = 1;
        } else {
            look.foreground = white(hasTrack ? 0.3 : 0.08);
            look.border = white(hasTrack ? 0.08 : 0.03);
            look.borderWidth = 0.5;
        }
        button->setLook(look);
        button->setEnabled(hasTrack);
        button->setToolTip(cueTypeDisplayName(type) + QStringLiteral(" (") + cueKeyLetter(type) +
                           QLatin1Char(')'));
    }
    EditorControl* snap = control(QStringLiteral("snap"));
    EditorControlLook snapLook =
        edit.snapMode == CueSnapMode::free
            ? tintedTextLook(snapWord(edit.snapMode).toUpper(), white(0.25), 0, 0, false, QFont::Bold)
            : tintedTextLook(snapWord(edit.snapMode).toUpper(), kViolet, 0.12, 0.3, false, QFont::Bold);
    // The helper made the border transparent because it was given 0; a neutral outline keeps the
    // button visible as such when snapping is off.
    if (edit.snapMode == CueSnapMode::free) {
        snapLook.border = white(0.08);
    }
    snapLook.icon = snapIcon(edit.snapMode);
    snapLook.iconPx = 11;
    snap->setLook(snapLook);
    snap->setToolTip(edit.snapMode == CueSnapMode::free   ? texts.waveformSnapFreeTooltip()
                     : edit.snapMode == CueSnapMode::beat ? texts.waveformSnapBeatTooltip()
                                                          : texts.waveformSnapBarTooltip());
    EditorControl* cancel = control(QStringLiteral("cancel"));
    cancel->setLook(iconButtonLook(QStringLiteral("close"), withOpacity(kSoftRed, 0.6)));
    // Shown in any edit mode, which includes moving a cue as well as placing one.
    cancel->setVisible(edit.mode != CueEditMode::none);

    EditorControl* facts = control(QStringLiteral("facts"));
    if (current) {
        // The track shown: its length as the player knows it where the analysis has none.
        const double seconds = current->duration > 0 ? current->duration : double(durationMs()) / 1000.0;
        facts->setLook(tintedTextLook(texts.waveformDuration() + QStringLiteral(": ") +
                                          waveform_editor::formatDuration(seconds) + QStringLiteral("   ") +
                                          texts.statusAverageBpm() + QString::number(tempo, 'f', 1),
                                      white(0.18), 0, 0, false, QFont::Normal));
    }
    facts->setVisible(current != nullptr);
    EditorControl* fit = control(QStringLiteral("fit"));
    fit->setLook(iconButtonLook(QStringLiteral("fit_screen")));
    fit->setVisible(waveform.zoomLevel > 1);
    control(QStringLiteral("zoomOut"))->setLook(iconButtonLook(QStringLiteral("remove")));
    control(QStringLiteral("zoomReadout"))
        ->setLook(tintedTextLook(waveform_editor::formatZoom(waveform.zoomLevel), white(0.25), 0, 0, true,
                                 QFont::Normal));
    control(QStringLiteral("zoomIn"))->setLook(iconButtonLook(QStringLiteral("add")));
    const bool panelVisible = m_root.get<CueListPanelVisibleHolder>().get();
    EditorControlLook toggleLook =
        iconButtonLook(QStringLiteral("list"), panelVisible ? kViolet : white(0.25));
    toggleLook.background = panelVisible ? withOpacity(kViolet, 0.15) : QColor(Qt::transparent);
    toggleLook.border = panelVisible ? withOpacity(kViolet, 0.3) : white(0.06);
    EditorControl* toggle = control(QStringLiteral("panelToggle"));
    toggle->setLook(toggleLook);
    toggle->setToolTip(texts.waveformCuePanelTooltip());
    control(QStringLiteral("close"))->setLook(iconButtonLook(QStringLiteral("close")));
}

void ExpandedWaveform::buildPlacingBar() {
    m_placingBar = new QWidget(m_editor);
    m_placingBar->setObjectName(QStringLiteral("placingBar"));
    m_placingBar->setAttribute(Qt::WA_StyledBackground);
    m_placingBar->setFixedHeight(kPlacingBarHeight);
    auto* row = new QHBoxLayout(m_placingBar);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(6);
    m_placingIcon = new IconWidget(QStringLiteral("flag"), Qt::white, 12, m_placingBar);
    row->addWidget(m_placingIcon);
    m_placingText = plainLabel(QString(), m_placingBar);
    m_placingText->setFont(pixelFont(10, QFont::DemiBold));
    row->addWidget(m_placingText);
    m_placingKeys = plainLabel(QString(), m_placingBar);
    m_placingKeys->setObjectName(QStringLiteral("placingKeys"));
    m_placingKeys->setFont(pixelFont(9));
    row->addWidget(m_placingKeys, 0);
    row->addStretch(1);
    m_placingSnap = plainLabel(QString(), m_placingBar);
    m_placingSnap->setFont(pixelFont(9));
    row->addWidget(m_placingSnap);
    m_placingCancel = new EditorControl(m_placingBar);
    m_placingCancel->setFixedHeight(18);
    row->addWidget(m_placingCancel);
    connect(m_placingCancel, &EditorControl::tapped, this,
            [this] { m_root.get<CueEditNotifier>().cancel(); });
}

// Shows the bar while a cue type is being placed and colours all of it from that type. The early
// return matters for the rest of the method, which reads placingType without checking it again.
void ExpandedWaveform::refreshPlacingBar() {
    const CueEditState& edit = m_root.get<CueEditNotifier>().state();
    const bool placing = edit.mode == CueEditMode::placing && edit.placingType;
    m_placingBar->setVisible(placing);
    if (!placing) {
        return;
    }
    const AppLocalizations& texts = AppLocalizations::of(m_root);
    const QColor c = QColor::fromRgba(cueTypeColor(*edit.placingType));
    m_placingBar->setStyleSheet(QStringLiteral("#placingBar { background: %1; border-bottom: 1px solid %2; }")
                                    .arg(cssColor(withOpacity(c, 0.12)), cssColor(withOpacity(c, 0.3))));
    // This cast relies on buildPlacingBar having put an IconWidget there; another widget type
    // would need this line changed as well.
    auto* icon = static_cast<IconWidget*>(m_placingIcon);
    icon->setIcon(cueTypeIconName(*edit.placingType));
    icon->setColor(c);
    m_placingText->setText(texts.waveformPlacingPrefix() + cueTypeDisplayName(*edit.placingType));
    m_placingText->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(c)));
    // Beside the click, the keys that place the cue at the playhead, as the shortcut list names them.
    QStringList keys;
    for (const DesktopShortcutsHelp::Shortcut& s : DesktopShortcutsHelp::editorPlayheadShortcuts(texts)) {
        keys.append(s.keys + QStringLiteral(": ") + s.description);
    }
    m_placingKeys->setText(QStringLiteral("·  ") + keys.join(QStringLiteral("  ·  ")));
    m_placingKeys->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(withOpacity(c, 0.7))));
    m_placingSnap->setText(QStringLiteral("Snap: ") + snapWord(edit.snapMode));
    m_placingSnap->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(withOpacity(c, 0.5))));
    // The fill is passed as 0 and set afterwards from the full colour, because the text colour
    // handed in here is already a faded version of it.
    EditorControlLook look =
        tintedTextLook(texts.waveformEscCancel(), withOpacity(c, 0.6), 0, 0, false, QFont::Bold);
    look.background = withOpacity(c, 0.15);
    m_placingCancel->setLook(look);
}

// ---- commands ----

void ExpandedWaveform::togglePlacing(CueType type) {
    // The toolbar buttons and the cue keys both come here. Choosing the type already being placed
    // stops the placing; choosing another switches to it directly.
    CueEditNotifier& edit = m_root.get<CueEditNotifier>();
    if (edit.state().mode == CueEditMode::placing && edit.state().placingType == type) {
        edit.cancel();
    } else {
        edit.startPlacing(type);
    }
}

// The common end of every correction made in this editor: the display is updated at once and the
// saver is told the new values. inputAt is the time of the press or release behind the change,
// where there is one; resets and taps pass none. Without a track there is nothing to save.
void ExpandedWaveform::beatValuesChanged(std::optional<quint64> inputAt) {
    refreshToolbar();
    refreshArea();
    if (const std::optional<QString> id = trackId()) {
        m_root.get<BeatGridAdjustmentSaver>().changed(*id, m_beatOffset, m_bpmAdjust, inputAt);
    }
}

// Adds one step to the tempo, the offset or both. Rounding each time keeps the small errors of
// binary fractions from piling up over a long hold, so equal steps up and down return to exactly
// zero.
void ExpandedWaveform::nudge(double bpmDelta, double offsetDelta, quint64 inputAt) {
    if (bpmDelta != 0) {
        m_bpmAdjust = waveform_editor::roundMillionths(m_bpmAdjust + bpmDelta);
    }
    if (offsetDelta != 0) {
        m_beatOffset = waveform_editor::roundMillionths(m_beatOffset + offsetDelta);
    }
    beatValuesChanged(inputAt);
}

void ExpandedWaveform::resetBpm() {
    m_bpmAdjust = 0;
    beatValuesChanged();
}

void ExpandedWaveform::resetOffset() {
    m_beatOffset = 0;
    beatValuesChanged();
}

// Entering and leaving both start from an empty series. A correction that was already made by
// tapping stays when the mode is closed.
void ExpandedWaveform::setTapMode(bool on) {
    m_tapMode = on;
    m_tap.reset();
    m_tappedBpm.reset();
    m_tapTimer.stop();
    refreshToolbar();
}

// Turns taps into a tempo and a first beat. The times come from the playback position, not from a
// clock, which is why taps count only while the track plays: beats heard at 10.0 s and 10.5 s are
// half a second apart, which is 120 BPM.
void ExpandedWaveform::onTapBeat() {
    const PlayerState& state = player();
    if (!state.currentTrack || !state.isPlaying) {
        return;
    }
    const std::optional<waveform_editor::TapTempo::Result> tempo =
        m_tap.tap(double(state.position.count()) / 1000.0);
    m_tapTimer.start();
    // The series is still too short for a result; the refresh shows the new count.
    if (!tempo) {
        refreshToolbar();
        return;
    }
    const AnalysisPtr current = analysis();
    if (!current) {
        refreshToolbar();
        return;
    }
    m_tappedBpm = tempo->bpm;
    // Both corrections are stored relative to the analysis and replace the earlier ones instead of
    // adding to them. Tapping 128.5 on a track analysed at 128.0 gives 0.5; a beat phase of 0.35 s
    // against a first beat at 0.30 s gives an offset of 0.05 s.
    m_bpmAdjust = waveform_editor::roundMillionths(tempo->bpm - current->tempo.bpm);
    m_beatOffset = waveform_editor::roundMillionths(tempo->phaseSeconds - current->firstBeat);
    beatValuesChanged();
}

// Says whether handleKey would act on a key in the present state, without acting. The shortcut
// check in event() relies on it: a key claimed here is kept from the shell, so a key added to one
// of the two methods has to be added to the other.
bool ExpandedWaveform::handlesKey(int key) const {
    const CueEditState& edit = m_root.get<CueEditNotifier>().state();
    switch (key) {
    case Qt::Key_Escape:
        return edit.mode != CueEditMode::none || edit.selectedCueId.has_value();
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        return edit.selectedCueId.has_value();
    // These two change the snap mode and the panel, so they work without a track.
    case Qt::Key_S:
    case Qt::Key_P:
        return true;
    case Qt::Key_T:
        // T counts a beat in tap mode only. Otherwise it goes on to the tests below, where a cue
        // type bound to the same key could still claim it.
        if (m_tapMode) {
            return true;
        }
        break;
    default:
        break;
    }
    if (!player().currentTrack) {
        return false;
    }
    if (key == Qt::Key_Space || key == Qt::Key_Left || key == Qt::Key_Right) {
        return true;
    }
    // Enter is left to others unless there is a cue to place.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        return edit.mode == CueEditMode::placing && edit.placingType.has_value() && trackId().has_value();
    }
    return std::any_of(std::begin(kCueKeyBindings), std::end(kCueKeyBindings),
                       [key](const CueKeyBinding& binding) { return binding.key == key; });
}

bool ExpandedWaveform::handleKey(int key, Qt::KeyboardModifiers modifiers) {
    // The check also protects the cases below: Delete reads the selected cue's id directly, which
    // is valid because handlesKey has just confirmed that there is one.
    if (!handlesKey(key)) {
        return false;
    }
    CueEditNotifier& edit = m_root.get<CueEditNotifier>();
    switch (key) {
    case Qt::Key_Escape:
        // Escape goes one step at a time: the first press leaves the edit mode, the next one drops
        // the selection.
        if (edit.state().mode != CueEditMode::none) {
            edit.cancel();
        } else {
            edit.deselect();
        }
        return true;
    case Qt::Key_Delete:
    case Qt::Key_Backspace: {
        // A copy, since removing the cue may already change the edit state that the id is read
        // from.
        const QString selected = *edit.state().selectedCueId;
        m_root.get<CueServiceNotifier>().removeCue(selected);
        edit.deselect();
        return true;
    }
    case Qt::Key_S:
        edit.cycleSnapMode();
        return true;
    case Qt::Key_P: {
        CueListPanelVisibleHolder& visible = m_root.get<CueListPanelVisibleHolder>();
        visible.set(!visible.get());
        return true;
    }
    case Qt::Key_T:
        if (m_tapMode) {
            onTapBeat();
            return true;
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        placeAt(player().position.count(), true);
        return true;
    case Qt::Key_Space:
        fireAndForget(m_root.get<DesktopPlayerNotifier>().togglePlayPause(), "[Player] play/pause");
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right: {
        // A beat at a time on the grid (four bars with Shift), so a cue goes where the music is.
        const int beats = ((modifiers & Qt::ShiftModifier) ? kShiftSeekBeats : 1) * (key == Qt::Key_Left ? -1 : 1);
        const qint64 duration = durationMs();
        const qint64 to = seekByBeats(player().position.count(), beats, snapGrid(),
                                      duration > 0 ? std::optional<qint64>(duration) : std::nullopt);
        fireAndForget(m_root.get<DesktopPlayerNotifier>().seekTo(std::chrono::milliseconds(to)), "[Player] seek");
        return true;
    }
    default:
        break;
    }
    // Reached by keys that no case above has dealt with; the bindings table maps them to cue
    // types, and pressing the same key again stops the placing.
    for (const CueKeyBinding& binding : kCueKeyBindings) {
        if (binding.key == key) {
            togglePlacing(binding.type);
            return true;
        }
    }
    return false;
}

namespace {

// The editor's keys come without Ctrl, Alt or Meta; those belong to the shell's shortcuts.
bool plainEditorKey(const QKeyEvent* event) {
    // Shift is deliberately not in the list, because it lengthens the seek on the arrow keys.
    return !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

} // namespace

bool ExpandedWaveform::event(QEvent* event) {
    // Qt asks the focused widget with this event before it runs a shortcut. Accepting it makes the
    // key arrive as an ordinary press, which keyPressEvent then handles.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (!key->isAutoRepeat() && plainEditorKey(key) && handlesKey(key->key())) {
            event->accept(); // the shell's shortcuts (Escape among them) must not take it first
            return true;
        }
    }
    if (event->type() == QEvent::Hide || event->type() == QEvent::FocusOut) {
        // Hidden (the panel closes) or without the focus (a popup or another window took it):
        // the release may never reach the area.
        loseDrag();
    }
    return QWidget::event(event);
}

// Does two jobs. Installed on each toolbar control, it catches Enter; installed on the whole
// application during a drag, it looks for the button's release. In the second role it sees events
// of all kinds of objects, so each branch checks the type and the receiver before it casts.
bool ExpandedWaveform::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) &&
        watched->parent() == m_toolbar) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter && plainEditorKey(key) && handlesKey(key->key())) {
            // Enter is swallowed in all its forms but acts once: the override merely claims the
            // key, and repeats from holding it down place no further cues.
            if (event->type() == QEvent::KeyPress && !key->isAutoRepeat()) {
                handleKey(key->key());
            }
            event->accept();
            return true;
        }
    }
    // Watched during a cue drag only: the button released over another widget (a popup that took
    // the pointer) ends the drag there, though the pointer may never come back to the area.
    if (event->type() == QEvent::MouseButtonRelease && watched != m_area && watched->isWidgetType() &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        loseDrag();
    }
    return QWidget::eventFilter(watched, event);
}

void ExpandedWaveform::keyPressEvent(QKeyEvent* event) {
    // Repeats are refused, so holding an arrow does not send a stream of seeks. An ignored key
    // goes on to the parent widget.
    if (event->isAutoRepeat() || !plainEditorKey(event) || !handleKey(event->key(), event->modifiers())) {
        event->ignore();
        return;
    }
    event->accept();
}

// ---- pointer work ----

namespace {

// Snapping keeps a cue inside the track once its length is known.
std::optional<qint64> knownDuration(const PointerMapping& map) {
    // A length of 0 means that it is not known yet; it is passed as no limit instead of pinning
    // cues to the start.
    return map.durationMs > 0 ? std::optional<qint64>(map.durationMs) : std::nullopt;
}

} // namespace

// A click has three meanings, tried in order: place the chosen cue type, select the cue that was
// hit, or else clear the selection and seek to that time.
void ExpandedWaveform::handleTap(QPointF position) {
    if (m_area->width() <= 0) {
        return;
    }
    const PointerMapping map = mapping();
    const double f = map.fraction(position.x());
    const qint64 time = map.timeAt(f);
    CueEditNotifier& edit = m_root.get<CueEditNotifier>();
    // A copy, because the calls below change the notifier's state.
    const CueEditState state = edit.state();
    const std::optional<QString> id = trackId();
    if (state.mode == CueEditMode::placing && state.placingType && id) {
        placeAt(time);
        return;
    }
    if (const std::optional<QString> hit = hitTestCue(f)) {
        edit.selectCue(*hit);
        return;
    }
    edit.deselect();
    fireAndForget(m_root.get<DesktopPlayerNotifier>().seekTo(std::chrono::milliseconds(time)),
                  "[Player] seek");
}

// Places the chosen cue type at a time, snapped to the corrected grid. It checks the state itself
// because it is called from a click and from the Enter key. atPlayhead tells the two apart and
// matters for loops alone.
void ExpandedWaveform::placeAt(qint64 timeMs, bool atPlayhead) {
    const CueEditState& state = m_root.get<CueEditNotifier>().state();
    const std::optional<QString> id = trackId();
    if (state.mode != CueEditMode::placing || !state.placingType || !id) {
        return;
    }
    const qint64 duration = durationMs();
    const qint64 placed = snapToGrid(timeMs, state.snapMode, snapGrid(), m_gridMarkers,
                                     duration > 0 ? std::optional<qint64>(duration) : std::nullopt);
    // A click gives a point and nothing more, so a loop placed by the pointer stays a marker; at
    // the playhead the loop is meant to be played from there, so it gets its default length.
    const std::optional<qint64> end =
        atPlayhead && *state.placingType == CueType::loop ? defaultLoopEnd(placed) : std::nullopt;
    m_root.get<CueServiceNotifier>().addCue(placed, *id, *state.placingType, std::nullopt, std::nullopt,
                                            state.snapMode, end);
}

// The end of a loop of four beats at the tempo in use. At 120 BPM a beat lasts 500 ms, so a loop
// from 10000 ends at 12000; in a track of 11500 ms it is cut to 11500. Without a usable tempo
// there is no end.
std::optional<qint64> ExpandedWaveform::defaultLoopEnd(qint64 startMs) const {
    constexpr double kDefaultLoopBeats = 4;
    const std::optional<TrackMeta>& track = player().currentTrack;
    if (!track) {
        return std::nullopt;
    }
    const AnalysisPtr current = analysis();
    const TrackOverride working = workingOverride();
    const std::optional<double> tempo = TrackMeta::tempoInUse(*track, current.get(), &working);
    // Guards the division below: a tempo that is missing, infinite, zero or negative gives no
    // length.
    if (!tempo || !std::isfinite(*tempo) || *tempo <= 0) {
        return std::nullopt;
    }
    qint64 end = startMs + std::llround(kDefaultLoopBeats * 60000.0 / *tempo);
    if (const qint64 duration = durationMs(); duration > 0) {
        end = std::min(end, duration);
    }
    // A loop that would start at the very end has no room left: it stays a marker.
    return end > startMs ? std::optional<qint64>(end) : std::nullopt;
}

void ExpandedWaveform::handleDragStart(QPointF position) {
    // While placing, the press has already put down a cue, and moving on from there must not drag
    // it or its neighbours.
    if (m_root.get<CueEditNotifier>().state().mode == CueEditMode::placing || m_area->width() <= 0) {
        return;
    }
    const std::optional<QString> hit = hitTestCue(mapping().fraction(position.x()));
    if (!hit) {
        return; // an empty part of the waveform cannot be dragged
    }
    m_draggingCueId = hit;
    // Lives as long as the drag, so the many small moves are not each saved; dropping it in
    // handleDragEnd lifts the hold.
    m_dragSaveHold = std::make_unique<CueSaveHold>(m_root.get<CueService>());
    // From here until handleDragEnd every event of the application passes through eventFilter, so
    // the removal there must not be skipped.
    qApp->installEventFilter(this);
    m_root.get<CueEditNotifier>().startMoving(*hit);
}

// Moves the dragged cue to the pointer's time. The store then notifies refreshCues, which redraws
// it. If the drag began on an empty part, no cue id is set and nothing happens.
void ExpandedWaveform::handleDragUpdate(QPointF position) {
    if (!m_draggingCueId || m_area->width() <= 0) {
        return;
    }
    const PointerMapping map = mapping();
    // The pointer may leave the canvas during a drag; -400 ms becomes 0, and a time past the end
    // becomes the track's length, before the snapping.
    const qint64 time = std::clamp<qint64>(map.timeAt(map.fraction(position.x())), 0, map.durationMs);
    // The snap mode of this moment: S pressed during a drag counts from the next move.
    const CueSnapMode mode = m_root.get<CueEditNotifier>().state().snapMode;
    m_root.get<CueServiceNotifier>().moveCue(*m_draggingCueId,
                                             snapToGrid(time, mode, snapGrid(), m_gridMarkers, knownDuration(map)));
}

// May be called more than once for the same drag, since a release, a lost grab and a lost focus
// can all arrive. The id is cleared first, so a further call, even one set off by the steps below,
// finds nothing left to end.
void ExpandedWaveform::handleDragEnd() {
    if (!m_draggingCueId) {
        return;
    }
    m_draggingCueId.reset();
    m_dragSaveHold.reset();
    qApp->removeEventFilter(this);
    m_root.get<CueEditNotifier>().cancel();
}

// For a drag that stops without a release on the canvas: a new track, lost focus, a hidden panel,
// or the button going up elsewhere. The canvas forgets its press first, so its next move is
// treated as hovering and not as more dragging.
void ExpandedWaveform::loseDrag() {
    if (!m_draggingCueId) {
        return;
    }
    m_area->forgetPress();
    handleDragEnd();
}

// Stores the pointer's place and finds the cue and the zone under it. During a drag both searches
// are skipped, so the dragged cue stays the hovered one even when it passes others.
void ExpandedWaveform::handleHover(QPointF position) {
    if (m_area->width() <= 0) {
        return;
    }
    const PointerMapping map = mapping();
    const double f = map.fraction(position.x());
    m_hoverFraction = f;
    if (m_showCues && trackId() && !m_draggingCueId) {
        m_root.get<CueEditNotifier>().hoverCue(hitTestCue(f));
    }
    if (m_showCommunity && !m_zones.isEmpty() && !m_draggingCueId) {
        std::optional<CommunityZone> zone;
        // Zones answer in the top 20 px only: at y = 15 the zone under the pointer is found, at y
        // = 21 the result is empty, and the popup closes as the pointer moves down.
        if (position.y() <= 20) {
            zone = waveform_editor::hitTestCommunityZone(m_zones, f, map.zoom, map.offset, map.durationMs);
        }
        m_hoveredZone = zone;
    }
    refreshArea();
}

// The pointer has left the canvas, so all three traces of hovering go together; the refresh then
// hides both popups.
void ExpandedWaveform::handleExit() {
    m_hoverFraction.reset();
    m_hoveredZone.reset();
    m_root.get<CueEditNotifier>().hoverCue(std::nullopt);
    refreshArea();
}

void ExpandedWaveform::handleWheel(double qtDeltaY, bool shiftHeld, QPointF position) {
    WaveformNotifier& waveform = m_root.get<WaveformNotifier>();
    // One turn is either a scroll or a zoom, never both. A zoom is given the pointer's place as a
    // fraction, for which the canvas needs a width; a scroll does not.
    const waveform_editor::WheelStep step =
        waveform_editor::wheelStep(qtDeltaY, shiftHeld, waveform.state().zoomLevel);
    if (step.scroll) {
        waveform.scrollBy(step.scrollDelta);
    } else if (m_area->width() > 0) {
        waveform.zoomAt(step.zoomFactor, mapping().fraction(position.x()));
    }
}

void ExpandedWaveform::handleRightClick(QPointF position, QPoint globalPosition) {
    // Checked before the coroutine starts, because it reads the track id without testing it. QCoro
    // tasks start at once, so nothing can change between this check and that read.
    if (!trackId() || m_area->width() <= 0) {
        return;
    }
    fireAndForget(openCueMenu(position, globalPosition), "Cue menu");
}

// Shows the menu for the point that was clicked and carries out the choice. The points are taken
// by value, because the mouse event is gone by the time the menu closes. Time, cue and track id
// are also fixed before the wait, so playback or zooming in the meantime does not shift the
// target.
QCoro::Task<> ExpandedWaveform::openCueMenu(QPointF position, QPoint globalPosition) {
    const AppLocalizations& texts = AppLocalizations::of(m_root);
    const PointerMapping map = mapping();
    const double f = map.fraction(position.x());
    const qint64 time = map.timeAt(f);
    const std::optional<QString> hit = hitTestCue(f);
    const QString id = *trackId();
    // A local reference, so the code after a wait can reach the stores without going through a
    // member of a widget that may have been destroyed.
    AppRoot& root = m_root;

    QList<TrackMenuEntry> entries;
    const auto header = [](const QString& icon, const QString& label, const QColor& color) {
        TrackMenuEntry entry;
        entry.kind = TrackMenuEntry::Kind::header;
        entry.icon = icon;
        entry.label = label;
        entry.color = color;
        return entry;
    };
    const auto action = [](const QString& value, const QString& icon, const QString& label,
                           const QColor& color, const QString& hint = QString(), bool destructive = false) {
        TrackMenuEntry entry;
        entry.id = value;
        entry.icon = icon;
        entry.label = label;
        entry.color = color;
        entry.hint = hint;
        entry.destructive = destructive;
        return entry;
    };
    TrackMenuEntry divider;
    divider.kind = TrackMenuEntry::Kind::divider;
    if (!hit) {
        entries.append(header(QStringLiteral("add"), texts.waveformAddCueHeader(), kViolet));
        entries.append(divider);
        for (const CueType type : kAllCueTypes) {
            if (type != CueType::custom) {
                // The id is the prefix plus the type's own id, which is cut apart again after the
                // choice; the prefix and the number of characters skipped there belong together.
                entries.append(action(QStringLiteral("add_") + cueTypeId(type), cueTypeIconName(type),
                                      cueTypeDisplayName(type), QColor::fromRgba(cueTypeColor(type)),
                                      cueKeyLetter(type)));
            }
        }
        entries.append(divider);
        entries.append(action(QStringLiteral("add_custom"), QStringLiteral("flag"),
                              QStringLiteral("Custom..."), QColor::fromRgba(cueTypeColor(CueType::custom))));
    } else {
        // Should the cue be gone from the list, the first one names the menu.
        const TrackCue* shown = m_cues.isEmpty() ? nullptr : &m_cues.first();
        for (const TrackCue& cue : std::as_const(m_cues)) {
            if (cue.id == *hit) {
                shown = &cue;
            }
        }
        if (shown) {
            entries.append(header(shown->iconName(),
                                  shown->displayName() + QStringLiteral(" @ ") + shown->formattedTimeShort(),
                                  QColor::fromRgba(shown->color())));
        }
        entries.append(divider);
        entries.append(action(QStringLiteral("edit_note"), QStringLiteral("edit_note"),
                              texts.waveformEditNote(), kAmber));
        entries.append(action(QStringLiteral("delete"), QStringLiteral("delete"), texts.waveformDeleteCue(),
                              kSoftRed, QString(), true));
    }

    // The editor can be closed while the menu is open. The pointer turns null in that case, and
    // the check after the wait stops before any member is used.
    const QPointer<ExpandedWaveform> self(this);
    const std::optional<QString> chosen =
        co_await root.get<TrackMenuPresenterSlot>().get().present(this, globalPosition, entries);
    if (!chosen || !self) {
        co_return;
    }
    if (chosen->startsWith(QLatin1String("add_"))) {
        // Skips the four characters of the prefix, which leaves the type's id.
        const CueType type = cueTypeFromId(chosen->mid(4));
        const CueSnapMode mode = root.get<CueEditNotifier>().state().snapMode;
        // The time is that of the click, but the snap mode and the grid are read now, after the
        // menu has closed.
        const qint64 placed = snapToGrid(time, mode, snapGrid(), m_gridMarkers, knownDuration(map));
        if (type == CueType::custom) {
            co_await createCustomCue(root, this, id, placed, mode);
        } else {
            // No end is passed, so a loop added from the menu stays a marker, just like one placed
            // by a click.
            root.get<CueServiceNotifier>().addCue(placed, id, type, std::nullopt, std::nullopt, mode);
        }
    } else if (*chosen == QLatin1String("edit_note") && hit) {
        co_await editCueNote(root, this, *hit, true);
    } else if (*chosen == QLatin1String("delete") && hit) {
        root.get<CueServiceNotifier>().removeCue(*hit);
        // The selection is cleared after the removal, so the edit state does not go on pointing at
        // a cue that no longer exists.
        root.get<CueEditNotifier>().deselect();
    }
}
