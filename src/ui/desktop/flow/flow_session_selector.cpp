/*
 * Shows the saved sessions as a scrolled list of cards and runs the dialogs that load, export,
 * delete and newly create one. The selector takes a snapshot of the sessions, works out each
 * card's height from its chip widths alone, and creates card widgets just around the scrolled
 * view. Figures for a session may be null at first; when the cache reports arrivals, chips are
 * measured again and the cards placed anew. Cards signal the selector, the selector signals the
 * dialog functions, and these run coroutines that hold guarded pointers, since the overlay can
 * close while a question is open.
 */
#include "ui/desktop/flow/flow_session_selector.h"
#include "ui/desktop/flow/session_questions.h"

#include "constants/library_colors.h"
#include "domain/flow_session_rules.h"
#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "providers/flow_designer_provider.h"
#include "providers/saved_sessions_provider.h"
#include "providers/session_card_figures_cache.h"
#include "ui/desktop/library/desktop_add_to_session_dialog.h"
#include "ui/desktop/mixing/mixing_widgets.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "ui/desktop/widgets/dialog_card.h"
#include "ui/desktop/widgets/elided_text_label.h"
#include "ui/desktop/widgets/flow_layout.h"
#include "ui/desktop/widgets/hover_actions.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QFontMetricsF>
#include <QFutureWatcher>
#include <QImage>
#include <QtConcurrent/QtConcurrentRun>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const QColor kSelectorBackground{0xFF0E0E1Au};
const QColor kSelectorGreen{0xFF22C55Eu};
const QColor kSelectorCyan{0xFF06B6D4u};
const QColor kSelectorRed{0xFFEF4444u};
constexpr int kSelectorCardPadding = 14;
constexpr int kSelectorCardBadge = 44;
// The chip height and both spacings go into measuring as well as painting; a value changed in one
// place alone would let chips run past the height reserved for them.
constexpr int kSelectorChipHeight = 19;
constexpr int kSelectorChipSpacing = 6;
constexpr int kSelectorChipRunSpacing = 4;

// One stat chip of a card: an icon, a text and its colour.
struct SelectorChip {
    QString icon;
    QString text;
    QColor color;
};

// A card's chips from its set's figures; while a large set's figures are worked out, its length
// and tempo wait as "…" in chips of their own.
QList<SelectorChip> selectorChips(const SavedSession& s,
                                  const FlowSessionRules::SessionCardFigures* figures) {
    static const QString kWaiting = QStringLiteral("…");
    QList<SelectorChip> chips;
    // The duration and tempo chips are there even with null figures, so a waiting card already has
    // its usual first two chips and changes little when the figures arrive.
    chips.append({QStringLiteral("timer"),
                  figures ? FlowSessionRules::cardDurationText(figures->estimatedDuration) : kWaiting,
                  white(0.3)});
    chips.append({QStringLiteral("speed"),
                  (figures ? figures->tempoRange : kWaiting) + QStringLiteral(" BPM"), kBpmBlue});
    // This chip can first appear when the figures arrive, which may wrap the chips onto another
    // run and make the card taller. That is why arriving figures lead to a new placement.
    if (figures && figures->mainGenre) {
        chips.append({QStringLiteral("music_note"), FlowSessionRules::capitalizedGenre(*figures->mainGenre),
                      LibraryColorsStatic::getGenreColor(*figures->mainGenre)});
    }
    // The template comes from the session itself, so its chip does not wait for the figures.
    if (s.templateId) {
        chips.append({QStringLiteral("category"), *s.templateId, kAmber});
    }
    return chips;
}

// Measures each chip as 7 padding, 10 icon, 4 gap, the text and 7 padding, so a text 30 wide gives
// a chip of 58. The font has to be the one the chips are painted with, or texts would not fit
// their boxes.
QList<double> selectorChipWidths(const QList<SelectorChip>& chips) {
    const QFontMetricsF metrics(pixelFont(10, QFont::DemiBold));
    QList<double> widths;
    widths.reserve(chips.size());
    for (const SelectorChip& chip : chips) {
        widths.append(7 + 10 + 4 + metrics.horizontalAdvance(chip.text) + 7);
    }
    return widths;
}

// Takes the bottom of the last box as the height, since the last chip lies on the lowest run: two
// runs come to 19 + 4 + 19 = 42. Rounding up keeps a fractional bottom edge inside the widget; no
// chips need no height.
int selectorChipsHeight(const QList<double>& widths, int width) {
    const QList<QRectF> boxes = flowBoxes(widths, width, kSelectorChipHeight, kSelectorChipSpacing, kSelectorChipRunSpacing);
    return boxes.isEmpty() ? 0 : int(std::ceil(boxes.last().bottom()));
}

// The card's first row: the badge, or the name over the date when they need more.
int selectorCardRowHeight() {
    // The 3 is the spacing of the card's name and date column; both fonts are those the card gives
    // its labels.
    const int texts = QFontMetrics(pixelFont(15, QFont::Bold)).height() + 3 + QFontMetrics(pixelFont(11)).height();
    return std::max(kSelectorCardBadge, texts);
}

} // namespace

// ---- MiniEnergyCurvePainter ----

QList<QPointF> MiniEnergyCurvePainter::points(QSizeF size) const {
    QList<QPointF> pts;
    // This is the number of tracks in the set, not of samples: the curve may hold fewer points
    // than the set has tracks. Below two the division by n - 1 would fail, so there are no points.
    const qsizetype n = m_curve.trackCount;
    if (n < 2) {
        return pts;
    }
    pts.reserve(m_curve.indices.size());
    // Each sample sits at its track's own position in the set, so uneven sampling does not distort
    // the curve: with 5 tracks, index 2 lands at 2/4 of the width. A value of 1 rises to 85% of
    // the height, which at 28 high is y = 4.2, leaving room above for the line and dots. Indices
    // and values must run in parallel.
    for (qsizetype k = 0; k < m_curve.indices.size(); ++k) {
        pts.append(QPointF(size.width() * double(m_curve.indices.at(k)) / double(n - 1),
                           size.height() - m_curve.values.at(k) * size.height() * 0.85));
    }
    return pts;
}

