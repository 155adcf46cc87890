/*
 * Builds the sliding suggestion panel: a header, the reference track, three quick settings and a
 * scrolling list of scored cards. State lives in holders fetched from the app root; a change of
 * results, shown track, reference or language queues one rebuild, which replaces the cards. Cards
 * report play, add, accept, reject and pin as signals that the panel passes to
 * SmartSuggestActions, while the folder and edit dialogs open from the card's own menu. The open
 * flag drives the slide, and since rebuild returns early while the flag is down, opening has to
 * call it again.
 */
#include "ui/desktop/mixing/smart_suggest_panel.h"

#include "constants/library_colors.h"
#include "domain/camelot_wheel.h"
#include "domain/smart_suggest_engine.h"
#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "providers/shell_providers.h"
#include "providers/smart_suggest_providers.h"
#include "providers/suggest_history_provider.h"
#include "ui/desktop/library/track_colors.h"
#include "ui/desktop/library/unified_track_context_menu.h"
#include "ui/desktop/mixing/mixing_track_dialogs.h"
#include "ui/desktop/widgets/hover_actions.h"
#include "ui/desktop/widgets/hover_watch.h"
#include "ui/desktop/widgets/flow_layout.h"
#include "ui/desktop/mixing/mixing_widgets.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/widgets/animated_value.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QEasingCurve>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

const QColor kSuggestPanelBackground{0xFF0E0E1Au};
const QColor kSuggestSnackbar{0xFF1E1E30u};
const QColor kSuggestGrey{0xFF9E9E9Eu};

// One accent colour gives all three parts of the tag: full strength for the text, 0.12 opacity for
// the fill and 0.4 for the border.
QString suggestMiniTagStyle(const QColor& color) {
    return QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: 4px; "
                          "padding: 1px 6px; }")
        .arg(cssColor(color), cssColor(withOpacity(color, 0.12)), cssColor(withOpacity(color, 0.4)));
}

QString suggestEnergyShort(const QString& energy) {
    return TrackColors::energyShortLabel(energy);
}

} // namespace

namespace smart_suggest {

// The bounds are inclusive and tested from the top down: 85 gets the first colour, 84.9 the
// second, 55 the third, and whatever is below that falls through to the last.
QColor scoreColor(double score) {
    if (score >= 85) {
        return QColor(0xFF22C55Eu);
    }
    if (score >= 70) {
        return QColor(0xFF84CC16u);
    }
    if (score >= 55) {
        return QColor(0xFFEAB308u);
    }
    return QColor(0xFFF97316u);
}

// ---------------------------------------------------------------------------------------------
SuggestMiniTag::SuggestMiniTag(const QString& text, const QColor& color, QWidget* parent)
    : QLabel(text, parent), m_color(color) {
    setTextFormat(Qt::PlainText);
    setFont(pixelFont(10, QFont::Bold));
    setStyleSheet(suggestMiniTagStyle(color));
}

// ---------------------------------------------------------------------------------------------
namespace {
class SuggestHeaderIcon : public QWidget {
public:
    explicit SuggestHeaderIcon(QWidget* parent) : QWidget(parent) { setFixedSize(32, 32); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(0, 0, width(), height());
        gradient.setColorAt(0, kViolet);
        gradient.setColorAt(1, kIndigo);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(path, gradient);
        MaterialIcons::paint(p, QRectF(rect()), QStringLiteral("auto_awesome"), Qt::white, 18);
    }
};
} // namespace

// The close button only emits closeRequested; whoever owns the header decides what closing means.
// The title is a fixed string, while the subtitle starts empty and gets its first text from the
// retranslate call at the end.
SuggestPanelHeader::SuggestPanelHeader(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 14, 10, 12);
    row->setSpacing(10);
    row->addWidget(new SuggestHeaderIcon(this));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    QLabel* title = plainLabel(QStringLiteral("SMART SUGGEST"), this);
    styleMixingText(title, Qt::white, pixelFont(13, QFont::Black, 1.2));
    m_subtitle = plainLabel(QString(), this);
    styleMixingText(m_subtitle, white(0.45), pixelFont(10));
    texts->addWidget(title);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    m_close = new MixingIconButton(QStringLiteral("close"), white(0.54), 18, 28, this);
    connect(m_close, &MixingIconButton::tapped, this, &SuggestPanelHeader::closeRequested);
    row->addWidget(m_close);
    retranslate();
}

// The header stays in place across rebuilds, so the panel must call this when the language
// changes.
void SuggestPanelHeader::retranslate() {
    m_subtitle->setText(AppLocalizations::of(m_root).suggestPanelSubtitle());
}

