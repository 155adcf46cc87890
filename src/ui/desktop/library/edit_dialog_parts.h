#pragma once

#include <QColor>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "ui/desktop/widgets/tappable_widget.h"

class AnimatedValue;
class HoverFades;
class QTimer;

#include <functional>

// The painted controls of the track edit dialog: rows of choice chips, the genre chips and
// family tabs of its genre picker, and its identification button. Each paints itself and says
// what was chosen; the dialog decides what a choice changes.

// A grid of equal chips of which at most one is selected (the energy word, the track type).
class EditChoiceChips : public QWidget {
    Q_OBJECT
public:
    struct Choice {
        QString id;
        QString label;
        QColor color;
    };

    EditChoiceChips(QList<Choice> choices, int columns, QWidget* parent = nullptr);

    // A value that is none of the choices selects no chip.
    void setSelected(const QString& id);
    const QString& selected() const { return m_selected; }
    const QList<Choice>& choices() const { return m_choices; }
    QRect chipRect(int index) const;
    // The chip the keyboard is on (ringed while the group has the focus); -1 before it had it.
    int currentIndex() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    void chosen(const QString& id);

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int indexAt(QPoint point) const;

    QList<Choice> m_choices;
    int m_columns;
    QString m_selected;
    HoverFades* m_hover; // the chips' hover looks, 150 ms
    int m_current = -1;
};

// The genre chips as one painted, wrapping flow: a keystroke in the search field relays out and
// repaints one widget instead of making a widget per chip. For the keyboard it is one Tab stop:
// the arrows move a ringed current chip (Up and Down to the nearest chip of the line above or
// below; Up from the first line gives the focus back to whoever led into it), Space chooses it
// and Enter is the dialog's Save.
class GenreChipFlow : public QWidget {
    Q_OBJECT
public:
    struct Chip {
        QString text;
        bool selected = false;
        bool original = false;
    };

    explicit GenreChipFlow(QWidget* parent = nullptr);

    void setChips(QList<Chip> chips);
    const QList<Chip>& chips() const { return m_chips; }
    // Where each chip is drawn at the current width.
    QList<QRectF> chipRects() const { return layoutAt(width()); }
    // The chip the keyboard is on; -1 before the flow had the focus or after its chips changed.
    int currentIndex() const { return m_current; }
    // Takes the focus on the first chip (from a search field whose results these are); false
    // when there is none.
    bool enterAtFirst();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

Q_SIGNALS:
    void chosen(const QString& genre);
    // The current chip moved to this box (to be scrolled into view).
    void currentMoved(const QRect& box);
    // Up on the first line: the keys go back above the chips.
    void leftAbove();

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QList<QRectF> layoutAt(int width) const;
    int indexAt(QPointF point) const;
    void setCurrent(int index);

    QList<Chip> m_chips;
    QList<int> m_textWidths;
    HoverFades* m_hover; // the chips' hover looks, 150 ms
    int m_current = -1;
};

// One family tab of the genre picker.
class FamilyTab : public TappableWidget {
    Q_OBJECT
public:
    FamilyTab(QString label, QWidget* parent = nullptr);

    void setState(bool selected, bool original);
    const QString& label() const { return m_label; }
    bool isSelected() const { return m_selected; }
    bool isOriginal() const { return m_original; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    bool m_selected = false;
    bool m_original = false;
};

// The identification button: the violet gradient while idle, a dim look with a spinner while an
// identification runs (it takes no taps then).
class IdentifyButton : public TappableWidget {
    Q_OBJECT
public:
    IdentifyButton(QString idleText, QString workingText, QWidget* parent = nullptr);

    void setWorking(bool working);
    bool isWorking() const { return m_working; }
    QString text() const { return m_working ? m_workingText : m_idleText; }
    QSize sizeHint() const override { return {200, 38}; }
    // How far the working look shows (0 idle, 1 working): a change of state moves over 200 ms.
    AnimatedValue* workingLook() const { return m_look; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_idleText;
    QString m_workingText;
    bool m_working = false;
    AnimatedValue* m_look;
    int m_angle = 0;
    QTimer* m_spin;
};
