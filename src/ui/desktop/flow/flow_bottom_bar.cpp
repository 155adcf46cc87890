/*
 * Builds and paints the strip with two buttons at the left and pointer hints at the right. The
 * buttons are child widgets that size themselves to their label, while the hints are painted
 * straight onto the bar and hold no widgets. Both get their words in retranslate, which runs at
 * construction and again when the locale notifier reports a change. A tap looks up its action in
 * FlowDesignerParts at that moment and passes the bar along as argument.
 */
#include "ui/desktop/flow/flow_bottom_bar.h"

#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "ui/desktop/flow/flow_designer_screen.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

#include <cmath>

namespace {

const QColor kBottomBarFill{0xFF060606u};
// Also fills the key caps of the hints, not just the line along the top.
const QColor kBottomBarBorder{0xFF0E0E0Eu};
const QColor kBarButtonFill{0xFF15152Au};
const QColor kBarButtonBorder{0xFF2A2A40u};

} // namespace

FlowBarButton::FlowBarButton(QString icon, QWidget* parent) : TappableWidget(parent), m_icon(std::move(icon)) {
    setCursor(Qt::PointingHandCursor);
}

// The fixed size follows the label, so a longer word in another language widens the button and the
// layout moves its neighbour.
void FlowBarButton::setText(const QString& text) {
    m_text = text;
    setFixedSize(sizeHint());
    update();
}

// Left padding 10, icon 14, gap 6, the label, right padding 10: a label 52.4 wide gives 92.4,
// rounded up to 93 so the last letter is not cut. The font must match the one in paintEvent.
QSize FlowBarButton::sizeHint() const {
    const double label = QFontMetricsF(pixelFont(11, QFont::Medium)).horizontalAdvance(m_text);
    return QSize(int(std::ceil(10 + 14 + 6 + label + 10)), 26);
}

void FlowBarButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(isHovered() ? withOpacity(kViolet, 0.4) : kBarButtonBorder, 1));
    p.setBrush(kBarButtonFill);
    // The half-pixel inset centres the 1-px border on whole pixels, which keeps it sharp.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    const QColor ink = white(0.38);
    MaterialIcons::paint(p, QRectF(10, (height() - 14) / 2.0, 14, 14), m_icon, ink, 14);
    p.setFont(pixelFont(11, QFont::Medium));
    p.setPen(ink);
    // The 30 is the padding, icon and gap counted in sizeHint; change them together.
    p.drawText(QRectF(30, 0, width() - 30, height()), Qt::AlignLeft | Qt::AlignVCenter, m_text);
}

FlowBottomBar::FlowBottomBar(AppRoot& root, QWidget* parent)
    : QWidget(parent), m_root(root), m_load(new FlowBarButton(QStringLiteral("folder_open"), this)),
      m_new(new FlowBarButton(QStringLiteral("add"), this)) {
    setObjectName(QStringLiteral("flowBottomBar"));
    setFixedHeight(kHeight);
    m_load->setObjectName(QStringLiteral("bottomLoadSession"));
    m_new->setObjectName(QStringLiteral("bottomNewSession"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(0);
    row->addWidget(m_load);
    row->addSpacing(12);
    row->addWidget(m_new);
    row->addStretch(1);
    // Turns a member of FlowDesignerParts into a tap handler. The member is read at each tap, so
    // an action set after the bar was built still works, and an empty one makes the tap do
    // nothing.
    const auto open = [this](auto member) {
        return [this, member] {
            const auto& action = m_root.get<FlowDesignerParts>().*member;
            if (action) {
                action(this);
            }
        };
    };
    connect(m_load, &TappableWidget::tapped, this, open(&FlowDesignerParts::openSessionSelector));
    connect(m_new, &TappableWidget::tapped, this, open(&FlowDesignerParts::openNewSessionDialog));
    root.get<LocaleNotifier>().watch(this, [this] { retranslate(); });
    retranslate();
}

void FlowBottomBar::retranslate() {
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    m_load->setText(l10n.flowLoadSession());
    m_new->setText(l10n.flowBottomNew());
    m_hints = {{l10n.flowHintScrollKey(), l10n.flowHintScroll()},
               {l10n.flowHintDragKey(), l10n.flowHintDrag()},
               {l10n.flowHintDoubleClickKey(), l10n.flowHintDoubleClick()}};
    // The buttons repaint themselves in setText; the painted hints need this.
    update();
}

void FlowBottomBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kBottomBarFill);
    p.fillRect(QRect(0, 0, width(), 1), kBottomBarBorder);
    p.setRenderHint(QPainter::Antialiasing);
    // The hints, laid out from the right edge leftwards.
    const QFont keyFont = pixelFont(9, QFont::DemiBold);
    const QFont labelFont = pixelFont(9);
    double x = width() - 16;
    // Walks the list backwards so it reads in order from left to right. On a bar 1000 wide x
    // starts at 984; a label of 60 is drawn at 924, its cap of 30 at 890, and the next hint ends
    // at 874.
    for (auto hint = m_hints.crbegin(); hint != m_hints.crend(); ++hint) {
        const QString& key = hint->key;
        const QString& label = hint->label;
        const double labelWidth = QFontMetricsF(labelFont).horizontalAdvance(label);
        const double keyWidth = QFontMetricsF(keyFont).horizontalAdvance(key) + 10;
        x -= labelWidth;
        p.setFont(labelFont);
        p.setPen(white(0.15));
        p.drawText(QRectF(x, 0, labelWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, label);
        x -= 4 + keyWidth;
        const double capHeight = QFontMetricsF(keyFont).height() + 4;
        const QRectF cap(x, (height() - capHeight) / 2, keyWidth, capHeight);
        p.setPen(Qt::NoPen);
        p.setBrush(kBottomBarBorder);
        p.drawRoundedRect(cap, 3, 3);
        p.setFont(keyFont);
        p.setPen(white(0.25));
        p.drawText(cap, Qt::AlignCenter, key);
        x -= 16;
    }
}