// ---------------------------------------------------------------------------------------------
QString ReferenceTrackCard::energyLabel(const QString& energy, const AppLocalizations& l) {
    // Lower-cased first, so "High" and "high" give the same label. A key that matches none of the
    // four words is returned as it came, in its original case, so an unexpected value still shows
    // as text.
    const QString word = energy.toLower();
    if (word == u"low") {
        return l.suggestEnergyLow();
    }
    if (word == u"medium") {
        return l.suggestEnergyMedium();
    }
    if (word == u"high") {
        return l.suggestEnergyHigh();
    }
    if (word == u"very_high") {
        return l.suggestEnergyVeryHigh();
    }
    return energy;
}

// Reads the track and the language once and watches nothing. To show another track, pin state or
// language the card has to be replaced, which is what the panel's rebuild does. The pin icon and
// the unpin button are made only for a pinned reference, so m_unpin is not assigned for a playing
// track.
ReferenceTrackCard::ReferenceTrackCard(AppRoot& root, const TrackMeta& track, bool pinned, QWidget* parent)
    : QWidget(parent) {
    const AppLocalizations& l = AppLocalizations::of(root);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 10, 14, 10);
    column->setSpacing(4);
    auto* stateRow = new QHBoxLayout;
    stateRow->setSpacing(4);
    m_state = plainLabel(pinned ? l.suggestPinnedReference() : l.suggestNowPlaying(), this);
    styleMixingText(m_state, pinned ? kCyan : kViolet, pixelFont(9, QFont::Bold, 1.0));
    stateRow->addWidget(m_state);
    if (pinned) {
        stateRow->addWidget(new IconWidget(QStringLiteral("push_pin"), kCyan, 11, this));
    }
    stateRow->addStretch(1);
    if (pinned) {
        auto* unpin = new TappableWidget(this);
        unpin->setCursor(Qt::PointingHandCursor);
        auto* unpinRow = new QHBoxLayout(unpin);
        unpinRow->setContentsMargins(6, 2, 6, 2);
        QLabel* unpinText = plainLabel(l.suggestUnpin(), unpin);
        styleMixingText(unpinText, white(0.6), pixelFont(10, QFont::DemiBold));
        unpinRow->addWidget(unpinText);
        connect(unpin, &TappableWidget::tapped, this, &ReferenceTrackCard::unpinRequested);
        stateRow->addWidget(unpin);
        m_unpin = unpin;
    }
    column->addLayout(stateRow);
    auto* title = new ElidedLabel(track.title, this);
    styleMixingText(title, Qt::white, pixelFont(13, QFont::DemiBold));
    column->addWidget(title);
    if (track.artist && !track.artist->isEmpty()) {
        auto* artist = new ElidedLabel(*track.artist, this);
        styleMixingText(artist, white(0.5), pixelFont(11));
        column->addWidget(artist);
    }
    // The tags wrap onto a second line when a long genre does not fit beside the others.
    auto* tagRow = new QWidget(this);
    auto* tags = new FlowLayout(tagRow, 4);
    tags->setContentsMargins(0, 0, 0, 0);
    // hasTempo has to pass before the optional is dereferenced. The tag shows whole beats, so
    // 127.6 reads "128 BPM".
    if (TrackMeta::hasTempo(track.bpm)) {
        tags->addWidget(
            new SuggestMiniTag(QString::number(*track.bpm, 'f', 0) + QStringLiteral(" BPM"), kCyan, tagRow));
    }
    if (track.camelot && !track.camelot->isEmpty()) {
        tags->addWidget(new SuggestMiniTag(*track.camelot, camelotBadgeColor(*track.camelot), tagRow));
    }
    // The energy tag has no condition, unlike the others, so the tag row is not empty even for a
    // track without tempo, key or style.
    tags->addWidget(new SuggestMiniTag(energyLabel(track.displayEnergy, l),
                                       EnergyColors::fromKey(track.displayEnergy), tagRow));
    if (!track.displayStyle.isEmpty() && track.displayStyle != u"unknown") {
        tags->addWidget(
            new SuggestMiniTag(track.displayStyle, TrackColors::genreColor(track.displayStyle), tagRow));
    }
    column->addWidget(tagRow);
}

QList<SuggestMiniTag*> ReferenceTrackCard::tags() const {
    // The tags are children of the tag row, not of the card itself; the search finds them because
    // findChildren goes through the whole subtree by default.
    return findChildren<SuggestMiniTag*>();
}

void ReferenceTrackCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(white(0.06), 1));
    p.setBrush(white(0.03));
    // The frame is drawn inside the widget, which leaves a gap to its neighbours without any
    // layout spacing. The half pixels put the one-pixel pen on whole pixels. With content margins
    // of 14 and 10 the texts keep 5.5 pixels from the frame on each side.
    p.drawRoundedRect(QRectF(rect()).adjusted(8.5, 4.5, -8.5, -4.5), 10, 10);
}

// ---------------------------------------------------------------------------------------------
ConfigChip::ConfigChip(const QString& text, QWidget* parent) : TappableWidget(parent), m_text(text) {
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(22);
}

