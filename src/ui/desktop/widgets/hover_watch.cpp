/*
 * Keeps a table of the widgets now showing a hover look, in one application-wide object, and
 * checks them against the real pointer position. That object filters the application's events; a
 * pop-up or dialog hiding, or a dialog showing, queues a check through recheckSoon(), and
 * recheckNow() then calls each living owner's callback. The functions in HoverWatch forward to it.
 */
#include "ui/desktop/widgets/hover_watch.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QHash>
#include <QPointer>
#include <QWidget>

namespace {

class Watcher : public QObject {
public:
    struct Held {
        QPointer<QWidget> owner;
        std::function<void(std::optional<QPoint>)> recheck;
        QMetaObject::Connection destroyed;
    };

    static Watcher& instance() {
        // Owned by the application, so it goes with it and a later application gets a new one.
        static QPointer<Watcher> watcher;
        if (!watcher) {
            watcher = new Watcher(qApp);
            qApp->installEventFilter(watcher);
        }
        return *watcher;
    }

    QHash<QWidget*, Held> held;
    bool pending = false;

    void hold(QWidget* owner, std::function<void(std::optional<QPoint>)> recheck) {
        auto it = held.find(owner);
        // Only the callback is replaced: the entry keeps its `destroyed` connection, so holding
        // again does not add a second one.
        if (it != held.end()) {
            it->recheck = std::move(recheck);
            return;
        }
        // A control destroyed while hovered leaves no entry behind; its address is only a key
        // here, never followed.
        QMetaObject::Connection destroyed =
            connect(owner, &QObject::destroyed, this, [this, owner] { held.remove(owner); });
        held.insert(owner, {owner, std::move(recheck), destroyed});
    }

    void release(QWidget* owner) {
        if (const auto it = held.constFind(owner); it != held.cend()) {
            // Without this, each hold and release would leave one more connection on the owner.
            disconnect(it->destroyed);
            held.erase(it);
        }
    }

    void recheckSoon() {
        // Several windows opening or closing in one go share a single queued check.
        if (pending || held.isEmpty()) {
            return;
        }
        pending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before the check, so a callback that calls recheckSoon() can queue
                // another one.
                pending = false;
                recheckNow();
            },
            Qt::QueuedConnection);
    }

    void recheckNow() {
        if (held.isEmpty()) {
            return;
        }
        const QPoint pointer = QCursor::pos();
        QWidget* under = QApplication::widgetAt(pointer);
        // A recheck may release or hold others: walk a copy.
        const QList<Held> all = held.values();
        for (const Held& h : all) {
            // Null when an earlier callback in this walk destroyed the owner.
            QWidget* owner = h.owner.data();
            if (!owner) {
                continue;
            }
            // A child under the pointer counts as its owner being hovered. widgetAt() gives null
            // when the pointer is over none of the application's widgets, which reads as having
            // left.
            const bool over = owner->isVisible() && under && (under == owner || owner->isAncestorOf(under));
            h.recheck(over ? std::optional<QPoint>(owner->mapFromGlobal(pointer)) : std::nullopt);
        }
        for (auto it = held.begin(); it != held.end();) {
            // erase() already returns the next entry, so the loop header must not advance.
            it = it->owner ? std::next(it) : held.erase(it);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Every event of the application passes here, so the cheap tests come first and nothing is
        // done while no hover is held.
        if ((event->type() == QEvent::Hide || event->type() == QEvent::Show) && !held.isEmpty() &&
            watched->isWidgetType()) {
            const auto* widget = static_cast<QWidget*>(watched);
            const Qt::WindowType type = widget->windowType();
            // A pop-up (menu, list of a combo box) or a dialog window took or gave back the pointer.
            if (event->type() == QEvent::Hide ? (type == Qt::Popup || type == Qt::Dialog)
                                              : type == Qt::Dialog) {
                recheckSoon();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    using QObject::QObject;
};

} // namespace

namespace HoverWatch {

void hold(QWidget* owner, std::function<void(std::optional<QPoint>)> recheck) {
    Watcher::instance().hold(owner, std::move(recheck));
}

void release(QWidget* owner) {
    // A widget may be released after the application is gone; instance() would then create a
    // watcher without an owner.
    if (qApp) {
        Watcher::instance().release(owner);
    }
}

void follow(QWidget* owner, bool hovered, const std::function<void()>& letGo) {
    if (!hovered) {
        release(owner);
        return;
    }
    // `letGo` is captured by copy, as the callback outlives this call.
    hold(owner, [letGo](std::optional<QPoint> at) {
        if (!at) {
            letGo();
        }
    });
}

void recheckSoon() {
    Watcher::instance().recheckSoon();
}

void recheckNow() {
    Watcher::instance().recheckNow();
}

qsizetype heldCount() {
    return qApp ? Watcher::instance().held.size() : 0;
}

} // namespace HoverWatch
