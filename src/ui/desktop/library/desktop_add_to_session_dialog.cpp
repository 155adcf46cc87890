/*
 * Lets the user add library tracks to a saved session or to a new one made on the spot.
 * showForLibrary gathers the tracks and, like the other static entry points, ends in showMultiple,
 * which opens the dialog and waits for it. The dialog lists the sessions as self-painted cards and
 * rebuilds them when SavedSessionsNotifier changes. A tapped card or the name form leads to
 * addToSession, which starts a task that outlives the dialog, stores the tracks and shows a
 * notice. m_closed marks the end: once it is set, rebuilds and further adds do nothing.
 */
#include "ui/desktop/library/desktop_add_to_session_dialog.h"

#include "domain/flow_session_rules.h"
#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "providers/saved_sessions_provider.h"
#include "ui/desktop/library/track_colors.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/widgets/dialog_card.h"
#include "ui/desktop/widgets/ui_style.h"
#include "utils/timestamp.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <cmath>

// ---- MiniEnergyBarsPainter ----

double MiniEnergyBarsPainter::energyValue(const QString& word) {
    return FlowSessionRules::cardEnergyValue(word);
}

// Takes evenly spaced samples without averaging, so a peak between two picks is not drawn. Lists
// of up to kMaxBars values come back unchanged, an empty one included.
QList<double> MiniEnergyBarsPainter::downsample(const QList<double>& values) {
    const qsizetype n = values.size();
    if (n <= kMaxBars) {
        return values;
    }
    QList<double> picked;
    picked.reserve(kMaxBars);
    // With n two and a half times kMaxBars the positions run 0, 2.5, 5, 7.5 and pick the indexes
    // 0, 3, 5, 8; the min keeps the index within the list.
    for (int i = 0; i < kMaxBars; ++i) {
        // Halves round up, as the design's own rounding does: 2.5 → 3.
        const qsizetype index = std::min<qsizetype>(std::lround(double(n) / kMaxBars * i), n - 1);
        picked.append(values.at(index));
    }
    return picked;
}

QColor MiniEnergyBarsPainter::colorOf(double value) {
    if (value >= 0.9) {
        return QColor::fromRgba(0xFFEF4444);
    }
    if (value >= 0.7) {
        return QColor::fromRgba(0xFFF59E0B);
    }
    if (value >= 0.45) {
        return QColor::fromRgba(0xFF22C55E);
    }
    return QColor::fromRgba(0xFF06B6D4);
}

QList<QRectF> MiniEnergyBarsPainter::bars(QSizeF size) const {
    const QList<double> values = downsample(m_values);
    QList<QRectF> out;
    const qsizetype c = values.size();
    if (c == 0) {
        return out;
    }
    const double w = size.width();
    const double h = size.height();
    // The width left after the 1.5 gaps is shared out, within 1 to 4 pixels. Ten bars in 32 pixels
    // get (32 - 13.5) / 10 = 1.85 each and fill the width; five would get 5.2, are held to 4 and
    // take up 26 pixels from the left.
    const double b = std::clamp((w - (c - 1) * 1.5) / c, 1.0, 4.0);
    for (qsizetype i = 0; i < c; ++i) {
        // At height 36 a value of 1.0 gives 32.4 pixels, and 0 still gives a stub of 2. The inner
        // max keeps the upper bound from falling under the lower one, which std::clamp does not
        // allow.
        const double barHeight = std::clamp(values.at(i) * h * 0.9, 2.0, std::max(2.0, h));
        out.append(QRectF(i * (1.5 + b), h - barHeight, b, barHeight));
    }
    return out;
}

void MiniEnergyBarsPainter::paint(QPainter& p, QSizeF size) const {
    // The same downsampling as in bars(), so value i belongs to rect i; colours taken straight
    // from m_values would not match on long lists.
    const QList<double> values = downsample(m_values);
    const QList<QRectF> rects = bars(size);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (qsizetype i = 0; i < rects.size(); ++i) {
        QColor color = colorOf(values.at(i));
        color.setAlphaF(m_highlighted ? 0.7f : 0.35f);
        p.setBrush(color);
        p.drawRoundedRect(rects.at(i), 1, 1);
    }
    p.restore();
}

// ---- AddToSessionCard ----

QString AddToSessionCard::durationText(std::chrono::minutes duration) {
    return FlowSessionRules::cardDurationText(duration);
}