// The choices are the other texts this chip may show later; they are measured but not painted.
void ConfigChip::setText(const QString& text, const QStringList& choices) {
    m_text = text;
    m_choices = choices;
    // The size hint depends on both values just set, so the layout has to be told; a repaint alone
    // would draw the new text in the old width.
    updateGeometry();
    update();
}

// Measures the current text and every choice and takes the widest, so the chip keeps its width
// while the user cycles through them. If the text is 20 pixels wide and the widest choice 48, the
// hint is 64 wide, 8 pixels of padding on either side. The font here must stay the same as in
// paintEvent, or the text may not fit.
QSize ConfigChip::sizeHint() const {
    const QFontMetrics metrics(pixelFont(10, QFont::Bold));
    int widest = metrics.horizontalAdvance(m_text);
    for (const QString& choice : m_choices) {
        widest = std::max(widest, metrics.horizontalAdvance(choice));
    }
    return QSize(widest + 16, 22);
}

void ConfigChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = isHovered() ? kViolet : white(0.8);
    p.setPen(QPen(isHovered() ? withOpacity(kViolet, 0.5) : white(0.1), 1));
    p.setBrush(isHovered() ? withOpacity(kViolet, 0.15) : white(0.05));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.setFont(pixelFont(10, QFont::Bold));
    p.setPen(accent);
    p.drawText(rect(), Qt::AlignCenter, m_text);
}

// ---------------------------------------------------------------------------------------------
QuickConfig::QuickConfig(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(6);
    row->addWidget(new IconWidget(QStringLiteral("tune"), white(0.4), 14, this));
    // Takes the member pointers by reference and fills them, so all three pairs must be added
    // before the connects and the refresh below use them.
    const auto addPair = [this, row](QLabel*& label, ConfigChip*& chip) {
        label = plainLabel(QString(), this);
        styleMixingText(label, white(0.4), pixelFont(10));
        chip = new ConfigChip(QString(), this);
        row->addWidget(label);
        row->addWidget(chip);
    };
    addPair(m_bpmLabel, m_bpm);
    addPair(m_keyLabel, m_key);
    addPair(m_energyLabel, m_energy);
    row->addStretch(1);
    SuggestConfigHolder& config = root.get<SuggestConfigHolder>();
    connect(m_bpm, &ConfigChip::tapped, this, [&config] { config.cycleBpmTolerance(); });
    connect(m_key, &ConfigChip::tapped, this, [&config] { config.cycleKeyFilter(); });
    connect(m_energy, &ConfigChip::tapped, this, [&config] { config.cycleEnergyTolerance(); });
    config.watch(this, [this] { refresh(); });
    root.get<LocaleNotifier>().watch(this, [this] { refresh(); });
    refresh();
}

// Rewrites all the labels and chips from the current language and config, so it serves both
// watches and the first fill.
void QuickConfig::refresh() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    const SuggestConfig& c = m_root.get<SuggestConfigHolder>().get();
    m_bpmLabel->setText(l.suggestChipBpm());
    m_keyLabel->setText(l.suggestChipKey());
    m_energyLabel->setText(l.suggestChipEnergy());
    m_bpm->setText(QString::number(c.bpmTolerance));
    const QStringList keyChoices{QStringLiteral("Camelot"), QStringLiteral("±1"), l.suggestKeyAll()};
    // The index must follow the order of keyChoices. The neighbor mode picks index 1 and shows
    // "±1"; a mode that is neither camelot nor neighbor lands on the last entry. The whole list
    // goes along so the chip is sized for its longest entry, in the current language.
    m_key->setText(keyChoices.at(c.keyFilter == KeyFilterMode::camelot    ? 0
                                 : c.keyFilter == KeyFilterMode::neighbor ? 1
                                                                          : 2),
                   keyChoices);
    m_energy->setText(QString::number(c.energyTolerance));
}

// ---------------------------------------------------------------------------------------------
ScoreBadge::ScoreBadge(double score, const QColor& color, QWidget* parent)
    : QWidget(parent), m_score(score), m_color(color) {
    setFixedSize(44, 44);
}

QString ScoreBadge::scoreText() const {
    // Only the text is rounded. The card picks the colour from the exact score, so 84.6 reads 85
    // here but has the colour of the 70 to 85 band.
    return QString::number(std::lround(m_score));
}

void ScoreBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(withOpacity(m_color, 0.35), 1));
    p.setBrush(withOpacity(m_color, 0.15));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.setPen(m_color);
    p.setFont(pixelFont(16, QFont::Black));
    p.drawText(QRect(0, 5, width(), 22), Qt::AlignCenter, scoreText());
    p.setFont(pixelFont(9, QFont::Bold));
    p.drawText(QRect(0, 26, width(), 12), Qt::AlignCenter, QStringLiteral("%"));
}

