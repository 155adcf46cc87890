/*
 * Draws the card that explains one transition between two tracks, with a header, both track ends,
 * three value bars and an advice line, and provides the popover widget that shows it. The widget
 * derives the two sides once from its nodes, sizes itself from transitionCardHeight and leaves the
 * drawing to paintTransitionCard, which takes a TransitionCardLook so that other places can draw
 * the same card. Height and painting are worked out separately from the same fixed row sizes, so a
 * change to one has to be repeated in the other. The texts the card shows are also available as a
 * list, without painting.
 */
#include "ui/desktop/flow/canvas_transition_popover.h"

#include "domain/camelot_wheel.h"
#include "l10n/app_localizations.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// QColor's constructor from a QRgb ignores the alpha byte and gives an opaque colour. A
// translucent tone here would need QColor::fromRgba.
const QColor kPopoverFill{0xFF15152Au};
const QColor kPopoverPillViolet{0xFF7C4DFFu};
const QColor kPopoverNoKey{0xFFE040FBu};
const QColor kPopoverBarTrack{0xFF0E0E0Eu};
constexpr double kPopoverPad = 14;
// Serves both as the empty margin around the card and as the reach of the widest shadow layer, so
// the widget grows with the shadow.
constexpr double kPopoverShadow = 16;
constexpr double kPopoverMiddle = 36; // the arrow and 8 on each side

struct PopoverTag {
    QString text;
    QColor color;
};

// An empty key gets a question mark and its own colour, and camelotBadgeColor is not asked.
PopoverTag popoverKeyTag(const QString& key) {
    return key.isEmpty() ? PopoverTag{QStringLiteral("?"), kPopoverNoKey} : PopoverTag{key, camelotBadgeColor(key)};
}

// Rounds to a whole number, halves away from zero: 127.5 reads "128 BPM".
PopoverTag popoverTempoTag(double bpm) {
    return {QString::number(std::llround(bpm)) + QStringLiteral(" BPM"), kLightCyan};
}

// The 10 leaves 5 px on each side of the text. The font has to stay the one paintPopoverTag draws
// with, or the box no longer fits its text.
double popoverTagWidth(const PopoverTag& tag) {
    return QFontMetricsF(pixelFont(9, QFont::Bold)).horizontalAdvance(tag.text) + 10;
}

void paintPopoverTag(QPainter& p, QPointF topLeft, const PopoverTag& tag) {
    paintFlowTintedLabel(p, QRectF(topLeft, QSizeF(popoverTagWidth(tag), 15)), tag.text, tag.color,
                         pixelFont(9, QFont::Bold), 4);
}

// Height of the advice once wrapped. The width loses 16 for the box's 8 px padding on both sides
// and 22 for the 14 px icon with its 8 px gap, the same 38 that paintTransitionCard takes off. The
// 1000 is only a generous limit to wrap within.
double popoverAdviceTextHeight(const QString& text, double inner) {
    const double width = inner - 16 - 22;
    return QFontMetricsF(pixelFont(10, QFont::Medium))
        .boundingRect(QRectF(0, 0, width, 1000), Qt::TextWordWrap, text)
        .height();
}

} // namespace

// Fills the box with a faint tint of the text colour; a border opacity of 0 or less means no
// outline. The painter's font, pen and brush stay changed afterwards, and the text colour remains
// as the pen.
void paintFlowTintedLabel(QPainter& p, const QRectF& box, const QString& text, const QColor& color,
                          const QFont& font, double radius, double borderOpacity) {
    p.setPen(borderOpacity > 0 ? QPen(withOpacity(color, borderOpacity), 1) : QPen(Qt::NoPen));
    p.setBrush(withOpacity(color, 0.15));
    p.drawRoundedRect(box, radius, radius);
    p.setFont(font);
    p.setPen(color);
    p.drawText(box, Qt::AlignCenter, text);
}

