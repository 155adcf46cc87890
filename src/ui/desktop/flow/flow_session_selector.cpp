#include "ui/desktop/flow/flow_session_selector.h"

#include "constants/library_colors.h"
#include "domain/flow_session_rules.h"
#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "providers/flow_designer_provider.h"
#include "providers/saved_sessions_provider.h"
#include "ui/desktop/library/desktop_add_to_session_dialog.h"
#include "ui/desktop/mixing/mixing_widgets.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "ui/desktop/widgets/dialog_card.h"
#include "ui/desktop/widgets/elided_text_label.h"
#include "ui/desktop/widgets/flow_layout.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QColor kSelectorBackground{0xFF0E0E1Au};
const QColor kSelectorGreen{0xFF22C55Eu};
const QColor kSelectorCyan{0xFF06B6D4u};
const QColor kSelectorRed{0xFFEF4444u};
constexpr int kSelectorCardPadding = 14;
constexpr int kSelectorCardBadge = 44;
constexpr int kSelectorChipHeight = 19;

// One stat chip of a card: an icon, a text and its colour.
struct SelectorChip {
    QString icon;
    QString text;
    QColor color;
};

QList<SelectorChip> selectorChips(const SavedSession& s) {
    QList<SelectorChip> chips;
    chips.append({QStringLiteral("timer"), FlowSessionRules::cardDurationText(s.estimatedDuration()), white(0.3)});
    chips.append({QStringLiteral("speed"), FlowSessionRules::cardTempoRange(s.tracks) + QStringLiteral(" BPM"),
                  kBpmBlue});
    if (const std::optional<QString> genre = FlowSessionRules::cardMainGenre(s.tracks)) {
        chips.append({QStringLiteral("music_note"), FlowSessionRules::capitalizedGenre(*genre),
                      LibraryColorsStatic::getGenreColor(*genre)});
    }
    if (s.templateId) {
        chips.append({QStringLiteral("category"), *s.templateId, kAmber});
    }
    return chips;
}

double selectorChipWidth(const SelectorChip& chip) {
    return 7 + 10 + 4 + QFontMetricsF(pixelFont(10, QFont::DemiBold)).horizontalAdvance(chip.text) + 7;
}

} // namespace

// ---- MiniEnergyCurvePainter ----

QList<QPointF> MiniEnergyCurvePainter::points(QSizeF size) const {
    QList<QPointF> pts;
    const qsizetype n = m_values.size();
    if (n < 2) {
        return pts;
    }
    pts.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        pts.append(QPointF(size.width() * double(i) / double(n - 1),
                           size.height() - m_values.at(i) * size.height() * 0.85));
    }
    return pts;
}