// ---------------------------------------------------------------------------------------------
MatchIndicator::MatchIndicator(const QString& text, bool matched, const QString& icon,
                               const std::optional<QColor>& color, QWidget* parent)
    : QWidget(parent), m_matched(matched) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    // The caller's colour counts only for a match, with green as the default; a miss is grey
    // whatever was passed. In the same way the given icon shows only on a miss, since a match
    // replaces it with the check mark.
    const QColor shown = matched ? color.value_or(kGreen) : kSuggestGrey;
    row->addWidget(new IconWidget(matched ? QStringLiteral("check_circle") : icon, shown, 11, this));
    m_label = plainLabel(text, this);
    QFont font = pixelFont(10, matched ? QFont::Bold : QFont::Normal);
    if (matched) {
        font.setFamily(QStringLiteral("monospace"));
        font.setStyleHint(QFont::Monospace);
    }
    styleMixingText(m_label, shown, font);
    row->addWidget(m_label);
}

// ---------------------------------------------------------------------------------------------
SuggestCard::SuggestCard(AppRoot& root, const SuggestResult& result,
                         const std::optional<QString>& sourceTrackId, QWidget* parent)
    : QWidget(parent), m_root(root), m_result(result), m_color(scoreColor(result.score)),
      m_hoverLook(new AnimatedValue(this, 150, QEasingCurve::Linear, 0.0)) {
    // Lays out the badge, the texts and the hidden buttons from a single result, which the card
    // keeps as m_result and sends along with its signals. Like the reference card it does not
    // follow later changes: a new score, verdict or language needs a new card.
    const AppLocalizations& l = AppLocalizations::of(root);
    const TrackMeta& t = result.track;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 8, 8);
    row->setSpacing(10);
    row->addWidget(new ScoreBadge(result.score, m_color, this), 0, Qt::AlignTop);

    auto* middle = new QVBoxLayout;
    middle->setSpacing(2);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(4);
    m_title = new ElidedLabel(t.title, this);
    styleMixingText(m_title, white(0.85), pixelFont(12, QFont::DemiBold));
    titleRow->addWidget(m_title, 1);
    // The history is asked about the pair of source track and suggestion, so the same suggestion
    // can carry different marks under different sources. Without a source there is nothing to look
    // up and no mark is made.
    const std::optional<QString> last =
        sourceTrackId ? root.get<SuggestHistoryNotifier>().lastAction(*sourceTrackId, t.id) : std::nullopt;
    if (last) {
        // An action other than accepted or rejected still gets a mark, the grey dot.
        const bool accepted = *last == u"accepted";
        const bool rejected = *last == u"rejected";
        const QColor color = accepted ? kGreen : rejected ? kRed : kSuggestGrey;
        m_mark = plainLabel(accepted   ? QStringLiteral("✓")
                            : rejected ? QStringLiteral("✗")
                                       : QStringLiteral("•"),
                            this);
        m_mark->setFont(pixelFont(10, QFont::Bold));
        m_mark->setStyleSheet(
            QStringLiteral("QLabel { color: %1; background: %2; border-radius: 3px; padding: 0 3px; }")
                .arg(cssColor(color), cssColor(withOpacity(color, 0.15))));
        titleRow->addWidget(m_mark);
    }
    middle->addLayout(titleRow);
    m_artist = new ElidedLabel(t.artist && !t.artist->isEmpty() ? *t.artist : l.suggestUnknownArtist(), this);
    styleMixingText(m_artist, white(0.45), pixelFont(10));
    middle->addWidget(m_artist);
    auto* indicators = new QHBoxLayout;
    indicators->setSpacing(8);
    if (TrackMeta::hasTempo(t.bpm)) {
        m_indicators.append(new MatchIndicator(QString::number(*t.bpm, 'f', 0), result.bpmMatch,
                                               QStringLiteral("speed"), std::nullopt, this));
    }
    if (t.camelot && !t.camelot->isEmpty()) {
        m_indicators.append(new MatchIndicator(*t.camelot, result.keyMatch, QStringLiteral("music_note"),
                                               std::nullopt, this));
    }
    // Tempo and key are left out when the track lacks them, but energy is added for every card, so
    // there are one to three indicators. Energy also brings its own colour for a match, where the
    // other two leave it to the default.
    m_indicators.append(new MatchIndicator(suggestEnergyShort(t.displayEnergy), result.energyMatch,
                                           QStringLiteral("bolt"), EnergyColors::fromKey(t.displayEnergy),
                                           this));
    for (MatchIndicator* indicator : m_indicators) {
        indicators->addWidget(indicator);
    }
    indicators->addStretch(1);
    middle->addLayout(indicators);
    m_reasons = plainLabel(SuggestReasonKeys::localize(l, result.reasons), this);
    QFont reasonsFont = pixelFont(9);
    reasonsFont.setItalic(true);
    styleMixingText(m_reasons, m_color, reasonsFont);
    m_reasons->setWordWrap(true);
    // Caps the wrapped reasons at two lines plus a spare pixel, so a long list of reasons cannot
    // make one card much taller than the rest. With a line spacing of 11 the limit is 23 pixels.
    m_reasons->setMaximumHeight(QFontMetrics(reasonsFont).lineSpacing() * 2 + 1);
    middle->addWidget(m_reasons);
    row->addLayout(middle, 1);

    m_actions = new QWidget(this);
    auto* actions = new QVBoxLayout(m_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(4);
    m_play = new MixingIconButton(QStringLiteral("play_arrow"), Qt::white, 18, 30, m_actions);
    m_play->setPlate(withOpacity(kViolet, 0.8), 15);
    actions->addWidget(m_play, 0, Qt::AlignHCenter);
    auto* verdicts = new QHBoxLayout;
    verdicts->setSpacing(4);
    m_accept = new MixingIconButton(QStringLiteral("check"), kGreen, 14, 20, m_actions);
    m_accept->setPlate(withOpacity(kGreen, 0.15), 5);
    m_accept->setToolTip(QStringLiteral("Accept"));
    m_reject = new MixingIconButton(QStringLiteral("close"), kRed, 14, 20, m_actions);
    m_reject->setPlate(withOpacity(kRed, 0.15), 5);
    m_reject->setToolTip(QStringLiteral("Reject"));
    verdicts->addWidget(m_accept);
    verdicts->addWidget(m_reject);
    actions->addLayout(verdicts);
    // Kept in the layout while hidden, so a hover does not reflow the texts.
    QSizePolicy keep = m_actions->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_actions->setSizePolicy(keep);
    m_actions->hide();
    row->addWidget(m_actions, 0, Qt::AlignVCenter);

    // The card only announces what was asked for; the panel's wireCard connects these signals to
    // the actions.
    connect(m_play, &MixingIconButton::tapped, this, [this] { Q_EMIT previewRequested(m_result); });
    connect(m_accept, &MixingIconButton::tapped, this, [this] { Q_EMIT acceptRequested(m_result); });
    connect(m_reject, &MixingIconButton::tapped, this, [this] { Q_EMIT rejectRequested(m_result); });
    // Tab stops on the card, which then shows its buttons as a hover does; Tab goes on through them.
    setFocusPolicy(Qt::TabFocus);
    // Pointer and keyboard are both checked, here and in setHovered, so that losing one of them
    // does not hide buttons the other is still using.
    HoverActions::followKeys(this, [this] { m_actions->setVisible(m_hovered || HoverActions::keysWithin(this)); });
}