// A quality word outside the four known ones is returned untranslated, so the card still shows
// something.
QString localizedQuality(const AppLocalizations& l10n, const QString& quality) {
    if (quality == QLatin1String("perfect")) {
        return l10n.flowQualityPerfect();
    }
    if (quality == QLatin1String("good")) {
        return l10n.flowQualityGood();
    }
    if (quality == QLatin1String("acceptable")) {
        return l10n.flowQualityAcceptable();
    }
    if (quality == QLatin1String("difficult")) {
        return l10n.flowQualityDifficult();
    }
    return quality;
}

// Score and tempo difference together pick the advice. Only the tempo case carries a figure, the
// signed difference set between a localized prefix and suffix. The harmonic case leaves the switch
// for the final return, so every path yields a text.
QString transitionAdviceText(const AppLocalizations& l10n, int score, double bpmDifference) {
    switch (TransitionBreakdown::advice(score, bpmDifference)) {
    case TransitionBreakdown::Advice::perfectMix:
        return l10n.flowAdvicePerfect();
    case TransitionBreakdown::Advice::goodTransition:
        return l10n.flowAdviceGood();
    case TransitionBreakdown::Advice::difficult:
        return l10n.flowAdviceDifficult();
    case TransitionBreakdown::Advice::bpmTooDifferent:
        return l10n.flowAdviceBpmPrefix() + TransitionBreakdown::signedDifference(bpmDifference) +
               l10n.flowAdviceBpmSuffix();
    case TransitionBreakdown::Advice::harmonicChange:
        break;
    }
    return l10n.flowAdviceHarmonicChange();
}

// Goes by the score alone: 59 gives the warning, 60 to 79 the check mark, 80 and up the note.
QString transitionAdviceIcon(int score) {
    if (score < 60) {
        return QStringLiteral("warning");
    }
    return score < 80 ? QStringLiteral("check_circle") : QStringLiteral("music_note");
}

// The sides are computed from the members because the parameters have already been moved from;
// this needs m_from and m_to declared ahead of m_sides.
CanvasTransitionPopoverContent::CanvasTransitionPopoverContent(AppRoot& root, FlowConnection connection,
                                                               FlowNode from, FlowNode to, QWidget* parent)
    : QWidget(parent), m_root(root), m_connection(std::move(connection)), m_from(std::move(from)),
      m_to(std::move(to)), m_sides(TransitionBreakdown::sidesOf(m_from, m_to)) {
    setObjectName(QStringLiteral("flowTransitionPopover"));
    setAttribute(Qt::WA_TranslucentBackground);
    // The size is fixed here, once. contentHeight() reads the connection and the sides, so both
    // must be set by now.
    setFixedSize(int(kWidth + 2 * kPopoverShadow), int(contentHeight() + 2 * kPopoverShadow));
}

// Order is tempo, harmony, energy, as in the card's bars; texts() pairs the values with their
// labels by index.
std::array<int, 3> CanvasTransitionPopoverContent::barValues() const {
    return {TransitionBreakdown::bpmScore(m_sides.bpmDifference()),
            TransitionBreakdown::harmonyValue(m_sides.fromKey, m_sides.toKey),
            TransitionBreakdown::energyScore(m_sides.levelDifference())};
}

// Rounded up so that a fractional text height never cuts off the card's lower edge.
int CanvasTransitionPopoverContent::contentHeight() const {
    return int(std::ceil(transitionCardHeight(AppLocalizations::of(m_root), m_connection, m_sides, kWidth,
                                              TransitionCardLook::popover())));
}

// The roomier look for the floating card. Its radius of 12 is also the base of the shadow's
// corners in paintEvent.
TransitionCardLook TransitionCardLook::popover() {
    TransitionCardLook look;
    look.padding = kPopoverPad;
    look.radius = 12;
    look.fill = kPopoverFill;
    look.heading = white(0.3);
    look.headingPx = 8;
    look.labelWidth = 50;
    look.barTrack = kPopoverBarTrack;
    look.dangerBelow40 = false;
    return look;
}