void MiniEnergyCurvePainter::paint(QPainter& p, QSizeF size) const {
    const QList<QPointF> pts = points(size);
    const qsizetype n = pts.size();
    if (n < 2) {
        return;
    }
    QPainterPath curve(pts.first());
    for (qsizetype i = 0; i + 1 < n; ++i) {
        const QPointF before = pts.at(std::max<qsizetype>(i - 1, 0));
        const QPointF after = pts.at(std::min<qsizetype>(i + 2, n - 1));
        curve.cubicTo(pts.at(i) + (pts.at(i + 1) - before) / 6.0, pts.at(i + 1) - (after - pts.at(i)) / 6.0,
                      pts.at(i + 1));
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath fill = curve;
    fill.lineTo(size.width(), size.height());
    fill.lineTo(0, size.height());
    fill.closeSubpath();
    QLinearGradient gradient(0, 0, 0, size.height());
    gradient.setColorAt(0, m_hovered ? withOpacity(kViolet, 0.25) : withOpacity(kIndigo, 0.12));
    gradient.setColorAt(1, Qt::transparent);
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawPath(fill);
    p.setBrush(Qt::NoBrush);
    p.setPen(m_hovered ? QPen(withOpacity(kViolet, 0.8), 2) : QPen(withOpacity(kIndigo, 0.4), 1.5));
    p.drawPath(curve);
    p.setPen(Qt::NoPen);
    const double radius = m_hovered ? 3 : 2;
    for (qsizetype i = 0; i < n; ++i) {
        p.setBrush(withOpacity(MiniEnergyBarsPainter::colorOf(m_values.at(i)), m_hovered ? 0.9 : 0.5));
        p.drawEllipse(pts.at(i), radius, radius);
    }
    p.restore();
}

// ---- SessionActionBtn ----

SessionActionBtn::SessionActionBtn(QString icon, QString label, QColor color, QWidget* parent)
    : TappableWidget(parent), m_icon(std::move(icon)), m_label(std::move(label)), m_color(color) {
    setCursor(Qt::PointingHandCursor);
    setToolTip(m_label);
    setFixedSize(sizeHint());
}

void SessionActionBtn::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool hovered = isHovered();
    p.setPen(QPen(hovered ? withOpacity(m_color, 0.3) : white(0.04), 1));
    p.setBrush(hovered ? withOpacity(m_color, 0.15) : white(0.03));
    p.drawRoundedRect(box, 8, 8);
    MaterialIcons::paint(p, QRectF(rect()), m_icon, hovered ? m_color : white(0.3), 15);
}

// ---- FlowSessionCard ----

namespace {

// The energy curve of a card, as wide as the card.
class SelectorCurveView : public QWidget {
public:
    SelectorCurveView(QList<double> values, QWidget* parent) : QWidget(parent), m_values(std::move(values)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedHeight(28);
    }
    void setHovered(bool hovered) {
        m_hovered = hovered;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        MiniEnergyCurvePainter(m_values, m_hovered).paint(p, QSizeF(size()));
    }

private:
    QList<double> m_values;
    bool m_hovered = false;
};

// The card's track count over the word "tracks".
class SelectorCountBadge : public QWidget {
public:
    SelectorCountBadge(qsizetype count, QWidget* parent) : QWidget(parent), m_count(count) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(kSelectorCardBadge, kSelectorCardBadge);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QLinearGradient g(box.topLeft(), box.bottomRight());
        g.setColorAt(0, withOpacity(kViolet, 0.2));
        g.setColorAt(1, withOpacity(kIndigo, 0.1));
        p.setPen(QPen(withOpacity(kViolet, 0.2), 1));
        p.setBrush(g);
        p.drawRoundedRect(box, 12, 12);
        p.setFont(pixelFont(17, QFont::Black));
        p.setPen(kViolet);
        p.drawText(QRectF(0, 4, width(), 22), Qt::AlignCenter, QString::number(m_count));
        p.setFont(pixelFont(7, QFont::Bold, 0.5));
        p.setPen(withOpacity(kViolet, 0.5));
        p.drawText(QRectF(0, 26, width(), 12), Qt::AlignCenter, QStringLiteral("tracks"));
    }

private:
    qsizetype m_count;
};

