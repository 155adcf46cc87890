/*
 * Builds the preset picker: a column of tiles, one for each preset made from the given time, under
 * a title row and a subtitle. A tap on a tile emits the matching preset, while the close button
 * emits the closing signal without a value. The static entry point wraps both signals into an
 * awaitable result, so a caller waits for one optional collection and connects nothing itself.
 */
#include "ui/desktop/collections/presets_dialog.h"

#include "constants/collection_icons.h"
#include "domain/collection_presets.h"
#include "l10n/app_localizations.h"
#include "ui/desktop/collections/collection_widgets.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/widgets/dialog_card.h"
#include "ui/desktop/widgets/elided_text_label.h"
#include "ui/desktop/widgets/tappable_widget.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// One preset: its icon box, name, rule descriptions and an add icon; tinted while hovered.
class PresetTile : public TappableWidget {
public:
    PresetTile(const SmartCollection& preset, const QString& description, QWidget* parent)
        : TappableWidget(parent), m_color(QColor::fromRgba(preset.color)) {
        setEnterKey(EnterKey::taps); // choosing a preset is what the dialog is for: Enter adds it, as Space does
        setCursor(Qt::PointingHandCursor);
        setHoverFade(kCollectionHoverFadeMs);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(12);
        auto* icon = new CollectionIconBox(40, 20, this);
        icon->setLook(m_color, collectionIconName(preset.icon), 0.15);
        row->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* name = new ElidedTextLabel(preset.name, pixelFont(14, QFont::DemiBold), Qt::white, 1, this);
        name->setObjectName(QStringLiteral("presetName"));
        texts->addWidget(name);
        auto* rules = new ElidedTextLabel(description, pixelFont(11), white(0.5), 1, this);
        rules->setObjectName(QStringLiteral("presetDescription"));
        texts->addWidget(rules);
        // The stretch of 1 gives the texts all the spare width, which pushes the add icon to the
        // right edge.
        row->addLayout(texts, 1);
        auto* add = new CollectionIconBox(22, 20, this);
        // A fill of 0 leaves the box's background fully transparent, so just the icon shows.
        add->setLook(m_color, QStringLiteral("add_circle_outline"), 0);
        row->addWidget(add);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal hover = hoverLevel();
        p.setBrush(blendColors(white(0.03), withOpacity(m_color, 0.1), hover));
        p.setPen(QPen(blendColors(white(0.05), withOpacity(m_color, 0.3), hover), 1));
        // A 1 px pen is centred on its path, so the half-pixel inset puts the border on whole
        // pixels: a 60 px high tile has its path from 0.5 to 59.5 and its stroke from 0 to 60.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }

private:
    QColor m_color;
};

} // namespace

PresetsDialog::PresetsDialog(const AppLocalizations& l10n, Timestamp now, QWidget* parent)
    : QFrame(parent), m_presets(CollectionPresets::all(now)) {
    setObjectName(QStringLiteral("presetsDialog"));
    setFixedWidth(420);
    // The rule is bound to the object name because a bare style would also reach the child widgets
    // and draw a border around them too.
    setStyleSheet(QStringLiteral("#presetsDialog { background: #14142B; border: 1px solid rgba(255,255,255,0.08);"
                                 " border-radius: 16px; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 20);
    column->setSpacing(10);
    QHBoxLayout* title = DialogCard::titleRow(this, QStringLiteral("auto_fix_high"), kViolet, l10n.presetsTitle());
    QPushButton* close = DialogCard::closeButton(this);
    connect(close, &QPushButton::clicked, this, &PresetsDialog::closed);
    title->addWidget(close);
    column->addLayout(title);
    column->addWidget(DialogCard::label(l10n.presetsSubtitle(), DialogCard::textCss(white(0.5), 12), this, "presetsSubtitle"));
    for (int i = 0; i < m_presets.size(); ++i) {
        const SmartCollection& preset = m_presets.at(i);
        auto* tile = new PresetTile(preset, CollectionPresets::description(preset, l10n, now), this);
        tile->setObjectName(QStringLiteral("presetTile_") + preset.id);
        // Captures the index, not the loop's reference, and looks the preset up at the tap. That
        // holds because m_presets is filled in the constructor and not changed afterwards, so tile
        // i keeps matching entry i.
        connect(tile, &TappableWidget::tapped, this, [this, i] { Q_EMIT chosen(m_presets.at(i)); });
        column->addWidget(tile);
    }
}

QCoro::Task<std::optional<SmartCollection>> PresetsDialog::ask(QWidget* context, const AppLocalizations& l10n,
                                                               Timestamp now) {
    // The dialog is made without a parent, and awaitCardValue takes it over; with a null context
    // it deletes the dialog and completes with no value. The emitted preset is copied before the
    // layer is told to finish, so the result does not depend on the dialog's life.
    return awaitCardValue(context, new PresetsDialog(l10n, now), &PresetsDialog::chosen, &PresetsDialog::closed);
}