// The tighter look: less padding and a narrower label column, which leaves more of the row to the
// bar. It also swaps the advice icon for scores under 40.
TransitionCardLook TransitionCardLook::panel() {
    TransitionCardLook look;
    look.padding = 10;
    look.radius = 8;
    look.fill = kPopoverFill;
    look.heading = QColor::fromRgba(0xFF777777u);
    look.headingPx = 9;
    look.labelWidth = 38;
    look.barTrack = QColor::fromRgba(0xFF1A1A2Eu);
    look.dangerBelow40 = true;
    return look;
}

double transitionCardHeight(const AppLocalizations& l10n, const FlowConnection& connection,
                            const TransitionBreakdown::Sides& sides, double width, const TransitionCardLook& look) {
    const double inner = width - 2 * look.padding;
    const QString advice = transitionAdviceText(l10n, connection.score, sides.bpmDifference());
    const double box = std::max(14.0, popoverAdviceTextHeight(advice, inner)) + 16;
    // From top to bottom: header 24, gap 12, tracks 49, gap 10, bars 50 (three rows of 14 and two
    // gaps of 4), gap 10, advice box. With the popover's padding of 14 and a one-line advice no
    // taller than 14, the box is 30 and the card 213.
    return look.padding + 24 + 12 + 49 + 10 + 50 + 10 + box + look.padding;
}

// Follows the painting order, with titles in full where the card may shorten them. Both nodes must
// have a track.
QStringList CanvasTransitionPopoverContent::texts() const {
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    const double d = m_sides.bpmDifference();
    QStringList out{l10n.flowTransitionPill(), localizedQuality(l10n, m_connection.quality),
                    QString::number(m_connection.score) + QStringLiteral("%"),
                    QStringLiteral("MIX OUT"),
                    m_from.track->title,
                    popoverKeyTag(m_sides.fromKey).text,
                    popoverTempoTag(m_sides.fromBpm).text};
    if (d != 0) {
        out.append(TransitionBreakdown::signedDifference(d));
    }
    out << QStringLiteral("MIX IN") << m_to.track->title << popoverTempoTag(m_sides.toBpm).text
        << popoverKeyTag(m_sides.toKey).text;
    const auto values = barValues();
    out << QStringLiteral("BPM") << QString::number(values[0]) << l10n.flowBarHarmony() << QString::number(values[1])
        << l10n.flowBarEnergy() << QString::number(values[2]) << transitionAdviceText(l10n, m_connection.score, d);
    return out;
}

void CanvasTransitionPopoverContent::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF card(kPopoverShadow, kPopoverShadow, kWidth, contentHeight());
    // Four stacked layers, reaching 16, 12, 8 and 4 px beyond the card and painted widest first.
    // Where they overlap the black adds up, so the shadow darkens towards the card. The corner
    // radius grows with each layer to keep the curves parallel.
    for (int i = 4; i >= 1; --i) {
        const double grow = kPopoverShadow * i / 4;
        QPainterPath layer;
        layer.addRoundedRect(card.adjusted(-grow, -grow, grow, grow).translated(0, 2), 12 + grow, 12 + grow);
        p.fillPath(layer, withOpacity(Qt::black, 0.1));
    }
    paintTransitionCard(p, card, AppLocalizations::of(m_root), m_connection, m_from, m_to,
                        TransitionCardLook::popover());
}

