/*
 * Builds a form in which the user picks a kind of rule and then its settings, and turns the result
 * into a CollectionRule. AddRuleState holds the choices, and the widgets are short-lived views of
 * it. A tap or edit writes into m_state, then either rebuilds the body from it or touches just the
 * label, chip or list that shows the change. selectKind moves between the two steps, and confirm
 * asks m_state for the rule and emits ruleMade when there is one. ask wraps the dialog as an
 * awaitable that ends on ruleMade or closed.
 */
#include "ui/desktop/collections/add_rule_dialog.h"

#include "constants/library_colors.h"
#include "domain/camelot_wheel.h"
#include "l10n/app_localizations.h"
#include "ui/desktop/collections/collection_widgets.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/widgets/dialog_card.h"
#include "ui/desktop/widgets/flow_layout.h"
#include "ui/desktop/widgets/range_slider.h"
#include "ui/desktop/widgets/tappable_widget.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

struct RuleKindLook {
    QString label;
    const char* icon;
    quint32 color;
};

// The switch has no default, so a compiler that checks enum switches can report a kind added
// without a look. addedAfter and tagsContain leave through break and share the calendar look
// below, just as buildRuleConfig gives both the same view.
RuleKindLook ruleKindLook(const AppLocalizations& l, CollectionRuleType kind) {
    switch (kind) {
    case CollectionRuleType::bpmRange:
        return {l.addRuleKindBpm(), "speed", 0xFF448AFF};
    case CollectionRuleType::keySet:
        return {l.addRuleKindKeys(), "music_note", 0xFFE040FB};
    case CollectionRuleType::keyCompatible:
        return {l.addRuleKindCompatible(), "auto_awesome", 0xFFE040FB};
    case CollectionRuleType::energySet:
        return {l.addRuleKindEnergy(), "bolt", 0xFFFFAB40};
    case CollectionRuleType::genreSet:
        return {l.addRuleKindGenre(), "style", 0xFF9E9E9E};
    case CollectionRuleType::trackTypeSet:
        return {l.addRuleKindType(), "category", 0xFF69F0AE};
    case CollectionRuleType::artistContains:
        return {l.addRuleKindArtist(), "person", 0xFF40C4FF};
    case CollectionRuleType::titleContains:
        return {l.addRuleKindTitle(), "title", 0xFF40C4FF};
    case CollectionRuleType::durationRange:
        return {l.addRuleKindDuration(), "timer", 0xFFFF80AB};
    case CollectionRuleType::addedAfter:
    case CollectionRuleType::tagsContain:
        break;
    }
    return {l.addRuleKindAdded(), "calendar_today", 0xFFFFD740};
}

// Words are compared exactly and in lower case; whatever is not low, medium or high gets the very
// high label. A word added to energyWords() needs a branch here and in energyChoiceColor, or it
// would show as a second very high.
QString energyChoiceLabel(const AppLocalizations& l, const QString& word) {
    if (word == u"low") {
        return l.addRuleEnergyLow();
    }
    if (word == u"medium") {
        return l.addRuleEnergyMedium();
    }
    if (word == u"high") {
        return l.addRuleEnergyHigh();
    }
    return l.addRuleEnergyVeryHigh();
}

quint32 energyChoiceColor(const QString& word) {
    if (word == u"low") {
        return 0xFF00E676;
    }
    if (word == u"medium") {
        return 0xFFFFD740;
    }
    if (word == u"high") {
        return 0xFFFFAB40;
    }
    return 0xFFFF5252;
}

// Matches exact day counts: 30 gives the last month label, while 365 and any unlisted count, say
// 14, give the last year one. A new entry in addedWithinChoices() therefore needs its own case.
QString withinLabel(const AppLocalizations& l, int days) {
    switch (days) {
    case 1:
        return l.addRuleToday();
    case 7:
        return l.addRuleLastWeek();
    case 30:
        return l.addRuleLastMonth();
    case 90:
        return l.addRuleLast3Months();
    case 180:
        return l.addRuleLast6Months();
    default:
        return l.addRuleLastYear();
    }
}

