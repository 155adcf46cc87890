/*
 * Shows queued notices one after another on a card at the bottom of a window. A new notice joins
 * the queue; with none on show, showNext() takes the first, fills and places the card and starts a
 * one-shot timer. The timeout and a click on the button both clear the current notice and call
 * showNext() again, which hides the host once the queue is empty.
 */
#include "ui/desktop/shell/notice_host.h"

#include "platform/debug_console.h"
#include "ui/desktop/shell/icon_widget.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

NoticeHost::NoticeHost(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("noticeHost"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_card = new QWidget(this);
    m_card->setObjectName(QStringLiteral("noticeCard"));
    m_card->setAttribute(Qt::WA_StyledBackground, true);
    auto* row = new QHBoxLayout(m_card);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(8);
    m_icon = new IconWidget(QString(), Qt::white, 16, m_card);
    row->addWidget(m_icon);
    m_text = new QLabel(m_card);
    m_text->setObjectName(QStringLiteral("noticeText"));
    // Notices carry track titles from files and names the user typed: shown as typed, never as markup.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    row->addWidget(m_text, 1);
    m_action = new QPushButton(m_card);
    m_action->setObjectName(QStringLiteral("noticeAction"));
    m_action->setCursor(Qt::PointingHandCursor);
    m_action->setFlat(true);
    m_action->setStyleSheet(
        QStringLiteral("QPushButton { color: white; font-weight: 600; background: transparent; "
                       "border: 1px solid rgba(255, 255, 255, 140); border-radius: 6px; "
                       "padding: 4px 10px; }"
                       "QPushButton:hover { background: rgba(255, 255, 255, 40); }"));
    m_action->hide();
    row->addWidget(m_action);
    // The action is copied out first because clearing the current notice destroys the original. It
    // runs last, so a notice it asks for queues behind the one just shown, or appears at once when
    // none was waiting.
    connect(m_action, &QPushButton::clicked, this, [this] {
        if (!m_current) {
            return;
        }
        const std::function<void()> action = m_current->action;
        m_timer->stop();
        m_current.reset();
        showNext();
        if (action) {
            action();
        }
    });
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_current.reset();
        showNext();
    });
    parent->installEventFilter(this);
    // Hidden explicitly, as Qt would otherwise show this child along with its parent, with an
    // empty card.
    QWidget::hide();
}

NoticeHost* NoticeHost::of(QWidget* context) {
    QWidget* window = context->window();
    if (auto* host = window->findChild<NoticeHost*>()) {
        return host;
    }
    return new NoticeHost(window);
}

void NoticeHost::notify(QWidget* context, Notice notice) {
    if (context) {
        of(context)->show(std::move(notice));
    }
}

void NoticeHost::show(Notice notice) {
    m_queue.append(std::move(notice));
    if (!m_current) {
        showNext();
    }
}

void NoticeHost::showNext() {
    if (m_queue.isEmpty()) {
        QWidget::hide();
        return;
    }
    m_current = m_queue.takeFirst();
    // Recorded as it leaves the queue, so requested() lists each notice once.
    m_shown.append(*m_current);
    const Notice& n = *m_current;
    m_icon->setVisible(!n.icon.isEmpty());
    m_icon->setIcon(n.icon);
    m_text->setText(n.text);
    m_action->setText(n.actionText);
    m_action->setVisible(!n.actionText.isEmpty());
    // Only a notice with a button takes the pointer; the others let clicks through to the page.
    setAttribute(Qt::WA_TransparentForMouseEvents, n.actionText.isEmpty());
    m_text->setStyleSheet(QStringLiteral("color: white; font-size: %1px;").arg(n.floating ? 12 : 14));
    m_card->setStyleSheet(QStringLiteral("#noticeCard { background: %1; border-radius: %2px; }")
                              .arg(cssColor(n.background))
                              .arg(n.floating ? 8 : 0));
    place();
    QWidget::show();
    raise();
    // The scale is read here, so changing it leaves the running notice alone. At least 1 ms: 4000
    // ms scaled by 0.0001 truncates to 0 and becomes 1.
    m_timer->start(qMax(1, int(n.durationMs * m_timeScale)));
    if (qEnvironmentVariableIsSet("MIREVO_NOTICE_LOG")) {
        debugLog(QLatin1String(kLogLine) + n.text);
    }
    Q_EMIT noticeShown(n);
}

// A floating card leaves 24 px on each side, up to 560 px wide: a host 1000 wide gives 560 at x =
// 220, one 400 wide gives 352 at x = 24. Under 148 the 100 px minimum wins. Other notices span the
// host and touch its bottom edge.
void NoticeHost::place() {
    QWidget* host = parentWidget();
    const bool floating = m_current && m_current->floating;
    const int width = floating ? qMin(host->width() - 48, 560) : host->width();
    m_card->setFixedWidth(qMax(100, width));
    m_card->adjustSize();
    const int height = m_card->sizeHint().height();
    const int bottomGap = floating ? 24 : 0;
    setGeometry((host->width() - m_card->width()) / 2, host->height() - height - bottomGap, m_card->width(),
                height);
    m_card->move(0, 0);
}

bool NoticeHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && m_current) {
        place();
    }
    return QWidget::eventFilter(watched, event);
}

// Unlike notify(), this never makes a host: without one the notice is dropped, not kept for later.
void showWindowNotice(const QWidget* context, Notice notice) {
    NoticeHost* host = context ? context->window()->findChild<NoticeHost*>() : nullptr;
    if (host) {
        host->show(std::move(notice));
    }
}