// The stat chips of a card, wrapped.
class SelectorChipsView : public QWidget {
public:
    SelectorChipsView(QList<SelectorChip> chips, QWidget* parent) : QWidget(parent), m_chips(std::move(chips)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const QList<QRectF> boxes = flowBoxes(widths(), width, kSelectorChipHeight, 6);
        return boxes.isEmpty() ? 0 : int(std::ceil(boxes.last().bottom()));
    }
    QSize sizeHint() const override { return QSize(200, heightForWidth(460)); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QList<QRectF> boxes = flowBoxes(widths(), width(), kSelectorChipHeight, 6);
        for (qsizetype i = 0; i < m_chips.size() && i < boxes.size(); ++i) {
            const SelectorChip& c = m_chips.at(i);
            const QRectF box = boxes.at(i).adjusted(0.5, 0.5, -0.5, -0.5);
            p.setPen(QPen(withOpacity(c.color, 0.15 * c.color.alphaF()), 1));
            p.setBrush(withOpacity(c.color, 0.08 * c.color.alphaF()));
            p.drawRoundedRect(box, 6, 6);
            MaterialIcons::paint(p, QRectF(box.left() + 7, box.top() + (box.height() - 10) / 2, 10, 10), c.icon,
                                 withOpacity(c.color, 0.7 * c.color.alphaF()), 10);
            p.setFont(pixelFont(10, QFont::DemiBold));
            p.setPen(withOpacity(c.color, 0.8 * c.color.alphaF()));
            p.drawText(QRectF(box.left() + 21, box.top(), box.width() - 21, box.height()),
                       Qt::AlignLeft | Qt::AlignVCenter, c.text);
        }
    }

private:
    QList<double> widths() const {
        QList<double> w;
        for (const SelectorChip& c : m_chips) {
            w.append(selectorChipWidth(c));
        }
        return w;
    }
    QList<SelectorChip> m_chips;
};

} // namespace

FlowSessionCard::FlowSessionCard(AppRoot& root, SavedSession session, bool canExport, QWidget* parent)
    : TappableWidget(parent), m_root(root), m_session(std::move(session)) {
    setObjectName(QStringLiteral("flowSessionCard"));
    setCursor(Qt::PointingHandCursor);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kSelectorCardPadding, kSelectorCardPadding, kSelectorCardPadding, kSelectorCardPadding);
    column->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(new SelectorCountBadge(m_session.tracks.size(), this));
    row->addSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addStretch(1);
    m_name = new ElidedTextLabel(m_session.name, pixelFont(15, QFont::Bold), white(0.9), 1, this);
    m_name->setObjectName(QStringLiteral("cardName"));
    m_name->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(m_name);
    auto* date = new ElidedTextLabel(FlowSessionRules::cardDateText(m_session.createdAt), pixelFont(11), white(0.25),
                                     1, this);
    date->setObjectName(QStringLiteral("cardDate"));
    date->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(date);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    // The action buttons are made at the first hover: a selector of hundreds of sessions opens
    // without building three buttons per card.
    m_actions = new QHBoxLayout;
    m_actions->setSpacing(0);
    row->addLayout(m_actions);
    m_canExport = canExport;
    m_chevron = new IconWidget(QStringLiteral("chevron_right"), white(0.1), 22, this);
    m_chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_chevron);
    column->addLayout(row);
    column->addSpacing(12);
    if (m_session.tracks.size() >= 2) {
        m_curve = new SelectorCurveView(FlowSessionRules::cardEnergyValues(m_session.tracks), this);
        column->addWidget(m_curve);
        column->addSpacing(10);
    }
    const QList<SelectorChip> chips = selectorChips(m_session);
    for (const SelectorChip& c : chips) {
        m_chipTexts.append(c.text);
    }
    column->addWidget(new SelectorChipsView(chips, this));

    connect(this, &TappableWidget::tapped, this, &FlowSessionCard::loadRequested);
}

void FlowSessionCard::ensureActions() {
    if (m_open) {
        return;
    }
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    if (m_canExport) {
        m_export = new SessionActionBtn(QStringLiteral("download"), l10n.flowCardExport(), kSelectorGreen, this);
        m_export->setObjectName(QStringLiteral("cardExport"));
        connect(m_export, &TappableWidget::tapped, this, &FlowSessionCard::exportRequested);
    }
    m_open = new SessionActionBtn(QStringLiteral("open_in_new"), l10n.flowCardOpen(), kSelectorCyan, this);
    m_open->setObjectName(QStringLiteral("cardOpen"));
    connect(m_open, &TappableWidget::tapped, this, &FlowSessionCard::loadRequested);
    m_delete = new SessionActionBtn(QStringLiteral("delete"), l10n.flowCardDelete(), kSelectorRed, this);
    m_delete->setObjectName(QStringLiteral("cardDelete"));
    connect(m_delete, &TappableWidget::tapped, this, &FlowSessionCard::deleteRequested);
    for (SessionActionBtn* b : {m_export.data(), m_open.data(), m_delete.data()}) {
        if (b) {
            m_actions->addSpacing(2);
            m_actions->addWidget(b);
            b->hide();
        }
    }
}

