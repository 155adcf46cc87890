#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QRect>

class QPainter;
class QRectF;
class QWidget;

// Shows where the keyboard focus is in a window whose controls draw their own looks (style
// sheets and painted chips and cards show no focus of their own): a ring around the focused
// control once the keyboard moved the focus there or a dialog put it there; a click into a
// control hides it, as the pointer already shows where the DJ is.
//
// The ring stands a little away from the control, in a pale colour: on a violet-filled button a
// violet ring next to its edge could not be told from the button itself. Where the control
// touches the edge of what holds it (a row filling a list), the ring comes inside on that side
// rather than being cut away.
class FocusRing : public QObject {
    Q_OBJECT
public:
    // Watches the focus of the window that holds `scope` (looked up when the focus moves).
    explicit FocusRing(QWidget* scope);
    ~FocusRing() override;

    // The control the ring is around, if it shows.
    QWidget* ringed() const;
    // Where the ring is drawn, in the coordinates of the ringed control's parent (empty without
    // one).
    QRect ringGeometry() const;

    // A widget with this property set true only holds the focus for its controls (a dialog
    // layer, the window's page area): the ring never frames it.
    static constexpr const char* kFocusHolder = "focusHolder";
    // A widget with this property set true marks the keyboard's place among its parts itself (a
    // group of chips rings the chip the arrows are on): a ring around the whole would be a
    // second mark.
    static constexpr const char* kOwnFocusMark = "ownFocusMark";

    // How far the ring stands outside the control, and its stroke.
    static constexpr int kGap = 2;
    static constexpr int kWidth = 2;
    // The ring's colour: pale violet, apart from the accent on any fill and on the dark surfaces.
    static QColor color();
    // The same mark for a part a widget draws itself (a chip, a row): `box` is the part's outline.
    static void paint(QPainter& painter, const QRectF& box, qreal radius);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_scope;
    QPointer<QWidget> m_frame;
    // The control the keys last put the focus on (none after a click).
    QPointer<QWidget> m_keysOn;
};
