/*
 * Implements the collection editor around one working copy, m_state, which the controls change and
 * the widgets are redrawn from. A new colour or icon goes into the state and then rebuilds the
 * choices; an added or removed rule rebuilds the rule rows; typing a name updates just the footer.
 * Both rebuilds end by refreshing the footer, so the rule count and the Save button follow the
 * state. The widgets must all exist before the first rebuild, which is why the constructor runs
 * both at its end. Results leave through signals, which the static entry point turns into one
 * awaitable optional collection.
 */
#include "ui/desktop/collections/smart_collection_editor.h"

#include "constants/collection_icons.h"
#include "l10n/app_localizations.h"
#include "platform/async.h"
#include "ui/desktop/collections/add_rule_dialog.h"
#include "ui/desktop/collections/collection_widgets.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/widgets/dialog_card.h"
#include "ui/desktop/widgets/flow_layout.h"
#include "ui/desktop/widgets/tappable_widget.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// A colour choice: a circle, marked with a white ring, a glow and a check when chosen.
class EditorColorCircle : public TappableWidget {
public:
    // The chosen mark is fixed for the life of the circle. A change of choice replaces the circles
    // instead of updating them, as rebuildChoices does.
    EditorColorCircle(quint32 color, bool chosen, QWidget* parent)
        : TappableWidget(parent), m_color(QColor::fromRgba(color)), m_chosen(chosen) {
        setFixedSize(30, 30);
        setCursor(Qt::PointingHandCursor);
        setProperty("chosen", chosen);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The inset leaves room for the marks: in the 30 px widget the disc spans 3 to 27, the 2
        // px ring centred on its edge spans 2 to 28, and the glow fills 0 to 30, so 2 px of it
        // shows around the ring.
        const QRectF box = QRectF(rect()).adjusted(3, 3, -3, -3);
        if (m_chosen) {
            // The glow goes first so that the disc painted next covers its middle and leaves just
            // the rim visible.
            p.setPen(Qt::NoPen);
            p.setBrush(withOpacity(m_color, 0.35));
            p.drawEllipse(QRectF(rect()));
        }
        p.setBrush(m_color);
        p.setPen(m_chosen ? QPen(Qt::white, 2) : Qt::NoPen);
        p.drawEllipse(box);
        if (m_chosen) {
            MaterialIcons::paint(p, box, QStringLiteral("check"), Qt::white, 14);
        }
    }

private:
    QColor m_color;
    bool m_chosen;
};

// An icon choice: a small square, filled and outlined in the accent when chosen.
class EditorIconTile : public TappableWidget {
public:
    EditorIconTile(QString icon, bool chosen, QColor accent, QWidget* parent)
        : TappableWidget(parent), m_icon(std::move(icon)), m_chosen(chosen), m_accent(accent) {
        setFixedSize(34, 34);
        setCursor(Qt::PointingHandCursor);
        setProperty("chosen", chosen);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(m_chosen ? withOpacity(m_accent, 0.2) : white(0.04));
        p.setPen(m_chosen ? QPen(m_accent, 1) : QPen(white(0.06), 1));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        MaterialIcons::paint(p, QRectF(rect()), m_icon, m_chosen ? m_accent : white(0.5), 18);
    }

private:
    QString m_icon;
    bool m_chosen;
    QColor m_accent;
};

// One rule of the working list: the kind's icon and the description in the kind's colour, and a
// cross that removes it.
class EditorRuleRow : public QFrame {
public:
    EditorRuleRow(const CollectionRule& rule, const QString& description, QWidget* parent) : QFrame(parent) {
        // The colour belongs to the rule's kind, not to the collection, so the rows need no
        // repaint when another accent is chosen.
        const QColor color = QColor::fromRgba(collectionRuleTypeColor(rule.type));
        setObjectName(QStringLiteral("editorRuleRow"));
        setStyleSheet(QStringLiteral("#editorRuleRow { background: %1; border: 1px solid %2; border-radius: 8px; }")
                          .arg(cssColor(withOpacity(color, 0.08)), cssColor(withOpacity(color, 0.3))));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 6, 6, 6);
        row->setSpacing(8);
        auto* icon = new CollectionIconBox(18, 16, this);
        icon->setLook(color, collectionRuleTypeIconName(rule.type), 0);
        row->addWidget(icon);
        row->addWidget(DialogCard::label(description, DialogCard::textCss(color, 12, 500), this, "ruleDescription"), 1);
        remove = new CollectionIconButton(QStringLiteral("close"), QString(), 14, Qt::white, this);
        remove->setObjectName(QStringLiteral("removeRule"));
        row->addWidget(remove);
    }
    // Public so that the editor can connect it: the row does not know its own place in the rule
    // list.
    CollectionIconButton* remove;
};