// Empty when the card has no mark, which is the case without a source track or a recorded action.
QString SuggestCard::feedbackMark() const {
    return m_mark ? m_mark->text() : QString();
}
QString SuggestCard::reasonsText() const {
    return m_reasons->text();
}
QString SuggestCard::artistText() const {
    return m_artist->text();
}
QList<MatchIndicator*> SuggestCard::indicators() const {
    return m_indicators;
}

void SuggestCard::setHovered(bool hovered) {
    // Enter, leave and the hover watch all come through here, so a repeated state must end at
    // once; otherwise the fade and the watch would be started again.
    if (hovered == m_hovered) {
        return;
    }
    m_hovered = hovered;
    // The watch gets a callback that ends the hover through this same method, so the fade, the
    // buttons and the title colour are reset together.
    HoverWatch::follow(this, hovered, [this] { setHovered(false); });
    m_hoverLook->animateLevelTo(hovered ? 1.0 : 0.0);
    m_actions->setVisible(hovered || HoverActions::keysWithin(this));
    styleMixingText(m_title, hovered ? QColor(Qt::white) : white(0.85), m_title->font());
    update();
}

void SuggestCard::enterEvent(QEnterEvent*) {
    setHovered(true);
}
void SuggestCard::leaveEvent(QEvent*) {
    setHovered(false);
}

void SuggestCard::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        Q_EMIT previewRequested(m_result);
    }
}

// The menu coroutine outlives this handler, so it gets the position as a plain point and not the
// event, which is valid only during the call.
void SuggestCard::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        fireAndForget(showContextMenu(event->globalPosition().toPoint()), "suggestion menu");
    }
}

void SuggestCard::paintEvent(QPaintEvent*) {
    // The animated level scales both opacities, so the frame fades in and out: at 0.5 the border
    // has 0.2 opacity and the fill 0.02. At zero nothing is painted and the panel's background
    // shows through.
    const qreal hover = m_hoverLook->real();
    if (hover <= 0) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(withOpacity(m_color, 0.4 * hover), 1));
    p.setBrush(white(0.04 * hover));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

