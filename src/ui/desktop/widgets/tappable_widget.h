#pragma once

#include <QEasingCurve>
#include <QWidget>

class AnimatedValue;

// A custom-painted control that reacts to the pointer: it knows whether it is hovered and says
// `tapped` when the left button is released over it (a press dragged off it is no tap). One that
// something listens to is a control of the keyboard too: Tab reaches it and Space taps it (a
// click does not take the focus from where the keys work, such as the track table). Enter taps
// it too, except inside a dialog, where Enter is the dialog's main action unless the control
// says otherwise (setEnterKey).
class TappableWidget : public QWidget {
    Q_OBJECT
public:
    explicit TappableWidget(QWidget* parent = nullptr);

    bool isHovered() const { return m_hovered; }

    // Fades the hover look in and out over `ms` instead of switching it (0, the default: it
    // switches at once). The press still acts at once: only the look follows.
    void setHoverFade(int ms, QEasingCurve curve = QEasingCurve::Linear);
    int hoverFadeMs() const { return m_fadeMs; }
    // How far the hover look shows, from 0 (at rest) to 1 (hovered); without a fade it follows
    // isHovered() at once. Painting blends the two looks by it.
    qreal hoverLevel() const;

    enum class EnterKey {
        tapsOutsideDialogs, // the default: inside a dialog Enter presses its default button
        taps,               // a card that is the dialog's action (a session to load): Enter taps it
    };
    void setEnterKey(EnterKey enter) { m_enter = enter; }

Q_SIGNALS:
    void tapped();

protected:
    // Called after the hover state changed; repaints unless the control restyles itself.
    virtual void hoverChanged() { update(); }

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void connectNotify(const QMetaMethod& signal) override;

private:
    void setHovered(bool hovered);

    bool m_hovered = false;
    EnterKey m_enter = EnterKey::tapsOutsideDialogs;
    int m_fadeMs = 0;
    QEasingCurve m_fadeCurve;
    AnimatedValue* m_fade = nullptr;
};

// A row of choices (colour swatches, icon tiles) that is one stop of Tab rather than one per
// choice: Tab lands on the chosen one, the arrows move the focus among them and Space chooses,
// as a click does.
class ChoiceRowKeys : public QObject {
    Q_OBJECT
public:
    // Arranges the shown TappableWidget children of `host`, in their order; `current` is where Tab
    // lands (the first when none). Call again after the choices were built anew.
    static void arrange(QWidget* host, QWidget* current);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ChoiceRowKeys(QWidget* host);
    QList<TappableWidget*> choices() const;
    QWidget* m_host;
};
