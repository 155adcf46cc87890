#pragma once

#include <QObject>
#include <QPointer>

class QFocusFrame;
class QWidget;

// Shows where the keyboard focus is in a window whose controls draw their own looks (style
// sheets and painted chips and cards show no focus of their own): a violet ring around the
// focused control once the keyboard moved the focus there or a dialog put it there; a click
// into a control hides it, as the pointer already shows where the DJ is.
class FocusRing : public QObject {
    Q_OBJECT
public:
    // Watches the focus of the window that holds `scope` (looked up when the focus moves).
    explicit FocusRing(QWidget* scope);
    ~FocusRing() override;

    // The control the ring is around, if it shows.
    QWidget* ringed() const;

    // A widget with this property set true only holds the focus for its controls (a dialog
    // layer, the window's page area): the ring never frames it.
    static constexpr const char* kFocusHolder = "focusHolder";
    // A widget with this property set true marks the keyboard's place among its parts itself (a
    // group of chips rings the chip the arrows are on): a ring around the whole would be a
    // second mark.
    static constexpr const char* kOwnFocusMark = "ownFocusMark";

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_scope;
    QPointer<QFocusFrame> m_frame;
};
