/*
 * Draws one track of a set as a round node, shows a floating detail card while the pointer is on
 * it, and turns mouse input into signals. setInputs() replaces what the node shows; paintEvent()
 * then draws it through paintCard(), either straight to the screen while pulsing or by way of a
 * kept picture. Hovering creates a NodeTooltipOverlay as a child of the window, with its own copy
 * of the inputs. The node drops that card on leave, hide or destruction, or when the card emits
 * dismissRequested. In the card, painting and texts() both start from one computed Layout, so what
 * is drawn and what is reported come from the same numbers.
 */
#include "ui/desktop/flow/flow_node_widget.h"

#include "constants/library_colors.h"
#include "domain/camelot_wheel.h"
#include "domain/transition_breakdown.h"
#include "l10n/app_localizations.h"
#include "ui/desktop/flow/canvas_transition_popover.h"
#include "ui/desktop/library/track_colors.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QApplication>
#include <QEasingCurve>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTimer>

#include <cmath>

namespace {

// QColor's QRgb constructor ignores the alpha byte and makes the colour opaque. A translucent
// shade has to come from withOpacity() or QColor::fromRgba().
const QColor kFlowNodeGrey{0xFF777777u};
const QColor kFlowNodeDiscFill{0xFF0D0D18u};
const QColor kFlowNodeDiscBorder{0xFF2A2A40u};
const QColor kFlowTooltipFill{0xFF15152Au};

// The tempo as the node shows it: rounded, halves away from zero; none without a tempo.
std::optional<long long> flowNodeBpm(const TrackMeta& track) {
    // hasTempo() is asked before the dereference. A tempo of 127.5 gives 128, one of 127.4 gives
    // 127.
    return TrackMeta::hasTempo(track.bpm) ? std::optional<long long>(std::llround(*track.bpm)) : std::nullopt;
}

// An empty string stands for "no key", so callers test isEmpty() before they show or measure it.
QString flowNodeCamelot(const TrackMeta& track) {
    return track.camelot.value_or(QString());
}

// A soft shadow without a blur filter: a disc fading out from its edge.
void paintFlowSoftShadow(QPainter& p, const QRectF& box, double radius, const QColor& color, double blur) {
    // Four rounded boxes, the largest first, each with a fifth of the colour's alpha. Where they
    // overlap the alphas add up, so the shadow is darkest next to the box. With a blur of 16 they
    // reach 16, 12, 8 and 4 px out, and the corner radius grows by the same amount to keep the
    // corners concentric.
    for (int i = 4; i >= 1; --i) {
        const double grow = blur * i / 4;
        QPainterPath layer;
        layer.addRoundedRect(box.adjusted(-grow, -grow, grow, grow), radius + grow, radius + grow);
        p.fillPath(layer, withOpacity(color, color.alphaF() / 5));
    }
}

} // namespace

// The tests run from the top down and the first match wins: 8 is red, 7 and 6 are orange, 5 and 4
// yellow, and 3 or less is green.
QColor flowEnergyColor(int level) {
    if (level > 7) {
        return QColor::fromRgba(0xFFFF5252);
    }
    if (level > 5) {
        return QColor::fromRgba(0xFFFFAB40);
    }
    if (level > 3) {
        return QColor::fromRgba(0xFFFFD740);
    }
    return QColor::fromRgba(0xFF00E676);
}

// ---- NodeTooltipOverlay ----

struct NodeTooltipOverlay::Layout {
    // Empty for an empty title, otherwise one or two lines that already fit the card's inner
    // width.
    QStringList titleLines;
    QString artist;
    QList<Tag> tags;
    // Runs parallel to tags: paintEvent() reads both lists with the same index. Like the other
    // boxes here it is in widget coordinates, with the 16 px shadow margin included.
    QList<QRectF> tagRects;
    QRectF durationRow;
    // Set when both the incoming transition and the previous node are there. paintEvent() and
    // texts() dereference the incoming transition on the strength of this value.
    std::optional<QRectF> transitionBox;
    // The height of the visible card alone; the widget is 32 px taller, for the margin above and
    // below.
    int height = 0;
};

