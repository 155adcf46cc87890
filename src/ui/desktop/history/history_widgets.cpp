/*
 * Builds the small parts that the history views have in common: text labels, tinted chips, the
 * empty-state column and menu entries. The look of a chip is made apart from the chip widget, so a
 * view that paints its own rows can draw the same pill without creating a widget. Widgets made
 * here belong to the parent passed in, until retireHistoryWidget detaches one and leaves its
 * deletion to the event loop.
 */
#include "ui/desktop/history/history_widgets.h"

#include "platform/app_root.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/widgets/tinted_pill.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QVBoxLayout>

QWidget* historyEmptyState(const QString& icon, const QString& title, const QString& message, QWidget* parent) {
    auto* box = new QWidget(parent);
    // The play history tab recognises its empty view by this object name, so both places must
    // change together.
    box->setObjectName(QStringLiteral("emptyState"));
    auto* column = new QVBoxLayout(box);
    // Matched by an equal stretch at the end, which keeps the group centred vertically at any page
    // height.
    column->addStretch(1);
    auto* glyph = new IconWidget(icon, white(0.06), 64, box);
    column->addWidget(glyph, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    auto* heading = historyLabel(title, pixelFont(16, QFont::Bold), white(0.15), box, "emptyTitle");
    column->addWidget(heading, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    auto* text = historyLabel(message, pixelFont(12), white(0.08), box, "emptyMessage");
    text->setAlignment(Qt::AlignHCenter);
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return box;
}

TintedPill::Look historyChipLook(const QColor& color, int textPx, bool outline) {
    TintedPill::Look look;
    look.color = color;
    look.fill = 0.12;
    look.border = outline ? 0.3 : 0;
    look.radius = 6;
    look.textPx = textPx;
    look.weight = QFont::DemiBold;
    // The icon is two pixels larger than the text, so 12 for a text size of 10.
    look.iconPx = textPx + 2;
    look.padding = QMargins(6, 2, 6, 2);
    return look;
}

TintedPill* historyChip(const QString& text, const QColor& color, QWidget* parent, const QString& icon, int textPx,
                        bool outline) {
    return new TintedPill(icon, text, historyChipLook(color, textPx, outline), parent);
}

QLabel* historyLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent,
                     const char* objectName) {
    QLabel* label = plainLabel(text, parent);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(color)));
    if (objectName) {
        label->setObjectName(QString::fromLatin1(objectName));
    }
    return label;
}

TrackMenuEntry historyMenuItem(const QString& id, const QString& icon, const QString& label, bool destructive) {
    TrackMenuEntry entry;
    entry.id = id;
    entry.icon = icon;
    entry.label = label;
    entry.destructive = destructive;
    entry.color = destructive ? withOpacity(QColor(0xFFFF5252u), 0.7) : white(0.7);
    return entry;
}

TrackMenuEntry historyMenuDivider() {
    TrackMenuEntry entry;
    entry.kind = TrackMenuEntry::Kind::divider;
    return entry;
}

QCoro::Task<std::optional<QString>> showHistoryMenu(AppRoot& root, QWidget* context, QPoint globalPos,
                                                    QList<TrackMenuEntry> entries) {
    // The list is a by-value parameter and lives in the coroutine's frame, so it can be moved on.
    co_return co_await root.get<TrackMenuPresenterSlot>().get().present(context, globalPos, std::move(entries));
}

void retireHistoryWidget(QWidget* widget) {
    // Null is accepted, so a caller can pass a guarded pointer whose widget has already gone.
    if (!widget) {
        return;
    }
    widget->hide();
    widget->setParent(nullptr);
    // Without a parent nothing else would free the widget, so this call must follow the detaching.
    widget->deleteLater();
}

void copyHistoryText(const QString& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(text);
    }
}