// One row of the kind list: the kind's icon, its label and a chevron; tinted in the kind's
// colour while hovered.
class RuleTypeOption : public TappableWidget {
public:
    RuleTypeOption(RuleKindLook look, QWidget* parent) : TappableWidget(parent), m_look(std::move(look)) {
        // Choosing a type is what this step of the dialog is for: Enter chooses it, as Space does.
        setEnterKey(EnterKey::taps);
        setCursor(Qt::PointingHandCursor);
        setHoverFade(kCollectionHoverFadeMs);
        setFixedHeight(46);
        setFont(pixelFont(13, QFont::Medium));
    }

protected:
    // Blends between a resting and a hovered look by hoverLevel(), with 0 giving the faint white
    // look and 1 the kind's tint. Halfway through the fade, the label's opacity is 0.7 + 0.3 * 0.5
    // = 0.85.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor color = QColor::fromRgba(m_look.color);
        const qreal hover = hoverLevel();
        p.setBrush(blendColors(white(0.03), withOpacity(color, 0.12), hover));
        p.setPen(QPen(blendColors(white(0.06), withOpacity(color, 0.4), hover), 1));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        MaterialIcons::paint(p, QRectF(14, 13, 20, 20), QString::fromLatin1(m_look.icon), color, 20);
        p.setPen(white(0.7 + 0.3 * hover));
        p.drawText(QRectF(46, 0, width() - 80, height()), Qt::AlignLeft | Qt::AlignVCenter, m_look.label);
        MaterialIcons::paint(p, QRectF(width() - 32, 13, 20, 20), QStringLiteral("chevron_right"), white(0.3), 20);
    }

private:
    RuleKindLook m_look;
};

// The labels of the two sliders' values.
QString bpmRangeText(const AddRuleState& s) {
    // Rounded to whole numbers for display only: 119.6 and 128 read as "120 - 128 BPM" while the
    // state keeps its values.
    return QString::number(std::lround(s.bpmStart)) + QStringLiteral(" - ") + QString::number(std::lround(s.bpmEnd)) +
           QStringLiteral(" BPM");
}

QString durationRangeText(const AddRuleState& s) {
    return minutesAndSeconds(s.durationStart) + QStringLiteral(" - ") + minutesAndSeconds(s.durationEnd);
}

