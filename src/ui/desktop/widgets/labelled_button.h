#pragma once

#include <QFont>
#include <QRectF>
#include <QString>

#include "ui/desktop/widgets/tappable_widget.h"

// A tappable control with an icon and a label, centred together, that never shows its label
// cut: with less room than the whole label needs (a panel of a split window, a narrowed bar) it
// shows the icon alone, and the label becomes its tooltip (above the control's own description, if any).
// Its accessible name is always the label. Layouts
// may narrow it down to the icon with its padding, never below.
class LabelledButton : public TappableWidget {
    Q_OBJECT
public:
    // How the icon and the label sit in the control.
    struct Metrics {
        int padding = 10; // left and right of the content
        int iconSize = 14;
        int gap = 6; // between the icon and the label
        QFont font;
    };

    LabelledButton(QString label, Metrics metrics, QWidget* parent = nullptr);

    const QString& label() const { return m_label; }
    void setLabel(const QString& label);
    // The tooltip while the label shows (none by default): a longer description of the control.
    void setHint(const QString& hint);
    const QString& hint() const { return m_hint; }
    // Shows the icon alone whatever the room (a bar that has decided to be compact).
    void setIconOnly(bool iconOnly);
    bool isIconOnly() const { return m_iconOnly; }

    // Whether the label shows beside the icon at the current width.
    bool showsLabel() const;
    // The boxes the icon and (while it shows) the label are painted in, for the current size.
    QRectF iconBox() const;
    QRectF labelBox() const;
    const Metrics& metrics() const { return m_metrics; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void setMetrics(Metrics metrics);
    void resizeEvent(QResizeEvent* event) override;

private:
    // The tooltip follows whether the label shows.
    void refreshTip();
    int labelWidth() const;
    int hintHeight() const;
    double contentLeft() const;

    QString m_label;
    QString m_hint;
    Metrics m_metrics;
    bool m_iconOnly = false;
};
