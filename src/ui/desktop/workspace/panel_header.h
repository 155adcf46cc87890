#pragma once

#include "ui/desktop/workspace/workspace_layout.h"

#include <QWidget>

class QLabel;
class IconWidget;
class OverlayLayer;

// One line of text cut with an ellipsis when its box is too narrow.
class ElidedText : public QWidget {
    Q_OBJECT
public:
    ElidedText(QString text, QWidget* parent = nullptr);
    const QString& text() const { return m_text; }
    void setColor(const QColor& color);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QColor m_color = Qt::white;
};

// The 28-pixel bar on top of a panel in multi-panel layouts: the panel's icon and title, the
// content menu behind the title and the maximise button.
class PanelHeader : public QWidget {
    Q_OBJECT
public:
    PanelHeader(QString title, QString icon, bool focused, int currentPanelIndex, QWidget* parent = nullptr);

    void setFocusedLook(bool focused);
    void setMaximizeTooltip(const QString& text);
    void setOptions(QList<WorkspacePanelOption> options) { m_options = std::move(options); }
    bool isFocusedLook() const { return m_focused; }
    QString title() const;
    QWidget* titleArea() const { return m_titleArea; }
    QWidget* maximizeButton() const { return m_maximize; }

    // Opens the content menu 4 pixels below the title area, in the window's overlay layer.
    // Returns the open menu, or null when the title area is not laid out.
    OverlayLayer* showPanelMenu();

Q_SIGNALS:
    void maximizeRequested();
    void optionSelected(const WorkspacePanelOption& option);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyLook();

    bool m_focused;
    int m_currentPanelIndex;
    QList<WorkspacePanelOption> m_options;
    // Null until made: the title area's filter sees its children arrive while the header is built.
    IconWidget* m_icon = nullptr;
    QWidget* m_titleArea = nullptr;
    class ElidedText* m_title = nullptr;
    QString m_fullTitle;
    QWidget* m_maximize = nullptr;
};
