/*
 * Draws the bar above a panel and runs the menu that changes what the panel shows. The constructor
 * builds the icon, title area and maximise button, then colours them through applyLook, which
 * setFocusedLook calls again when the focus changes. The title area and the button are plain
 * widgets, so the header's event filter catches their clicks. A title click opens the menu, whose
 * rows lead to optionSelected; a button click emits maximizeRequested. The header changes no
 * layout itself and leaves both requests to its listeners.
 */
#include "ui/desktop/workspace/panel_header.h"

#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// One row of the panel menu: icon, label and, for the current content, a check mark.
class PanelMenuItem : public QWidget {
public:
    PanelMenuItem(const WorkspacePanelOption& option, bool current, std::function<void()> onChoose,
                  QWidget* parent)
        : QWidget(parent), m_onChoose(std::move(onChoose)) {
        setObjectName(QStringLiteral("panelMenuItem"));
        setProperty("panelIndex", option.panelIndex);
        setProperty("current", current);
        setFixedHeight(32);
        setCursor(Qt::PointingHandCursor);
        // Hover tracking makes Qt repaint the row as the pointer enters and leaves; the tint in
        // paintEvent depends on that.
        setAttribute(Qt::WA_Hover);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 0, 12, 0);
        row->setSpacing(8);
        row->addWidget(
            new IconWidget(option.icon, current ? kViolet : withOpacity(Qt::white, 0.54), 14, this));
        auto* label = new QLabel(option.label, this);
        label->setObjectName(QStringLiteral("panelMenuLabel"));
        label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; font-weight: %2;")
                                 .arg(current ? cssColor(kViolet) : QStringLiteral("white"))
                                 .arg(current ? 700 : 400));
        row->addWidget(label, 1);
        if (current) {
            row->addWidget(new IconWidget(QStringLiteral("check_rounded"), kViolet, 14, this));
        }
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Qt keeps sending mouse events to the widget that was pressed, so a release can come from
        // outside the row. The rectangle test lets the user cancel by dragging away.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            m_onChoose();
        }
    }
    void paintEvent(QPaintEvent*) override {
        if (underMouse()) {
            QPainter p(this);
            p.fillRect(rect(), QColor(255, 255, 255, 10));
        }
    }

private:
    std::function<void()> m_onChoose;
};
} // namespace

ElidedText::ElidedText(QString text, QWidget* parent) : QWidget(parent), m_text(std::move(text)) {
    setObjectName(QStringLiteral("panelTitle"));
    QFont f = font();
    f.setPixelSize(10);
    f.setWeight(QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    setFont(f);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Mouse events pass through the text, so a click on it reaches the title area, which the
    // header filters.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize ElidedText::sizeHint() const {
    // Two spare pixels keep the text from being cut when the layout grants exactly this width.
    return QSize(fontMetrics().horizontalAdvance(m_text) + 2, fontMetrics().height());
}
QSize ElidedText::minimumSizeHint() const {
    // The tiny minimum lets a narrow panel squeeze the title instead of being forced wider by it;
    // paintEvent then shortens the text.
    return QSize(1, fontMetrics().height());
}

void ElidedText::setColor(const QColor& color) {
    m_color = color;
    update();
}

void ElidedText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(m_color);
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(m_text, Qt::ElideRight, width()));
}

PanelHeader::PanelHeader(QString title, QString icon, bool focused, int currentPanelIndex, QWidget* parent)
    : QWidget(parent), m_focused(focused), m_currentPanelIndex(currentPanelIndex) {
    setObjectName(QStringLiteral("panelHeader"));
    setFixedHeight(28);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(0);
    m_icon = new IconWidget(std::move(icon), Qt::white, 12, this);
    row->addWidget(m_icon);
    row->addSpacing(6);

    m_titleArea = new QWidget(this);
    m_titleArea->setObjectName(QStringLiteral("panelTitleArea"));
    m_titleArea->setCursor(Qt::PointingHandCursor);
    m_titleArea->installEventFilter(this);
    auto* titleRow = new QHBoxLayout(m_titleArea);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(2);
    m_fullTitle = std::move(title);
    m_title = new ElidedText(m_fullTitle, m_titleArea);
    m_title->setObjectName(QStringLiteral("panelTitle"));

    titleRow->addWidget(m_title, 0);
    titleRow->addWidget(
        new IconWidget(QStringLiteral("arrow_drop_down"), withOpacity(Qt::white, 0.25), 14, m_titleArea));
    // The stretch takes the spare width, so the arrow stays right behind a short title and the
    // blank rest is still part of the clickable title area.
    titleRow->addStretch(1);
    row->addWidget(m_titleArea, 1);

    m_maximize = new QWidget(this);
    m_maximize->setObjectName(QStringLiteral("panelMaximize"));
    m_maximize->setFixedSize(18, 18);
    m_maximize->setCursor(Qt::PointingHandCursor);
    m_maximize->setAttribute(Qt::WA_Hover);
    m_maximize->installEventFilter(this);
    auto* maxLayout = new QHBoxLayout(m_maximize);
    maxLayout->setContentsMargins(4, 4, 4, 4);
    maxLayout->addWidget(
        new IconWidget(QStringLiteral("open_in_full_rounded"), withOpacity(Qt::white, 0.2), 10, m_maximize));
    row->addWidget(m_maximize);
    // Must come after the children are made, because applyLook uses m_icon and m_title without a
    // null check.
    applyLook();
}