// The add-rule button: faint at rest, tinted and outlined in the accent while hovered.
class EditorHoverButton : public TappableWidget {
public:
    EditorHoverButton(QString label, QColor accent, QWidget* parent)
        : TappableWidget(parent), m_label(std::move(label)), m_accent(accent) {
        setEnterKey(EnterKey::taps); // Enter on it adds a rule; it does not save the collection
        setFixedHeight(40);
        setCursor(Qt::PointingHandCursor);
        setHoverFade(kCollectionHoverFadeMs);
        setFont(pixelFont(13, QFont::DemiBold));
    }
    // This button stays while the accent changes, unlike the circles and icon tiles, so it has to
    // take the new colour and ask for a repaint.
    void setAccent(QColor accent) {
        m_accent = accent;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal hover = hoverLevel();
        p.setBrush(blendColors(white(0.03), withOpacity(m_accent, 0.12), hover));
        // The outline fades in with the hover: at level 0 there is no pen, at 0.5 the accent has
        // 25 % opacity and at 1 it has 50 %.
        p.setPen(hover > 0 ? QPen(withOpacity(m_accent, 0.5 * hover), 1) : Qt::NoPen);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        const int textWidth = fontMetrics().horizontalAdvance(m_label);
        // Centres icon and label as one group; 24 is the 18 px icon plus a 6 px gap. With a width
        // of 500 and a 76 px label, x is 200: the icon takes 200 to 218, the text 224 to 300, and
        // 200 px stay free on each side.
        const double x = (width() - textWidth - 24) / 2.0;
        MaterialIcons::paint(p, QRectF(x, (height() - 18) / 2.0, 18, 18), QStringLiteral("add"), m_accent, 18);
        p.setPen(m_accent);
        p.drawText(QRectF(x + 24, 0, textWidth + 2, height()), Qt::AlignLeft | Qt::AlignVCenter, m_label);
    }

private:
    QString m_label;
    QColor m_accent;
};

QLabel* editorSectionLabel(const QString& text, QWidget* parent) {
    return DialogCard::label(text, DialogCard::textCss(white(0.6), 12, 600), parent);
}

} // namespace

