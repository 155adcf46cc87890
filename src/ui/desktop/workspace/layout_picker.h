#pragma once

#include "ui/desktop/workspace/workspace_layout.h"

#include <QColor>
#include <QPoint>
#include <QWidget>

#include "ui/desktop/widgets/tappable_widget.h"

class AnimatedValue;
class AppRoot;
class OverlayLayer;
class QPainter;

// Paints a template's panes into a box: each pane scaled to the box, filled with the colour at
// `fillOpacity` and outlined with it. `inset` shrinks the box on every side first.
void paintLayoutPreview(QPainter& painter, const QRectF& box, const QList<QRectF>& rects, const QColor& color,
                        double fillOpacity, double strokeWidth, double radius);

// One template in the picker: its miniature and name; green while it is the applied template.
class TemplateCard : public TappableWidget {
    Q_OBJECT
public:
    TemplateCard(const LayoutTemplate& layoutTemplate, QWidget* parent = nullptr);

    const LayoutTemplate& layoutTemplate() const { return m_template; }
    void setActive(bool active);
    bool isActive() const { return m_active; }
    // What is painted: the background, border, preview and name colours and the border's width.
    struct Look {
        QList<QColor> colors;
        double borderWidth = 1;
        bool operator==(const Look&) const = default;
    };
    // A change of look moves the colours and the width together over 150 ms: this level goes from
    // 0 (the look painted when the change began) to 1 (the new look).
    AnimatedValue* change() const { return m_change; }
    Look paintedLook() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void hoverChanged() override { restyle(); }

private:
    void restyle();

    const LayoutTemplate& m_template;
    bool m_active = false;
    Look m_from;
    Look m_to;
    AnimatedValue* m_change;
};

// The floating card of the six layout templates; it follows the workspace state while open.
class LayoutPickerContent : public QWidget {
    Q_OBJECT
public:
    explicit LayoutPickerContent(AppRoot& root, QWidget* parent = nullptr);

    QList<TemplateCard*> cards() const { return m_cards; }
    QWidget* closeButton() const { return m_close; }

Q_SIGNALS:
    void closeRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    AppRoot& m_root;
    QList<TemplateCard*> m_cards;
    QWidget* m_close;
};

namespace WorkspaceLayoutPicker {
// Opens the picker over `host` (the window's content) with its left edge 8 pixels right of the
// anchor and its bottom 8 pixels below it (it grows upwards). Not modal: the shell's keys keep
// working and a click anywhere outside closes it.
OverlayLayer* show(AppRoot& root, QWidget* host, QPoint anchor);
} // namespace WorkspaceLayoutPicker
