#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QTimer;
class IconWidget;

// A transient message at the bottom of the window ("snackbar").
struct Notice {
    Notice(QString text, QColor background, int durationMs = 4000, bool floating = false, QString icon = {})
        : text(std::move(text)), background(background), durationMs(durationMs), floating(floating),
          icon(std::move(icon)) {}

    QString text;
    QColor background;
    int durationMs; // 4 s for notices without a stated duration
    bool floating;  // floating notices have rounded corners and float above the bottom edge
    QString icon;   // optional Material icon before the text
    // An optional button after the text; a click runs `action` and closes the notice.
    QString actionText;
    std::function<void()> action;

    bool operator==(const Notice& other) const {
        return text == other.text && background == other.background && durationMs == other.durationMs &&
               floating == other.floating && icon == other.icon && actionText == other.actionText;
    }
};

// Shows notices one at a time at the bottom of its parent, in the order they were asked for:
// the next appears when the current one's time is up.
class NoticeHost : public QWidget {
    Q_OBJECT
public:
    explicit NoticeHost(QWidget* parent);

    // The host of the window that holds `context`, made there when the window has none yet.
    static NoticeHost* of(QWidget* context);
    // Shows the notice in the window of `context`; nothing without a context.
    static void notify(QWidget* context, Notice notice);

    void show(Notice notice);

    bool isShowing() const { return m_current.has_value(); }
    std::optional<Notice> current() const { return m_current; }
    // Every notice shown so far, oldest first: what the user has seen.
    const QList<Notice>& shown() const { return m_shown; }
    // Every notice asked for, shown or still waiting its turn, oldest first.
    QList<Notice> requested() const {
        QList<Notice> all = m_shown;
        all += m_queue;
        return all;
    }
    int pendingCount() const { return int(m_queue.size()); }

    // Multiplies every duration (tests shorten them).
    void setTimeScale(double scale) { m_timeScale = scale; }

    // With MIREVO_NOTICE_LOG set, each notice is also logged as it shows, this followed by its
    // text: a notice stays two seconds, and a program watching this one from outside (a test that
    // stops it right after a notice) must not depend on catching it on the screen.
    static constexpr const char* kLogLine = "[Notice] ";

Q_SIGNALS:
    void noticeShown(const Notice& notice);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showNext();
    void place();

    QList<Notice> m_queue;
    QList<Notice> m_shown;
    std::optional<Notice> m_current;
    QWidget* m_card;
    IconWidget* m_icon;
    QLabel* m_text;
    QPushButton* m_action;
    QTimer* m_timer;
    double m_timeScale = 1.0;
};

// Shows the notice in the notice host of the window that holds `context`; nothing when the
// window has none (a view shown on its own).
void showWindowNotice(const QWidget* context, Notice notice);