void MiniEnergyCurvePainter::paint(QPainter& p, QSizeF size) const {
    const QList<QPointF> pts = points(size);
    const qsizetype n = pts.size();
    if (n < 2) {
        return;
    }
    // Joins the points with a smooth spline through each of them: the tangent at a point follows
    // the line between its two neighbours, and a sixth of that distance places the Bézier control
    // points. At both ends the missing neighbour is replaced by the end point itself, so two
    // points give a straight line.
    QPainterPath curve(pts.first());
    for (qsizetype i = 0; i + 1 < n; ++i) {
        const QPointF before = pts.at(std::max<qsizetype>(i - 1, 0));
        const QPointF after = pts.at(std::min<qsizetype>(i + 2, n - 1));
        curve.cubicTo(pts.at(i) + (pts.at(i + 1) - before) / 6.0, pts.at(i + 1) - (after - pts.at(i)) / 6.0,
                      pts.at(i + 1));
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The filled shape is a copy of the curve, taken down to the bottom corners and closed; the
    // curve itself stays open so that its stroke does not run along the sides and bottom.
    QPainterPath fill = curve;
    fill.lineTo(size.width(), size.height());
    fill.lineTo(0, size.height());
    fill.closeSubpath();
    // Hover blends the whole look: at 0 the line is 1.5 wide and the dots have radius 2, at 1 they
    // are 2 and 3. Clamping keeps an overshooting level from leaving that range.
    const qreal h = std::clamp<qreal>(m_hovered, 0, 1);
    QLinearGradient gradient(0, 0, 0, size.height());
    gradient.setColorAt(0, blendColors(withOpacity(kIndigo, 0.12), withOpacity(kViolet, 0.25), h));
    gradient.setColorAt(1, Qt::transparent);
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawPath(fill);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(blendColors(withOpacity(kIndigo, 0.4), withOpacity(kViolet, 0.8), h), 1.5 + 0.5 * h));
    p.drawPath(curve);
    p.setPen(Qt::NoPen);
    const double radius = 2 + h;
    for (qsizetype i = 0; i < n; ++i) {
        // The points were made one per sample in the same order, so the same index finds the value
        // that colours the dot.
        p.setBrush(withOpacity(MiniEnergyBarsPainter::colorOf(m_curve.values.at(i)), 0.5 + 0.4 * h));
        p.drawEllipse(pts.at(i), radius, radius);
    }
    p.restore();
}

// ---- MiniEnergyCurveView ----

MiniEnergyCurveView::MiniEnergyCurveView(QWidget* parent) : QWidget(parent) {
    // Mouse events pass through to the card, which handles hover and clicks over its whole area.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedHeight(kHeight);
}

// Emptying the looks makes the next paint find no match for the view's size and ask for a new
// drawing. Null figures are allowed and paint nothing.
void MiniEnergyCurveView::setFigures(SessionCardFiguresPtr figures) {
    m_figures = std::move(figures);
    m_looks = {};
    update();
}

// Only repaints: the two finished images are mixed at the new level, so a fade step never draws
// the curve again.
void MiniEnergyCurveView::setHovered(qreal hovered) {
    if (hovered != m_hovered) {
        m_hovered = hovered;
        update();
    }
}

namespace {

// The curve at rest and hovered, each drawn into an image of the view's pixels.
MiniEnergyCurveView::Looks drawCurveLooks(const FlowSessionRules::EnergyCurveSample& curve, QSize size,
                                          qreal dpr) {
    MiniEnergyCurveView::Looks looks;
    looks.size = size;
    looks.dpr = dpr;
    // The image has device pixels while painting stays in logical ones: a view of 200 by 28 at
    // ratio 1.5 gets 300 by 42 pixels. At least one pixel each way keeps the image from being
    // null, because a null image tells the paint that the worker is still busy.
    for (const qreal hovered : {0.0, 1.0}) {
        QImage image(QSize(std::max(1, qRound(size.width() * dpr)), std::max(1, qRound(size.height() * dpr))),
                     QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        QPainter p(&image);
        MiniEnergyCurvePainter(curve, hovered).paint(p, QSizeF(size));
        // The painter must let go of the image before the image is moved out of the loop.
        p.end();
        (hovered == 0 ? looks.rest : looks.hovered) = std::move(image);
    }
    return looks;
}

} // namespace

// Paints from the two prepared images and starts a drawing when they don't fit the present size or
// pixel ratio. The result arrives later and triggers another paint.
void MiniEnergyCurveView::paintEvent(QPaintEvent*) {
    if (!m_figures || m_figures->curve.trackCount < 2) {
        return;
    }
    const qreal dpr = devicePixelRatioF();
    // The requested size and ratio are noted before the images exist, so repaints during the wait
    // match here and do not ask again.
    if (m_looks.size != size() || m_looks.dpr != dpr) {
        drawLooks(dpr);
    }
    if (m_looks.rest.isNull()) {
        return; // on the worker still
    }
    QPainter p(this);
    // Cross-fades the looks: a hover level of 0.25 draws the resting image at 0.75 and the hovered
    // one at 0.25. At either end just one image is drawn.
    const qreal h = std::clamp<qreal>(m_hovered, 0, 1);
    if (h < 1) {
        p.setOpacity(1 - h);
        p.drawImage(QPointF(0, 0), m_looks.rest);
    }
    if (h > 0) {
        p.setOpacity(h);
        p.drawImage(QPointF(0, 0), m_looks.hovered);
    }
}

// Needs figures to be set, which the paint checks first. It notes what is wanted, then starts a
// worker unless one is running.
void MiniEnergyCurveView::drawLooks(qreal dpr) {
    const FlowSessionRules::EnergyCurveSample& curve = m_figures->curve;
    const QSize at = size();
    // A curve of hundreds of points takes longer to draw than a frame lasts, and even a short
    // one would add to the frame that opens the selector: drawn on a worker (one drawing at a
    // time; a size or set changed meanwhile is drawn next), shown a moment later.
    m_looks = {};
    m_looks.size = at;
    m_looks.dpr = dpr;
    // The running drawing may be for an older size or set. When it finishes, the comparison there
    // fails, the looks are emptied and the repaint comes back here for the current state.
    if (m_drawing) {
        return;
    }
    m_drawing = true;
    // The watcher belongs to the view and the connection ends with it, so a view deleted during a
    // drawing gets no callback.
    auto* watcher = new QFutureWatcher<Looks>(this);
    // Holding the figures pointer lets the result be matched to the set it was drawn from, and
    // keeps that set alive so its address cannot be taken by another meanwhile.
    connect(watcher, &QFutureWatcher<Looks>::finished, this, [this, watcher, figures = m_figures] {
        watcher->deleteLater();
        m_drawing = false;
        Looks drawn = watcher->result();
        if (figures == m_figures && drawn.size == size() && drawn.dpr == devicePixelRatioF()) {
            m_looks = std::move(drawn);
        } else {
            m_looks = {}; // drawn again for what the view shows now
        }
        update();
    });
    // The future is set after the connection so that a quick drawing cannot finish unnoticed. The
    // curve is captured by value: the worker reads its own copy and no member of the widget.
    watcher->setFuture(QtConcurrent::run([curve, at, dpr] { return drawCurveLooks(curve, at, dpr); }));
}

// ---- SessionActionBtn ----

SessionActionBtn::SessionActionBtn(QString icon, QString label, QColor color, QWidget* parent)
    : TappableWidget(parent), m_icon(std::move(icon)), m_label(std::move(label)), m_color(color) {
    setCursor(Qt::PointingHandCursor);
    // Only the icon is painted, so the tooltip is the one place where the label shows.
    setToolTip(m_label);
    setFixedSize(sizeHint());
    setHoverFade(kHoverFadeMs);
}

void SessionActionBtn::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Moving the box in by half a pixel puts the 1 pixel border onto whole pixels, which keeps it
    // sharp and inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal hover = hoverLevel();
    p.setPen(QPen(blendColors(white(0.04), withOpacity(m_color, 0.3), hover), 1));
    p.setBrush(blendColors(white(0.03), withOpacity(m_color, 0.15), hover));
    p.drawRoundedRect(box, 8, 8);
    MaterialIcons::paint(p, QRectF(rect()), m_icon, blendColors(white(0.3), m_color, hover), 15);
}

