#include "ui/desktop/widgets/focus_ring.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFocusFrame>
#include <QPainter>

namespace {

class RingFrame : public QFocusFrame {
public:
    explicit RingFrame(QWidget* parent) : QFocusFrame(parent) { setObjectName(QStringLiteral("focusRing")); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor::fromRgba(0xFF8B5CF6), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
};

} // namespace

FocusRing::FocusRing(QWidget* scope) : QObject(scope), m_scope(scope) { qApp->installEventFilter(this); }

FocusRing::~FocusRing() {
    delete m_frame.data();
}

QWidget* FocusRing::ringed() const {
    return m_frame && m_frame->isVisible() ? m_frame->widget() : nullptr;
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::FocusIn || !watched->isWidgetType()) {
        return false;
    }
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != m_scope->window() || widget->isWindow()) {
        return false;
    }
    // A layer or a page that keeps the focus only until one of its controls takes it is no
    // control of its own: a ring around it would frame the whole window. A control that marks
    // the focus itself needs no ring.
    if (widget->property(kFocusHolder).toBool() || widget->property(kOwnFocusMark).toBool()) {
        if (m_frame) {
            m_frame->setWidget(nullptr);
        }
        return false;
    }
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    const bool byKeys = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                        reason == Qt::ShortcutFocusReason || reason == Qt::OtherFocusReason;
    if (!byKeys) {
        if (m_frame) {
            m_frame->setWidget(nullptr);
        }
        return false;
    }
    if (!m_frame) {
        m_frame = new RingFrame(widget->parentWidget());
    }
    m_frame->setWidget(widget);
    return false;
}
