/*
 * Shows a small popup of layout templates and applies the one tapped. LayoutPickerContent builds a
 * TemplateCard for each template; a tap sets the template on WorkspaceNotifier and then asks to
 * close, which show() turns into finishing the overlay. In the other direction, the notifier's
 * watch calls refresh(), which marks the card whose id is applied. Each card keeps a look it comes
 * from and one it goes to, and paints the blend between them.
 */
#include "ui/desktop/workspace/layout_picker.h"

#include "platform/app_root.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/workspace/workspace_notifier.h"
#include "ui/desktop/widgets/animated_value.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {
} // namespace

// The rects are fractions of `box`: (0.5, 0, 0.5, 1) in a 60 x 40 box at (6, 6) becomes a pane at
// (36, 6), 30 wide and 40 high.
void paintLayoutPreview(QPainter& p, const QRectF& box, const QList<QRectF>& rects, const QColor& color,
                        double fillOpacity, double strokeWidth, double radius) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    for (const QRectF& r : rects) {
        const QRectF scaled(box.left() + r.left() * box.width(), box.top() + r.top() * box.height(),
                            r.width() * box.width(), r.height() * box.height());
        p.setPen(Qt::NoPen);
        // The fill multiplies the colour's own alpha, so a preview colour at 0.24 with fillOpacity
        // 0.3 is filled at 0.072, while the outline keeps 0.24.
        p.setBrush(withOpacity(color, color.alphaF() * fillOpacity));
        p.drawRoundedRect(scaled, radius, radius);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(color, strokeWidth));
        p.drawRoundedRect(scaled, radius, radius);
    }
    p.restore();
}

namespace {

// Background, border, preview and name, and the border's width, by the card's state.
TemplateCard::Look templateCardLook(bool active, bool hovered) {
    // Active is tested before hovered, so hovering the active card does not change its look.
    // paintEvent() reads the four colours by position, so every look must list them in the same
    // order.
    if (active) {
        return {{withOpacity(kGreen, 0.08), withOpacity(kGreen, 0.4), kGreen, kGreen}, 1.5};
    }
    if (hovered) {
        return {{withOpacity(Qt::white, 0.04), withOpacity(Qt::white, 0.1), withOpacity(Qt::white, 0.38),
                 withOpacity(Qt::white, 0.38)},
                1};
    }
    return {{withOpacity(Qt::white, 0), withOpacity(Qt::white, 0.04), withOpacity(Qt::white, 0.24),
             withOpacity(Qt::white, 0.38)},
            1};
}

} // namespace

// Both looks start as the resting one and the change starts at 1.0, its finished end, so a new
// card is painted settled. m_to copies m_from, which therefore has to be declared before it in the
// class.
TemplateCard::TemplateCard(const LayoutTemplate& layoutTemplate, QWidget* parent)
    : TappableWidget(parent), m_template(layoutTemplate), m_from(templateCardLook(false, false)),
      m_to(m_from), m_change(new AnimatedValue(this, 150, QEasingCurve::Linear, 1.0)) {
    setObjectName(QStringLiteral("templateCard"));
    setProperty("templateId", layoutTemplate.id);
    // The height of 68 is a margin, the preview, a gap, the name line and a margin. paintEvent()
    // places its parts with the same numbers, so change them together.
    setFixedSize(72, 6 + 40 + 4 + 12 + 6);
    setCursor(Qt::PointingHandCursor);
    setToolTip(layoutTemplate.name);
}

void TemplateCard::setActive(bool active) {
    if (active != m_active) {
        m_active = active;
        restyle();
    }
}

void TemplateCard::restyle() {
    Look target = templateCardLook(m_active, isHovered());
    // The comparison is with the look being headed for, not the one painted now, so a repeated
    // call does not restart a change that is under way.
    if (target == m_to) {
        return;
    }
    // A change under way turns from where it is painted now.
    m_from = paintedLook();
    // m_to and the progress may change only after m_from was taken, because paintedLook() computes
    // the current blend from all three.
    m_to = std::move(target);
    m_change->jumpTo(0.0);
    m_change->animateTo(1.0);
}

// At progress 0 this is m_from, at 1 it is m_to; halfway from the resting to the active look the
// border is 1 + 0.5 * 0.5 = 1.25 px wide. The loop indexes both colour lists alike, so they must
// be equally long.
TemplateCard::Look TemplateCard::paintedLook() const {
    const qreal t = m_change->real();
    Look look = m_to;
    for (qsizetype i = 0; i < look.colors.size(); ++i) {
        look.colors[i] = blendColors(m_from.colors.at(i), m_to.colors.at(i), t);
    }
    look.borderWidth = m_from.borderWidth + (m_to.borderWidth - m_from.borderWidth) * t;
    return look;
}

void TemplateCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Look look = paintedLook();
    const QColor& background = look.colors.at(0);
    const QColor& border = look.colors.at(1);
    const QColor& preview = look.colors.at(2);
    const QColor& name = look.colors.at(3);
    const double borderWidth = look.borderWidth;
    // The pen is centred on the path, so moving in by half its width keeps the whole border inside
    // the widget: 0.75 px on each side for the active 1.5 px.
    const QRectF frame =
        QRectF(rect()).adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2);
    p.setPen(QPen(border, borderWidth));
    p.setBrush(background);
    p.drawRoundedRect(frame, 8, 8);
    paintLayoutPreview(p, QRectF((width() - 60) / 2.0, 6, 60, 40), m_template.previewRects, preview, 0.3, 1,
                       2);
    QFont f = font();
    f.setPixelSize(8);
    // The weight follows m_active at once, whereas colours and border width fade. It has to be set
    // on the painter before the name is elided below, since bold text is wider and the cut is
    // measured with the painter's font.
    f.setWeight(m_active ? QFont::Bold : QFont::Medium);
    p.setFont(f);
    p.setPen(name);
    const QRectF textBox(4, 6 + 40 + 4, width() - 8, 12);
    p.drawText(textBox, Qt::AlignCenter,
               p.fontMetrics().elidedText(m_template.name, Qt::ElideRight, int(textBox.width())));
}

LayoutPickerContent::LayoutPickerContent(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setObjectName(QStringLiteral("layoutPicker"));
    setFixedWidth(260);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setSpacing(0);
    header->addWidget(new IconWidget(QStringLiteral("dashboard_rounded"), kViolet, 14, this));
    header->addSpacing(8);
    auto* title = new QLabel(QStringLiteral("MULTI SCREEN"), this);
    title->setObjectName(QStringLiteral("pickerTitle"));
    title->setStyleSheet(
        QStringLiteral("color: %1; font-size: 10px; font-weight: 700; letter-spacing: 1.5px;")
            .arg(cssColor(withOpacity(Qt::white, 0.7))));
    header->addWidget(title);
    header->addStretch(1);
    m_close = new IconWidget(QStringLiteral("close"), withOpacity(Qt::white, 0.2), 14, this);
    m_close->setObjectName(QStringLiteral("pickerClose"));
    // With this attribute set, mouse events would pass the icon by and eventFilter() would never
    // see the release that closes the picker.
    m_close->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->installEventFilter(this);
    header->addWidget(m_close);
    column->addLayout(header);
    column->addSpacing(12);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    int i = 0;
    for (const LayoutTemplate* t : LayoutTemplates::all()) {
        auto* card = new TemplateCard(*t, this);
        // The lambda keeps its own copy of the id, so it does not depend on `t` after the loop.
        // The template is set before the close request goes out.
        connect(card, &TemplateCard::tapped, this, [this, id = t->id] {
            m_root.get<WorkspaceNotifier>().setTemplate(id);
            Q_EMIT closeRequested();
        });
        // Three cards to a row: card 4 lands in row 1, column 1. A row takes 3 * 72 + 2 * 8 = 232
        // px, which fits the 236 left of the fixed 260 by the margins; wider cards or gaps need a
        // wider picker.
        grid->addWidget(card, i / 3, i % 3, Qt::AlignLeft);
        m_cards.append(card);
        ++i;
    }
    column->addLayout(grid);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(24);
    shadow->setColor(QColor(0, 0, 0, 128));
    shadow->setOffset(0, 0);
    setGraphicsEffect(shadow);
    m_root.get<WorkspaceNotifier>().watch(this, [this] { refresh(); });
    // Marks the applied template straight away; the watch above serves later changes.
    refresh();
}

void LayoutPickerContent::refresh() {
    const QString& applied = m_root.get<WorkspaceNotifier>().state().templateId;
    // When no id matches, no card is active. Cards whose state stays the same ignore the call, so
    // refreshing often starts no animation.
    for (TemplateCard* card : m_cards) {
        card->setActive(card->layoutTemplate().id == applied);
    }
}

bool LayoutPickerContent::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_close && event->type() == QEvent::MouseButtonRelease) {
        Q_EMIT closeRequested();
        // Returning true ends the release here, so the icon does not handle it as well.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void LayoutPickerContent::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(withOpacity(kViolet, 0.2), 1));
    p.setBrush(QColor(0xFF141414u));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

namespace WorkspaceLayoutPicker {
OverlayLayer* show(AppRoot& root, QWidget* host, QPoint anchor) {
    auto* content = new LayoutPickerContent(root);
    OverlayLayer::Options options;
    options.barrierOpacity = 0;
    options.modal = false;
    options.dismissOnEscape = false;
    // The card's lower left corner goes 8 px right of and 8 px below the anchor, and the card
    // extends upwards from there: anchor (100, 500) and a height of 300 give (108, 208), with the
    // lower edge at 508. The anchor is captured by value because the placement can run after
    // show() has returned.
    options.placement = [anchor](QSize, QSize card) {
        return QPoint(anchor.x() + 8, anchor.y() + 8 - card.height());
    };
    auto* layer = new OverlayLayer(host, content, options);
    // The layer is the connection's context object, so the connection ends with it and the lambda
    // cannot run on a deleted layer.
    QObject::connect(content, &LayoutPickerContent::closeRequested, layer, [layer] { layer->finish(0); });
    return layer;
}
} // namespace WorkspaceLayoutPicker
