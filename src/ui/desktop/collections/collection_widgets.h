#pragma once

#include <QColor>
#include <QString>

#include "models/smart_collection_rule.h"
#include "ui/desktop/widgets/tappable_widget.h"
#include "ui/desktop/widgets/tinted_pill.h"

// The small controls of the collections page and its dialogs.

// An icon with a tooltip: white at 38 % at rest, the hover colour while hovered.
class CollectionIconButton : public TappableWidget {
    Q_OBJECT
public:
    CollectionIconButton(QString icon, const QString& tooltip, int iconSize, QColor hoverColor,
                         QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(m_size + 8, m_size + 8); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_icon;
    int m_size;
    QColor m_hover;
};

// A pill with an icon and a label in one colour, on that colour at 10 % (20 % hovered) with a
// border at 20 % (40 % hovered); the compact form has smaller inner spacing.
class CollectionActionButton : public TappableWidget {
    Q_OBJECT
public:
    CollectionActionButton(QString icon, QString label, QColor color, bool compact, QWidget* parent = nullptr);
    const QString& label() const { return m_label; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_icon;
    QString m_label;
    QColor m_color;
    bool m_compact;
};

// A rounded square holding a collection's icon: the colour at `fill` opacity with the icon in the
// colour, or (gradient) the colour fading to 60 % with a white icon, as the tracks header shows it.
class CollectionIconBox : public QWidget {
    Q_OBJECT
public:
    CollectionIconBox(int side, int iconSize, QWidget* parent = nullptr);
    void setLook(QColor color, QString icon, double fill, bool gradient = false);
    const QString& icon() const { return m_icon; }
    const QColor& color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_iconSize;
    QColor m_color;
    QString m_icon;
    double m_fill = 0.12;
    bool m_gradient = false;
};

// A chip that is chosen or not: tinted, outlined and bold in its colour when chosen, faint with
// dimmed white text otherwise.
TintedPill* choiceChip(const QString& text, bool chosen, const QColor& color, QWidget* parent,
                       const QString& icon = {});
// A chip of a rule: the kind's icon and the description in the kind's colour.
TintedPill* ruleChip(const CollectionRule& rule, const QString& description, QWidget* parent);