// Builds the tags in the order they are shown. The session list uses the same function for its
// inline detail, so a change here shows in both places.
QList<NodeTooltipOverlay::Tag> NodeTooltipOverlay::detailTags(const TrackMeta& track, int energyLevel) {
    QList<Tag> tags;
    if (const auto bpm = flowNodeBpm(track)) {
        tags.append({QString::number(*bpm) + QStringLiteral(" BPM"), QStringLiteral("speed"), kLightCyan});
    }
    if (const QString code = flowNodeCamelot(track); !code.isEmpty()) {
        tags.append({code, QStringLiteral("music_note"), camelotBadgeColor(code)});
    }
    // Added without a condition, so the result holds at least this one tag.
    tags.append({QStringLiteral("E") + QString::number(energyLevel), QStringLiteral("bolt"),
                 flowEnergyColor(energyLevel)});
    if (!track.displayStyle.isEmpty()) {
        tags.append({track.displayStyle, QStringLiteral("album"), LibraryColorsStatic::getGenreColor(track.displayStyle)});
    }
    return tags;
}

QString NodeTooltipOverlay::formatDur(std::chrono::milliseconds duration) {
    return TrackColors::formatDuration(duration);
}

// The inputs are moved in before the body runs, which layout() needs to work out the height. The
// card has no way to change its inputs later, so its size is settled here once.
NodeTooltipOverlay::NodeTooltipOverlay(AppRoot& root, FlowNodeInputs inputs, QWidget* window)
    : QWidget(window), m_root(root), m_inputs(std::move(inputs)) {
    setObjectName(QStringLiteral("flowNodeTooltip"));
    setAttribute(Qt::WA_TranslucentBackground);
    // 16 px of margin on either side of the card, which the soft shadow fills.
    setFixedSize(kWidth + 32, layout().height + 32);
    m_fade.setDuration(150);
    m_fade.setStartValue(0.0);
    m_fade.setEndValue(1.0);
    m_fade.setEasingCurve(QEasingCurve::OutCubic);
    // The animation does no more than move m_opacity from 0 to 1; paintEvent() applies it to the
    // whole card.
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_opacity = v.toDouble();
        update();
    });
    m_fade.start();
}

void NodeTooltipOverlay::followAnchor(const QWidget* node) {
    if (!node || !parentWidget()) {
        return;
    }
    // The card's shadow margin is 16 on every side. A node near the top of the window has no
    // room above it: there the card hangs 12 px below the node instead of leaving the window.
    const QPoint topCentre = node->mapTo(parentWidget(), QPoint(node->width() / 2, 0));
    // The widget's bottom margin must not count towards the 12 px gap. With the node's top at 300
    // and a widget 132 high, top becomes 300 - 12 - 116 = 172; the visible card then spans 188 to
    // 288.
    int top = topCentre.y() - 12 - (height() - 16);
    // top + 16 is the visible card's upper edge; the transparent margin itself may leave the
    // window. For a node at 50 with a height of 116 the fallback gives 50 + 116 + 12 - 16 = 162,
    // so the card starts at 178, 12 px below the node's end at 166.
    if (top + 16 < 0) {
        top = topCentre.y() + node->height() + 12 - 16;
    }
    move(topCentre.x() - width() / 2, top);
    raise();
}