// The ids given here are compared as strings in showContextMenu, so a new or renamed row needs a
// matching branch there; without one, choosing it does nothing.
QList<TrackMenuEntry> SuggestCard::menuEntries(const SuggestResult& result, const AppLocalizations& l) {
    const auto row = [](const char* id, const char* icon, const QString& label) {
        TrackMenuEntry e;
        e.id = QString::fromLatin1(id);
        e.icon = QString::fromLatin1(icon);
        e.label = label;
        return e;
    };
    TrackMenuEntry divider;
    divider.kind = TrackMenuEntry::Kind::divider;
    const TrackMeta& t = result.track;
    TrackMenuEntry info;
    info.kind = TrackMenuEntry::Kind::header;
    info.id = QStringLiteral("info");
    // A missing tempo or key becomes a question mark. A track at 127.6 with key 8A starts with
    // "128 BPM  |  8A"; without both it starts with "? BPM  |  ?".
    info.label = (TrackMeta::hasTempo(t.bpm) ? QString::number(std::lround(*t.bpm)) : QStringLiteral("?")) +
                 QStringLiteral(" BPM  |  ") + t.camelot.value_or(QStringLiteral("?")) +
                 QStringLiteral("  |  ") + suggestEnergyShort(t.displayEnergy);
    return {row("play", "play_arrow", l.menuPlay()), row("add_session", "queue_music", l.menuAddToSession()),
            row("pin_reference", "push_pin", l.suggestPinAsReference()), divider,
            row("folder", "folder", l.menuAssignFolder()), row("edit", "edit", l.menuEditMetadata()),
            divider, info};
}

// The panel may replace its cards while the menu is open, which would destroy this one during the
// await. The guarded pointer detects that, and the copied result keeps the track the menu was
// opened for. After the co_await members may be used only through self, once it has been checked.
QCoro::Task<> SuggestCard::showContextMenu(QPoint globalPos) {
    QPointer<SuggestCard> self(this);
    const SuggestResult result = m_result;
    const std::optional<QString> chosen = co_await m_root.get<TrackMenuPresenterSlot>().get().present(
        this, globalPos, menuEntries(result, AppLocalizations::of(m_root)));
    // No choice means there is nothing to do, and a card that is gone has no one left to emit its
    // signals.
    if (!self || !chosen) {
        co_return;
    }
    if (*chosen == u"play") {
        Q_EMIT self->previewRequested(result);
    } else if (*chosen == u"add_session") {
        Q_EMIT self->addRequested(result);
    } else if (*chosen == u"pin_reference") {
        Q_EMIT self->pinRequested(result);
    } else if (*chosen == u"folder") {
        // Over the window: the card goes with the next list while the dialog is open.
        fireAndForget(mixing_dialogs::showAssignFolder(self->m_root, self->window(), result.track),
                      "assign folder");
    } else if (*chosen == u"edit") {
        mixing_dialogs::showEdit(self->m_root, self->window(), result.track);
    }
}

// ---------------------------------------------------------------------------------------------
SuggestEmptyState::SuggestEmptyState(AppRoot& root, bool hasShownTrack, QWidget* parent) : QWidget(parent) {
    // With a shown track the text says there are no suggestions; without one it asks for a track
    // and a second line adds the double-click hint. Only then is m_hint created, so texts() checks
    // it and returns one or two strings.
    const AppLocalizations& l = AppLocalizations::of(root);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(10);
    // One part of stretch above against two below puts the content above the middle: of 300 spare
    // pixels, 100 go on top and 200 underneath.
    column->addStretch(1);
    column->addWidget(new IconWidget(QStringLiteral("auto_awesome"), white(0.1), 48, this), 0,
                      Qt::AlignHCenter);
    m_text = plainLabel(hasShownTrack ? l.suggestNoSuggestions() : l.suggestPlayATrack(), this);
    m_text->setAlignment(Qt::AlignCenter);
    styleMixingText(m_text, white(0.4), pixelFont(12));
    column->addWidget(m_text);
    if (!hasShownTrack) {
        m_hint = plainLabel(l.suggestDoubleClickHint(), this);
        m_hint->setAlignment(Qt::AlignCenter);
        styleMixingText(m_hint, white(0.2), pixelFont(10));
        column->addWidget(m_hint);
    }
    column->addStretch(2);
}

QStringList SuggestEmptyState::texts() const {
    QStringList texts{m_text->text()};
    if (m_hint) {
        texts.append(m_hint->text());
    }
    return texts;
}

} // namespace smart_suggest