QString PanelHeader::title() const {
    return m_fullTitle;
}

void PanelHeader::setFocusedLook(bool focused) {
    if (focused != m_focused) {
        m_focused = focused;
        applyLook();
    }
}

void PanelHeader::setMaximizeTooltip(const QString& text) {
    m_maximize->setToolTip(text);
}

void PanelHeader::applyLook() {
    m_icon->setColor(m_focused ? kViolet : withOpacity(Qt::white, 0.3));
    m_title->setColor(m_focused ? QColor(Qt::white) : withOpacity(Qt::white, 0.54));
    update();
}

void PanelHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0xFF0E0E18u));
    const double border = m_focused ? 1.5 : 0.5;
    // The strip is measured up from the bottom edge: in the 28-pixel bar it starts at 26.5 when
    // focused and at 27.5 otherwise.
    p.fillRect(QRectF(0, height() - border, width(), border),
               m_focused ? withOpacity(kViolet, 0.4) : withOpacity(Qt::white, 0.04));
    // The button's hover plate is painted by the header, beneath the button's icon. That is why
    // eventFilter repaints the header when the pointer enters or leaves the button.
    if (m_maximize->underMouse()) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 20));
        p.drawRoundedRect(QRectF(m_maximize->geometry()), 4, 4);
    }
}

bool PanelHeader::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::LeftButton) {
            if (watched == m_titleArea) {
                showPanelMenu();
                return true;
            }
            if (watched == m_maximize) {
                Q_EMIT maximizeRequested();
                return true;
            }
        }
    } else if (watched == m_maximize &&
               (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave)) {
        update();
    }
    return QWidget::eventFilter(watched, event);
}

OverlayLayer* PanelHeader::showPanelMenu() {
    QWidget* host = window();
    // A header that is itself the window has no host to lay the menu over.
    if (!m_titleArea->isVisible() || !host || host == this) {
        return nullptr;
    }
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("panelMenu"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(
        QStringLiteral("#panelMenu { background: #1A1A28; border-radius: 8px; border: 1px solid %1; }")
            .arg(cssColor(withOpacity(Qt::white, 0.06))));
    card->setFixedWidth(200);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);

    // Computed once in the host's coordinates and captured by value, so an open menu does not
    // follow a header that moves later.
    const QPoint below = m_titleArea->mapTo(host, QPoint(0, m_titleArea->height() + 4));
    OverlayLayer::Options options;
    options.barrierOpacity = 0;
    // With a 200-pixel card in a 1000-pixel layer, an anchor at x 900 becomes 800. The inner max
    // keeps the upper bound from falling below 0, which std::clamp does not allow: in a 150-pixel
    // layer the card starts at 0.
    options.placement = [below](QSize layer, QSize cardSize) {
        // Moved to stay inside the window.
        return QPoint(std::clamp(below.x(), 0, std::max(0, layer.width() - cardSize.width())),
                      std::clamp(below.y(), 0, std::max(0, layer.height() - cardSize.height())));
    };
    QPointer<PanelHeader> self(this);
    // Made before the rows, because each row's callback captures the layer.
    auto* layer = new OverlayLayer(host, card, options);
    for (const WorkspacePanelOption& option : m_options) {
        column->addWidget(new PanelMenuItem(
            option, option.panelIndex == m_currentPanelIndex,
            [self, layer, option] {
                // The layer is finished before the choice is announced. If the header was
                // destroyed in the meantime, self is null and no signal goes out. The option is a
                // copy, so it does not depend on m_options staying unchanged.
                layer->finish(1);
                if (self) {
                    Q_EMIT self->optionSelected(option);
                }
            },
            card));
    }
    // The card's height comes from its rows, so it is sized after they are added.
    card->adjustSize();
    layer->setGeometry(host->rect());
    return layer;
}