// ---- FlowSessionCard ----

QRectF FlowSessionCard::countBox() {
    // Inside the rounded corners' reach, so a wide number keeps clear of the border.
    return QRectF(4, 4, kSelectorCardBadge - 8, 22);
}

// Fits the font to the 36 pixels the number box leaves of the 44 pixel badge, starting from size
// 17. The badge paints with the same box, so text and measure agree.
QFont FlowSessionCard::countFont(qsizetype count) {
    return fittedFont(pixelFont(17, QFont::Black), QString::number(count), countBox().width());
}

namespace {

// The card's track count over the word "tracks".
class SelectorCountBadge : public QWidget {
public:
    SelectorCountBadge(qsizetype count, QWidget* parent) : QWidget(parent), m_count(count) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(kSelectorCardBadge, kSelectorCardBadge);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QLinearGradient g(box.topLeft(), box.bottomRight());
        g.setColorAt(0, withOpacity(kViolet, 0.2));
        g.setColorAt(1, withOpacity(kIndigo, 0.1));
        p.setPen(QPen(withOpacity(kViolet, 0.2), 1));
        p.setBrush(g);
        p.drawRoundedRect(box, 12, 12);
        p.setFont(FlowSessionCard::countFont(m_count));
        p.setPen(kViolet);
        p.drawText(FlowSessionCard::countBox(), Qt::AlignCenter, QString::number(m_count));
        p.setFont(pixelFont(7, QFont::Bold, 0.5));
        p.setPen(withOpacity(kViolet, 0.5));
        // The word starts at 26, just where the number box ends: 4 from the top plus its height of
        // 22.
        p.drawText(QRectF(0, 26, width(), 12), Qt::AlignCenter, QStringLiteral("tracks"));
    }

private:
    qsizetype m_count;
};

// The stat chips of a card, wrapped.
class SelectorChipsView : public QWidget {
public:
    SelectorChipsView(QList<SelectorChip> chips, QWidget* parent) : QWidget(parent), m_chips(std::move(chips)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The column layout asks for a height that depends on the width only when the policy says
        // so; without it, wrapped chips would get the height of the size hint.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // The new chips may wrap differently, so the layout has to ask for the height again besides
    // the repaint.
    void setChips(QList<SelectorChip> chips) {
        m_chips = std::move(chips);
        updateGeometry();
        update();
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return selectorChipsHeight(selectorChipWidths(m_chips), width); }
    QSize sizeHint() const override { return QSize(200, heightForWidth(460)); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Uses the same widths and spacings as the height calculation, so what is painted fills
        // just what was reserved.
        const QList<QRectF> boxes = flowBoxes(selectorChipWidths(m_chips), width(), kSelectorChipHeight, kSelectorChipSpacing, kSelectorChipRunSpacing);
        for (qsizetype i = 0; i < m_chips.size() && i < boxes.size(); ++i) {
            const SelectorChip& c = m_chips.at(i);
            const QRectF box = boxes.at(i).adjusted(0.5, 0.5, -0.5, -0.5);
            // Opacities are scaled by the colour's own alpha, so an already faint chip stays
            // faint: the duration's white at 0.3 gets a border of 0.15 × 0.3 = 0.045, while an
            // opaque colour gets 0.15.
            p.setPen(QPen(withOpacity(c.color, 0.15 * c.color.alphaF()), 1));
            p.setBrush(withOpacity(c.color, 0.08 * c.color.alphaF()));
            p.drawRoundedRect(box, 6, 6);
            MaterialIcons::paint(p, QRectF(box.left() + 7, box.top() + (box.height() - 10) / 2, 10, 10), c.icon,
                                 withOpacity(c.color, 0.7 * c.color.alphaF()), 10);
            p.setFont(pixelFont(10, QFont::DemiBold));
            p.setPen(withOpacity(c.color, 0.8 * c.color.alphaF()));
            // The text starts after padding, icon and gap, 7 + 10 + 4 = 21, as counted in the
            // chip's width.
            p.drawText(QRectF(box.left() + 21, box.top(), box.width() - 21, box.height()),
                       Qt::AlignLeft | Qt::AlignVCenter, c.text);
        }
    }

private:
    QList<SelectorChip> m_chips;
};

} // namespace