// ---------------------------------------------------------------------------------------------
SmartSuggestPanel::SmartSuggestPanel(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    using namespace smart_suggest;
    // The style sheet selects by this name, so the background and border apply to the panel alone
    // and are not inherited by the widgets inside it. A plain QWidget subclass also needs the
    // styled-background attribute before it paints either.
    setObjectName(QStringLiteral("SmartSuggestPanel"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#SmartSuggestPanel { background: %1; border-left: 1px solid %2; }")
                      .arg(cssColor(kSuggestPanelBackground), cssColor(white(0.06))));
    // The content keeps its full width and is placed by hand, outside any layout of the panel. The
    // slide changes only the panel's own width and cuts the content off, so texts and cards do not
    // reflow on every animation step.
    m_content = new QWidget(this);
    m_content->setFixedWidth(kWidth);
    m_column = new QVBoxLayout(m_content);
    // One pixel on the left keeps the content off the panel's border line.
    m_column->setContentsMargins(1, 0, 0, 0);
    m_column->setSpacing(0);
    m_header = new SuggestPanelHeader(root, m_content);
    connect(m_header, &SuggestPanelHeader::closeRequested, this,
            [this] { m_root.get<SmartSuggestOpenHolder>().set(false); });
    m_column->addWidget(m_header);
    auto* divider = new QWidget(m_content);
    divider->setFixedHeight(1);
    divider->setAttribute(Qt::WA_StyledBackground, true);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(white(0.06))));
    m_column->addWidget(divider);
    m_config = new QuickConfig(root, m_content);
    m_column->addWidget(m_config);
    m_scroll = new QScrollArea(m_content);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }") +
        mixingScrollBarStyle());
    // Made without a parent because setWidget below hands it to the scroll area, which then owns
    // it.
    m_listHost = new QWidget;
    m_list = new QVBoxLayout(m_listHost);
    m_list->setContentsMargins(8, 6, 8, 8);
    m_list->setSpacing(4);
    // Stays last in the list and takes up the spare height, so a few cards sit at the top instead
    // of spreading out. Rebuilds insert by index in front of it.
    m_list->addStretch(1);
    m_scroll->setWidget(m_listHost);
    m_column->addWidget(m_scroll, 1);

    m_anim = new QVariantAnimation(this);
    m_anim->setDuration(kSlideMs);
    m_anim->setStartValue(0.0);
    m_anim->setEndValue(1.0);
    m_anim->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_anim, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setSlide(v.toDouble()); });
    // Starts closed with zero width, so adding the panel to the window takes no room until the
    // flag is up.
    setSlide(0.0);

    const auto queueRebuild = [this] {
        // Several changes in one turn share a single rebuild: a new track that also brings new
        // results notifies twice but queues once.
        if (!m_rebuildQueued) {
            m_rebuildQueued = true;
            // Cards ask for changes from their own signals; they are replaced on the next turn.
            QTimer::singleShot(0, this, [this] {
                // Cleared before the rebuild, so a change reported while it runs can queue another
                // one instead of being dropped.
                m_rebuildQueued = false;
                rebuild();
            });
        }
    };
    root.get<SmartSuggestResultsProvider>().watch(this, queueRebuild);
    root.get<SuggestShownTrackHolder>().watch(this, queueRebuild);
    root.get<SuggestReferenceTrackHolder>().watch(this, queueRebuild);
    root.get<LocaleNotifier>().watch(this, [this, queueRebuild] {
        // The header is the one part that neither watches the language nor gets rebuilt, so it is
        // updated by hand. The settings row has its own watch, and the cards pick up the new
        // language when they are remade.
        m_header->retranslate();
        queueRebuild();
    });
    root.get<SmartSuggestOpenHolder>().listen(this, [this](bool, bool open) { onOpenChanged(open); });
    // After the first frame: a panel made while the flag is already up slides in.
    QTimer::singleShot(0, this, [this] {
        // The flag is read when the timer fires, not when the panel is made, so a panel closed
        // again in between stays closed.
        if (m_root.get<SmartSuggestOpenHolder>().get()) {
            onOpenChanged(true);
        }
    });
}

void SmartSuggestPanel::onOpenChanged(bool open) {
    if (open) {
        // Changes that came while the panel was closed were skipped, so the list is brought up to
        // date before it slides into view.
        rebuild();
    }
    // Reversing a running animation carries on from its current position: a panel closed when it
    // is 40 percent out goes back from there. Only a stopped animation needs a start.
    m_anim->setDirection(open ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
    // Already where the flag wants it (the first-frame check after an earlier slide): stay.
    const bool arrived = open ? m_slide >= 1.0 : m_slide <= 0.0;
    // Starting a finished slide again would jump to its other end and replay it, so a panel that
    // has arrived is left alone.
    if (m_anim->state() != QAbstractAnimation::Running && !arrived) {
        m_anim->start();
    }
}

// Every step of the slide comes through here, with 0 for closed and 1 for fully open. The content
// is pinned to the left edge at full width, so its right part is what a narrower panel cuts off.
void SmartSuggestPanel::setSlide(double value) {
    m_slide = value;
    const int width = int(std::lround(kWidth * value));
    // Below a pixel the panel takes no room at all.
    setFixedWidth(width < 1 ? 0 : width);
    // Hiding at zero width also takes the panel's controls out of the Tab order while it is
    // closed.
    setVisible(width >= 1);
    m_content->setGeometry(0, 0, kWidth, height());
}

void SmartSuggestPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout manages the content, so it has to be given the new height by hand; its width stays
    // fixed.
    m_content->setGeometry(0, 0, kWidth, height());
}

