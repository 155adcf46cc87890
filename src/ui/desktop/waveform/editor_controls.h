#pragma once

#include "ui/desktop/widgets/tappable_widget.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

// How one small control of the waveform editor looks in its present state.
struct EditorControlLook {
    QString icon; // Material icon name; empty for text only
    QString text;
    QColor foreground = QColor(255, 255, 255, 64);
    QColor background = Qt::transparent;
    QColor border = Qt::transparent;
    double borderWidth = 1;
    int fontPx = 9;
    int iconPx = 13;
    QFont::Weight weight = QFont::DemiBold;
    bool monospace = false;
    double radius = 4;

    bool operator==(const EditorControlLook&) const = default;
};

// The editor's chips, badges, readouts and icon buttons: one painted control whose look the
// editor sets from its state. It sizes itself to its content unless given a fixed size.
class EditorControl : public TappableWidget {
    Q_OBJECT
public:
    explicit EditorControl(QWidget* parent = nullptr);

    void setLook(const EditorControlLook& look);
    const EditorControlLook& look() const { return m_look; }
    const QString& text() const { return m_look.text; }
    void setEnabledLook(bool enabled) { setEnabled(enabled); }

    QSize sizeHint() const override;
    // The timestamp (ms) of the last press or release, as the window system stamped it: when the
    // DJ pressed, not when the program got round to it.
    quint64 inputTime() const { return m_inputTime; }

Q_SIGNALS:
    void pressed();
    void released();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    EditorControlLook m_look;
    quint64 m_inputTime = 0;
};

// Press-and-hold repeat for the nudge buttons: a short press runs the action once; a press held
// past the long-press threshold runs it at once and then on the ticks of a 40 ms timer (none of
// ticks 1–5, the even ticks 6–14, every tick from 16 on) until it is released. One repeater serves
// the whole editor, so a new hold replaces a running one.
class HoldRepeater : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kTick{40};

    explicit HoldRepeater(QObject* parent = nullptr);

    // Wires a control to an action; `onEnd` runs when a long press ends.
    void attach(EditorControl* control, std::function<void()> action, std::function<void()> onLongPressEnd);
    void cancel();
    bool isRepeating() const { return m_tick.isActive(); }

    void setLongPressThreshold(std::chrono::milliseconds threshold) { m_longPress.setInterval(threshold); }
    void setTickInterval(std::chrono::milliseconds interval) { m_tick.setInterval(interval); }

private:
    QTimer m_longPress;
    QTimer m_tick;
    int m_ticks = 0;
    bool m_longPressed = false;
    bool m_armed = false;
    std::function<void()> m_action;
    std::function<void()> m_onEnd;
};