QString AddToSessionCard::bpmRange(const QList<TrackMeta>& tracks) {
    return FlowSessionRules::cardTempoRange(tracks);
}

// Gives up to three styles, the most frequent first: house, techno, techno, trance yields techno,
// house, trance. Tracks without a style are not counted.
QStringList AddToSessionCard::topGenres(const QList<TrackMeta>& tracks) {
    QStringList order;
    QHash<QString, int> counts;
    for (const TrackMeta& t : tracks) {
        if (t.displayStyle.isEmpty()) {
            continue;
        }
        if (!counts.contains(t.displayStyle)) {
            order.append(t.displayStyle);
        }
        ++counts[t.displayStyle];
    }
    // Stable, so styles with equal counts keep the order in which they first appeared; a plain
    // sort could swap them.
    std::stable_sort(order.begin(), order.end(),
                     [&](const QString& a, const QString& b) { return counts.value(a) > counts.value(b); });
    return order.mid(0, 3);
}

// Texts, genres and energy values are worked out once from the card's own copy of the session, not
// on each paint. A changed session therefore shows through a new card from the dialog's rebuild().
AddToSessionCard::AddToSessionCard(SavedSession session, QWidget* parent)
    : TappableWidget(parent), m_session(std::move(session)) {
    setHoverFade(150);
    setCursor(Qt::PointingHandCursor);
    setObjectName(QStringLiteral("addToSessionCard"));
    setEnterKey(EnterKey::taps); // Enter on the focused card adds to its session
    m_duration = durationText(m_session.estimatedDuration());
    m_bpm = bpmRange(m_session.tracks) + QStringLiteral(" BPM");
    m_genres = topGenres(m_session.tracks);
    // Read through a const view: a session of 50,000 tracks would otherwise be copied whole.
    for (const TrackMeta& t : std::as_const(m_session.tracks)) {
        m_energy.append(MiniEnergyBarsPainter::energyValue(t.displayEnergy));
    }
    // The extra 18 pixels are for the genre row: the content ends at 10 + 22 + 18 + 15 = 65 with
    // tags and at 12 + 22 + 14 = 48 without.
    setFixedHeight(m_genres.isEmpty() ? 60 : 78);
}

QRectF AddToSessionCard::countBox() {
    // Above the word "tracks", and clear of the rounded corners at the sides.
    return QRectF(4, 2, 34, 26);
}

QFont AddToSessionCard::countFont(qsizetype count) {
    return fittedFont(pixelFont(16, QFont::Bold), QString::number(count), countBox().width());
}