// Builds the fixed parts of a card and leaves the figures to setFigures and the buttons to
// ensureActions. The spacings and margins here are repeated in selectorCardHeight, so a change in
// one needs the same change in the other.
FlowSessionCard::FlowSessionCard(AppRoot& root, SavedSession session, SessionCardFiguresPtr figures,
                                 bool canExport, QWidget* parent)
    : TappableWidget(parent), m_root(root), m_session(std::move(session)) {
    setObjectName(QStringLiteral("flowSessionCard"));
    setEnterKey(EnterKey::taps); // Enter on the focused card loads its session
    // Keyboard focus takes the same path as the mouse, so the action buttons can also be reached
    // without hovering.
    HoverActions::followKeys(this, [this] { hoverChanged(); });
    setCursor(Qt::PointingHandCursor);
    setHoverFade(kHoverFadeMs);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kSelectorCardPadding, kSelectorCardPadding, kSelectorCardPadding, kSelectorCardPadding);
    column->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(new SelectorCountBadge(m_session.tracks.size(), this));
    row->addSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    // The stretches above and below keep name and date centred against the badge.
    texts->addStretch(1);
    m_name = new ElidedTextLabel(m_session.name, pixelFont(15, QFont::Bold), white(0.9), 1, this);
    m_name->setObjectName(QStringLiteral("cardName"));
    m_name->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(m_name);
    auto* date = new ElidedTextLabel(FlowSessionRules::cardDateText(m_session.createdAt), pixelFont(11), white(0.25),
                                     1, this);
    date->setObjectName(QStringLiteral("cardDate"));
    date->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(date);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    // The action buttons are made at the first hover: a selector of hundreds of sessions opens
    // without building three buttons per card.
    m_actions = new QHBoxLayout;
    m_actions->setSpacing(0);
    row->addLayout(m_actions);
    // Kept until the buttons are made, which may be long after construction.
    m_canExport = canExport;
    m_chevron = new IconWidget(QStringLiteral("chevron_right"), white(0.1), 22, this);
    m_chevron->setObjectName(QStringLiteral("cardChevron"));
    m_chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_chevron);
    column->addLayout(row);
    // The row as tall as heightFor counts it.
    row->addStrut(selectorCardRowHeight());
    column->addSpacing(12);
    // One track makes no curve. The selector applies the same test when it reserves the card's
    // height.
    if (m_session.tracks.size() >= 2) {
        m_curve = new MiniEnergyCurveView(this);
        column->addWidget(m_curve);
        column->addSpacing(10);
    }
    // Starts empty; setFigures fills it at the end of the constructor.
    m_chips = new SelectorChipsView({}, this);
    column->addWidget(m_chips);
    column->addStretch(1);
    // Must come after the chips view and the curve are made, since it hands the figures on to
    // both.
    setFigures(std::move(figures));

    connect(this, &TappableWidget::tapped, this, &FlowSessionCard::loadRequested);
}

namespace {

// The height a card needs at `width`, worked out without building it, so that the selector can
// place hundreds of cards and build only those in view; the card's own layout comes to the same.
int selectorCardHeight(const QList<double>& chipWidths, bool curve, int width) {
    // Adds up the constructor's layout from top to bottom. With a row of 44, a curve and one run
    // of chips that is 14 + 44 + 12 + 38 + 19 + 14 = 141; without a curve it is 103. Chips wrap
    // within the width less the padding on both sides.
    return kSelectorCardPadding + selectorCardRowHeight() + 12 + (curve ? 28 + 10 : 0) +
           selectorChipsHeight(chipWidths, width - 2 * kSelectorCardPadding) + kSelectorCardPadding;
}

} // namespace

// Makes the buttons once. The open button marks that this has happened because it is made for
// every card, whereas the export button is left out when nothing can export.
void FlowSessionCard::ensureActions() {
    if (m_open) {
        return;
    }
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    if (m_canExport) {
        m_export = new SessionActionBtn(QStringLiteral("download"), l10n.flowCardExport(), kSelectorGreen, this);
        m_export->setObjectName(QStringLiteral("cardExport"));
        connect(m_export, &TappableWidget::tapped, this, &FlowSessionCard::exportRequested);
    }
    m_open = new SessionActionBtn(QStringLiteral("open_in_new"), l10n.flowCardOpen(), kSelectorCyan, this);
    m_open->setObjectName(QStringLiteral("cardOpen"));
    connect(m_open, &TappableWidget::tapped, this, &FlowSessionCard::loadRequested);
    m_delete = new SessionActionBtn(QStringLiteral("delete"), l10n.flowCardDelete(), kSelectorRed, this);
    m_delete->setObjectName(QStringLiteral("cardDelete"));
    connect(m_delete, &TappableWidget::tapped, this, &FlowSessionCard::deleteRequested);
    // The order here is the order on the card, with a missing export button skipped. The buttons
    // start hidden, and hoverChanged decides when they show.
    for (SessionActionBtn* b : {m_export.data(), m_open.data(), m_delete.data()}) {
        if (b) {
            m_actions->addSpacing(2);
            m_actions->addWidget(b);
            b->hide();
        }
    }
}

