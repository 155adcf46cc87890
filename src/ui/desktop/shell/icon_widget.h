#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include "ui/desktop/widgets/ui_style.h"

// One Material icon at a fixed size, in a colour that its owner changes with its state.
class IconWidget : public QWidget {
    Q_OBJECT
public:
    IconWidget(QString name, QColor color, int pixelSize, QWidget* parent = nullptr);

    void setIcon(const QString& name);
    void setColor(const QColor& color);
    const QString& iconName() const { return m_name; }
    const QColor& color() const { return m_color; }

    QSize sizeHint() const override { return QSize(m_pixelSize, m_pixelSize); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    QColor m_color;
    int m_pixelSize;
};

// The same as CSS text for style sheets: "rgba(r,g,b,a)".
QString cssColor(const QColor& color);
