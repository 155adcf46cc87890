#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include "ui/desktop/widgets/tappable_widget.h"

class AppRoot;

// A quiet button of the bottom bar: an icon and a label on a dark plate.
class FlowBarButton : public TappableWidget {
    Q_OBJECT
public:
    FlowBarButton(QString icon, QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_icon;
    QString m_text;
};

// The flow designer's bottom bar: "Load session" and "New" at the left, the canvas's pointer
// shortcuts at the right.
class FlowBottomBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 44;

    // A pointer shortcut of the canvas: the key or gesture, and what it does.
    struct Hint {
        QString key;
        QString label;
    };

    FlowBottomBar(AppRoot& root, QWidget* parent = nullptr);

    FlowBarButton* loadButton() const { return m_load; }
    FlowBarButton* newButton() const { return m_new; }
    // The hints as drawn, left to right.
    const QList<Hint>& hints() const { return m_hints; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void retranslate();

    AppRoot& m_root;
    FlowBarButton* m_load;
    FlowBarButton* m_new;
    QList<Hint> m_hints;
};
