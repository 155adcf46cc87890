/*
 * Builds in-window dialog cards from styled parts, shows them on an OverlayLayer and stores what
 * they change. ask() puts a whole question together: it fills a card, hands it to open(), lets the
 * buttons finish the layer with a result code and awaits that code, which confirm() narrows to
 * yes, no or none. storeWhileSaving() is the saving path: it starts the write under the dialog's
 * change number, locks the controls through SavingLook during the wait and reports a failure in
 * the dialog. The change number lives on the dialog widget itself, so it lasts from one attempt to
 * the next.
 */
#include "ui/desktop/widgets/dialog_card.h"

#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/debug_console.h"
#include "platform/preference_store.h"

#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace DialogCard {

QFrame* frame(const QString& objectName, int width, const QColor& background, int radius, const QColor& border) {
    // Created without a parent: the caller owns the card until it passes it on, as ask() does
    // through open().
    auto* card = new QFrame;
    card->setObjectName(objectName);
    card->setFixedWidth(width);
    // The id selector keeps the border and background to the card itself; a bare rule would be
    // inherited by the widgets inside it. The name therefore has to be usable as a style sheet id.
    card->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: %4px; }")
                            .arg(objectName, cssColor(background), cssColor(border))
                            .arg(radius));
    return card;
}

QString textCss(const QColor& color, int px, int weight) {
    return QStringLiteral("color: %1; font-size: %2px; font-weight: %3; background: transparent;")
        .arg(cssColor(color))
        .arg(px)
        .arg(weight);
}

void showSaveRefused(AppRoot& root, QLabel* failure) {
    const AppLocalizations& l = AppLocalizations::of(root);
    failure->setText(l.dialogSaveFailed().arg(l.writeFailure(root.prefs().unsaved().reason)));
    failure->show();
}

// The button's own text is saved in the initialiser, before the body replaces it, so `confirm`
// must not be null.
SavingLook::SavingLook(const AppLocalizations& l, QPushButton* confirm, const QList<QWidget*>& others)
    : m_confirm(confirm), m_confirmText(confirm->text()) {
    // The nearest OverlayLayer above the button is the one held. Without one m_layer stays null
    // and the destructor has nothing to release.
    for (QWidget* w = confirm->parentWidget(); w; w = w->parentWidget()) {
        if (auto* layer = qobject_cast<OverlayLayer*>(w)) {
            m_layer = layer;
            layer->setHeldOpen(true);
            break;
        }
    }
    confirm->setText(l.dialogSaving());
    QList<QWidget*> controls = others;
    controls.append(confirm);
    for (QWidget* w : controls) {
        // Remembers just the controls that were enabled until now, so one the dialog had disabled
        // for its own reasons is not switched on afterwards. A control listed twice is already
        // disabled at its second turn and is skipped.
        if (w && w->isEnabled()) {
            w->setEnabled(false);
            m_disabled.append(w);
        }
    }
}

// The dialog can be destroyed while the save is awaited, so each widget is reached through a
// QPointer and passed over when gone.
SavingLook::~SavingLook() {
    if (m_layer) {
        m_layer->setHeldOpen(false);
    }
    if (m_confirm) {
        m_confirm->setText(m_confirmText);
    }
    for (const QPointer<QWidget>& w : m_disabled) {
        if (w) {
            w->setEnabled(true);
        }
    }
}

QList<quint64> changeOfDialog(AppRoot& root, QWidget* dialog) {
    static constexpr char kChange[] = "mirevoStoreChange";
    // A property that was never set reads as 0, which stands for no change yet. If the first save
    // gets 7, the 7 is kept on the dialog and a second attempt returns 7 again.
    quint64 change = dialog->property(kChange).toULongLong();
    if (change == 0) {
        change = root.prefs().newChange();
        dialog->setProperty(kChange, change);
    }
    return {change};
}

