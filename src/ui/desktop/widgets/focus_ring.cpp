#include "ui/desktop/widgets/focus_ring.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QPointer>

namespace {

constexpr int kOutset = FocusRing::kGap + FocusRing::kWidth;

// The ring around one control: a sibling above it that follows its place and size, and lets the
// pointer through.
class RingFrame : public QWidget {
public:
    RingFrame() {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

    QWidget* target() const { return m_target; }

    void setTarget(QWidget* target) {
        if (m_target) {
            m_target->removeEventFilter(this);
        }
        m_target = target;
        if (!target || !target->parentWidget()) {
            hide();
            return;
        }
        if (parentWidget() != target->parentWidget()) {
            setParent(target->parentWidget());
        }
        target->installEventFilter(this);
        follow();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!m_target) {
            return;
        }
        QPainter p(this);
        // The ring's outline: the control grown by the gap and half the stroke, in this widget's
        // coordinates; a side cut by the parent's edge comes inside the frame.
        const QRectF control(m_target->geometry().translated(-pos()));
        const qreal out = FocusRing::kGap + FocusRing::kWidth / 2.0;
        QRectF ring = control.adjusted(-out, -out, out, out);
        const QRectF inside = QRectF(rect()).adjusted(FocusRing::kWidth / 2.0, FocusRing::kWidth / 2.0,
                                                      -FocusRing::kWidth / 2.0, -FocusRing::kWidth / 2.0);
        ring = ring.intersected(inside);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(FocusRing::color(), FocusRing::kWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(ring, 8, 8);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_target) {
            switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::ZOrderChange:
                follow();
                break;
            case QEvent::Hide:
                hide();
                break;
            case QEvent::ParentChange:
                setTarget(m_target);
                break;
            default:
                break;
            }
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    void follow() {
        QWidget* holder = parentWidget();
        if (!m_target || !holder || !m_target->isVisible()) {
            hide();
            return;
        }
        const QRect place =
            m_target->geometry().adjusted(-kOutset, -kOutset, kOutset, kOutset).intersected(holder->rect());
        if (place.isEmpty()) {
            hide();
            return;
        }
        setGeometry(place);
        raise();
        show();
        update();
    }

    QPointer<QWidget> m_target;
};

} // namespace

FocusRing::FocusRing(QWidget* scope) : QObject(scope), m_scope(scope) { qApp->installEventFilter(this); }

FocusRing::~FocusRing() {
    delete m_frame.data();
}

QColor FocusRing::color() {
    return QColor::fromRgba(0xFFDDD6FEu);
}

void FocusRing::paint(QPainter& painter, const QRectF& box, qreal radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color(), kWidth));
    const qreal in = kWidth / 2.0;
    painter.drawRoundedRect(box.adjusted(in, in, -in, -in), radius, radius);
    painter.restore();
}

QWidget* FocusRing::ringed() const {
    auto* frame = static_cast<RingFrame*>(m_frame.data());
    return frame && frame->isVisible() ? frame->target() : nullptr;
}

QRect FocusRing::ringGeometry() const {
    return ringed() ? m_frame->geometry() : QRect();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::FocusIn || !watched->isWidgetType()) {
        return false;
    }
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != m_scope->window()) {
        return false;
    }
    auto* frame = static_cast<RingFrame*>(m_frame.data());
    // A layer or a page that keeps the focus only until one of its controls takes it is no
    // control of its own: a ring around it would frame the whole window. A control that marks
    // the focus itself needs no ring.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    // The focus coming back from a menu or another window to the control the keys were on: the
    // ring comes back with it, as it was before the menu opened.
    const bool back = (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason) &&
                      widget == m_keysOn.data();
    const bool byKeys = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                        reason == Qt::ShortcutFocusReason || reason == Qt::OtherFocusReason || back;
    if (reason == Qt::MouseFocusReason || (byKeys && !widget->property(kFocusHolder).toBool())) {
        m_keysOn = byKeys ? widget : nullptr;
    }
    // The window itself holding the focus is no control either.
    if (widget->isWindow() || widget->property(kFocusHolder).toBool() ||
        widget->property(kOwnFocusMark).toBool() || !byKeys) {
        if (frame) {
            frame->setTarget(nullptr);
        }
        return false;
    }
    if (!frame) {
        frame = new RingFrame;
        m_frame = frame;
    }
    frame->setTarget(widget);
    return false;
}
