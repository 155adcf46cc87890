/*
 * Builds a library and a set drawn from it, shows the designer page and feeds it pointer events. A
 * test fills the library first, then adds tracks to the set by id, and can read the resulting
 * order back. Events go through sendEvent, which returns only after the widget has handled them.
 * Canvas access and node drags need showScreen to have run.
 */
#pragma once

#include "mixing/mixing_fixture.h"
#include "providers/flow_designer_provider.h"
#include "ui/desktop/flow/flow_canvas_view.h"
#include "ui/desktop/flow/flow_designer_screen.h"
#include "ui/desktop/flow/flow_node_widget.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <memory>

// A library of tracks with files, the designer's page shown at a fixed size, and synthetic
// pointer events with explicit buttons, modifiers and screen positions (a node moves while it is
// dragged, so its events are given in screen coordinates).
class FlowFixture : public MixingFixture {
public:
    explicit FlowFixture(const char* language = "en") : MixingFixture(language) {}

    FlowDesignerNotifier& designer() { return root().get<FlowDesignerNotifier>(); }

    // Tracks t0..t<count-1>; energy words cycle through medium, high, low, very high.
    void setLibraryOf(int count) {
        static const int energies[] = {5, 7, 3, 9};
        QList<TrackSpec> specs;
        for (int i = 0; i < count; ++i) {
            // The key number wraps after twelve tracks, so t0 and t12 both get 1A, while the tempo
            // keeps climbing: 120 for t0, 132 for t12.
            specs.append(spec(QStringLiteral("t%1").arg(i), QStringLiteral("%1A").arg(i % 12 + 1), 120 + i,
                              energies[i % 4]));
        }
        setLibrary(specs);
    }

    QStringList nodeIds() {
        QStringList ids;
        for (const FlowNode& n : designer().state().nodes()) {
            ids.append(n.trackId);
        }
        return ids;
    }

    void addToSet(const QStringList& ids) {
        // Ids are looked up in the library, so it must already hold them; the batch goes in
        // through one addTracks call.
        QList<TrackMeta> tracks;
        for (const QString& id : ids) {
            tracks.append(libraryTrack(id));
        }
        designer().addTracks(tracks);
    }

    // A second call replaces the page, which leaves references to the first one dangling.
    FlowDesignerScreen& showScreen(QSize size = QSize(1400, 600)) {
        screen = std::make_unique<FlowDesignerScreen>(root());
        screen->resize(size);
        screen->show();
        settle();
        return *screen;
    }
    FlowCanvasView& canvas() { return *screen->canvas(); }

    static void mouse(QWidget* w, QEvent::Type type, QPointF global, Qt::MouseButton button,
                      Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Worked out anew for each event, since the widget may have moved since the last one.
        const QPointF local = w->mapFromGlobal(global);
        QMouseEvent e(type, local, w->window()->mapFromGlobal(global), global, button, buttons, modifiers);
        QApplication::sendEvent(w, &e);
    }
    static void press(QWidget* w, QPointF global, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        mouse(w, QEvent::MouseButtonPress, global, Qt::LeftButton, Qt::LeftButton, modifiers);
    }
    static void moveTo(QWidget* w, QPointF global, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        mouse(w, QEvent::MouseMove, global, Qt::NoButton, Qt::LeftButton, modifiers);
    }
    static void release(QWidget* w, QPointF global) {
        mouse(w, QEvent::MouseButtonRelease, global, Qt::LeftButton, Qt::NoButton);
    }
    static void hoverAt(QWidget* w, QPointF local) {
        mouse(w, QEvent::MouseMove, w->mapToGlobal(local), Qt::NoButton, Qt::NoButton);
    }
    static void doubleClick(QWidget* w, QPointF local) {
        const QPointF global = w->mapToGlobal(local);
        // Qt's order for a double click: the second press arrives as the DblClick event itself.
        press(w, global);
        release(w, global);
        mouse(w, QEvent::MouseButtonDblClick, global, Qt::LeftButton, Qt::LeftButton);
        release(w, global);
    }
    static void enter(QWidget* w) {
        QEnterEvent e(QPointF(5, 5), w->mapTo(w->window(), QPointF(5, 5)), w->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(w, &e);
    }
    static void leave(QWidget* w) {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(w, &e);
    }

    // Drags node `index` by `delta` screen pixels in a few steps, then lets go.
    void dragNode(int index, QPointF delta) {
        FlowNodeWidget* w = canvas().nodeWidget(index);
        ASSERT_NE(w, nullptr);
        // Taken once, before the first move: the widget travels with the drag, so mapping its
        // anchor again would add the distance already covered. A delta of 80 pixels gives moves at
        // 20, 40, 60 and 80.
        const QPointF start = w->mapToGlobal(QPointF(FlowNodeWidget::kAnchor));
        press(w, start);
        for (int step = 1; step <= 4; ++step) {
            moveTo(w, start + delta * step / 4.0);
        }
        release(w, start + delta);
        settle();
    }

    // Null until showScreen; destroyed before the base fixture, as a derived class's member.
    std::unique_ptr<FlowDesignerScreen> screen;
};