// Paints from left to right, with a running y for the name, stats and tags in the middle. The
// frame and the name follow hoverLevel() and blend, while the bars and the trailing icon switch at
// once on isHovered().
void AddToSessionCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal hovered = hoverLevel();
    const QColor violet = kViolet;
    // Half a pixel in on each side, so the one-pixel border lies on whole pixels and is not cut at
    // the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(blendColors(white(0.04), withOpacity(kViolet, 0.25), hovered), 1));
    p.setBrush(blendColors(white(0.02), withOpacity(kViolet, 0.06), hovered));
    p.drawRoundedRect(box, 10, 10);

    // The track count box.
    const QRectF countBox(12, (height() - 42) / 2.0, 42, 42);
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(kViolet, 0.12));
    p.drawRoundedRect(countBox, 8, 8);
    p.setFont(countFont(m_session.tracks.size()));
    p.setPen(violet);
    p.drawText(AddToSessionCard::countBox().translated(countBox.topLeft()), Qt::AlignCenter,
               QString::number(m_session.tracks.size()));
    QFont tiny = font();
    tiny.setPixelSize(8);
    p.setFont(tiny);
    p.setPen(withOpacity(kViolet, 0.7));
    p.drawText(countBox.adjusted(0, 26, 0, -2), Qt::AlignCenter, QStringLiteral("tracks"));

    const qreal left = countBox.right() + 12;
    // Keeps the texts clear of the right side: 12 margin, 20 icon, 8 gap, and 32 + 8 more when
    // there are bars. On a card 420 wide they may run to 340 with tracks and to 380 without.
    const qreal right = width() - 12 - 20 - 8 - (m_session.tracks.isEmpty() ? 0 : 32 + 8);
    qreal y = m_genres.isEmpty() ? 12 : 10;
    QFont nameFont = font();
    nameFont.setPixelSize(13);
    nameFont.setWeight(QFont::DemiBold);
    p.setFont(nameFont);
    p.setPen(white(0.85 + 0.15 * hovered));
    p.drawText(QRectF(left, y, right - left, 18), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(nameFont).elidedText(m_session.name, Qt::ElideRight, right - left));
    y += 22;

    // Two small stats: the estimated length and the tempo range.
    QFont statFont = font();
    statFont.setPixelSize(10);
    statFont.setWeight(QFont::Medium);
    qreal x = left;
    const std::pair<QString, std::pair<QString, QColor>> stats[] = {
        {QStringLiteral("timer"), {m_duration, QColor::fromRgba(0x40FFFFFF)}},
        {QStringLiteral("speed"), {m_bpm, kBpmBlue}}};
    for (const auto& [icon, stat] : stats) {
        QColor iconColor = stat.second;
        // The factor multiplies the colour's own alpha: the timer's 0x40 is about 0.25, so its
        // icon ends near 0.15 and its text near 0.18.
        iconColor.setAlphaF(stat.second.alphaF() * 0.6f);
        MaterialIcons::paint(p, QRectF(x, y, 9, 14), icon, iconColor, 9);
        x += 12;
        QColor textColor = stat.second;
        textColor.setAlphaF(stat.second.alphaF() * 0.7f);
        p.setFont(statFont);
        p.setPen(textColor);
        const qreal w = QFontMetricsF(statFont).horizontalAdvance(stat.first);
        p.drawText(QRectF(x, y, w + 2, 14), Qt::AlignLeft | Qt::AlignVCenter, stat.first);
        x += w + 8;
    }
    y += 18;

    // Up to three genre tags.
    if (!m_genres.isEmpty()) {
        QFont tagFont = font();
        tagFont.setPixelSize(9);
        tagFont.setWeight(QFont::DemiBold);
        p.setFont(tagFont);
        x = left;
        for (const QString& genre : m_genres) {
            const QString text = TrackColors::capitalize(genre);
            const QColor color = TrackColors::genreColor(genre);
            const qreal w = QFontMetricsF(tagFont).horizontalAdvance(text) + 10;
            // Stops at the first tag that does not fit, without trying a shorter one after it, so
            // a rarer genre is not shown in place of a more frequent one.
            if (x + w > right) {
                break;
            }
            QColor fill = color;
            fill.setAlphaF(0.1f);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawRoundedRect(QRectF(x, y, w, 15), 4, 4);
            p.setPen(color);
            p.drawText(QRectF(x, y, w, 15), Qt::AlignCenter, text);
            x += w + 4;
        }
    }

    if (!m_session.tracks.isEmpty()) {
        p.save();
        // The bars start at width - 72, 8 pixels past the text limit, and end 8 pixels before the
        // icon.
        p.translate(width() - 12 - 20 - 8 - 32, (height() - 36) / 2.0);
        MiniEnergyBarsPainter(m_energy, isHovered()).paint(p, QSizeF(32, 36));
        p.restore();
    }
    MaterialIcons::paint(p, QRectF(width() - 12 - 20, 0, 20, height()),
                         isHovered() ? QStringLiteral("add_circle") : QStringLiteral("chevron_right"),
                         isHovered() ? violet : white(0.2), 20);
}

// ---- DesktopAddToSessionDialog ----

namespace {

// The header's square with the accent gradient.
class SessionDialogBadge : public QWidget {
public:
    explicit SessionDialogBadge(QWidget* parent) : QWidget(parent) { setFixedSize(36, 36); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintAccentBadge(p, QRectF(rect()), 10, QStringLiteral("playlist_add"), 20);
    }
};

} // namespace