// The localizations are kept by reference and must outlive the dialog. The clock is kept as a
// function because the time is read anew at each rebuild of the rules and at each save. Without a
// collection the state starts from what CollectionEditorState::of makes of an empty optional.
SmartCollectionEditor::SmartCollectionEditor(const AppLocalizations& l10n, std::optional<SmartCollection> collection,
                                             std::function<Timestamp()> now, QWidget* parent)
    : QFrame(parent), m_l10n(l10n), m_now(std::move(now)), m_state(CollectionEditorState::of(collection)) {
    setObjectName(QStringLiteral("smartCollectionEditor"));
    setFixedWidth(560);
    setMaximumHeight(700);
    setStyleSheet(QStringLiteral("#smartCollectionEditor { background: #14142B; border: 1px solid rgba(255,255,255,0.08);"
                                 " border-radius: 16px; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Appends to the end of the column, so where it is called decides where the line lands: once
    // below the header and once above the footer.
    const auto divider = [this, column] {
        auto* line = new QFrame(this);
        line->setFixedHeight(1);
        line->setStyleSheet(QStringLiteral("background: #1E1E30; border: none;"));
        column->addWidget(line);
    };

    // Header.
    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 16, 16, 16);
    headerRow->setSpacing(12);
    m_headerIcon = new CollectionIconBox(36, 20, header);
    m_headerIcon->setObjectName(QStringLiteral("editorHeaderIcon"));
    headerRow->addWidget(m_headerIcon);
    headerRow->addWidget(DialogCard::label(m_state.editing ? l10n.collectionEditorEditTitle()
                                                           : l10n.collectionEditorNewTitle(),
                                           DialogCard::textCss(Qt::white, 17, 700), header, "dialogTitle"),
                         1);
    QPushButton* close = DialogCard::closeButton(header);
    connect(close, &QPushButton::clicked, this, &SmartCollectionEditor::closed);
    headerRow->addWidget(close);
    column->addWidget(header);
    divider();

    // Body.
    auto* body = new QWidget;
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(20, 16, 20, 16);
    bodyColumn->setSpacing(10);
    bodyColumn->addWidget(editorSectionLabel(l10n.collectionEditorName(), body));
    m_name = new QLineEdit(body);
    m_name->setObjectName(QStringLiteral("collectionNameField"));
    m_name->setPlaceholderText(l10n.collectionEditorNameHint());
    // Set before textChanged is connected: the handler refreshes the footer, whose count label and
    // Save button are not created until further down, so a signal at this point would use unset
    // pointers.
    m_name->setText(m_state.name);
    connect(m_name, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_state.name = text;
        refreshFooter();
    });
    bodyColumn->addWidget(m_name);

    auto* appearance = new QHBoxLayout;
    appearance->setSpacing(20);
    auto* colorColumn = new QVBoxLayout;
    colorColumn->addWidget(editorSectionLabel(QStringLiteral("Color"), body));
    m_colors = new QWidget(body);
    // Constructing the layout on the widget installs it there; rebuildChoices later reaches it
    // through layout(), which is why no pointer is kept. The same goes for the icons below.
    new FlowLayout(m_colors, 6);
    colorColumn->addWidget(m_colors);
    colorColumn->addStretch(1);
    auto* iconColumn = new QVBoxLayout;
    iconColumn->addWidget(editorSectionLabel(l10n.collectionEditorIcon(), body));
    m_icons = new QWidget(body);
    new FlowLayout(m_icons, 6);
    iconColumn->addWidget(m_icons);
    iconColumn->addStretch(1);
    appearance->addLayout(colorColumn, 1);
    appearance->addLayout(iconColumn, 1);
    bodyColumn->addLayout(appearance);

    auto* rulesTitle = new QHBoxLayout;
    rulesTitle->addWidget(editorSectionLabel(l10n.collectionEditorRules(), body));
    auto* rulesLine = new QFrame(body);
    rulesLine->setFixedHeight(1);
    rulesLine->setStyleSheet(QStringLiteral("background: #1E1E30; border: none;"));
    rulesTitle->addWidget(rulesLine, 1);
    bodyColumn->addLayout(rulesTitle);
    m_rules = new QWidget(body);
    m_rulesLayout = new QVBoxLayout(m_rules);
    m_rulesLayout->setContentsMargins(0, 0, 0, 0);
    m_rulesLayout->setSpacing(6);
    bodyColumn->addWidget(m_rules);
    auto* addRule = new EditorHoverButton(l10n.addRuleTitle(), QColor::fromRgba(m_state.color), body);
    addRule->setObjectName(QStringLiteral("addRuleButton"));
    // The tap handler cannot wait for the add-rule dialog, so the task is started and left to
    // finish by itself; showAddRuleMenu adds the rule when it resumes.
    connect(addRule, &TappableWidget::tapped, this, [this] { fireAndForget(showAddRuleMenu(), "add rule"); });
    // Stored as a plain QWidget because the button's class is local to this source. rebuildChoices
    // casts it back without a check, so nothing but an EditorHoverButton may be stored here.
    m_addRule = addRule;
    bodyColumn->addWidget(addRule);
    bodyColumn->addStretch(1);
    QScrollArea* scroll = transparentScrollArea(body, this);
    scroll->setObjectName(QStringLiteral("editorBody"));
    // The body takes the stretch, so when the dialog reaches its maximum height the rules scroll
    // while the header and footer stay in view.
    column->addWidget(scroll, 1);
    divider();

    // Footer.
    auto* footer = new QWidget(this);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(20, 12, 20, 14);
    m_count = DialogCard::label(QString(), QString(), footer, "rulesConfigured");
    footerRow->addWidget(m_count);
    footerRow->addStretch(1);
    QPushButton* cancel = DialogCard::button(l10n.collectionsCancel(), "cancelButton", Qt::transparent, footer);
    connect(cancel, &QPushButton::clicked, this, &SmartCollectionEditor::closed);
    footerRow->addWidget(cancel);
    m_save = DialogCard::button(m_state.editing ? l10n.collectionEditorSave() : l10n.collectionEditorCreate(),
                                "saveButton", QColor::fromRgba(m_state.color), footer);
    // The returned collection is dropped here, since the result reaches the caller through the
    // saved signal.
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    footerRow->addWidget(m_save);
    column->addWidget(footer);

    // Both calls need the finished widget tree: they style the header, name field and add button,
    // fill the choice rows and the rule list, and refresh the footer.
    rebuildChoices();
    rebuildRules();
    // Measured after the rebuilds so that the choices and rules count. A body hint of 300 gives a
    // minimum of 340, while a hint of 600 is capped at 520, which leaves 180 of the 700 px maximum
    // for header and footer.
    scroll->setMinimumHeight(std::min(520, body->sizeHint().height() + 40));
}

