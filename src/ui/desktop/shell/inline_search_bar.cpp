/*
 * Turns typing in a line edit into a drop-down panel of matching library tracks. Each user edit
 * reruns the search and rebuilds the panel from m_results, while focus events, caught by an event
 * filter, drive the look of the bar and the delayed closing of the panel. The panel is a child of
 * the window, not of the bar, so the bar has to position it and take it down itself. A click on a
 * row goes through selectTrack, which resets the field before it publishes the page and the track
 * id to the rest of the shell.
 */
#include "ui/desktop/shell/inline_search_bar.h"

#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "providers/shell_providers.h"
#include "ui/desktop/shell/icon_widget.h"
#include "providers/library_tracks_provider.h"
#include "ui/desktop/shell/track_search.h"
#include "ui/desktop/widgets/animated_value.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// One result: title and artist, the rounded BPM and the Camelot badge. It never takes the
// focus, so a click reaches it before the search field loses the focus.
class SearchResultRow : public QWidget {
public:
    SearchResultRow(const TrackMeta& track, std::function<void()> onSelect, QWidget* parent)
        : QWidget(parent), m_onSelect(std::move(onSelect)) {
        setObjectName(QStringLiteral("searchResultRow"));
        setProperty("trackId", track.id);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        // Hover tracking repaints the row when the pointer enters or leaves, which is what lets
        // paintEvent rely on underMouse().
        setAttribute(Qt::WA_Hover);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 6, 12, 6);
        row->setSpacing(8);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto* title = new QLabel(track.title, this);
        title->setObjectName(QStringLiteral("resultTitle"));
        // With the Ignored policy a long title does not widen the row; it gets whatever width the
        // BPM and the badge leave over.
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        title->setStyleSheet(QStringLiteral("color: white; font-size: 12px; font-weight: 600;"));
        texts->addWidget(title);
        if (track.artist) {
            auto* artist = new QLabel(*track.artist, this);
            artist->setObjectName(QStringLiteral("resultArtist"));
            artist->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            artist->setStyleSheet(
                QStringLiteral("color: %1; font-size: 10px;").arg(cssColor(withOpacity(Qt::white, 0.5))));
            texts->addWidget(artist);
        }
        row->addLayout(texts, 1);
        // BPM and badge are left out altogether when the track has no value for them. The BPM is
        // rounded to the nearest whole number, halves upwards: 127.5 shows as 128.
        if (track.bpm) {
            auto* bpm = new QLabel(QString::number(std::lround(*track.bpm)), this);
            bpm->setObjectName(QStringLiteral("resultBpm"));
            bpm->setStyleSheet(
                QStringLiteral("color: %1; font-size: 11px; font-weight: 700;").arg(cssColor(kLightCyan)));
            row->addWidget(bpm);
        }
        if (const std::optional<QString> code = camelotCodeOf(track)) {
            const QColor c = camelotBadgeColor(*code);
            auto* badge = new QLabel(*code, this);
            badge->setObjectName(QStringLiteral("resultCamelot"));
            badge->setStyleSheet(
                QStringLiteral("color: %1; background: %2; border: 0.5px solid %3; border-radius: 3px; "
                               "font-size: 9px; font-weight: 700; padding: 1px 4px;")
                    .arg(cssColor(c), cssColor(withOpacity(c, 0.15)), cssColor(withOpacity(c, 0.3))));
            row->addWidget(badge);
        }
        // This has to run after all labels exist. It makes them invisible to the mouse, so that a
        // press or release on the text goes to the row itself.
        for (QLabel* label : findChildren<QLabel*>()) {
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
    }

protected:
    // Selection happens on release and only inside the row, so dragging off the row before letting
    // go cancels it. The callback closes the panel that holds this row, which works because
    // removeOverlay defers the deletion.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            m_onSelect();
        }
    }
    void paintEvent(QPaintEvent*) override {
        if (underMouse()) {
            QPainter p(this);
            p.fillRect(rect(), QColor(255, 255, 255, 10));
        }
    }

private:
    std::function<void()> m_onSelect;
};
} // namespace