// Builds all parts once, the empty state and the hidden form included; rebuild() then decides
// which of them show. It touches those widgets, so its first run comes last.
DesktopAddToSessionDialog::DesktopAddToSessionDialog(AppRoot& root, LibraryTrackCopies tracks, QWidget* parent)
    : QFrame(parent), m_root(root), m_tracks(std::move(tracks)) {
    setObjectName(QStringLiteral("addToSessionDialog"));
    setFixedWidth(460);
    setStyleSheet(QStringLiteral("#addToSessionDialog { background: #1A1A2E; border: 1px solid rgba(255,255,255,20); "
                                 "border-radius: 16px; }"));
    const AppLocalizations& l = AppLocalizations::of(root);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 14);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new SessionDialogBadge(this));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(DialogCard::label(l.sessionDialogTitle(), DialogCard::textCss(Qt::white, 16, 700), this, "dialogTitle"));
    const QString subtitle = m_tracks.size() == 1 ? m_tracks.at(0).title
                                                  : l.tracksCount(m_tracks.size());
    m_subtitle = DialogCard::label(subtitle, DialogCard::textCss(white(0.45), 12), this,
                                   "dialogSubtitle");
    // QLabel does not shorten text itself, so a long title is elided here to 330 pixels, which
    // leaves room for the badge and the close button.
    m_subtitle->setText(QFontMetrics(m_subtitle->font()).elidedText(subtitle, Qt::ElideRight, 330));
    titles->addWidget(m_subtitle);
    header->addLayout(titles, 1);
    QPushButton* close = DialogCard::closeButton(this);
    header->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(header);

    m_emptyState = new QWidget(this);
    auto* emptyColumn = new QVBoxLayout(m_emptyState);
    emptyColumn->setContentsMargins(0, 16, 0, 8);
    emptyColumn->addWidget(new IconWidget(QStringLiteral("queue_music"), white(0.15), 48, m_emptyState),
                           0, Qt::AlignHCenter);
    m_emptyText = DialogCard::label(l.sessionNoneYet(), DialogCard::textCss(white(0.4), 13),
                                    m_emptyState, "emptyText");
    emptyColumn->addWidget(m_emptyText, 0, Qt::AlignHCenter);
    column->addWidget(m_emptyState);

    QScrollArea* scroll = DialogCard::scrollingList(this, m_listLayout, 6);
    m_list = scroll->widget();
    m_scroll = scroll;
    column->addWidget(scroll);

    m_create = DialogCard::button(l.sessionCreateNew(), "createSessionButton", Qt::transparent, this);
    m_create->setIcon(MaterialIcons::icon(QStringLiteral("add"), kViolet, 16));
    m_create->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: #8B5CF6; border: 1px solid "
                                           "rgba(139,92,246,0.5); border-radius: 8px; padding: 9px; font-size: 13px; "
                                           "font-weight: 600; }"));
    column->addWidget(m_create);

    m_form = new QWidget(this);
    auto* form = new QVBoxLayout(m_form);
    form->setContentsMargins(0, 4, 0, 0);
    form->setSpacing(8);
    form->addWidget(DialogCard::label(l.sessionNewCaption(), DialogCard::textCss(white(0.4), 10, 700), m_form));
    m_name = new QLineEdit(m_form);
    m_name->setObjectName(QStringLiteral("sessionNameField"));
    m_name->setPlaceholderText(l.sessionNameHint());
    m_name->setStyleSheet(QStringLiteral("QLineEdit { color: white; font-size: 13px; background: rgba(255,255,255,10); "
                                         "border: 1px solid rgba(255,255,255,26); border-radius: 8px; padding: 8px 10px; }"
                                         "QLineEdit:focus { border-color: #8B5CF6; }"));
    form->addWidget(m_name);
    auto* formButtons = new QHBoxLayout;
    formButtons->addStretch(1);
    m_formCancel = DialogCard::button(l.actionCancel(), "formCancelButton", Qt::transparent, m_form);
    m_createAndAdd = DialogCard::button(l.sessionCreateAndAdd(), "createAndAddButton", kViolet, m_form);
    formButtons->addWidget(m_formCancel);
    formButtons->addWidget(m_createAndAdd);
    form->addLayout(formButtons);
    column->addWidget(m_form);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    m_cancel = DialogCard::button(l.actionCancel(), "cancelButton", Qt::transparent, this);
    footer->addWidget(m_cancel);
    column->addLayout(footer);

    // The local button is also named close, so the method is called through this; it reaches the
    // dialog's own close(), not QWidget's.
    connect(close, &QPushButton::clicked, this, [this] { this->close(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { this->close(); });
    connect(m_create, &QPushButton::clicked, this, [this] { setShowNewSessionForm(true); });
    connect(m_formCancel, &QPushButton::clicked, this, [this] { setShowNewSessionForm(false); });
    connect(m_createAndAdd, &QPushButton::clicked, this, [this] { createAndAdd(); });
    connect(m_name, &QLineEdit::returnPressed, this, [this] { createAndAdd(); });
    root.get<SavedSessionsNotifier>().watch(this, [this] { rebuild(); });
    rebuild();
}

QCoro::Task<> DesktopAddToSessionDialog::show(AppRoot& root, QWidget* context, TrackMeta track) {
    QList<TrackMeta> tracks;
    tracks.append(std::move(track));
    co_await showMultiple(root, context, std::move(tracks));
}

QCoro::Task<> DesktopAddToSessionDialog::showMultiple(AppRoot& root, QWidget* context,
                                                      QList<TrackMeta> tracks) {
    // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
    LibraryTrackCopies copies(std::move(tracks));
    QCoro::Task<> showing = showMultiple(root, context, std::move(copies));
    co_await std::move(showing);
}

QCoro::Task<> DesktopAddToSessionDialog::showMultiple(AppRoot& root, QWidget* context,
                                                      LibraryTrackCopies tracks) {
    if (!context) {
        co_return;
    }
    auto* dialog = new DesktopAddToSessionDialog(root, std::move(tracks));
    // Completes with the dialog, not with the write: addToSession hands the storing to a task of
    // its own, which may still be running.
    co_await DialogCard::open(context, dialog)->result();
}

namespace {

// Whether the library's "Add to session" is under way, for the window the root serves; shared
// with the request, which may end after the root.
struct LibraryAddToSession {
    explicit LibraryAddToSession(AppRoot&) {}
    std::shared_ptr<bool> underWay = std::make_shared<bool>(false);
};

} // namespace

QCoro::Task<> DesktopAddToSessionDialog::showForLibrary(AppRoot& root, QWidget* context,
                                                        std::optional<TrackMeta> track) {
    // A copy of the shared pointer, so the flag can still be cleared if the root goes during the
    // wait. A second request while one is under way is ignored, not queued.
    const std::shared_ptr<bool> underWay = root.get<LibraryAddToSession>().underWay;
    if (*underWay || !context) {
        co_return;
    }
    // Held until the dialog is gone, not only while the tracks are gathered: a press made on a
    // button while they were gathered is released once the dialog covers it, and the release
    // still reaches the button that took the press.
    *underWay = true;
    // Clears the flag on every way out, the early return for an empty selection included.
    const auto done = qScopeGuard([underWay] { *underWay = false; });
    // Gathering the selection can suspend, and the window may go meanwhile; the pointer then reads
    // null and no dialog is opened.
    const QPointer<QWidget> live(context);
    LibraryTrackCopies tracks;
    if (track) {
        tracks = LibraryTrackCopies(QList<TrackMeta>{*std::move(track)});
    } else {
        // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
        QCoro::Task<LibraryTrackCopies> gathering = LibraryTrackCopies::ofSelection(root);
        tracks = co_await std::move(gathering);
    }
    if (!live || tracks.isEmpty()) {
        co_return;
    }
    QCoro::Task<> showing = showMultiple(root, live, std::move(tracks));
    co_await std::move(showing);
}

// m_showForm is set first because rebuild() reads it to swap the create button for the form.
// Hiding the form does not clear the field, so a typed name is there when it opens again.
void DesktopAddToSessionDialog::setShowNewSessionForm(bool show) {
    m_showForm = show;
    rebuild();
    if (show) {
        m_name->setFocus(Qt::OtherFocusReason);
    }
}

void DesktopAddToSessionDialog::rebuild() {
    if (m_closed) {
        return; // the tracks it added change the sessions once more while it fades out
    }
    for (AddToSessionCard* card : std::as_const(m_cards)) {
        // A rebuild may run while a card is still delivering its tapped signal, so the card is
        // deleted later, from the event loop. Until then, hiding it and taking it out of the
        // layout keep it from being drawn or measured.
        m_listLayout->removeWidget(card);
        card->hide();
        card->deleteLater();
    }
    m_cards.clear();
    const QList<SavedSession>& sessions = m_root.get<SavedSessionsNotifier>().state();
    for (const SavedSession& session : sessions) {
        auto* card = new AddToSessionCard(session, m_list);
        m_listLayout->addWidget(card);
        m_cards.append(card);
        // The tap keeps the id and looks the session up again, since the list may have been
        // replaced by then. An id no longer in the store does nothing.
        connect(card, &TappableWidget::tapped, this, [this, id = session.id] {
            for (const SavedSession& s : m_root.get<SavedSessionsNotifier>().state()) {
                if (s.id == id) {
                    addToSession(s);
                    return;
                }
            }
        });
    }
    // The empty-state hint gives way to the open form, and the create button and the form take
    // turns. Existing sessions stay listed above the form.
    const bool any = !sessions.isEmpty();
    m_emptyState->setVisible(!any && !m_showForm);
    m_scroll->setVisible(any);
    m_create->setVisible(!m_showForm);
    m_form->setVisible(m_showForm);
    m_list->adjustSize();
    // The list is as high as its cards need up to 380 pixels and scrolls beyond that: 246 stays
    // 246, 414 becomes 380.
    m_scroll->setFixedHeight(std::min(380, m_listLayout->sizeHint().height()));
}

// Enter and the button both come here. A name of spaces alone is ignored and the form stays open.
// The session is made without tracks and not stored yet; appendToSession fills it before the first
// write.
void DesktopAddToSessionDialog::createAndAdd() {
    const QString name = m_name->text().trimmed();
    if (name.isEmpty() || m_closed) {
        return;
    }
    addToSession(SavedSession(uniqueMillisecondsId(), name, Timestamp::now(), {}), true);
}

namespace {

// The copies are made (in a worker when there are many) after the dialog has closed; the store
// may be gone by then, with the root that owned it. A new set is stored once, with its tracks: a
// program stopped between an empty set's write and its tracks' would keep the set empty. The
// notice tells of a change the store holds, so it waits for the write.
QCoro::Task<> appendToSession(AppRoot& root, SavedSession session, bool isNew,
                              QCoro::Task<QList<TrackMeta>> making, QPointer<NoticeHost> host, Notice notice) {
    // The root is used before the first wait and not after it; from then on this pointer tells
    // whether the store still exists.
    const QPointer<SavedSessionsNotifier> sessions(&root.get<SavedSessionsNotifier>());
    // The change is the store's from the tap on: the window's close waits for the copies.
    const WorkInFlight::Hold holding = sessions->holdChange();
    QList<TrackMeta> copies = co_await std::move(making);
    if (!sessions) {
        co_return;
    }
    if (isNew) {
        session.tracks = std::move(copies);
        co_await sessions->addSession(std::move(session));
    } else {
        // An existing session is passed on by id alone, so the copy taken at the tap, which may be
        // out of date after the wait, does not replace what the store holds.
        co_await sessions->addTracksToSession(session.id, std::move(copies));
    }
    if (host) {
        host->show(std::move(notice));
    }
}

} // namespace

// Both ways of adding end here. The check stops a second tap or Enter during the fade-out from
// adding the tracks twice.
void DesktopAddToSessionDialog::addToSession(const SavedSession& session, bool isNew) {
    if (m_closed) {
        return;
    }
    AppRoot& root = m_root;
    const AppLocalizations& l = AppLocalizations::of(root);
    // `session` may be an element of the store's list, which a change replaces (and frees): the
    // message and the task take what they need first.
    const QString quotedName = QLatin1Char('"') + session.name + QLatin1Char('"');
    // One track is named by its title, several by their number. The localized middle part is
    // joined without added spaces, so any spacing has to come from it.
    const QString message = m_tracks.size() == 1
                                ? QLatin1Char('"') + m_tracks.at(0).title + QLatin1Char('"') + l.sessionOneAddedTo() + quotedName
                                : QString::number(m_tracks.size()) + l.sessionTracksAddedTo() + quotedName;
    // The copies are started here: the task holds what it reads, not this dialog, which closes now.
    fireAndForget(appendToSession(root, session, isNew, m_tracks.tracks(), NoticeHost::of(this),
                                  Notice(message, kViolet, 2000, true)),
                  "add to session");
    // Comes last, because the notice host is looked up from this dialog while it is still in its
    // window.
    close();
}

// Hides QWidget::close(), which is not virtual, so a call through a QWidget pointer does not come
// here. The flag is set before the card starts to go, since store changes can still arrive while
// it fades.
void DesktopAddToSessionDialog::close() {
    m_closed = true;
    DialogCard::finish(this);
}
