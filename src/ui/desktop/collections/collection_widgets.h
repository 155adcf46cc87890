#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "models/smart_collection_rule.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/widgets/labelled_button.h"
#include "ui/desktop/widgets/tinted_pill.h"

class AnimatedValue;

// The small controls of the collections page and its dialogs.

// How long the page's tiles, rows and buttons take to change between their rest and hover looks.
inline constexpr int kCollectionHoverFadeMs = 150;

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

// A pill with an icon and a label (the icon alone when short of room) in one colour, on that
// colour at 10 % (20 % hovered) with a border at 20 % (40 % hovered); the compact form has
// smaller inner spacing.
class CollectionActionButton : public LabelledButton {
    Q_OBJECT
public:
    CollectionActionButton(QString icon, QString label, QColor color, bool compact, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_icon;
    QColor m_color;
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
// dimmed white text otherwise. A change of choice moves the colours over the page's fade time (the
// weight of the text switches at once).
class ChoiceChip : public TintedPill {
    Q_OBJECT
public:
    ChoiceChip(const QString& icon, const QString& text, bool chosen, QColor color,
               QWidget* parent = nullptr);

    bool isChosen() const { return m_chosen; }
    void setChosen(bool chosen);
    // 0 for the plain look, 1 for the chosen one, as painted now.
    AnimatedValue* chosenLevel() const { return m_level; }
    Look paintedLook() const override;

private:
    QColor m_color;
    bool m_chosen;
    AnimatedValue* m_level;
};

ChoiceChip* choiceChip(const QString& text, bool chosen, const QColor& color, QWidget* parent,
                       const QString& icon = {});
// A chip of a rule: the kind's icon and the description in the kind's colour.
TintedPill* ruleChip(const CollectionRule& rule, const QString& description, QWidget* parent);

// Shows a dialog card over the window of `context` and completes with the value it hands over
// through `valueSignal`, or none when it says `closedSignal` or its barrier or Escape dismisses
// it. Takes ownership of the card.
template <class Card, class Value>
QCoro::Task<std::optional<Value>> awaitCardValue(QWidget* context, Card* card, void (Card::*valueSignal)(const Value&),
                                                 void (Card::*closedSignal)(), double barrierOpacity = 0.54) {
    if (!context) {
        delete card;
        co_return std::nullopt;
    }
    OverlayLayer::Options options;
    options.barrierOpacity = barrierOpacity;
    QPointer<OverlayLayer> layer = new OverlayLayer(context->window(), card, options);
    layer->setObjectName(card->objectName() + QStringLiteral("Layer"));
    auto value = std::make_shared<std::optional<Value>>();
    QObject::connect(card, valueSignal, layer, [layer, value](const Value& v) {
        *value = v;
        layer->finish(1);
    });
    QObject::connect(card, closedSignal, layer, [layer] { layer->finish(0); });
    co_await layer->result();
    co_return *value;
}