InlineSearchBar::InlineSearchBar(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setObjectName(QStringLiteral("inlineSearchBar"));
    setMaximumWidth(420);
    setFixedHeight(28);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 8, 0);
    row->setSpacing(0);
    m_searchIcon = new IconWidget(QStringLiteral("search"), Qt::white, 14, this);
    row->addWidget(m_searchIcon);
    m_focusLook = new AnimatedValue(this, 150, QEasingCurve::Linear, 0.0);
    // While the animation runs, the icon's opacity follows it from 0.25 unfocused to 0.60 focused;
    // halfway it is 0.425.
    connect(m_focusLook, &QVariantAnimation::valueChanged, m_searchIcon, [this](const QVariant& focused) {
        m_searchIcon->setColor(withOpacity(Qt::white, 0.25 + 0.35 * focused.toReal()));
    });
    row->addSpacing(8);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("titleSearchField"));
    m_field->setFrame(false);
    m_field->setStyleSheet(
        QStringLiteral("QLineEdit { background: transparent; color: white; font-size: 12px; "
                       "selection-background-color: %1; }")
            .arg(cssColor(withOpacity(kViolet, 0.4))));
    QPalette palette = m_field->palette();
    palette.setColor(QPalette::PlaceholderText, withOpacity(Qt::white, 0.25));
    m_field->setPalette(palette);
    // The filter is how the bar learns of the field's focus changes without subclassing QLineEdit.
    m_field->installEventFilter(this);
    row->addWidget(m_field, 1);
    m_badge = new QLabel(QStringLiteral("Ctrl+K"), this);
    m_badge->setObjectName(QStringLiteral("ctrlKBadge"));
    m_badge->setStyleSheet(
        QStringLiteral("color: %1; background: %2; border-radius: 3px; font-size: 9px; padding: 1px 4px;")
            .arg(cssColor(withOpacity(Qt::white, 0.3)), cssColor(withOpacity(Qt::white, 0.06))));
    row->addWidget(m_badge);
    m_clear = new IconWidget(QStringLiteral("close"), withOpacity(Qt::white, 0.4), 14, this);
    m_clear->setObjectName(QStringLiteral("searchClear"));
    // IconWidget switches mouse input off in its constructor; it is switched on again here because
    // this icon acts as a button.
    m_clear->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    m_clear->setCursor(Qt::PointingHandCursor);
    m_clear->installEventFilter(this);
    row->addWidget(m_clear);

    m_focusLossTimer = new QTimer(this);
    m_focusLossTimer->setSingleShot(true);
    m_focusLossTimer->setInterval(kFocusLossCloseMs);
    // The focus is tested again when the time is up: if it came back to the field in the meantime,
    // the panel stays open.
    connect(m_focusLossTimer, &QTimer::timeout, this, [this] {
        if (!m_field->hasFocus()) {
            removeOverlay();
        }
    });
    // textEdited fires only for edits by the user, so a programmatic change starts no search.
    // textChanged fires for both, which keeps the clear icon in step with the text in every case.
    connect(m_field, &QLineEdit::textEdited, this, &InlineSearchBar::onChanged);
    connect(m_field, &QLineEdit::textChanged, this, [this] { applyLook(); });
    m_root.get<LocaleNotifier>().watch(this, [this] { retranslate(); });
    retranslate();
    applyLook();
}

// The panel belongs to the window and its rows hold callbacks that capture this bar, so it must
// not outlive the bar in a usable state.
InlineSearchBar::~InlineSearchBar() {
    removeOverlay();
}

void InlineSearchBar::retranslate() {
    m_field->setPlaceholderText(AppLocalizations::of(m_root).titleSearchHint());
}

// isHidden() reports the badge's own flag, so the answer does not depend on whether the window is
// on screen, as isVisible() would.
bool InlineSearchBar::isBadgeVisible() const {
    return !m_badge->isHidden();
}
bool InlineSearchBar::isClearVisible() const {
    return !m_clear->isHidden();
}

// Brings everything that depends on focus and text into line with m_focused and the field. The
// icon colour is also set directly, since the icon is created opaque white and would stay so until
// the animation first reports a value. The badge and the clear icon are never shown together: one
// needs the focus to be absent, the other needs it and some text.
void InlineSearchBar::applyLook() {
    m_focusLook->animateTo(m_focused ? 1.0 : 0.0);
    m_searchIcon->setColor(withOpacity(Qt::white, 0.25 + 0.35 * m_focusLook->real()));
    m_badge->setVisible(!m_focused);
    m_clear->setVisible(m_focused && !m_field->text().isEmpty());
    update();
}

void InlineSearchBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal focused = m_focusLook->real();
    p.setPen(QPen(blendColors(withOpacity(Qt::white, 0.06), withOpacity(kViolet, 0.5), focused), 1));
    p.setBrush(withOpacity(Qt::white, 0.04 + 0.08 * focused));
    // The half-pixel inset puts the centre of the one-pixel outline on pixel centres, so the
    // stroke stays inside the widget and is not cut off.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

// Texts shorter than two characters, spaces included, close the panel and drop the results; "a"
// does not search, "ab" does. A search without matches closes the panel too, so an open panel has
// at least one row.
void InlineSearchBar::onChanged(const QString& text) {
    if (text.size() < 2) {
        removeOverlay();
        m_results.clear();
        return;
    }
    m_results = searchLibraryTracks(m_root.get<LibraryTracksProvider>().get(), text);
    if (m_results.isEmpty()) {
        removeOverlay();
    } else {
        showOverlay();
    }
}