void SmartSuggestPanel::rebuild() {
    using namespace smart_suggest;
    // A closed panel reads nothing, so nothing is computed for it.
    if (!m_root.get<SmartSuggestOpenHolder>().get()) {
        return;
    }
    // From here everything is remade from the holders' current values and nothing is carried over
    // from the old cards.
    const std::optional<TrackMeta> shown = m_root.get<SuggestShownTrackHolder>().get();
    const bool pinned = m_root.get<SuggestReferenceTrackHolder>().get().has_value();
    if (m_reference) {
        // Deleted later because a signal of the old card may still be on the call stack, and
        // hidden now so that it takes no room beside its replacement until then.
        m_reference->deleteLater();
        m_reference->hide();
        m_reference = nullptr;
    }
    if (shown) {
        m_reference = new ReferenceTrackCard(m_root, *shown, pinned, m_content);
        connect(m_reference, &ReferenceTrackCard::unpinRequested, this,
                [this] { SmartSuggestActions(m_root).unpin(); });
        // Index 1 is just below the header and above the divider. Without a shown track nothing is
        // inserted and the divider follows the header directly.
        m_column->insertWidget(1, m_reference);
    }
    for (SuggestCard* card : m_cards) {
        card->hide();
        card->deleteLater();
    }
    // The list must hold only live cards; the old ones are already due for deletion and must not
    // be handled again by the next rebuild.
    m_cards.clear();
    if (m_empty) {
        m_empty->hide();
        m_empty->deleteLater();
        m_empty = nullptr;
    }
    const QList<SuggestResult> results = m_root.get<SmartSuggestResultsProvider>().get();
    // The source is what the cards look up their earlier verdicts by. It stays empty without a
    // shown track, and the cards then have no marks.
    const std::optional<QString> source = shown ? std::optional<QString>(shown->id) : std::nullopt;
    if (results.isEmpty()) {
        m_empty = new SuggestEmptyState(m_root, shown.has_value(), m_listHost);
        // The empty state takes the place of the cards and tells "no track" from "no matches" by
        // whether a track is shown. Its stretch gives it a share of the free height, so its
        // centred text does not cling to the top.
        m_list->insertWidget(0, m_empty, 1);
        return;
    }
    // Counting up from zero keeps the order of the results and leaves the closing stretch last.
    // Old cards waiting for deletion are pushed back behind the new ones, where they are hidden
    // and take no space.
    int at = 0;
    for (const SuggestResult& result : results) {
        auto* card = new SuggestCard(m_root, result, source, m_listHost);
        wireCard(card);
        m_list->insertWidget(at++, card);
        m_cards.append(card);
    }
}

// Must be called once for each new card, since connections end with the card they belong to. The
// signals lend the card's own result by reference; that holds during the call because the queued
// rebuild replaces cards on a later turn.
void SmartSuggestPanel::wireCard(smart_suggest::SuggestCard* card) {
    using smart_suggest::SuggestCard;
    connect(card, &SuggestCard::previewRequested, this, &SmartSuggestPanel::previewSuggestion);
    connect(card, &SuggestCard::addRequested, this, &SmartSuggestPanel::addToSession);
    connect(card, &SuggestCard::acceptRequested, this, [this](const SuggestResult& result) {
        // Accepting may return a text, and a notice appears only if it does; reject and pin show
        // none from here.
        if (const std::optional<QString> text = SmartSuggestActions(m_root).accept(result)) {
            showSnackbar(*text);
        }
    });
    connect(card, &SuggestCard::rejectRequested, this,
            [this](const SuggestResult& result) { SmartSuggestActions(m_root).reject(result); });
    connect(card, &SuggestCard::pinRequested, this,
            [this](const SuggestResult& result) { SmartSuggestActions(m_root).pinAndPlay(result); });
}

void SmartSuggestPanel::addToSession(const SuggestResult& result) {
    // Unlike accept, adding hands back a text each time, and it is shown as it is.
    showSnackbar(SmartSuggestActions(m_root).addToSession(result));
}

void SmartSuggestPanel::previewSuggestion(const SuggestResult& result) {
    SmartSuggestActions(m_root).previewSuggestion(result);
}

void SmartSuggestPanel::showSnackbar(const QString& text) {
    // The notice host is searched for in the whole window because it is not part of this panel. In
    // a window without one the text is dropped silently, while the action itself has already been
    // carried out.
    if (NoticeHost* host = window()->findChild<NoticeHost*>()) {
        host->show(Notice(text, kSuggestSnackbar, 2000));
    }
}
