#pragma once

#include <QColor>
#include <QString>

#include <optional>

#include "ui/desktop/widgets/tappable_widget.h"

// A Material icon that acts as a button, optionally on a round or rounded tinted plate.
class MixingIconButton : public TappableWidget {
    Q_OBJECT
public:
    MixingIconButton(QString icon, QColor color, int iconSize, int boxSize, QWidget* parent = nullptr);

    // A plate behind the icon in this colour; corner radius half the box gives a circle.
    void setPlate(QColor color, double cornerRadius);
    const QString& iconName() const { return m_icon; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_icon;
    QColor m_color;
    int m_iconSize;
    std::optional<QColor> m_plate;
    double m_radius = 0;
};

#include <QLabel>

// A one-line label that cuts its text with an ellipsis instead of growing; never rich text.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A thin, quiet vertical scroll bar for the dark side panels.
QString mixingScrollBarStyle();

// Sets a label's font and text colour through its palette (painted labels read the palette).
void styleMixingText(QLabel* label, const QColor& color, const QFont& font);
