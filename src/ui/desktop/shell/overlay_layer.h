#pragma once

#include <QColor>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <QCoro/QCoroTask>

#include <functional>

// A card shown inside the window above everything else: modal dialogs (palette, help sheet,
// confirmations) over a dark barrier, and pop-ups (layout picker, search results) over a
// transparent one. It never runs a nested event loop: whoever needs the outcome awaits
// finished() (or result()), so tests and coroutines never block.
// A modal card is used from the keyboard like a dialog: its first field takes the focus, Tab
// walks its controls in reading order and stays inside it, Enter (Ctrl+Enter from a multi-line
// field) presses its default button, Escape dismisses it, and the focus goes back where it was.
class OverlayLayer : public QWidget {
    Q_OBJECT
public:
    struct Options {
        double barrierOpacity = 0.54; // black at this opacity behind the card
        bool dismissOnOutside = true; // a click on the barrier closes
        bool dismissOnEscape = true;
        // Modal layers keep the shell's global keys inert while open.
        bool modal = true;
        // Where the card's top-left goes, given the layer's size and the card's size; centred
        // when empty.
        std::function<QPoint(QSize layer, QSize card)> placement;
    };

    // The layer covers `host` and takes ownership of `card`.
    OverlayLayer(QWidget* host, QWidget* card, Options options);

    QWidget* card() const { return m_card; }
    bool isModal() const { return m_options.modal; }

    // Removes the layer (once) and reports the result.
    void finish(int result = 0);
    // While held, neither Escape nor a click outside dismisses the card: it is storing a change
    // and closes itself once the change is stored.
    void setHeldOpen(bool held) { m_heldOpen = held; }
    bool isHeldOpen() const { return m_heldOpen; }
    QCoro::Task<int> result();

    // The open modal layers over host, newest last.
    static QList<OverlayLayer*> openModals(const QWidget* host);

    // The controls of the card that Tab reaches, in reading order.
    QList<QWidget*> tabStops() const;

Q_SIGNALS:
    void finished(int result);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void place();
    void focusFirstField();
    bool pressDefaultButton();

    QWidget* m_card;
    Options m_options;
    bool m_finished = false;
    bool m_heldOpen = false;
    QPointer<QWidget> m_focusBefore;
};