void paintTransitionCard(QPainter& p, const QRectF& card, const AppLocalizations& l10n,
                         const FlowConnection& connection, const FlowNode& from, const FlowNode& to,
                         const TransitionCardLook& look) {
    // Derived again from the nodes, so the card's height must have been measured for these same
    // two tracks.
    const TransitionBreakdown::Sides sides = TransitionBreakdown::sidesOf(from, to);
    const QColor c = connection.color();
    const double d = sides.bpmDifference();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(QPen(withOpacity(c, 0.3), 1));
    p.setBrush(look.fill);
    // Moving in by half a pixel puts the 1 px outline on whole pixels instead of smearing it
    // across two.
    p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), look.radius, look.radius);

    const double left = card.left() + look.padding;
    const double inner = card.width() - 2 * look.padding;
    double y = card.top() + look.padding;
    // Header: the pill, the quality word, and the score on the right.
    const QFont pillFont = pixelFont(10, QFont::Bold);
    const QString pillText = l10n.flowTransitionPill();
    // 3 px down centres the 18 px pill in the 24 px header row.
    const QRectF pill(left, y + 3, QFontMetricsF(pillFont).horizontalAdvance(pillText) + 12, 18);
    paintFlowTintedLabel(p, pill, pillText, kPopoverPillViolet, pillFont, 5);
    const QFont scoreFont = pixelFont(14, QFont::Black);
    const QString scoreText = QString::number(connection.score) + QStringLiteral("%");
    const double scoreWidth = QFontMetricsF(scoreFont).horizontalAdvance(scoreText) + 16;
    const QRectF scorePill(left + inner - scoreWidth, y, scoreWidth, 24);
    paintFlowTintedLabel(p, scorePill, scoreText, c, scoreFont, 6, 0.3);
    const QFont qualityFont = pixelFont(10, QFont::DemiBold);
    p.setFont(qualityFont);
    const double qualityLeft = pill.right() + 6;
    // The quality word gets what is left between pill and score and is elided to fit. No pen is
    // set for it: it takes the connection's colour left behind by the score label, so that label
    // has to be painted first.
    const double qualityWidth = scorePill.left() - qualityLeft - 4;
    p.drawText(QRectF(qualityLeft, y, qualityWidth, 24), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(qualityFont)
                   .elidedText(localizedQuality(l10n, connection.quality), Qt::ElideRight, qualityWidth));
    y += 24 + 12;

    // The two tracks, the arrow between them.
    const double half = (inner - kPopoverMiddle) / 2;
    const QFont labelFont = pixelFont(look.headingPx, QFont::Bold, 1);
    const QFont titleFont = pixelFont(11, QFont::DemiBold);
    const QFontMetricsF titleFm(titleFont);
    const auto side = [&](double x, Qt::Alignment align, const QString& label, const QString& title,
                          const PopoverTag& first, const PopoverTag& second) {
        p.setFont(labelFont);
        p.setPen(look.heading);
        p.drawText(QRectF(x, y, half, 11), align | Qt::AlignVCenter, label);
        p.setFont(titleFont);
        p.setPen(Qt::white);
        p.drawText(QRectF(x, y + 14, half, 15), align | Qt::AlignVCenter,
                   titleFm.elidedText(title, Qt::ElideRight, half));
        const double total = popoverTagWidth(first) + 4 + popoverTagWidth(second);
        // Right-aligned tags are still drawn left to right, so the pair starts where its total
        // width ends flush with the column.
        double tx = align & Qt::AlignRight ? x + half - total : x;
        paintPopoverTag(p, QPointF(tx, y + 33), first);
        tx += popoverTagWidth(first) + 4;
        paintPopoverTag(p, QPointF(tx, y + 33), second);
    };
    side(left, Qt::AlignLeft, QStringLiteral("MIX OUT"), from.track->title, popoverKeyTag(sides.fromKey),
         popoverTempoTag(sides.fromBpm));
    // Tempo comes before key here, the reverse of the left side, so the two tempos face each other
    // across the arrow.
    side(left + half + kPopoverMiddle, Qt::AlignRight, QStringLiteral("MIX IN"), to.track->title,
         popoverTempoTag(sides.toBpm), popoverKeyTag(sides.toKey));
    const QRectF arrow(left + half + 8, y + 8, 20, 20);
    MaterialIcons::paint(p, arrow, QStringLiteral("arrow_forward"), c, 20);
    if (d != 0) {
        p.setFont(pixelFont(9, QFont::Bold));
        // The tone changes only beyond 3 in either direction; a difference of exactly 3 keeps the
        // calmer one.
        p.setPen(std::abs(d) > 3 ? QColor::fromRgba(0xFFFFAB40) : QColor::fromRgba(0xFF69F0AE));
        p.drawText(QRectF(left + half, y + 30, kPopoverMiddle, 12), Qt::AlignCenter,
                   TransitionBreakdown::signedDifference(d));
    }
    y += 49 + 10;

    // The three bars.
    const std::array<int, 3> values{TransitionBreakdown::bpmScore(d), TransitionBreakdown::harmonyValue(sides.fromKey, sides.toKey),
                                    TransitionBreakdown::energyScore(sides.levelDifference())};
    const std::array<std::pair<QString, QString>, 3> bars{std::pair{QStringLiteral("BPM"), QStringLiteral("speed")},
                                                          std::pair{l10n.flowBarHarmony(), QStringLiteral("music_note")},
                                                          std::pair{l10n.flowBarEnergy(), QStringLiteral("bolt")}};
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const int v = values[i];
        const QColor g = TransitionBreakdown::barColor(v);
        MaterialIcons::paint(p, QRectF(left, y, 10, 14), bars[i].second, white(0.24), 10);
        p.setFont(pixelFont(9, QFont::Medium));
        p.setPen(white(0.4));
        p.drawText(QRectF(left + 16, y, look.labelWidth, 14), Qt::AlignLeft | Qt::AlignVCenter, bars[i].first);
        const double barLeft = 16 + look.labelWidth;
        // Takes the space between the label column and the number: 6 px of gap and 22 for the
        // figure. With an inner width of 200 and labels of 50, the bar starts at 66 and is 106
        // wide.
        const QRectF track(left + barLeft, y + 5.5, inner - barLeft - 6 - 22, 3);
        p.setPen(Qt::NoPen);
        p.setBrush(look.barTrack);
        p.drawRoundedRect(track, 2, 2);
        p.setBrush(withOpacity(g, 0.7));
        // Only the bar's length is clamped, so it stays inside its track; the number beside it is
        // printed as it is.
        p.drawRoundedRect(QRectF(track.topLeft(), QSizeF(track.width() * std::clamp(v, 0, 100) / 100.0, 3)), 2, 2);
        p.setFont(pixelFont(9, QFont::Bold));
        p.setPen(g);
        p.drawText(QRectF(left + inner - 22, y, 22, 14), Qt::AlignRight | Qt::AlignVCenter, QString::number(v));
        y += 14 + 4;
    }
    // The last row already added its 4 px gap, so 6 more make the 10 that transitionCardHeight
    // counts.
    y += 10 - 4;

    // The advice.
    const QString advice = transitionAdviceText(l10n, connection.score, d);
    const double textHeight = popoverAdviceTextHeight(advice, inner);
    // At least 14 px of content, so the icon fits even beside a shorter text.
    const QRectF box(left, y, inner, std::max(14.0, textHeight) + 16);
    p.setPen(QPen(withOpacity(c, 0.15), 1));
    p.setBrush(withOpacity(c, 0.08));
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    // The stronger icon depends on the look: a score of 35 shows "report" in the panel and
    // "warning" in the popover.
    MaterialIcons::paint(p, QRectF(box.left() + 8, box.top() + 8, 14, 14), look.dangerBelow40 && connection.score < 40 ? QStringLiteral("report") : transitionAdviceIcon(connection.score),
                         c, 14);
    p.setFont(pixelFont(10, QFont::Medium));
    p.setPen(c);
    p.drawText(QRectF(box.left() + 30, box.top() + 8, box.width() - 38, textHeight + 2), Qt::TextWordWrap, advice);
    p.restore();
}

// Only reports that the pointer has gone; whether the popover then closes is up to whoever
// listens.
void CanvasTransitionPopoverContent::leaveEvent(QEvent* event) {
    Q_EMIT pointerLeft();
    QWidget::leaveEvent(event);
}