SessionActionBtn* FlowSessionCard::exportButton() {
    ensureActions();
    return m_export;
}

SessionActionBtn* FlowSessionCard::openButton() {
    ensureActions();
    return m_open;
}

SessionActionBtn* FlowSessionCard::deleteButton() {
    ensureActions();
    return m_delete;
}

bool FlowSessionCard::showsCurve() const {
    return m_curve != nullptr;
}

void FlowSessionCard::hoverChanged() {
    const bool hovered = isHovered();
    if (hovered) {
        ensureActions();
    }
    for (SessionActionBtn* b : {m_export.data(), m_open.data(), m_delete.data()}) {
        if (b) {
            b->setVisible(hovered);
        }
    }
    m_chevron->setColor(hovered ? kViolet : white(0.1));
    m_name->setColor(hovered ? QColor(Qt::white) : white(0.9));
    if (m_curve) {
        static_cast<SelectorCurveView*>(m_curve)->setHovered(hovered);
    }
    update();
}

void FlowSessionCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool hovered = isHovered();
    p.setPen(QPen(hovered ? withOpacity(kViolet, 0.25) : white(0.04), 1));
    p.setBrush(hovered ? withOpacity(kViolet, 0.06) : white(0.02));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

// ---- FlowSessionSelector ----

namespace {

// The selector's heading badge: the accent gradient with a playlist icon.
class SelectorHeaderBadge : public QWidget {
public:
    explicit SelectorHeaderBadge(QWidget* parent) : QWidget(parent) { setFixedSize(40, 40); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintAccentBadge(p, QRectF(rect()), 12, QStringLiteral("queue_music"), 20);
    }
};

} // namespace

FlowSessionSelector::FlowSessionSelector(AppRoot& root, QWidget* parent)
    : QFrame(parent), m_root(root), m_sessions(root.get<SavedSessionsNotifier>().state()) {
    setObjectName(QStringLiteral("flowSessionSelector"));
    setFixedSize(520, 480);
    setStyleSheet(QStringLiteral("#flowSessionSelector { background: %1; border: 1px solid %2; border-radius: 20px; }")
                      .arg(cssColor(kSelectorBackground), cssColor(white(0.06))));
    const AppLocalizations& l10n = AppLocalizations::of(root);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    QWidget* header = DialogCard::band(this, QStringLiteral("flowSelectorHeader"), true);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(24, 20, 16, 16);
    headerRow->setSpacing(0);
    headerRow->addWidget(new SelectorHeaderBadge(header));
    headerRow->addSpacing(14);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(DialogCard::label(l10n.flowLoadSession(), DialogCard::textCss(Qt::white, 18, 800), header,
                                        "selectorTitle"));
    m_count = DialogCard::label(countLine(), DialogCard::textCss(white(0.3), 12), header, "selectorCount");
    titles->addWidget(m_count);
    headerRow->addLayout(titles, 1);
    QPushButton* close = DialogCard::closeButton(header);
    close->setIcon(MaterialIcons::icon(QStringLiteral("close"), white(0.3), 20));
    headerRow->addWidget(close, 0, Qt::AlignTop);
    connect(close, &QPushButton::clicked, this, &FlowSessionSelector::closeRequested);
    column->addWidget(header);

    if (m_sessions.isEmpty()) {
        auto* body = new QWidget(this);
        auto* centre = new QVBoxLayout(body);
        centre->addStretch(1);
        auto* icon = new IconWidget(QStringLiteral("queue_music"), white(0.06), 48, body);
        centre->addWidget(icon, 0, Qt::AlignHCenter);
        centre->addSpacing(12);
        m_empty = DialogCard::label(l10n.flowNoSavedSessions(), DialogCard::textCss(white(0.25), 14), body,
                                    "selectorEmpty");
        centre->addWidget(m_empty, 0, Qt::AlignHCenter);
        centre->addStretch(1);
        column->addWidget(body, 1);
        return;
    }
    QScrollArea* scroll = DialogCard::scrollingList(this, m_rows, 8);
    scroll->setObjectName(QStringLiteral("selectorList"));
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->verticalScrollBar()->setStyleSheet(mixingScrollBarStyle());
    m_rows->setContentsMargins(12, 12, 12, 12);
    const bool exportable = FlowSessionDialogs::canExport(root);
    for (const SavedSession& session : std::as_const(m_sessions)) {
        auto* card = new FlowSessionCard(root, session, exportable);
        m_rows->addWidget(card);
        connect(card, &FlowSessionCard::loadRequested, this, [this, card] { Q_EMIT loadRequested(card->session()); });
        connect(card, &FlowSessionCard::exportRequested, this,
                [this, card] { Q_EMIT exportRequested(card->session()); });
        connect(card, &FlowSessionCard::deleteRequested, this,
                [this, card] { Q_EMIT deleteRequested(card->session()); });
    }
    m_rows->addStretch(1);
    column->addWidget(scroll, 1);
}