// Makes the buttons if needed; the result is still null on a card that cannot export.
SessionActionBtn* FlowSessionCard::exportButton() {
    ensureActions();
    return m_export;
}

SessionActionBtn* FlowSessionCard::openButton() {
    ensureActions();
    return m_open;
}

SessionActionBtn* FlowSessionCard::deleteButton() {
    ensureActions();
    return m_delete;
}

bool FlowSessionCard::showsCurve() const {
    return m_curve != nullptr;
}

// Called from the constructor and again when figures arrive later. Null figures are valid and
// leave the waiting texts in the chips.
void FlowSessionCard::setFigures(SessionCardFiguresPtr figures) {
    m_figures = std::move(figures);
    const QList<SelectorChip> chips = selectorChips(m_session, m_figures.get());
    m_chipTexts.clear();
    for (const SelectorChip& c : chips) {
        m_chipTexts.append(c.text);
    }
    // The cast holds because the constructor puts nothing but a SelectorChipsView into this
    // member.
    static_cast<SelectorChipsView*>(m_chips)->setChips(chips);
    if (m_curve) {
        m_curve->setFigures(m_figures);
    }
}

void FlowSessionCard::hoverChanged() {
    // Focus inside the card counts as hovering; otherwise the buttons would vanish when the
    // pointer leaves while one of them is focused.
    const bool shown = isHovered() || HoverActions::keysWithin(this);
    if (shown) {
        ensureActions();
    }
    for (SessionActionBtn* b : {m_export.data(), m_open.data(), m_delete.data()}) {
        if (b) {
            b->setVisible(shown);
        }
    }
    // The base class's fade is looked up among the direct children. If none exists yet, the flag
    // stays unset and the next hover change tries again; once connected, it prevents a second
    // connection.
    if (!m_followsFade) {
        // The fade is made at the first hover; the card's own children follow each of its steps.
        const auto fades = findChildren<QVariantAnimation*>(QString(), Qt::FindDirectChildrenOnly);
        if (!fades.isEmpty()) {
            connect(fades.first(), &QVariantAnimation::valueChanged, this, &FlowSessionCard::applyHoverLook);
            m_followsFade = true;
        }
    }
    // Applies the present level at once, so the children are right even if no fade step follows.
    applyHoverLook();
    update();
}

// Chevron, name and curve are widgets of their own and don't see the card's hover level, so it is
// passed to them here.
void FlowSessionCard::applyHoverLook() {
    const qreal hover = hoverLevel();
    m_chevron->setColor(blendColors(white(0.1), kViolet, hover));
    m_name->setColor(blendColors(white(0.9), QColor(Qt::white), hover));
    if (m_curve) {
        m_curve->setHovered(hover);
    }
}

void FlowSessionCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal hover = hoverLevel();
    p.setPen(QPen(blendColors(white(0.04), withOpacity(kViolet, 0.25), hover), 1));
    p.setBrush(blendColors(white(0.02), withOpacity(kViolet, 0.06), hover));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

// ---- FlowSessionSelector ----

namespace {

// The selector's heading badge: the accent gradient with a playlist icon, in a violet glow.
class SelectorHeaderBadge : public QWidget {
public:
    explicit SelectorHeaderBadge(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("selectorBadge"));
        setFixedSize(40, 40);
        auto* glow = new QGraphicsDropShadowEffect(this);
        glow->setColor(withOpacity(kViolet, 0.3));
        glow->setBlurRadius(12);
        glow->setOffset(0, 0);
        setGraphicsEffect(glow);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintAccentBadge(p, QRectF(rect()), 12, QStringLiteral("queue_music"), 20);
    }
};

// The scrolled list of cards; it tells the selector when its view changes size.
class SelectorCardScroll : public QScrollArea {
public:
    SelectorCardScroll(std::function<void()> resized, QWidget* parent)
        : QScrollArea(parent), m_resized(std::move(resized)) {}

protected:
    void resizeEvent(QResizeEvent* event) override {
        // The base class goes first, so that the viewport already has its new size when the
        // callback places the cards by it.
        QScrollArea::resizeEvent(event);
        m_resized();
    }

private:
    std::function<void()> m_resized;
};

constexpr int kSelectorListPadding = 12;
constexpr int kSelectorCardGap = 8;

} // namespace