// Walks down the card with y as a running position and records where things go. paintEvent() steps
// through title and artist by itself with the same fonts and gaps, so a change of font, padding or
// order here has to be repeated there.
NodeTooltipOverlay::Layout NodeTooltipOverlay::layout() const {
    Layout l;
    const TrackMeta& t = m_inputs.node.track;
    const double inner = kWidth - 24;
    // Margin plus padding: the content starts at 28 px, both from the top and from the left.
    double y = 16 + 12;
    // Title: two lines at most, the second cut with an ellipsis.
    const QFontMetricsF titleFm(pixelFont(13, QFont::Bold));
    QString rest = t.title;
    for (int line = 0; line < 2 && !rest.isEmpty(); ++line) {
        // The second line always ends the loop here. elidedText() leaves a text that fits as it
        // is, so this serves a short title and a cut one alike.
        if (line == 1 || titleFm.horizontalAdvance(rest) <= inner) {
            l.titleLines.append(titleFm.elidedText(rest, Qt::ElideRight, inner));
            break;
        }
        // Break after the last word that fits.
        int cut = int(rest.size());
        // Goes back one space at a time until the part in front fits. In "Night Drive Home" cut
        // goes from 16 to 11 and then, if "Night Drive" is still too wide, to 5. Where no space is
        // left it goes back by single characters, so one very long word is split; cut shrinks at
        // each turn and the loop ends at 1 at the latest.
        while (cut > 1 && titleFm.horizontalAdvance(rest.left(cut)) > inner) {
            const int space = int(rest.lastIndexOf(QLatin1Char(' '), cut - 1));
            cut = space > 0 ? space : cut - 1;
        }
        l.titleLines.append(rest.left(cut));
        // The cut stands in front of the space, so the remainder begins with it until it is
        // trimmed.
        rest = rest.mid(cut).trimmed();
    }
    // An empty title still takes the height of one line.
    y += titleFm.height() * std::max<qsizetype>(1, l.titleLines.size());
    l.artist = t.artist.value_or(QString());
    if (!l.artist.isEmpty()) {
        y += 2 + QFontMetricsF(pixelFont(11)).height();
    }
    y += 10;
    l.tags = detailTags(t, m_inputs.node.energyLevel());
    const QFontMetricsF tagFm(pixelFont(10, QFont::Bold));
    double x = 16 + 12;
    const double tagHeight = tagFm.height() + 8;
    for (const Tag& tag : l.tags) {
        // Padding 7, icon 10, gap 4, the text, padding 7: the text's width plus 28. The cap keeps
        // a long genre inside the card, and paintEvent() elides it to match.
        const double w = std::min(inner, 7 + 10 + 4 + tagFm.horizontalAdvance(tag.text) + 7);
        // The first tag of a row is placed whatever its width, so a wide one can't cause an empty
        // row. The right limit is 28 + 216 = 244: a tag 60 wide at x = 200 would end at 260 and
        // goes to the next row.
        if (x > 16 + 12 && x + w > 16 + 12 + inner) {
            x = 16 + 12;
            y += tagHeight + 6;
        }
        l.tagRects.append(QRectF(x, y, w, tagHeight));
        x += w + 6;
    }
    y += tagHeight + 6;
    l.durationRow = QRectF(16 + 12, y, inner, 14);
    y += 14;
    if (m_inputs.incoming && m_inputs.previous) {
        y += 10;
        const double boxHeight = 8 + 16 + 4 + 14 + 4 + 3 + 8;
        l.transitionBox = QRectF(16 + 12, y, inner, boxHeight);
        y += boxHeight;
    }
    // y counts from the widget's top, so the upper margin of 16 comes off and the lower padding of
    // 12 goes on. Rounding up keeps a fraction from being cut: 180.4 gives 176.4, then 177.
    l.height = int(std::ceil(y + 12 - 16));
    return l;
}

QStringList NodeTooltipOverlay::texts() const {
    const Layout l = layout();
    QStringList out = l.titleLines;
    if (!l.artist.isEmpty()) {
        out.append(l.artist);
    }
    for (const Tag& tag : l.tags) {
        out.append(tag.text);
    }
    out.append(formatDur(m_inputs.node.track->duration));
    if (l.transitionBox) {
        const AppLocalizations& l10n = AppLocalizations::of(m_root);
        // The index counts from 0 while nodes are numbered from 1, so it is already the number
        // shown on the previous node: the node at index 3 is number 4 and its transition comes
        // from number 3.
        out.append(l10n.flowTransitionFrom() + QString::number(m_inputs.index));
        out.append(QString::number(m_inputs.incoming->score) + QStringLiteral("/100"));
        out.append(localizedQuality(l10n, m_inputs.incoming->quality));
    }
    return out;
}