void InlineSearchBar::onFocusChange(bool focused) {
    m_focused = focused;
    applyLook();
    if (!focused) {
        // The panel is not closed at once: the delay leaves a click that took the focus away time
        // to reach a result row.
        m_focusLossTimer->start();
    }
}

// Builds a new panel from m_results each time rather than updating the old one. Nothing is shown
// when the bar is itself the top-level window, as there is then no host to put the panel in.
void InlineSearchBar::showOverlay() {
    removeOverlay();
    QWidget* host = window();
    if (!host || host == this) {
        return;
    }
    // As a child of the window the panel can extend below the bar, which is only 28 pixels high
    // and would clip a child of its own.
    auto* panel = new QWidget(host);
    panel->setObjectName(QStringLiteral("searchResultPanel"));
    panel->setAttribute(Qt::WA_StyledBackground, true);
    panel->setStyleSheet(
        QStringLiteral(
            "#searchResultPanel { background: #1A1A2E; border-radius: 8px; border: 1px solid %1; }")
            .arg(cssColor(withOpacity(kViolet, 0.3))));
    panel->setFocusPolicy(Qt::NoFocus);
    auto* shadow = new QGraphicsDropShadowEffect(panel);
    shadow->setBlurRadius(32);
    shadow->setOffset(0, 8);
    shadow->setColor(QColor(0, 0, 0, 160));
    panel->setGraphicsEffect(shadow);
    auto* outer = new QVBoxLayout(panel);
    outer->setContentsMargins(0, 4, 0, 4);
    auto* scroll = new QScrollArea(panel);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, #searchResultList { background: transparent; }"));
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("searchResultList"));
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (const TrackMeta& track : m_results) {
        // The callback keeps its own copy of the track. selectTrack empties m_results before it
        // reads the id, so a reference into that list would be dead by then.
        rows->addWidget(new SearchResultRow(
            track, [this, track] { selectTrack(track); }, list));
    }
    scroll->setWidget(list);
    outer->addWidget(scroll);
    list->adjustSize();
    // The extra 8 pixels are the layout's top and bottom margins of 4 each. Rows 100 pixels high
    // give a panel of 108; rows 500 high give 360, and the rest scrolls.
    panel->setFixedSize(420, std::min(360, list->sizeHint().height() + 8));
    m_panel = panel;
    placeOverlay();
    panel->show();
    panel->raise();
}

void InlineSearchBar::placeOverlay() {
    if (!m_panel) {
        return;
    }
    m_panel->setVisible(isVisible());
    // The offset of 32 is measured from the bar's top edge, which leaves a gap of 4 pixels under
    // its height of 28. The position is in window coordinates because the window is the panel's
    // parent.
    m_panel->move(mapTo(window(), QPoint(0, 32)));
}

void InlineSearchBar::moveEvent(QMoveEvent*) {
    placeOverlay();
}
void InlineSearchBar::resizeEvent(QResizeEvent*) {
    placeOverlay();
}

// Safe to call without a panel. Deletion is deferred because the call can come from a row's own
// mouse handler, and the row and its callback must survive until that returns. The pointer is
// cleared at once, so isPanelOpen() is false immediately and showOverlay can store a new panel.
void InlineSearchBar::removeOverlay() {
    if (m_panel) {
        m_panel->hide();
        m_panel->deleteLater();
        m_panel = nullptr;
    }
}

// Clearing the field emits no textEdited, so onChanged does not run; the panel and the results
// have to be dropped here.
void InlineSearchBar::clear() {
    m_field->clear();
    removeOverlay();
    m_results.clear();
}

void InlineSearchBar::selectTrack(const TrackMeta& track) {
    clear();
    m_field->clearFocus();
    // clearFocus() sends a focus-out event only if the field had the focus. Setting the flag here
    // gives the same unfocused look when it did not.
    m_focused = false;
    applyLook();
    // The page index is set before the track id, so that the library page is already the chosen
    // one when the request to reveal the track goes out.
    m_root.get<ActiveShellPageHolder>().set(0);
    m_root.get<GoToLibraryTrackHolder>().set(track.id);
}

bool InlineSearchBar::eventFilter(QObject* watched, QEvent* event) {
    // Focus events are only observed and still reach the field, which needs them for its cursor.
    // The release on the clear icon is consumed.
    if (watched == m_field && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        onFocusChange(event->type() == QEvent::FocusIn);
    } else if (watched == m_clear && event->type() == QEvent::MouseButtonRelease) {
        clear();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