// Copies the session list once and does not follow later changes; after a deletion a new selector
// is opened instead. No cards are created here: the first resize of the scroll area places them.
FlowSessionSelector::FlowSessionSelector(AppRoot& root, QWidget* parent)
    : QFrame(parent), m_root(root), m_sessions(root.get<SavedSessionsNotifier>().state()) {
    setObjectName(QStringLiteral("flowSessionSelector"));
    setFixedSize(520, 480);
    setStyleSheet(QStringLiteral("#flowSessionSelector { background: %1; border: 1px solid %2; border-radius: 20px; }")
                      .arg(cssColor(kSelectorBackground), cssColor(white(0.06))));
    const AppLocalizations& l10n = AppLocalizations::of(root);
    auto* column = new QVBoxLayout(this);
    // Leaves room for the 1 pixel border, which the children would otherwise cover.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    QWidget* header = DialogCard::band(this, QStringLiteral("flowSelectorHeader"), true);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(24, 20, 16, 16);
    headerRow->setSpacing(0);
    headerRow->addWidget(new SelectorHeaderBadge(header));
    headerRow->addSpacing(14);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(DialogCard::label(l10n.flowLoadSession(), DialogCard::textCss(Qt::white, 18, 800), header,
                                        "selectorTitle"));
    m_count = DialogCard::label(countLine(), DialogCard::textCss(white(0.3), 12), header, "selectorCount");
    titles->addWidget(m_count);
    headerRow->addLayout(titles, 1);
    QPushButton* close = DialogCard::closeButton(header);
    close->setIcon(MaterialIcons::icon(QStringLiteral("close"), white(0.3), 20));
    headerRow->addWidget(close, 0, Qt::AlignTop);
    connect(close, &QPushButton::clicked, this, &FlowSessionSelector::closeRequested);
    column->addWidget(header);

    // With no sessions the constructor ends here, leaving the scroll area and its content null.
    // The methods that place or look up cards check for that.
    if (m_sessions.isEmpty()) {
        auto* body = new QWidget(this);
        auto* centre = new QVBoxLayout(body);
        centre->addStretch(1);
        auto* icon = new IconWidget(QStringLiteral("queue_music"), white(0.06), 48, body);
        centre->addWidget(icon, 0, Qt::AlignHCenter);
        centre->addSpacing(12);
        m_empty = DialogCard::label(l10n.flowNoSavedSessions(), DialogCard::textCss(white(0.25), 14), body,
                                    "selectorEmpty");
        centre->addWidget(m_empty, 0, Qt::AlignHCenter);
        centre->addStretch(1);
        column->addWidget(body, 1);
        return;
    }
    m_exportable = FlowSessionDialogs::canExport(root);
    // The callback can run before the content widget below exists; placeCards returns early in
    // that case.
    m_scroll = new SelectorCardScroll([this] { placeCards(); }, this);
    m_scroll->setObjectName(QStringLiteral("selectorList"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->verticalScrollBar()->setStyleSheet(mixingScrollBarStyle());
    m_content = new QWidget;
    m_content->setStyleSheet(QStringLiteral("background: transparent;"));
    // The scroll area takes ownership of the content. It does not resize it to the view, so
    // placeCards has to set its width and height.
    m_scroll->setWidget(m_content);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &FlowSessionSelector::syncCards);
    column->addWidget(m_scroll, 1);
    // Covers the figures that were still null when the cards were first placed.
    root.get<SessionCardFiguresCache>().watch(this, [this] { takeArrivedFigures(); });
}

// Asks the cache again for each session still without figures, updates its widths and any card
// already built, and places the cards once at the end if something came. Before the first
// placement the list is empty and nothing happens.
void FlowSessionSelector::takeArrivedFigures() {
    SessionCardFiguresCache& cache = m_root.get<SessionCardFiguresCache>();
    bool arrived = false;
    for (qsizetype i = 0; i < m_figures.size(); ++i) {
        if (m_figures.at(i)) {
            continue;
        }
        m_figures[i] = cache.figures(m_sessions.at(i).tracks);
        if (!m_figures.at(i)) {
            continue;
        }
        arrived = true;
        m_chipWidths[i] = selectorChipWidths(selectorChips(m_sessions.at(i), m_figures.at(i).get()));
        // A session scrolled far away has no card; it gets the stored figures when its card is
        // built.
        if (const auto it = m_built.find(int(i)); it != m_built.end()) {
            it->second->setFigures(m_figures.at(i));
        }
    }
    if (arrived) {
        m_placedWidth = -1; // the chips may wrap otherwise
        placeCards();
    }
}

// Works out the top and height of each card for the present view width, then creates those near
// the view. Calling it with an unchanged width skips the calculation and just synchronises the
// cards.
void FlowSessionSelector::placeCards() {
    // Resizing the content can resize the scroll area, which calls back into this method. The flag
    // turns that nested call away and leaves the new width to the loop below.
    if (!m_content || m_placing) {
        return;
    }
    m_placing = true;
    // Runs on the first placement only. Figures and widths are filled together, so both lists keep
    // one entry per session under the same index.
    if (m_chipWidths.size() != m_sessions.size()) {
        SessionCardFiguresCache& cache = m_root.get<SessionCardFiguresCache>();
        m_chipWidths.clear();
        m_chipWidths.reserve(m_sessions.size());
        m_figures.clear();
        m_figures.reserve(m_sessions.size());
        for (const SavedSession& session : std::as_const(m_sessions)) {
            m_figures.append(cache.figures(session.tracks));
            m_chipWidths.append(selectorChipWidths(selectorChips(session, m_figures.last().get())));
        }
    }
    // Placing the cards can show the scroll bar, which narrows the view: placed again then.
    for (int pass = 0; pass < 3 && m_scroll->viewport()->width() != m_placedWidth; ++pass) {
        // The width is read afresh in each pass, and the limit of three ends the loop even if the
        // scroll bar keeps coming and going.
        const int width = m_scroll->viewport()->width();
        m_placedWidth = width;
        const int cardWidth = std::max(1, width - 2 * kSelectorListPadding);
        m_tops.resize(m_sessions.size());
        m_heights.resize(m_sessions.size());
        // Stacks the cards with 12 around the list and 8 between cards. Heights of 141 and 103
        // give tops of 12 and 161 and end at y = 272; taking off the last gap and adding the
        // padding makes a total of 276.
        int y = kSelectorListPadding;
        for (qsizetype i = 0; i < m_sessions.size(); ++i) {
            m_tops[i] = y;
            m_heights[i] = selectorCardHeight(m_chipWidths.at(i), m_sessions.at(i).tracks.size() >= 2, cardWidth);
            y += m_heights[i] + kSelectorCardGap;
        }
        const int total = m_sessions.isEmpty() ? 0 : y - kSelectorCardGap + kSelectorListPadding;
        // Cards that already exist move with the new layout instead of being rebuilt.
        for (const auto& [index, card] : m_built) {
            card->setGeometry(cardGeometry(index));
        }
        // Comes last because it can change the viewport's width, which the loop condition then
        // checks.
        m_content->resize(width, total);
    }
    // The flag has to be cleared first, since syncCards returns at once while placing is under
    // way.
    m_placing = false;
    syncCards();
}

// Gives an empty rectangle for an index out of range, which includes any index before the first
// placement.
QRect FlowSessionSelector::cardGeometry(int index) const {
    if (index < 0 || index >= m_tops.size()) {
        return {};
    }
    return QRect(kSelectorListPadding, m_tops.at(index), std::max(1, m_placedWidth - 2 * kSelectorListPadding),
                 m_heights.at(index));
}

// Matches the card widgets to the scroll position: it releases distant ones and then builds those
// near the view. It runs on each scroll step and after each placement.
void FlowSessionSelector::syncCards() {
    if (m_placedWidth < 0 || m_placing) {
        return;
    }
    // Built: what is in view and a screen either side of it; released: what lies farther.
    const int view = m_scroll->viewport()->height();
    const int top = m_scroll->verticalScrollBar()->value();
    // Building reaches half a view beyond either edge, keeping reaches two. For a view of 400
    // scrolled to 1000, cards are built from 800 to 1600 and kept from 200 to 2200. The wide gap
    // between the limits stops small scrolls back and forth from deleting and rebuilding the same
    // cards.
    const int buildFrom = top - view / 2;
    const int buildTo = top + view + view / 2;
    const int keepFrom = top - 2 * view;
    const int keepTo = top + 3 * view;
    for (auto it = m_built.begin(); it != m_built.end();) {
        const int cardTop = m_tops.at(it->first);
        if (cardTop + m_heights.at(it->first) < keepFrom || cardTop > keepTo) {
            // Later: the card may be the one whose event scrolled the list.
            it->second->hide();
            it->second->deleteLater();
            it = m_built.erase(it);
        } else {
            ++it;
        }
    }
    // The tops rise steadily, so a binary search finds the first card starting below the limit,
    // and the loop begins one earlier because that card may reach across it. With tops 12, 161 and
    // 272 and a limit of 200, the search gives index 2 and the loop starts at 1.
    const auto first = std::upper_bound(m_tops.cbegin(), m_tops.cend(), buildFrom);
    for (int i = int(std::max<qsizetype>(0, first - m_tops.cbegin() - 1)); i < m_tops.size() && m_tops.at(i) <= buildTo;
         ++i) {
        if (m_tops.at(i) + m_heights.at(i) >= buildFrom && !m_built.count(i)) {
            buildCard(i);
        }
    }
}

// Callers must make sure the index has no card yet: emplace would keep the old entry, and the new
// card would never be released by syncCards.
FlowSessionCard* FlowSessionSelector::buildCard(int index) {
    auto* card =
        new FlowSessionCard(m_root, m_sessions.at(index), m_figures.value(index), m_exportable, m_content);
    card->setGeometry(cardGeometry(index));
    // A child added to a parent that is already visible stays hidden until shown.
    card->show();
    m_built.emplace(index, card);
    // The card's signals carry no data, so the session is added here. The connections end when the
    // card is deleted.
    connect(card, &FlowSessionCard::loadRequested, this, [this, card] { Q_EMIT loadRequested(card->session()); });
    connect(card, &FlowSessionCard::exportRequested, this, [this, card] { Q_EMIT exportRequested(card->session()); });
    connect(card, &FlowSessionCard::deleteRequested, this, [this, card] { Q_EMIT deleteRequested(card->session()); });
    return card;
}

// Returns the card for any valid index, scrolling it into view and building it if needed. Null
// comes back for an index out of range or an empty selector.
FlowSessionCard* FlowSessionSelector::cardAt(int index) {
    if (!m_scroll || index < 0 || index >= m_sessions.size()) {
        return nullptr;
    }
    placeCards();
    const QRect r = cardGeometry(index);
    QScrollBar* bar = m_scroll->verticalScrollBar();
    const int view = m_scroll->viewport()->height();
    // Scrolls only when the card sticks out of the view, and then just far enough to leave the
    // list padding beside it. The scroll bar limits values beyond its range.
    if (r.top() < bar->value()) {
        bar->setValue(r.top() - kSelectorListPadding);
    } else if (r.bottom() > bar->value() + view) {
        // QRect's bottom is top + height - 1, hence the added 1. A card at 1000 with height 141
        // has its bottom at 1140, so a view of 400 scrolls to 1140 + 1 + 12 - 400 = 753.
        bar->setValue(r.bottom() + 1 + kSelectorListPadding - view);
    }
    // Setting the scroll bar to the value it already has sends no signal, so the cards are
    // synchronised here in any case.
    syncCards();
    const auto it = m_built.find(index);
    return it == m_built.end() ? buildCard(index) : it->second;
}

QString FlowSessionSelector::countLine() const {
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    // A single session has a sentence of its own; other numbers, zero among them, go through the
    // counted forms.
    if (m_sessions.size() == 1) {
        return l10n.flowOneSavedSession();
    }
    return AppLocalizations::counted(int(m_sessions.size()), l10n.flowSavedSessionsOne(), l10n.flowSavedSessionsOther());
}

// Holds just the cards that exist at the moment, which in a long list are far fewer than the
// sessions.
QList<FlowSessionCard*> FlowSessionSelector::cards() const {
    QList<FlowSessionCard*> built;
    for (const auto& [index, card] : m_built) {
        built.append(card);
    }
    return built;
}

bool FlowSessionSelector::showsEmptyText() const {
    return m_empty != nullptr;
}

// ---- The session dialogs ----

namespace FlowSessionDialogs {

// The export dialog is a hook that the shell may leave unset; an unset hook means the cards get no
// export button.
bool canExport(AppRoot& root) {
    return bool(root.get<ShellHooks>().showExportDialog);
}

void exportTracks(AppRoot& root, QWidget* context, const QString& sessionName,
                  const QList<TrackMeta>& tracks) {
    // Checked here as well, so callers that have not asked canExport get no effect instead of an
    // empty hook.
    if (!root.get<ShellHooks>().showExportDialog) {
        return;
    }
    fireAndForget(exportWithNotice(root, context, FlowSessionRules::exportFileName(sessionName), tracks),
                  "[Flow] export");
}

namespace {

// Takes the session by value and the widgets as guarded pointers, because the caller's objects may
// be gone by the time the question is answered. The application root is held by reference and has
// to outlive the coroutine.
QCoro::Task<> loadFromSelector(AppRoot& root, QPointer<QWidget> context, QPointer<OverlayLayer> layer,
                               SavedSession session) {
    // The question goes over the selector while that is open, otherwise over the original widget.
    // If the user declines, the selector stays open and the current set is untouched.
    const bool go = co_await SessionQuestions::settleUnsavedSet(root, layer ? layer->card() : context.data());
    if (!go) {
        co_return;
    }
    root.get<FlowDesignerNotifier>().loadSession(session);
    // The layer is tested again because it may have closed during the wait.
    if (layer) {
        layer->finish();
    }
}

// Works like loadFromSelector: the new session replaces the current set only after the question
// about unsaved changes is settled, and declining leaves the dialog open with the typed name.
QCoro::Task<> createFromDialog(AppRoot& root, QPointer<OverlayLayer> layer, QString name) {
    const bool go = co_await SessionQuestions::settleUnsavedSet(root, layer ? layer->card() : nullptr);
    if (!go) {
        co_return;
    }
    root.get<FlowDesignerNotifier>().newSession(name);
    if (layer) {
        layer->finish();
    }
}

QCoro::Task<> deleteFromSelector(AppRoot& root, QPointer<QWidget> context, QPointer<OverlayLayer> layer,
                                 SavedSession session) {
    // Without confirmation nothing changes and the selector stays as it is.
    const bool confirmed =
        co_await SessionQuestions::confirmDelete(root, layer ? layer->card() : context.data(), session);
    if (!confirmed) {
        co_return;
    }
    // The list changes at once; the write goes on in the background.
    fireAndForget(root.get<SavedSessionsNotifier>().removeSession(session.id), "[Flow] delete session");
    // The open selector still shows its own copy of the list, so it is closed and a new one is
    // opened from the changed list. This is skipped when the original widget no longer exists.
    if (layer) {
        layer->finish();
    }
    if (context) {
        openSessionSelector(root, context);
    }
}

} // namespace

void openSessionSelector(AppRoot& root, QWidget* context) {
    if (!context) {
        return;
    }
    auto* selector = new FlowSessionSelector(root);
    OverlayLayer* layer = DialogCard::open(context, selector);
    QPointer<QWidget> ctx(context);
    QPointer<OverlayLayer> guard(layer);
    AppRoot* r = &root;
    // The layer is the context of these connections, so they end with it.
    QObject::connect(selector, &FlowSessionSelector::closeRequested, layer, [layer] { layer->finish(); });
    // Passes the guarded pointer on, since the coroutine may still be waiting when the layer is
    // deleted.
    QObject::connect(selector, &FlowSessionSelector::loadRequested, layer, [r, ctx, guard](const SavedSession& s) {
        fireAndForget(loadFromSelector(*r, ctx, guard, s), "[Flow] load session");
    });
    QObject::connect(selector, &FlowSessionSelector::exportRequested, layer,
                     [r, ctx, layer](const SavedSession& s) {
                         // The selector closes before the export begins; the export works from the
                         // original widget, which outlasts the overlay.
                         layer->finish();
                         exportTracks(*r, ctx, s.name, s.tracks);
                     });
    QObject::connect(selector, &FlowSessionSelector::deleteRequested, layer,
                     [r, ctx, guard](const SavedSession& s) {
                         fireAndForget(deleteFromSelector(*r, ctx, guard, s), "[Flow] delete session");
                     });
}

void openNewSessionDialog(AppRoot& root, QWidget* context) {
    if (!context) {
        return;
    }
    const AppLocalizations& l10n = AppLocalizations::of(root);
    QFrame* card = DialogCard::frame(QStringLiteral("flowNewSessionDialog"), 400, QColor::fromRgba(0xFF15152Au), 16,
                                     QColor::fromRgba(0xFF2A2A40u));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(16);
    auto* title = new QHBoxLayout;
    title->setSpacing(8);
    title->addWidget(new IconWidget(QStringLiteral("add"), kViolet, 20, card));
    title->addWidget(DialogCard::label(l10n.flowNewSession(), DialogCard::textCss(Qt::white, 16), card, "dialogTitle"),
                     1);
    column->addLayout(title);
    // Starts with the default name, selected further down, so that Enter accepts it and typing
    // replaces it.
    auto* field = new QLineEdit(l10n.flowNewSession(), card);
    field->setObjectName(QStringLiteral("sessionNameField"));
    field->setPlaceholderText(l10n.flowSessionNameHint());
    field->setMaxLength(FlowSessionRules::kSessionNameMaxLength);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: #0A0A0A; color: white; border: 1px solid #2A2A40;"
                                        " border-radius: 8px; padding: 8px 10px; font-size: 13px; }"
                                        "QLineEdit:focus { border-color: #8B5CF6; }"));
    column->addWidget(field);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    QPushButton* cancel = DialogCard::button(l10n.flowCancel(), "cancelButton", Qt::transparent, card);
    QPushButton* create = DialogCard::button(l10n.flowCreate(), "createButton", kViolet, card);
    actions->addWidget(cancel);
    actions->addWidget(create);
    column->addLayout(actions);
    OverlayLayer* layer = DialogCard::open(context, card);
    QPointer<OverlayLayer> guard(layer);
    AppRoot* r = &root;
    QObject::connect(cancel, &QPushButton::clicked, layer, [layer] { layer->finish(); });
    // Shared by the button and the Enter key. The name is read out before the coroutine starts, so
    // the coroutine never touches the field, which may disappear with the dialog.
    const auto submit = [r, guard, field] {
        // The typed name as it is, blanks included; only an empty field takes the default.
        const QString name = field->text().isEmpty() ? AppLocalizations::of(*r).flowNewSession() : field->text();
        fireAndForget(createFromDialog(*r, guard, name), "[Flow] new session");
    };
    QObject::connect(create, &QPushButton::clicked, layer, submit);
    QObject::connect(field, &QLineEdit::returnPressed, layer, submit);
    // Focus is set after the dialog has been opened, when the field is part of the shown window
    // and can take the keys.
    field->setFocus();
    field->selectAll();
}

} // namespace FlowSessionDialogs