// `write` is taken by value, so the captures of a lambda coroutine stay alive in this frame until
// the write has ended. `dialog` must exist at the call, since its change number is read before the
// first wait.
QCoro::Task<bool> storeWhileSaving(AppRoot& root, std::function<QCoro::Task<>()> write, QPointer<QWidget> dialog,
                                   QPushButton* confirm, QList<QWidget*> others, QLabel* failure,
                                   QString logLine) {
    const QPointer<QLabel> failureLabel(failure);
    if (failureLabel) {
        failureLabel->hide();
    }
    // A QCoro task runs at once up to its first suspension, so OneChange covers that opening part
    // of the write and ends before the wait. Held across the co_await, it would still be in place
    // while unrelated code runs.
    QCoro::Task<> writing = [&] {
        const PreferenceStore::OneChange change(root.prefs(), changeOfDialog(root, dialog));
        return write();
    }();
    // The error is carried out of the inner block, whose end destroys the SavingLook. The controls
    // are therefore usable and the layer released before the failure is shown or the caller goes
    // on to close the dialog.
    std::optional<QString> failed;
    {
        const SavingLook look(AppLocalizations::of(root), confirm, others);
        try {
            co_await std::move(writing);
        } catch (const std::exception& e) {
            failed = QString::fromUtf8(e.what());
        }
    }
    if (failed) {
        // The store keeps the change and writes it once the disk takes it; saving again writes the
        // same change, so the dialog stays for it.
        debugLog(logLine + *failed);
    }
    // Checked after the logging, so a failed write leaves its log line even when the dialog has
    // gone. A write that succeeded also gives false here, as there is no dialog left to close.
    if (!dialog) {
        co_return false;
    }
    if (failed) {
        if (failureLabel) {
            showSaveRefused(root, failureLabel);
        }
        co_return false;
    }
    co_return true;
}

QLabel* label(const QString& text, const QString& css, QWidget* parent, const char* objectName) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setStyleSheet(css);
    if (objectName) {
        l->setObjectName(QString::fromLatin1(objectName));
    }
    return l;
}

QHBoxLayout* titleRow(QWidget* card, const QString& icon, const QColor& iconColor, const QString& title,
                      int iconSize) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(new IconWidget(icon, iconColor, iconSize, card));
    row->addWidget(label(title, textCss(Qt::white, 16, 700), card, "dialogTitle"), 1);
    return row;
}

QPushButton* button(const QString& text, const char* objectName, const QColor& fill, QWidget* parent,
                    const QColor& textColor) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(objectName));
    b->setCursor(Qt::PointingHandCursor);
    // The fill's alpha alone decides the look; for a fully transparent fill `textColor` is
    // ignored.
    const bool filled = fill.alpha() > 0;
    b->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px; padding: 8px 16px;"
                       " font-size: 13px; font-weight: %3; }"
                       "QPushButton:disabled { background: rgba(255,255,255,0.06); color: rgba(255,255,255,0.3); }")
            .arg(cssColor(fill), filled ? cssColor(textColor) : cssColor(withOpacity(Qt::white, 0.7)),
                 filled ? QStringLiteral("700") : QStringLiteral("500")));
    return b;
}

QPushButton* closeButton(QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setObjectName(QStringLiteral("closeButton"));
    b->setIcon(MaterialIcons::icon(QStringLiteral("close"), withOpacity(Qt::white, 0.5), 16));
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 4px; }"));
    return b;
}

QWidget* band(QWidget* card, const QString& objectName, bool ruleBelow) {
    auto* band = new QWidget(card);
    band->setObjectName(objectName);
    // A plain QWidget needs this attribute to draw the border given in its style sheet.
    band->setAttribute(Qt::WA_StyledBackground, true);
    band->setStyleSheet(QLatin1Char('#') + objectName +
                        (ruleBelow ? QStringLiteral(" { border-bottom: 1px solid rgba(255,255,255,15); }")
                                   : QStringLiteral(" { border-top: 1px solid rgba(255,255,255,15); }")));
    return band;
}