void NodeTooltipOverlay::paintEvent(QPaintEvent*) {
    const Layout l = layout();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setOpacity(m_opacity);
    const QRectF card(16, 16, kWidth, l.height);
    // The blur equals the 16 px margin; a wider one would be clipped at the widget's edge.
    paintFlowSoftShadow(p, card, 10, withOpacity(Qt::black, 0.5), 16);
    p.setPen(QPen(white(0.1), 1));
    p.setBrush(kFlowTooltipFill);
    // A 1 px pen lies half on either side of its path. Half a pixel of inset keeps the border
    // inside the card and sharp.
    p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);

    const double inner = kWidth - 24;
    double y = 16 + 12;
    const QFont titleFont = pixelFont(13, QFont::Bold);
    const QFontMetricsF titleFm(titleFont);
    p.setFont(titleFont);
    p.setPen(Qt::white);
    for (const QString& line : l.titleLines) {
        p.drawText(QRectF(28, y, inner, titleFm.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += titleFm.height();
    }
    if (!l.artist.isEmpty()) {
        const QFont font = pixelFont(11);
        const QFontMetricsF fm(font);
        p.setFont(font);
        p.setPen(white(0.5));
        p.drawText(QRectF(28, y + 2, inner, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   fm.elidedText(l.artist, Qt::ElideRight, inner));
    }
    const QFont tagFont = pixelFont(10, QFont::Bold);
    for (qsizetype i = 0; i < l.tags.size(); ++i) {
        const Tag& tag = l.tags.at(i);
        const QRectF r = l.tagRects.at(i);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(tag.color, 0.2));
        p.drawRoundedRect(r, 6, 6);
        MaterialIcons::paint(p, QRectF(r.left() + 7, r.top(), 10, r.height()), tag.icon, tag.color, 10);
        p.setFont(tagFont);
        p.setPen(tag.color);
        // The text begins after padding, icon and gap (7 + 10 + 4 = 21), and 28 is what layout()
        // added to the text's width. The text is therefore elided where layout() capped the tag.
        p.drawText(QRectF(r.left() + 21, r.top(), r.width() - 28, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(tagFont).elidedText(tag.text, Qt::ElideRight, r.width() - 28));
    }
    MaterialIcons::paint(p, QRectF(l.durationRow.left(), l.durationRow.top(), 10, 14), QStringLiteral("timer"),
                         kFlowNodeGrey, 10);
    p.setFont(pixelFont(10));
    p.setPen(kFlowNodeGrey);
    p.drawText(l.durationRow.adjusted(14, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
               formatDur(m_inputs.node.track->duration));

    if (l.transitionBox) {
        const AppLocalizations& l10n = AppLocalizations::of(m_root);
        const FlowConnection& c = *m_inputs.incoming;
        const QColor score = c.color();
        const QRectF box = *l.transitionBox;
        p.setPen(QPen(withOpacity(score, 0.2), 1));
        p.setBrush(withOpacity(score, 0.1));
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        const QRectF row(box.left() + 8, box.top() + 8, box.width() - 16, 16);
        MaterialIcons::paint(p, QRectF(row.left(), row.top(), 12, 16), QStringLiteral("compare_arrows"), score, 12);
        const QFont scoreFont = pixelFont(12, QFont::Black);
        const QString scoreText = QString::number(c.score) + QStringLiteral("/100");
        const double scoreWidth = QFontMetricsF(scoreFont).horizontalAdvance(scoreText);
        p.setFont(scoreFont);
        p.setPen(score);
        p.drawText(row, Qt::AlignRight | Qt::AlignVCenter, scoreText);
        const QFont fromFont = pixelFont(10, QFont::DemiBold);
        p.setFont(fromFont);
        p.setPen(white(0.5));
        // The label gets what the icon with its gap (18) and the right-aligned score with 4 px of
        // distance leave over, so the two texts can't run into each other.
        const double fromWidth = row.width() - 18 - scoreWidth - 4;
        p.drawText(QRectF(row.left() + 18, row.top(), fromWidth, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(fromFont).elidedText(l10n.flowTransitionFrom() + QString::number(m_inputs.index),
                                                      Qt::ElideRight, fromWidth));
        p.setPen(score);
        p.drawText(QRectF(row.left(), row.bottom() + 4, row.width(), 14), Qt::AlignLeft | Qt::AlignVCenter,
                   localizedQuality(l10n, c.quality));
        const QRectF bar(row.left(), row.bottom() + 4 + 14 + 4, row.width(), 3);
        p.setPen(Qt::NoPen);
        p.setBrush(white(0.05));
        p.drawRoundedRect(bar, 2, 2);
        p.setBrush(score);
        // The score is clamped, so the filled part stays within the bar. The bar is 200 px wide,
        // so a score of 72 fills 144 px.
        p.drawRoundedRect(QRectF(bar.topLeft(), QSizeF(bar.width() * std::clamp(c.score, 0, 100) / 100.0, 3)), 2, 2);
    }
}

void NodeTooltipOverlay::enterEvent(QEnterEvent* event) {
    m_pointerOver = true;
    QWidget::enterEvent(event);
}

void NodeTooltipOverlay::leaveEvent(QEvent* event) {
    m_pointerOver = false;
    const QPointer<NodeTooltipOverlay> self(this);
    // Leaving starts a wait, not the dismissal itself. The flag is read when the timer fires, so a
    // pointer that is back on the card by then keeps it open without the timer having to be
    // stopped.
    QTimer::singleShot(kDismissDelayMs, this, [self] {
        if (self && !self->m_pointerOver) {
            Q_EMIT self->dismissRequested();
        }
    });
    QWidget::leaveEvent(event);
}

// ---- FlowNodeWidget ----

FlowNodeWidget::FlowNodeWidget(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setObjectName(QStringLiteral("flowNode"));
    setFixedSize(kWidth, kHeight);
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::OpenHandCursor);
    // Lets move events arrive without a button held; mouseMoveEvent() itself acts on a drag with
    // the left button.
    setMouseTracking(true);
    // Forth and back in 1500 ms each, eased at both ends.
    m_pulse.setDuration(3000);
    // The animated value is not read anywhere: the animation triggers the repaints, and
    // pulseScale() works from its loop time. It runs until setInputs() or hideEvent() stops it.
    m_pulse.setStartValue(0.0);
    m_pulse.setEndValue(1.0);
    m_pulse.setLoopCount(-1);
    connect(&m_pulse, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

// The card is a child of the window, not of this node, so it would outlive the node if it were not
// removed here.
FlowNodeWidget::~FlowNodeWidget() {
    removeTooltip();
}

void FlowNodeWidget::setInputs(FlowNodeInputs inputs) {
    // Equal inputs cost no repaint, which lets a caller pass them again freely.
    if (inputs == m_inputs) {
        return;
    }
    const bool wasSelected = m_inputs.selected;
    m_inputs = std::move(inputs);
    // The pulse starts on the change to selected. New inputs for a node that stays selected leave
    // the beat running instead of setting it back to its start.
    if (m_inputs.selected && !wasSelected) {
        m_pulse.start();
    } else if (!m_inputs.selected && wasSelected) {
        m_pulse.stop();
        m_pulse.setCurrentTime(0);
    }
    update();
}

double FlowNodeWidget::pulseScale() const {
    if (!m_inputs.selected || m_pulse.state() != QAbstractAnimation::Running) {
        return 1.0;
    }
    // Folds the 3000 ms loop into a rise and a fall. At 750 ms t is 0.25 and the phase 0.5, which
    // gives 1.04; at 1500 ms the phase is 1 and the scale 1.08; at 2250 ms it is back at 1.04.
    const double t = m_pulse.currentLoopTime() / 3000.0;
    const double phase = t < 0.5 ? t * 2 : (1 - t) * 2;
    return 1.0 + 0.08 * QEasingCurve(QEasingCurve::InOutCubic).valueForProgress(phase);
}

// The square around the circle grows from 56 to 64 px on hover or selection. The circle keeps its
// size; the number disc and the remove button move 4 px outward with the square's corners.
QRectF FlowNodeWidget::groupRect() const {
    const bool emphasised = m_inputs.selected || m_hovered;
    const double side = emphasised ? 64 : 56;
    return QRectF(kAnchor.x() - side / 2, kAnchor.y() - side / 2, side, side);
}

// Painting and hit testing share this rectangle. It is computed whether or not the button is
// shown, so the mouse handlers also ask for m_hovered.
QRect FlowNodeWidget::removeButtonRect() const {
    const QRectF g = groupRect();
    return QRect(int(g.left()), int(g.top()), 18, 18);
}

QStringList FlowNodeWidget::texts() const {
    const TrackMeta& t = m_inputs.node.track;
    QStringList out{QString::number(m_inputs.node.energyLevel()), shortenGenre(t.displayStyle),
                    QString::number(m_inputs.index + 1), t.title};
    if (t.artist && !t.artist->isEmpty()) {
        out.append(*t.artist);
    }
    if (const auto bpm = flowNodeBpm(t)) {
        out.append(QString::number(*bpm) + QStringLiteral(" bpm"));
    }
    if (const QString code = flowNodeCamelot(t); !code.isEmpty()) {
        out.append(code);
    }
    return out;
}

// hideEvent() resets the inputs but leaves m_card alone, so a hidden view can still answer for the
// track it painted last.
bool FlowNodeWidget::paintedTrack(const QString& trackId) const {
    return m_card && m_card->inputs.node.trackId == trackId;
}

void FlowNodeWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double scale = pulseScale();
    if (scale != 1.0) {
        // A pulsing card changes on every frame: drawn as it is.
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        const QPointF c = QRectF(rect()).center();
        // Moving the origin to the centre and back makes the card grow evenly from its middle
        // instead of from its top-left corner.
        p.translate(c);
        p.scale(scale, scale);
        p.translate(-c);
        paintCard(p);
        return;
    }
    const qreal dpr = devicePixelRatioF();
    // The picture is used again while inputs, hover and pixel ratio are the same. The ratio counts
    // because a window moved to another screen needs a picture of another size.
    if (!m_card || m_card->hovered != m_hovered || m_card->image.devicePixelRatio() != dpr ||
        !(m_card->inputs == m_inputs)) {
        PaintedCard card{m_inputs, m_hovered, QImage(size() * dpr, QImage::Format_ARGB32_Premultiplied)};
        card.image.setDevicePixelRatio(dpr);
        // A new QImage has undefined pixels, and the card doesn't cover all of them.
        card.image.fill(Qt::transparent);
        QPainter cp(&card.image);
        cp.setRenderHint(QPainter::Antialiasing);
        cp.setRenderHint(QPainter::TextAntialiasing);
        paintCard(cp);
        // The painter has to let go of the image before the image is moved into m_card.
        cp.end();
        m_card = std::move(card);
        ++m_cardDraws;
    }
    p.drawImage(QPointF(0, 0), m_card->image);
}

// Reads nothing that changes but m_inputs and m_hovered, the state paintEvent() compares. Anything
// else this drawing comes to depend on must join that comparison, or an outdated picture stays on
// screen.
void FlowNodeWidget::paintCard(QPainter& p) const {
    const TrackMeta& t = m_inputs.node.track;
    const int level = m_inputs.node.energyLevel();
    const QColor energy = flowEnergyColor(level);
    const bool emphasised = m_inputs.selected || m_hovered;
    const QPointF centre(kAnchor);
    const QRectF group = groupRect();

    if (emphasised) {
        QRadialGradient glow(centre, 32 + 16);
        // The glow has a radius of 48 and the circle one of 28. Up to 28/48 the tint is constant;
        // from the circle's edge outward it fades to nothing.
        glow.setColorAt(28.0 / 48, withOpacity(energy, 0.3));
        glow.setColorAt(1.0, withOpacity(energy, 0.0));
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(centre, 48, 48);
    }
    const QRectF circle(centre.x() - 28, centre.y() - 28, 56, 56);
    QLinearGradient fill(circle.topLeft(), circle.bottomRight());
    fill.setColorAt(0, withOpacity(energy, emphasised ? 0.4 : 0.2));
    fill.setColorAt(1, withOpacity(energy, emphasised ? 0.15 : 0.05));
    const double border = m_inputs.selected ? 2.5 : 1.5;
    p.setBrush(fill);
    p.setPen(QPen(emphasised ? energy : withOpacity(energy, 0.4), border));
    // Drawn half a pen width inside, so that a thicker border grows inward and the circle stays 56
    // px across.
    p.drawEllipse(circle.adjusted(border / 2, border / 2, -border / 2, -border / 2));

    const QFont levelFont = pixelFont(18, QFont::Black);
    const QFont genreFont = pixelFont(9);
    const QString genre = shortenGenre(t.displayStyle);
    const double levelHeight = QFontMetricsF(levelFont).height();
    const double genreHeight = genre.isEmpty() ? 0 : QFontMetricsF(genreFont).height();
    // Level and genre are centred together as one block; without a genre its height is 0 and the
    // level sits in the middle alone.
    const double top = centre.y() - (levelHeight + genreHeight) / 2;
    p.setFont(levelFont);
    p.setPen(energy);
    p.drawText(QRectF(circle.left(), top, 56, levelHeight), Qt::AlignCenter, QString::number(level));
    if (!genre.isEmpty()) {
        p.setFont(genreFont);
        p.setPen(kFlowNodeGrey);
        p.drawText(QRectF(circle.left() + 4, top + levelHeight, 48, genreHeight), Qt::AlignCenter,
                   QFontMetricsF(genreFont).elidedText(genre, Qt::ElideRight, 48));
    }

    const QRectF disc(group.right() - 18, group.top(), 18, 18);
    p.setBrush(kFlowNodeDiscFill);
    p.setPen(QPen(kFlowNodeDiscBorder, 1));
    p.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
    p.setFont(pixelFont(9, QFont::Bold));
    p.setPen(white(0.54));
    p.drawText(disc, Qt::AlignCenter, QString::number(m_inputs.index + 1));

    if (m_hovered) {
        const QRectF remove(removeButtonRect());
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(QColor::fromRgba(0xFFFF5252), 0.8));
        p.drawEllipse(remove);
        MaterialIcons::paint(p, remove, QStringLiteral("close"), Qt::white, 10);
    }

    // 64 is the lower edge of the enlarged square, used in both states, so the texts below don't
    // jump on hover.
    double y = 64 + 6;
    const QFont titleFont = pixelFont(10, emphasised ? QFont::Bold : QFont::Medium);
    const QFontMetricsF titleFm(titleFont);
    p.setFont(titleFont);
    p.setPen(emphasised ? QColor(Qt::white) : white(0.6));
    p.drawText(QRectF(0, y, kWidth, titleFm.height()), Qt::AlignHCenter | Qt::AlignVCenter,
               titleFm.elidedText(t.title, Qt::ElideRight, kWidth));
    y += titleFm.height();
    if (t.artist && !t.artist->isEmpty()) {
        const QFont artistFont = pixelFont(10);
        const QFontMetricsF fm(artistFont);
        p.setFont(artistFont);
        p.setPen(kFlowNodeGrey);
        p.drawText(QRectF(0, y, kWidth, fm.height()), Qt::AlignHCenter | Qt::AlignVCenter,
                   fm.elidedText(*t.artist, Qt::ElideRight, kWidth));
        y += fm.height();
    }
    y += 2;
    const auto bpm = flowNodeBpm(t);
    const QString code = flowNodeCamelot(t);
    const QFont bpmFont = pixelFont(9, QFont::Bold);
    const QFont codeFont = pixelFont(9, QFont::DemiBold);
    const QString bpmText = bpm ? QString::number(*bpm) + QStringLiteral(" bpm") : QString();
    const double bpmWidth = bpm ? QFontMetricsF(bpmFont).horizontalAdvance(bpmText) : 0;
    const double codeWidth = code.isEmpty() ? 0 : QFontMetricsF(codeFont).horizontalAdvance(code) + 8;
    const double gap = bpm && !code.isEmpty() ? 6 : 0;
    // Missing parts count as 0, so a lone tempo or key is centred too. With a tempo of 40 px, a
    // gap of 6 and a key of 24, x is (120 - 70) / 2 = 25 and the row ends at 95.
    double x = (kWidth - bpmWidth - gap - codeWidth) / 2;
    const double rowHeight = QFontMetricsF(codeFont).height() + 2;
    if (bpm) {
        p.setFont(bpmFont);
        p.setPen(kLightCyan);
        p.drawText(QRectF(x, y, bpmWidth + 1, rowHeight), Qt::AlignLeft | Qt::AlignVCenter, bpmText);
        x += bpmWidth + gap;
    }
    if (!code.isEmpty()) {
        paintFlowTintedLabel(p, QRectF(x, y, codeWidth, rowHeight), code, camelotBadgeColor(code), codeFont, 4);
    }
}

void FlowNodeWidget::setHovered(bool hovered) {
    if (m_hovered != hovered) {
        m_hovered = hovered;
        update();
    }
}

void FlowNodeWidget::enterEvent(QEnterEvent* event) {
    setHovered(true);
    showTooltip();
    QWidget::enterEvent(event);
}

void FlowNodeWidget::leaveEvent(QEvent* event) {
    setHovered(false);
    const QPointer<FlowNodeWidget> self(this);
    // The hover is checked when the timer fires, so leaving and coming back within the delay keeps
    // the card open.
    QTimer::singleShot(kTooltipRemoveDelayMs, this, [self] {
        if (self && !self->m_hovered && self->isVisible()) {
            self->removeTooltip();
        }
    });
    QWidget::leaveEvent(event);
}

void FlowNodeWidget::showTooltip() {
    // One card at a time, and none for a node that is itself the window, as there would be no
    // surface around it to hold the card.
    if (m_tooltip || !window() || window() == this) {
        return;
    }
    m_tooltip = new NodeTooltipOverlay(m_root, m_inputs, window());
    const QPointer<FlowNodeWidget> self(this);
    connect(m_tooltip, &NodeTooltipOverlay::dismissRequested, this, [self] {
        if (self) {
            self->removeTooltip();
        }
    });
    // Placed before it is shown, so it doesn't appear at the window's corner first.
    m_tooltip->followAnchor(this);
    m_tooltip->show();
}

void FlowNodeWidget::removeTooltip() {
    if (m_tooltip) {
        NodeTooltipOverlay* tooltip = m_tooltip;
        // Cleared first, so a second call during hide() finds nothing to do. The deletion is
        // deferred because the call can come from the card's own dismissRequested signal, while
        // the card is still running code.
        m_tooltip = nullptr;
        tooltip->hide();
        tooltip->deleteLater();
    }
}

void FlowNodeWidget::moveEvent(QMoveEvent* event) {
    if (m_tooltip) {
        m_tooltip->followAnchor(this);
    }
    QWidget::moveEvent(event);
}

void FlowNodeWidget::hideEvent(QHideEvent* event) {
    // Hiding a page doesn't hide the window's other children, so the card must be taken down by
    // hand.
    removeTooltip();
    m_hovered = false;
    // isHidden() is true when the node itself was hidden and false when just a parent was; in the
    // second case the inputs have to survive until the page returns.
    if (isHidden()) {
        // Hidden by the canvas, not with it: the view may come back for another track, and
        // starts over as a new one.
        m_pressed = false;
        m_dragging = false;
        m_pressOnRemove = false;
        m_pulse.stop();
        // This also clears the selected flag, so setInputs() sees a fresh change to selected and
        // starts the pulse again.
        m_inputs = FlowNodeInputs{};
    }
    QWidget::hideEvent(event);
}

void FlowNodeWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressed = true;
    m_dragging = false;
    // Settled at the press: a gesture begun on the button never becomes a drag or a tap, wherever
    // it goes.
    m_pressOnRemove = m_hovered && removeButtonRect().contains(event->position().toPoint());
    // Screen positions, because the node may move under the pointer during a drag and its own
    // coordinates would move with it.
    m_pressGlobal = event->globalPosition();
    m_lastGlobal = m_pressGlobal;
    event->accept();
}

void FlowNodeWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed || m_pressOnRemove || !(event->buttons() & Qt::LeftButton)) {
        return;
    }
    const QPointF global = event->globalPosition();
    if (!m_dragging) {
        if ((global - m_pressGlobal).manhattanLength() < QApplication::startDragDistance()) {
            return;
        }
        m_dragging = true;
        setCursor(Qt::ClosedHandCursor);
        Q_EMIT dragStarted();
    }
    // m_lastGlobal is still the press position when the drag begins, so the first delta includes
    // the way to the threshold and the node doesn't lag behind. With a threshold of 10, a move of
    // 6 right and 5 down (11) reports (6, 5).
    const QPointF delta = global - m_lastGlobal;
    m_lastGlobal = global;
    Q_EMIT dragUpdated(delta);
}

void FlowNodeWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressed) {
        return;
    }
    const bool wasDragging = m_dragging;
    const bool onRemove = m_pressOnRemove;
    // All three flags are cleared before a signal goes out, so a receiver finds the gesture
    // finished, even if it hides the node.
    m_pressed = false;
    m_dragging = false;
    m_pressOnRemove = false;
    setCursor(Qt::OpenHandCursor);
    const QPoint pos = event->position().toPoint();
    if (wasDragging) {
        Q_EMIT dragEnded();
    } else if (onRemove) {
        // The release has to be on the button too; moving off it before letting go cancels the
        // removal.
        if (removeButtonRect().contains(pos)) {
            Q_EMIT removeRequested();
        }
    } else if (rect().contains(pos)) {
        Q_EMIT tapped();
    }
}

void FlowNodeWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // Two quick clicks on the remove button must not also count as a double tap on the node. This
    // handler doesn't set m_pressed either, so the release after a double click sends no second
    // tap.
    if (m_hovered && removeButtonRect().contains(event->position().toPoint())) {
        return;
    }
    Q_EMIT doubleTapped();
}
