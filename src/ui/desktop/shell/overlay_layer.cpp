#include "ui/desktop/shell/overlay_layer.h"

#include "platform/signal_wait.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

OverlayLayer::OverlayLayer(QWidget* host, QWidget* card, Options options)
    : QWidget(host), m_card(card), m_options(std::move(options)) {
    setObjectName(QStringLiteral("overlayLayer"));
    setProperty("modalOverlay", m_options.modal);
    m_card->setParent(this);
    setFocusPolicy(Qt::StrongFocus);
    host->installEventFilter(this);
    m_card->installEventFilter(this);
    setGeometry(host->rect());
    place();
    show();
    raise();
    m_card->show();
    if (m_options.modal) {
        setFocus(Qt::OtherFocusReason);
    }
}

void OverlayLayer::finish(int result) {
    if (m_finished) {
        return;
    }
    m_finished = true;
    hide();
    setProperty("modalOverlay", false);
    Q_EMIT finished(result);
    deleteLater();
}

QCoro::Task<int> OverlayLayer::result() {
    // A layer that goes away with its window without finishing counts as dismissed.
    const auto value = co_await signalOrDestroyed(this, &OverlayLayer::finished);
    co_return value ? std::get<0>(*value) : 0;
}

QList<OverlayLayer*> OverlayLayer::openModals(const QWidget* host) {
    QList<OverlayLayer*> open;
    for (OverlayLayer* layer : host->findChildren<OverlayLayer*>(Qt::FindDirectChildrenOnly)) {
        if (layer->m_options.modal && !layer->m_finished) {
            open.append(layer);
        }
    }
    return open;
}

void OverlayLayer::place() {
    m_card->adjustSize();
    const QSize cardSize = m_card->size();
    const QPoint topLeft = m_options.placement
                               ? m_options.placement(size(), cardSize)
                               : QPoint((width() - cardSize.width()) / 2, (height() - cardSize.height()) / 2);
    m_card->move(topLeft);
}

void OverlayLayer::paintEvent(QPaintEvent*) {
    if (m_options.barrierOpacity <= 0) {
        return;
    }
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, int(255 * m_options.barrierOpacity)));
}

void OverlayLayer::mousePressEvent(QMouseEvent* event) {
    if (!m_card->geometry().contains(event->position().toPoint()) && m_options.dismissOnOutside) {
        finish(0);
    }
    event->accept();
}

void OverlayLayer::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && m_options.dismissOnEscape) {
        finish(0);
        return;
    }
    if (m_options.modal) {
        event->accept(); // keys never leak to the views under a modal card
        return;
    }
    QWidget::keyPressEvent(event);
}

bool OverlayLayer::event(QEvent* event) {
    // Escape belongs to the open card, not to the shell's own Escape key.
    if (event->type() == QEvent::ShortcutOverride && m_options.modal) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

bool OverlayLayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        place();
    } else if (watched == m_card && event->type() == QEvent::LayoutRequest) {
        place();
    }
    return QWidget::eventFilter(watched, event);
}