QString FlowSessionSelector::countLine() const {
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    if (m_sessions.size() == 1) {
        return l10n.flowOneSavedSession();
    }
    return QString::number(m_sessions.size()) + l10n.flowSavedSessionsSuffix();
}

QList<FlowSessionCard*> FlowSessionSelector::cards() const {
    return findChildren<FlowSessionCard*>();
}

bool FlowSessionSelector::showsEmptyText() const {
    return m_empty != nullptr;
}

// ---- The session dialogs ----

namespace FlowSessionDialogs {

QCoro::Task<bool> confirmDiscard(AppRoot& root, QWidget* context) {
    const FlowDesignerState& state = root.get<FlowDesignerNotifier>().state();
    if (state.nodes().isEmpty() || !state.isModified) {
        co_return true;
    }
    const AppLocalizations& l10n = AppLocalizations::of(root);
    DialogCard::Confirmation question;
    question.objectName = QStringLiteral("flowDiscardConfirm");
    question.icon = QStringLiteral("warning_amber");
    question.iconColor = kAmber;
    question.title = l10n.flowDiscard();
    question.text = l10n.flowDiscardPrefix() + state.sessionName + l10n.flowDiscardSuffix();
    question.cancelLabel = l10n.flowCancel();
    question.confirmLabel = l10n.flowDiscard();
    question.confirmFill = kRed;
    const std::optional<bool> answer = co_await DialogCard::confirm(context, std::move(question));
    co_return answer.value_or(false);
}

bool canExport(AppRoot& root) {
    return bool(root.get<ShellHooks>().showExportDialog);
}

void exportTracks(AppRoot& root, const QString& sessionName, const QList<TrackMeta>& tracks) {
    const auto& show = root.get<ShellHooks>().showExportDialog;
    if (!show) {
        return;
    }
    fireAndForget(show(FlowSessionRules::exportFileName(sessionName), tracks), "[Flow] export");
}

namespace {

QCoro::Task<> loadFromSelector(AppRoot& root, QPointer<QWidget> context, QPointer<OverlayLayer> layer,
                               SavedSession session) {
    const bool go = co_await confirmDiscard(root, layer ? layer->card() : context.data());
    if (!go) {
        co_return;
    }
    root.get<FlowDesignerNotifier>().loadSession(session);
    if (layer) {
        layer->finish();
    }
}

QCoro::Task<> createFromDialog(AppRoot& root, QPointer<OverlayLayer> layer, QString name) {
    const bool go = co_await confirmDiscard(root, layer ? layer->card() : nullptr);
    if (!go) {
        co_return;
    }
    root.get<FlowDesignerNotifier>().newSession(name);
    if (layer) {
        layer->finish();
    }
}

} // namespace

void openSessionSelector(AppRoot& root, QWidget* context) {
    if (!context) {
        return;
    }
    auto* selector = new FlowSessionSelector(root);
    OverlayLayer* layer = DialogCard::open(context, selector);
    QPointer<QWidget> ctx(context);
    QPointer<OverlayLayer> guard(layer);
    AppRoot* r = &root;
    QObject::connect(selector, &FlowSessionSelector::closeRequested, layer, [layer] { layer->finish(); });
    QObject::connect(selector, &FlowSessionSelector::loadRequested, layer, [r, ctx, guard](const SavedSession& s) {
        fireAndForget(loadFromSelector(*r, ctx, guard, s), "[Flow] load session");
    });
    QObject::connect(selector, &FlowSessionSelector::exportRequested, layer, [r, layer](const SavedSession& s) {
        layer->finish();
        exportTracks(*r, s.name, s.tracks);
    });
    QObject::connect(selector, &FlowSessionSelector::deleteRequested, layer,
                     [r, ctx, layer](const SavedSession& s) {
                         // The list changes at once; the write goes on in the background.
                         fireAndForget(r->get<SavedSessionsNotifier>().removeSession(s.id), "[Flow] delete session");
                         layer->finish();
                         if (ctx) {
                             openSessionSelector(*r, ctx);
                         }
                     });
}

void openNewSessionDialog(AppRoot& root, QWidget* context) {
    if (!context) {
        return;
    }
    const AppLocalizations& l10n = AppLocalizations::of(root);
    QFrame* card = DialogCard::frame(QStringLiteral("flowNewSessionDialog"), 400, QColor::fromRgba(0xFF15152Au), 16,
                                     QColor::fromRgba(0xFF2A2A40u));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(16);
    auto* title = new QHBoxLayout;
    title->setSpacing(8);
    title->addWidget(new IconWidget(QStringLiteral("add"), kViolet, 20, card));
    title->addWidget(DialogCard::label(l10n.flowNewSession(), DialogCard::textCss(Qt::white, 16), card, "dialogTitle"),
                     1);
    column->addLayout(title);
    auto* field = new QLineEdit(l10n.flowNewSession(), card);
    field->setObjectName(QStringLiteral("sessionNameField"));
    field->setPlaceholderText(l10n.flowSessionNameHint());
    field->setMaxLength(FlowSessionRules::kSessionNameMaxLength);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: #0A0A0A; color: white; border: 1px solid #2A2A40;"
                                        " border-radius: 8px; padding: 8px 10px; font-size: 13px; }"
                                        "QLineEdit:focus { border-color: #8B5CF6; }"));
    column->addWidget(field);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    QPushButton* cancel = DialogCard::button(l10n.flowCancel(), "cancelButton", Qt::transparent, card);
    QPushButton* create = DialogCard::button(l10n.flowCreate(), "createButton", kViolet, card);
    actions->addWidget(cancel);
    actions->addWidget(create);
    column->addLayout(actions);
    OverlayLayer* layer = DialogCard::open(context, card);
    QPointer<OverlayLayer> guard(layer);
    AppRoot* r = &root;
    QObject::connect(cancel, &QPushButton::clicked, layer, [layer] { layer->finish(); });
    const auto submit = [r, guard, field] {
        // The typed name as it is, blanks included; only an empty field takes the default.
        const QString name = field->text().isEmpty() ? AppLocalizations::of(*r).flowNewSession() : field->text();
        fireAndForget(createFromDialog(*r, guard, name), "[Flow] new session");
    };
    QObject::connect(create, &QPushButton::clicked, layer, submit);
    QObject::connect(field, &QLineEdit::returnPressed, layer, submit);
    field->setFocus();
    field->selectAll();
}

} // namespace FlowSessionDialogs