void stackSections(QWidget* card, QWidget* header, QWidget* content, QWidget* footer, const QString& scrollName) {
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(1, 1, 1, 1); // inside the card's border
    column->setSpacing(0);
    column->addWidget(header);
    QScrollArea* scroll = transparentScrollArea(content, card);
    scroll->setObjectName(scrollName);
    // The body has the only stretch, so it takes the spare height and scrolls when there is too
    // little.
    column->addWidget(scroll, 1);
    column->addWidget(footer);
}

int sectionsHeight(const QWidget* header, const QWidget* content, const QWidget* footer, int width, int minimum,
                   int limit) {
    QLayout* body = content->layout();
    // The 2 is the one pixel margin on both sides that stackSections() sets; the 2 added to
    // `natural` is the same margin at top and bottom.
    const int bodyHeight = body && body->hasHeightForWidth() ? body->totalHeightForWidth(width - 2)
                                                            : content->sizeHint().height();
    const int natural = header->sizeHint().height() + bodyHeight + footer->sizeHint().height() + 2;
    // Sections of 50, 300 and 60 make 412 with the margins; a limit of 400 cuts that to 400. The
    // minimum is applied last and wins over a smaller limit.
    return std::max(minimum, std::min(natural, limit));
}

QScrollArea* scrollingList(QWidget* parent, QVBoxLayout*& rows, int spacing) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* list = new QWidget;
    list->setStyleSheet(QStringLiteral("background: transparent;"));
    rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(spacing);
    // Set after the layout is installed, as QScrollArea requires; the scroll area owns the list
    // from here on.
    scroll->setWidget(list);
    return scroll;
}

void finish(QWidget* card, int result) {
    // Looks at the direct parent alone, so a null card, or one that sits in something other than a
    // layer, is left as it is.
    if (auto* layer = card ? qobject_cast<OverlayLayer*>(card->parentWidget()) : nullptr) {
        layer->finish(result);
    }
}

OverlayLayer* open(QWidget* context, QWidget* card) {
    auto* layer = new OverlayLayer(context->window(), card, OverlayLayer::Options{});
    layer->setObjectName(card->objectName() + QStringLiteral("Layer"));
    return layer;
}

QCoro::Task<int> ask(QWidget* context, Confirmation question) {
    if (!context) {
        // Returns before a card is made, since a card without a layer would have no owner.
        co_return kDismissed;
    }
    QFrame* card = frame(question.objectName, question.width, question.background, question.radius);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(14);
    column->addLayout(titleRow(card, question.icon, question.iconColor, question.title, question.iconSize));
    QLabel* text = label(question.text, textCss(withOpacity(Qt::white, 0.7), 13), card, "dialogText");
    text->setWordWrap(true);
    column->addWidget(text);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    QPushButton* cancel = button(question.cancelLabel, "cancelButton", Qt::transparent, card);
    actions->addWidget(cancel);
    QPushButton* alternative = nullptr;
    if (!question.alternativeLabel.isEmpty()) {
        alternative = button(question.alternativeLabel, question.alternativeName, Qt::transparent, card);
        actions->addWidget(alternative);
    }
    QPushButton* accept = button(question.confirmLabel, "confirmButton", question.confirmFill, card);
    accept->setDefault(question.enterConfirms);
    actions->addWidget(accept);
    column->addLayout(actions);
    // The buttons are connected after this because their handlers need the layer. It is also the
    // connections' context object, so they end with it.
    OverlayLayer* layer = open(context, card);
    QObject::connect(cancel, &QPushButton::clicked, layer, [layer] { layer->finish(kCancelled); });
    if (alternative) {
        QObject::connect(alternative, &QPushButton::clicked, layer, [layer] { layer->finish(kAlternative); });
    }
    QObject::connect(accept, &QPushButton::clicked, layer, [layer] { layer->finish(kConfirmed); });
    co_return co_await layer->result();
}

QCoro::Task<std::optional<bool>> confirm(QWidget* context, Confirmation question) {
    const int answer = co_await ask(context, std::move(question));
    if (answer == kDismissed) {
        co_return std::nullopt;
    }
    // The alternative's code also comes out as false here, the same as cancel; a question that
    // offers one has to use ask() to tell them apart.
    co_return answer == kConfirmed;
}

} // namespace DialogCard