// Applies the state's colour and icon everywhere they show. The circles and tiles are made anew
// because their chosen look is set at construction; the header icon, name field and add button are
// restyled in place.
void SmartCollectionEditor::rebuildChoices() {
    const QColor accent = QColor::fromRgba(m_state.color);
    m_headerIcon->setLook(accent, collectionIconName(m_state.icon), 0.15);
    m_name->setStyleSheet(QStringLiteral("QLineEdit { background: rgba(255,255,255,0.05); color: white;"
                                         " border: 1px solid rgba(255,255,255,0.1); border-radius: 8px;"
                                         " padding: 8px 10px; font-size: 13px; }"
                                         "QLineEdit:focus { border: 1px solid %1; }")
                              .arg(cssColor(accent)));
    static_cast<EditorHoverButton*>(m_addRule)->setAccent(accent);
    // The keys stay on the row they chose in: its chosen choice takes them once it is built anew.
    QWidget* keysIn = nullptr;
    for (QWidget* host : {m_colors, m_icons}) {
        // Asked before this row's old choices are hidden, because Qt moves the focus on when the
        // focused widget disappears. Without a focused widget the argument is null and the answer
        // is false.
        if (host->isAncestorOf(QApplication::focusWidget())) {
            keysIn = host;
        }
        for (QWidget* old : host->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!old->isHidden()) {
                old->hide();
                // Deletion waits for the event loop because a rebuild can start from the tapped
                // signal of one of these very widgets, which must survive until its handler
                // returns.
                old->deleteLater();
            }
        }
    }
    QWidget* chosenColor = nullptr;
    for (quint32 color : collectionEditorColors()) {
        auto* circle = new EditorColorCircle(color, color == m_state.color, m_colors);
        // The name carries the colour as eight hex digits padded with zeros, so 0xff00 becomes
        // colorChoice_0000ff00.
        circle->setObjectName(QStringLiteral("colorChoice_%1").arg(color, 8, 16, QLatin1Char('0')));
        connect(circle, &TappableWidget::tapped, this, [this, color] { chooseColor(color); });
        m_colors->layout()->addWidget(circle);
        // Stays null when the collection's colour is not among the offered ones; then no circle is
        // marked.
        chosenColor = color == m_state.color ? circle : chosenColor;
    }
    QWidget* chosenIcon = nullptr;
    for (const CollectionIconChoice& choice : collectionEditorIcons()) {
        auto* tile = new EditorIconTile(QString::fromLatin1(choice.name), choice.codePoint == m_state.icon, accent,
                                        m_icons);
        tile->setObjectName(QStringLiteral("iconChoice_%1").arg(choice.codePoint));
        // Copied so that the handler, which runs long after the loop, holds the number and not a
        // reference to the list's entry.
        const int codePoint = choice.codePoint;
        connect(tile, &TappableWidget::tapped, this, [this, codePoint] { chooseIcon(codePoint); });
        m_icons->layout()->addWidget(tile);
        chosenIcon = choice.codePoint == m_state.icon ? tile : chosenIcon;
    }
    // Each row of choices is one stop of Tab, so the rules and "Add rule" are a few stops away.
    ChoiceRowKeys::arrange(m_colors, chosenColor);
    ChoiceRowKeys::arrange(m_icons, chosenIcon);
    if (keysIn) {
        // If the state's value matches none of the choices in that row, there is nothing to hand
        // the focus to and it is left alone.
        if (QWidget* chosen = keysIn == m_colors ? chosenColor : chosenIcon) {
            chosen->show(); // its layout would show it a turn later; the focus needs it now
            chosen->setFocus(Qt::TabFocusReason);
        }
    }
    refreshFooter();
}