QLabel* rangeValueLabel(const QString& text, const QColor& color, QWidget* parent, const char* name) {
    QLabel* label = DialogCard::label(text, DialogCard::textCss(color, 14, 700) + QStringLiteral(" font-family: monospace;"),
                                      parent, name);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

// l10n is kept by reference and must outlive the dialog. now is only stored here and is called on
// each confirm, so the state gets the time of confirming, not of opening.
AddRuleDialog::AddRuleDialog(const AppLocalizations& l10n, QColor accent, std::function<Timestamp()> now,
                             QWidget* parent)
    : QFrame(parent), m_l10n(l10n), m_accent(accent), m_now(std::move(now)) {
    setObjectName(QStringLiteral("addRuleDialog"));
    setFixedWidth(480);
    setMaximumHeight(550);
    setStyleSheet(QStringLiteral("#addRuleDialog { background: #14142B; border: 1px solid rgba(255,255,255,0.08);"
                                 " border-radius: 16px; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(14);
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(new IconWidget(QStringLiteral("add_circle_outline"), accent, 22, this));
    header->addWidget(DialogCard::label(l10n.addRuleTitle(), DialogCard::textCss(Qt::white, 16, 700), this,
                                        "dialogTitle"),
                      1);
    QPushButton* close = DialogCard::closeButton(this);
    connect(close, &QPushButton::clicked, this, &AddRuleDialog::closed);
    header->addWidget(close);
    column->addLayout(header);

    m_scroll = transparentScrollArea(new QWidget, this);
    m_scroll->setObjectName(QStringLiteral("addRuleBody"));
    column->addWidget(m_scroll, 1);

    m_footer = new QWidget(this);
    auto* footer = new QHBoxLayout(m_footer);
    footer->setContentsMargins(0, 0, 0, 0);
    QPushButton* back = DialogCard::button(l10n.addRuleBack(), "addRuleBack", Qt::transparent, m_footer);
    back->setIcon(MaterialIcons::icon(QStringLiteral("arrow_back"), white(0.6), 16));
    connect(back, &QPushButton::clicked, this, [this] { selectKind(std::nullopt); });
    footer->addWidget(back);
    footer->addStretch(1);
    QPushButton* add = DialogCard::button(l10n.addRuleTitle(), "addRuleConfirm", accent, m_footer);
    add->setDefault(true); // Enter in the rule's fields adds it
    connect(add, &QPushButton::clicked, this, [this] { confirm(); });
    footer->addWidget(add);
    column->addWidget(m_footer);
    // Must come last: it uses both m_scroll and m_footer, which are uninitialised until the lines
    // above set them.
    rebuildBody();
}

QLabel* AddRuleDialog::smallLabel(const QString& text, QWidget* parent) const {
    return DialogCard::label(text, DialogCard::textCss(white(0.6), 12, 600), parent);
}

// Changes nothing in m_state but the kind, so settings survive Back: a BPM range set earlier is
// still there when the same kind is opened again.
void AddRuleDialog::selectKind(std::optional<CollectionRuleType> kind) {
    m_state.kind = kind;
    rebuildBody();
}

// Asks the state for a rule and emits ruleMade if it returns one; an empty result emits nothing
// and leaves the view as it is. After the signal only the local rule is read, no member, since a
// listener may have closed the dialog.
std::optional<CollectionRule> AddRuleDialog::confirm() {
    std::optional<CollectionRule> rule = m_state.confirm(m_now());
    if (rule) {
        Q_EMIT ruleMade(*rule);
    }
    return rule;
}

// Replaces the whole body with one built from m_state: the kind list when no kind is set,
// otherwise that kind's settings. Controls whose tap changes several parts of the view call this
// instead of patching each part.
void AddRuleDialog::rebuildBody() {
    // The old view may be what was just clicked: it goes on a later turn.
    if (QWidget* old = m_scroll->takeWidget()) {
        old->hide();
        // takeWidget passes ownership to the caller, so without this the old body would leak.
        old->deleteLater();
    }
    // These three point into the body just removed. They are cleared before the new one is built,
    // because the genre view sets them again and refreshGenreList takes a null layout to mean that
    // no genre view exists.
    m_genreHost = nullptr;
    m_genreLayout = nullptr;
    m_genreCount = nullptr;
    QWidget* body = m_state.kind ? buildRuleConfig(*m_state.kind) : buildTypeSelector();
    m_scroll->setWidget(body);
    // setWidget paints the content's background; the card must show through.
    body->setAutoFillBackground(false);
    m_footer->setVisible(m_state.kind.has_value());
    fitBody();
}

// Reserves the content's preferred height plus 4 px, capped at 380: a 200 px body gets 204, a 600
// px one gets 380 and scrolls. It runs after setWidget, since it asks the scroll area's widget for
// its size hint.
void AddRuleDialog::fitBody() {
    // The body grows with its content up to the dialog's height, then scrolls.
    m_scroll->setMinimumHeight(std::min(380, m_scroll->widget()->sizeHint().height() + 4));
    adjustSize();
}

QWidget* AddRuleDialog::buildTypeSelector() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("ruleTypeSelector"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(DialogCard::label(m_l10n.addRuleSelectType(), DialogCard::textCss(white(0.5), 12), content));
    for (CollectionRuleType kind : AddRuleState::offeredKinds()) {
        auto* row = new RuleTypeOption(ruleKindLook(m_l10n, kind), content);
        row->setObjectName(QStringLiteral("ruleKind_%1").arg(int(kind)));
        connect(row, &TappableWidget::tapped, this, [this, kind] { selectKind(kind); });
        column->addWidget(row);
    }
    column->addStretch(1);
    return content;
}

// Builds the controls for one kind, filled from m_state so that a rebuild shows the same choices.
// Controls write straight into m_state, and confirm collects nothing from the widgets. What
// follows a change depends on the control: sliders update their text, the genre view refreshes its
// list, and key, energy and date chips rebuild the body.
QWidget* AddRuleDialog::buildRuleConfig(CollectionRuleType kind) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("ruleConfig_%1").arg(int(kind)));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    const auto chipRow = [content, column]() {
        auto* host = new QWidget(content);
        auto* flow = new FlowLayout(host, 6);
        flow->setContentsMargins(0, 0, 0, 0);
        column->addWidget(host);
        return std::pair<QWidget*, FlowLayout*>(host, flow);
    };
    switch (kind) {
    case CollectionRuleType::bpmRange: {
        column->addWidget(smallLabel(m_l10n.addRuleKindBpm(), content));
        const QColor blue = QColor::fromRgba(0xFF448AFF);
        auto* slider = new RangeSlider(60, 200, 1, blue, content);
        slider->setObjectName(QStringLiteral("bpmSlider"));
        // Set before valuesChanged is connected, so filling the slider does not write back into
        // m_state.
        slider->setValues(int(std::lround(m_state.bpmStart)), int(std::lround(m_state.bpmEnd)));
        QLabel* text = rangeValueLabel(bpmRangeText(m_state), blue, content, "bpmRangeText");
        // Changes just the text: a rebuild here would delete the slider while it is being dragged.
        connect(slider, &RangeSlider::valuesChanged, this, [this, text](int lower, int upper) {
            m_state.bpmStart = lower;
            m_state.bpmEnd = upper;
            text->setText(bpmRangeText(m_state));
        });
        column->addWidget(slider);
        column->addWidget(text);
        break;
    }
    case CollectionRuleType::keySet:
    case CollectionRuleType::keyCompatible: {
        // Both key kinds use the same grid. keyCompatible holds one reference key that a tap
        // replaces; keySet holds a collection in which a tap adds or removes the key.
        const bool single = kind == CollectionRuleType::keyCompatible;
        column->addWidget(smallLabel(single ? m_l10n.addRuleCompatibleLabel() : m_l10n.addRuleSelectKeys(), content));
        auto [host, flow] = chipRow();
        for (const QString& code : AddRuleState::camelotGrid()) {
            const bool chosen = single ? m_state.referenceKey == code : m_state.keys.contains(code);
            TintedPill* cell = choiceChip(code, chosen, camelotBadgeColor(code), host);
            // A key that is not chosen gets a dimmer look. The look goes in through the
            // constructor, so the chip made by choiceChip is deleted and a TintedPill with the
            // edited copy takes its place, which is why the cursor has to be set again.
            if (!chosen) {
                TintedPill::Look look = cell->look();
                // Codes ending in B are drawn at 0.6 and the others at 0.4, so 8B stands out more
                // than 8A.
                look.textOpacity = code.endsWith(u'B') ? 0.6 : 0.4;
                delete cell;
                cell = new TintedPill(QString(), code, look, host);
                cell->setCursor(Qt::PointingHandCursor);
            }
            cell->setObjectName(QStringLiteral("keyCell_") + code);
            connect(cell, &TappableWidget::tapped, this, [this, code, single] {
                if (single) {
                    m_state.referenceKey = code;
                } else {
                    AddRuleState::toggle(m_state.keys, code);
                }
                rebuildBody();
            });
            flow->addWidget(cell);
        }
        if (single) {
            column->addWidget(DialogCard::label(m_l10n.addRuleWillInclude() + m_state.referenceKey +
                                                    m_l10n.addRuleAndCompatible(),
                                                DialogCard::textCss(white(0.5), 12), content, "compatibleText"));
        } else if (!m_state.keys.isEmpty()) {
            column->addWidget(DialogCard::label(
                AppLocalizations::counted(int(m_state.keys.size()), m_l10n.addRuleKeysSelectedOne(),
                                          m_l10n.addRuleKeysSelectedOther()),
                DialogCard::textCss(white(0.5), 12), content, "keysSelectedText"));
        }
        break;
    }
    case CollectionRuleType::energySet: {
        column->addWidget(smallLabel(m_l10n.addRuleEnergyLevels(), content));
        auto [host, flow] = chipRow();
        for (const QString& word : AddRuleState::energyWords()) {
            TintedPill* chip = choiceChip(energyChoiceLabel(m_l10n, word), m_state.energies.contains(word),
                                          QColor::fromRgba(energyChoiceColor(word)), host);
            chip->setObjectName(QStringLiteral("energyChip_") + word);
            connect(chip, &TappableWidget::tapped, this, [this, word] {
                AddRuleState::toggle(m_state.energies, word);
                rebuildBody();
            });
            flow->addWidget(chip);
        }
        break;
    }
    case CollectionRuleType::genreSet: {
        column->addWidget(smallLabel(m_l10n.addRuleGenres(), content));
        auto* search = new QLineEdit(content);
        search->setObjectName(QStringLiteral("genreSearchField"));
        search->setPlaceholderText(m_l10n.genreSearchHint());
        search->addAction(MaterialIcons::icon(QStringLiteral("search"), white(0.4), 16), QLineEdit::LeadingPosition);
        // Restores an earlier search when the view is opened again. It comes before the connect,
        // so it does not ask for a refresh while the list does not exist yet.
        search->setText(m_state.genreSearch);
        search->setStyleSheet(QStringLiteral("QLineEdit { background: rgba(255,255,255,0.05); color: white;"
                                             " border: 1px solid rgba(255,255,255,0.1); border-radius: 8px;"
                                             " padding: 6px 8px; font-size: 13px; }"));
        // Refreshes the list alone: rebuilding the body would replace this field and lose the
        // cursor in the middle of typing.
        connect(search, &QLineEdit::textChanged, this, [this](const QString& text) {
            m_state.genreSearch = text;
            refreshGenreList();
        });
        column->addWidget(search);
        column->addWidget(buildGenreList());
        m_genreCount = DialogCard::label(QString(), DialogCard::textCss(m_accent, 12, 600), content, "genresSelectedText");
        column->addWidget(m_genreCount);
        refreshGenreList();
        break;
    }
    case CollectionRuleType::trackTypeSet: {
        column->addWidget(smallLabel(m_l10n.addRuleTrackTypes(), content));
        auto [host, flow] = chipRow();
        for (const QString& shown : AddRuleState::trackTypeChoices()) {
            // The choice list gives the display text, but the state holds the lower-case form: a
            // shown "Edit" would be toggled and looked up as "edit".
            const QString stored = shown.toLower();
            ChoiceChip* chip = choiceChip(shown, m_state.trackTypes.contains(stored),
                                          TrackTypeColors::fromType(stored), host);
            chip->setObjectName(QStringLiteral("typeChip_") + stored);
            // Nothing else on this view depends on the choice: the chip stays and its colours move.
            connect(chip, &TappableWidget::tapped, this, [this, chip, stored] {
                AddRuleState::toggle(m_state.trackTypes, stored);
                chip->setChosen(m_state.trackTypes.contains(stored));
                fitBody();
            });
            flow->addWidget(chip);
        }
        break;
    }
    case CollectionRuleType::artistContains:
    case CollectionRuleType::titleContains: {
        // Artist and title share m_state.textQuery, so text typed for one shows up in the other
        // after Back.
        const bool artist = kind == CollectionRuleType::artistContains;
        column->addWidget(smallLabel(artist ? m_l10n.addRuleKindArtist() : m_l10n.addRuleKindTitle(), content));
        auto* field = new QLineEdit(content);
        field->setObjectName(QStringLiteral("textQueryField"));
        field->setPlaceholderText(artist ? m_l10n.addRuleArtistHint() : m_l10n.addRuleTitleHint());
        field->setText(m_state.textQuery);
        field->setStyleSheet(QStringLiteral("QLineEdit { background: rgba(255,255,255,0.05); color: white;"
                                            " border: 1px solid rgba(255,255,255,0.1); border-radius: 8px;"
                                            " padding: 8px 10px; font-size: 13px; }"));
        connect(field, &QLineEdit::textChanged, this, [this](const QString& text) { m_state.textQuery = text; });
        column->addWidget(field);
        // The field is not in the shown dialog yet at this point, so focus is asked for on a later
        // turn of the event loop. With the field as context, the call is dropped if the field is
        // deleted first.
        QTimer::singleShot(0, field, [field] { field->setFocus(); });
        break;
    }
    case CollectionRuleType::durationRange: {
        column->addWidget(smallLabel(m_l10n.addRuleKindDuration(), content));
        const QColor pink = QColor::fromRgba(0xFFFF80AB);
        auto* slider = new RangeSlider(0, 900, 30, pink, content);
        slider->setObjectName(QStringLiteral("durationSlider"));
        slider->setLabel([](int seconds) { return minutesAndSeconds(seconds); });
        slider->setValues(m_state.durationStart, m_state.durationEnd);
        QLabel* text = rangeValueLabel(durationRangeText(m_state), pink, content, "durationRangeText");
        connect(slider, &RangeSlider::valuesChanged, this, [this, text](int lower, int upper) {
            m_state.durationStart = lower;
            m_state.durationEnd = upper;
            text->setText(durationRangeText(m_state));
        });
        column->addWidget(slider);
        column->addWidget(text);
        break;
    }
    case CollectionRuleType::addedAfter:
    case CollectionRuleType::tagsContain: {
        column->addWidget(smallLabel(m_l10n.addRuleImportedIn(), content));
        auto [host, flow] = chipRow();
        // Just one period can be active: a tap overwrites addedWithinDays, and the rebuild moves
        // the mark to the chip whose number equals it.
        for (int days : AddRuleState::addedWithinChoices()) {
            TintedPill* chip = choiceChip(withinLabel(m_l10n, days), m_state.addedWithinDays == days,
                                          QColor::fromRgba(0xFFFFD740), host);
            chip->setObjectName(QStringLiteral("withinChip_%1").arg(days));
            connect(chip, &TappableWidget::tapped, this, [this, days] {
                m_state.addedWithinDays = days;
                rebuildBody();
            });
            flow->addWidget(chip);
        }
        break;
    }
    }
    column->addStretch(1);
    return content;
}

// Builds the empty frame of the genre list and stores where the blocks go; refreshGenreList fills
// it. The fixed 200 px make the list scroll by itself, so the search field and the count keep
// their places in the body.
QWidget* AddRuleDialog::buildGenreList() {
    auto* inner = new QWidget;
    m_genreLayout = new QVBoxLayout(inner);
    m_genreLayout->setContentsMargins(0, 0, 0, 0);
    m_genreLayout->setSpacing(8);
    QScrollArea* scroll = transparentScrollArea(inner, nullptr);
    scroll->setObjectName(QStringLiteral("genreFamilies"));
    scroll->setFixedHeight(200);
    m_genreHost = inner;
    return scroll;
}

// Empties the list and fills it again from m_state; called when the genre view is built, on each
// change of the search text and after a tap on a family or genre. Without a genre view the layout
// is null and there is nothing to do.
void AddRuleDialog::refreshGenreList() {
    if (!m_genreLayout) {
        return;
    }
    while (QLayoutItem* item = m_genreLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // The tapped heading or chip sits inside one of these blocks and its handler is still
            // running, so blocks are hidden now and deleted on a later turn.
            w->hide();
            w->deleteLater();
        }
        // takeAt passes on the layout item alone, so it is deleted apart from the widget. The
        // closing stretch is an item without a widget, hence the test above.
        delete item;
    }
    for (const AddRuleState::GenreFamily& family : m_state.visibleFamilies()) {
        auto* block = new QWidget(m_genreHost);
        block->setObjectName(QStringLiteral("genreFamily_") + family.name);
        auto* blockColumn = new QVBoxLayout(block);
        blockColumn->setContentsMargins(0, 0, 0, 0);
        blockColumn->setSpacing(4);
        TintedPill::Look headingLook;
        headingLook.color = white(1.0);
        headingLook.fill = 0;
        headingLook.border = 0;
        headingLook.textOpacity = 0.55;
        headingLook.textPx = 11;
        headingLook.weight = QFont::Bold;
        headingLook.padding = QMargins(0, 2, 0, 2);
        auto* heading = new TintedPill(QString(), family.name, headingLook, block);
        heading->setObjectName(QStringLiteral("familyHeading_") + family.name);
        heading->setCursor(Qt::PointingHandCursor);
        // family is captured by value: the list from visibleFamilies() is gone by the time of a
        // tap.
        connect(heading, &TappableWidget::tapped, this, [this, family] {
            m_state.toggleFamily(family);
            refreshGenreList();
        });
        blockColumn->addWidget(heading);
        auto* chips = new QWidget(block);
        auto* flow = new FlowLayout(chips, 6);
        flow->setContentsMargins(0, 0, 0, 0);
        for (const QString& subgenre : family.shown) {
            // m_state.genres is searched in lower case, so "Deep House" counts as chosen when
            // "deep house" is in it. toggleGenre gets the text as shown.
            const QString lower = subgenre.toLower();
            TintedPill* chip = choiceChip(subgenre, m_state.genres.contains(lower), m_accent, chips);
            chip->setObjectName(QStringLiteral("genreChip_") + lower);
            connect(chip, &TappableWidget::tapped, this, [this, subgenre] {
                m_state.toggleGenre(subgenre);
                refreshGenreList();
            });
            flow->addWidget(chip);
        }
        blockColumn->addWidget(chips);
        m_genreLayout->addWidget(block);
    }
    m_genreLayout->addStretch(1);
    if (m_genreCount) {
        // Counts all chosen genres, including those the current search hides.
        m_genreCount->setVisible(!m_state.genres.isEmpty());
        m_genreCount->setText(AppLocalizations::counted(int(m_state.genres.size()),
                                                        m_l10n.addRuleGenresSelectedOne(),
                                                        m_l10n.addRuleGenresSelectedOther()));
    }
}

// Creates the dialog at once and returns a task that awaitCardValue completes with the rule from
// ruleMade, or with nothing on closed. l10n has to stay alive until then, because the dialog holds
// a reference to it.
QCoro::Task<std::optional<CollectionRule>> AddRuleDialog::ask(QWidget* context, const AppLocalizations& l10n,
                                                              QColor accent, std::function<Timestamp()> now) {
    // The editor's barrier is darker: this one sits over it.
    return awaitCardValue(context, new AddRuleDialog(l10n, accent, std::move(now)), &AddRuleDialog::ruleMade,
                          &AddRuleDialog::closed, 0.38);
}