// Rebuilds the whole list instead of touching one row, because each cross holds the index it was
// built with. After rule 1 of 0, 1 and 2 is removed, the former rule 2 gets a new row whose cross
// removes index 1.
void SmartCollectionEditor::rebuildRules() {
    while (QLayoutItem* item = m_rulesLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            // The row may hold the cross whose tap led here, so it is hidden now and deleted once
            // control is back in the event loop. The layout item is separate from the widget and
            // can be deleted at once.
            w->deleteLater();
        }
        delete item;
    }
    // Read once so that descriptions which depend on the time agree across the rows of one
    // rebuild.
    const Timestamp now = m_now();
    for (int i = 0; i < m_state.rules.size(); ++i) {
        auto* row = new EditorRuleRow(m_state.rules.at(i),
                                      m_state.rules.at(i).displayDescription(m_l10n, now), m_rules);
        connect(row->remove, &TappableWidget::tapped, this, [this, i] { removeRule(i); });
        m_rulesLayout->addWidget(row);
    }
    refreshFooter();
}

// Derives the footer from the state alone, so it can run after any change and in any order. It
// covers the count, the accent and both Save conditions, enabled and default.
void SmartCollectionEditor::refreshFooter() {
    const QColor accent = QColor::fromRgba(m_state.color);
    // With no rules the count is hidden, not shown as zero.
    m_count->setVisible(!m_state.rules.isEmpty());
    m_count->setText(AppLocalizations::counted(int(m_state.rules.size()),
                                               m_l10n.collectionEditorRulesConfiguredOne(),
                                               m_l10n.collectionEditorRulesConfiguredOther()));
    m_count->setStyleSheet(DialogCard::textCss(withOpacity(accent, 0.7), 12, 500));
    m_save->setEnabled(m_state.canSave());
    // A collection without a rule holds nothing: Enter does not make one (the button still does,
    // when that is what the DJ clicks).
    m_save->setDefault(m_state.canSave() && !m_state.rules.isEmpty());
    m_save->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px; padding: 8px 16px;"
                       " font-size: 13px; font-weight: 700; }"
                       "QPushButton:disabled { background: rgba(255,255,255,0.06); color: rgba(255,255,255,0.3); }")
            .arg(cssColor(accent)));
}

// The state must change before the rebuild, which reads it for the accent and the chosen mark. The
// colour is stored as given, without a check against the offered ones.
void SmartCollectionEditor::chooseColor(quint32 color) {
    m_state.color = color;
    rebuildChoices();
}

void SmartCollectionEditor::chooseIcon(int codePoint) {
    m_state.icon = codePoint;
    rebuildChoices();
}

// Appends without comparing, so a rule equal to an existing one gets its own row.
void SmartCollectionEditor::addRule(const CollectionRule& rule) {
    m_state.rules.append(rule);
    rebuildRules();
}

// An index outside the list is ignored and nothing is rebuilt: with three rules, 0 to 2 are
// accepted.
void SmartCollectionEditor::removeRule(int index) {
    if (index >= 0 && index < m_state.rules.size()) {
        m_state.rules.removeAt(index);
        rebuildRules();
    }
}

// When the state yields no collection, nothing is emitted and the dialog stays open. Otherwise
// saved is emitted first, which under ask() copies the value and finishes the layer; after that
// just the local copy is used, so the return does not rely on the dialog's members.
std::optional<SmartCollection> SmartCollectionEditor::save() {
    std::optional<SmartCollection> collection = m_state.save(m_now());
    if (collection) {
        Q_EMIT saved(*collection);
    }
    return collection;
}

QCoro::Task<> SmartCollectionEditor::showAddRuleMenu() {
    // The editor can be destroyed while the add-rule dialog is open. After the wait the code
    // therefore goes through this guarded pointer, which is then null, and does not touch a member
    // directly. An empty rule means the dialog ended without one, and the list stays as it was.
    QPointer<SmartCollectionEditor> self(this);
    const std::optional<CollectionRule> rule =
        co_await AddRuleDialog::ask(this, m_l10n, QColor::fromRgba(m_state.color), m_now);
    if (self && rule) {
        self->addRule(*rule);
    }
}

QCoro::Task<std::optional<SmartCollection>> SmartCollectionEditor::ask(QWidget* context, const AppLocalizations& l10n,
                                                                       std::optional<SmartCollection> collection,
                                                                       std::function<Timestamp()> now) {
    // The editor is created without a parent and handed to awaitCardValue, which deletes it if the
    // context is null. A save completes the task with the collection; closing or dismissing it
    // completes with none, and the edits are lost with the working state.
    return awaitCardValue(context, new SmartCollectionEditor(l10n, std::move(collection), std::move(now)),
                          &SmartCollectionEditor::saved, &SmartCollectionEditor::closed);
}
