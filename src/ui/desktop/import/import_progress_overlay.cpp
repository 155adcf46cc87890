/*
 * Shows one of two cards in the lower right corner: the import, or a background spectral job while
 * the import is idle. The constructor builds both once and watches the import state, the job and
 * the locale; a change in them leads to refresh(), which picks the card, rewrites its texts and
 * visibility and calls place(). Pause, stop and dismiss go to ImportController and come back as
 * new state, while the details button changes local state. Static helpers turn an ImportState into
 * texts and colours. place() cuts the widget's mask to the card, so it must follow every change of
 * the card's size.
 */
#include "ui/desktop/import/import_progress_overlay.h"

#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "providers/background_spectral_notifier.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/widgets/tappable_widget.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QEasingCurve>
#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

// QColor ignores the top byte of such a value and makes the colour opaque, so a translucent shade
// has to go through withOpacity() where it is used.
const QColor kProgressAmber(0xFFFFC107);
const QColor kBlue(0xFF3B82F6);
const QColor kAmberAccent(0xFFFFD740);
const QColor kGreenAccent(0xFF69F0AE);
const QColor kRedAccent(0xFFFF5252);
const QColor kCardBackground(0xFF141420);
const QColor kDialogBackground(0xFF1A1A2E);

// Code points in the Material Icons font; the "_rounded" and "_outlined" variants are drawn
// with the regular glyph, the only one the font has.
namespace Glyph {
constexpr char16_t pauseCircleFilled = 0xe035;
constexpr char16_t checkCircle = 0xe86c;
constexpr char16_t checkCircleOutline = 0xe92d;
constexpr char16_t cancel = 0xe5c9;
constexpr char16_t pause = 0xe034;
constexpr char16_t playArrow = 0xe037;
constexpr char16_t stop = 0xe047;
constexpr char16_t keyboardArrowDown = 0xe313;
constexpr char16_t keyboardArrowUp = 0xe316;
constexpr char16_t check = 0xe5ca;
constexpr char16_t skipNext = 0xe044;
constexpr char16_t errorOutline = 0xe001;
constexpr char16_t close = 0xe5cd;
constexpr char16_t warning = 0xe002;
} // namespace Glyph

// Builds a style sheet without a selector. The italic part is inserted right after the weight's
// semicolon, so it must bring its own leading space and closing semicolon; otherwise the slot
// stays empty.
QString labelStyle(const QColor& color, int pixelSize, int weight = 400, bool italic = false) {
    return QStringLiteral("color: %1; font-size: %2px; font-weight: %3;%4 background: transparent;")
        .arg(cssColor(color))
        .arg(pixelSize)
        .arg(weight)
        .arg(italic ? QStringLiteral(" font-style: italic;") : QString());
}

// The size is in pixels, the same unit labelStyle() uses, so both agree on a label that gets a
// sheet and this font. The sheet names no family, which leaves the family to this font.
QFont monospaceFont(int pixelSize, QFont::Weight weight = QFont::Normal) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// A label cut to one line with an ellipsis; text() keeps the whole text. It asks for its whole
// width when `natural`, else for none (it takes what the row leaves).
class ImportElidedLabel : public QLabel {
public:
    explicit ImportElidedLabel(const QString& text, QWidget* parent, bool natural = false)
        : QLabel(text, parent), m_natural(natural) {}
    explicit ImportElidedLabel(QWidget* parent) : ImportElidedLabel(QString(), parent) {}
    // QLabel would ask for the width of its text as a minimum, and a long file name would then
    // push the card's buttons aside. A minimum of zero lets the layout squeeze the label, and
    // painting cuts the text.
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }
    QSize sizeHint() const override {
        // Without `natural` the preferred width is zero, so the label needs a stretch factor or a
        // column that widens it, or it gets no room. With `natural` a short text takes just its
        // own width.
        return QSize(m_natural ? QLabel::sizeHint().width() : 0, QLabel::sizeHint().height());
    }

protected:
    // Replaces QLabel's painting entirely, so word wrap, rich text and alignment set on the label
    // have no effect here. The cut is worked out from the current width at each paint, which keeps
    // it right while the card is being widened.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, width());
        p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shown);
    }

private:
    bool m_natural;
};

} // namespace

namespace import_overlay_detail {

// One Material glyph; its opacity can follow an animation.
class GlyphIcon : public QWidget {
public:
    GlyphIcon(char16_t glyph, QColor color, int pixelSize, QWidget* parent)
        : QWidget(parent), m_glyph(glyph), m_color(color), m_pixelSize(pixelSize) {
        setFixedSize(pixelSize, pixelSize);
        // The icon lies on top of its ControlButton; letting the mouse through means a click on
        // the glyph still reaches the button.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Changes glyph and colour but leaves the opacity as it was, so a caller that wants a fully
    // visible icon has to reset it separately, as refreshImportCard() does.
    void set(char16_t glyph, QColor color) {
        m_glyph = glyph;
        m_color = color;
        update();
    }
    void setOpacity(double opacity) {
        m_opacity = opacity;
        update();
    }
    char16_t glyph() const { return m_glyph; }
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent*) override {
        // The code points lie in Unicode's private use area, where another font would show a
        // placeholder box or an unrelated sign. If the icon font cannot be loaded the icon
        // therefore stays blank.
        if (!MaterialIcons::ensureLoaded()) {
            return;
        }
        QPainter p(this);
        p.setOpacity(m_opacity);
        p.setFont(MaterialIcons::font(m_pixelSize));
        p.setPen(m_color);
        p.drawText(rect(), Qt::AlignCenter, QString(QChar(m_glyph)));
    }

private:
    char16_t m_glyph;
    QColor m_color;
    int m_pixelSize;
    double m_opacity = 1.0;
};

// An indeterminate circular indicator with a thin stroke.
class Spinner : public QWidget {
public:
    Spinner(QColor color, int size, double stroke, QWidget* parent)
        : QWidget(parent), m_color(color), m_stroke(stroke), m_timer(new QTimer(this)) {
        setFixedSize(size, size);
        m_timer->setInterval(16);
        connect(m_timer, &QTimer::timeout, this, [this] {
            // Six degrees per 16 ms tick makes 60 ticks, or about 0.96 s, for a full turn. The
            // modulo keeps the angle between 0 and 354.
            m_angle = (m_angle + 6) % 360;
            update();
        });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(m_color, m_stroke);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // The pen is centred on the arc, so half the stroke lies outside it. With a stroke of 2
        // the arc is drawn 1.5 pixels inside the widget: 1 for the half stroke and 0.5 for the
        // smoothed edge.
        const double inset = m_stroke / 2 + 0.5;
        // QPainter counts arc angles in sixteenths of a degree and anticlockwise. The negative
        // start makes the arc turn clockwise, and 270 * 16 leaves a quarter of the circle open.
        p.drawArc(QRectF(rect()).adjusted(inset, inset, -inset, -inset), -m_angle * 16, 270 * 16);
    }
    // The timer follows visibility, including that of a parent card, so a hidden spinner causes no
    // repaints and callers need only show or hide it.
    void showEvent(QShowEvent*) override { m_timer->start(); }
    void hideEvent(QHideEvent*) override { m_timer->stop(); }

private:
    QColor m_color;
    double m_stroke;
    QTimer* m_timer;
    int m_angle = 0;
};

// A card: rounded background with a one-pixel border.
class CardFrame : public QWidget {
public:
    CardFrame(int radius, QWidget* parent) : QWidget(parent), m_radius(radius) {}
    void setBorder(QColor color) {
        m_border = color;
        update();
    }
    QColor border() const { return m_border; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(m_border, 1));
        p.setBrush(kCardBackground);
        // A one-pixel line centred half a pixel inside the edge covers exactly one row of pixels.
        // Drawn on the edge itself it would be blurred over two and cut off by the widget's
        // bounds.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
    }

private:
    int m_radius;
    QColor m_border = Qt::transparent;
};

// A thin progress bar with rounded ends.
class LinearBar : public QWidget {
public:
    LinearBar(int height, int radius, QColor track, QWidget* parent)
        : QWidget(parent), m_radius(radius), m_track(track) {
        setFixedHeight(height);
    }
    void set(double value, QColor fill) {
        // Clamping keeps the fill within the track even if the caller's count runs past its total.
        m_value = std::clamp(value, 0.0, 1.0);
        m_fill = fill;
        update();
    }
    double value() const { return m_value; }
    QColor fill() const { return m_fill; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Track and fill are plain rectangles; the rounded clip gives both their round outer ends.
        // The fill's moving edge stays straight, and a very small value is trimmed by the left
        // corners instead of sticking out of them. At 0.25 a bar 400 pixels wide is filled for
        // 100.
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        p.setClipPath(clip);
        p.fillRect(rect(), m_track);
        p.fillRect(QRectF(0, 0, width() * m_value, height()), m_fill);
    }

private:
    int m_radius;
    QColor m_track;
    QColor m_fill;
    double m_value = 0;
};

// A small icon button of the card; hovering fills it with its colour and brightens the icon.
class ControlButton : public TappableWidget {
public:
    ControlButton(char16_t glyph, QColor color, QWidget* parent)
        : TappableWidget(parent), m_icon(new GlyphIcon(glyph, color, 18, this)), m_color(color),
          m_hover(new QVariantAnimation(this)) {
        setFixedSize(30, 30);
        setCursor(Qt::PointingHandCursor);
        // Centres the 18-pixel icon in the 30-pixel button: (30 - 18) / 2 = 6. A change to either
        // size needs this offset changed too, as no layout does it.
        m_icon->move(6, 6);
        m_hover->setDuration(150);
        connect(m_hover, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_hoverLevel = v.toDouble();
            applyColors();
        });
        // Nothing has been animated yet, so the resting opacity of 0.6 has to be applied here
        // once.
        applyColors();
    }
    // Called at every refresh, since a button can change its meaning (pause or resume) and its
    // language. The hover level is left alone, so a button under the pointer stays lit while its
    // glyph changes.
    void set(char16_t glyph, QColor color, const QString& tooltip) {
        m_color = color;
        m_icon->set(glyph, color);
        setToolTip(tooltip);
        applyColors();
    }
    char16_t glyph() const { return m_icon->glyph(); }
    QColor color() const { return m_color; }

protected:
    void hoverChanged() override {
        m_hover->stop();
        // Starting from the level reached so far keeps the fade smooth when the pointer leaves
        // early. Left at 0.4, for example, the level runs from 0.4 back to 0 instead of jumping to
        // 1 first.
        m_hover->setStartValue(m_hoverLevel);
        m_hover->setEndValue(isHovered() ? 1.0 : 0.0);
        m_hover->start();
    }
    void paintEvent(QPaintEvent*) override {
        if (m_hoverLevel <= 0) {
            return;
        }
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The background is at most 15 percent opaque. Halfway through the fade it has 0.15 * 0.5
        // = 0.075, while the icon stands at 0.6 + 0.4 * 0.5 = 0.8.
        p.setBrush(withOpacity(m_color, 0.15 * m_hoverLevel));
        p.drawRoundedRect(QRectF(rect()), 6, 6);
    }

private:
    void applyColors() {
        m_icon->setOpacity(0.6 + 0.4 * m_hoverLevel);
        update();
    }

    GlyphIcon* m_icon;
    QColor m_color;
    QVariantAnimation* m_hover;
    double m_hoverLevel = 0;
};

// A counter with its icon on a tinted chip.
class StatBadge : public QWidget {
public:
    // The count starts out empty; refreshImportCard() sets it and hides the badge while the number
    // is zero.
    StatBadge(char16_t glyph, QColor color, QWidget* parent) : QWidget(parent), m_color(color) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(6, 3, 6, 3);
        row->setSpacing(3);
        row->addWidget(new GlyphIcon(glyph, color, 10, this));
        m_count = new QLabel(this);
        m_count->setObjectName(QStringLiteral("statCount"));
        m_count->setStyleSheet(labelStyle(color, 10, 600));
        row->addWidget(m_count);
    }
    void setCount(int count) { m_count->setText(QString::number(count)); }
    QString countText() const { return m_count->text(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(m_color, 0.10));
        p.drawRoundedRect(QRectF(rect()), 4, 4);
    }

private:
    QColor m_color;
    QLabel* m_count;
};

// A dot of one colour.
class Dot : public QWidget {
public:
    Dot(int size, QWidget* parent) : QWidget(parent) { setFixedSize(size, size); }
    void setColor(QColor color) {
        m_color = color;
        update();
    }
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawEllipse(QRectF(rect()));
    }

private:
    QColor m_color;
};

} // namespace import_overlay_detail

using namespace import_overlay_detail;

namespace {

// The skipped files take the card's tone: a skip is no problem, so a green card lists them green.
QColor skippedListColor(const ImportState& state) {
    return ImportProgressOverlay::toneOf(state) == ImportProgressOverlay::Tone::succeeded ? kGreenAccent
                                                                                          : kAmberAccent;
}

// Hands the label back through `text`, so the caller can change the wording and wrapping later,
// and returns the bar itself for showing and hiding. The label's object name is the bar's plus
// "Text", for example "importCompletedBarText".
QWidget* makeIconTextBar(char16_t glyph, QColor iconColor, QLabel*& text, QColor textColor, QWidget* parent,
                         const QString& objectName) {
    auto* bar = new QWidget(parent);
    bar->setObjectName(objectName);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new GlyphIcon(glyph, iconColor, 14, bar));
    text = new QLabel(bar);
    text->setObjectName(objectName + QStringLiteral("Text"));
    text->setStyleSheet(labelStyle(textColor, 11));
    row->addWidget(text, 1);
    return bar;
}

} // namespace

// Both cards exist for the whole life of the overlay and are only shown, hidden and refilled. They
// must be built before the first refresh(), which uses their widgets without checking them.
ImportProgressOverlay::ImportProgressOverlay(AppRoot& root, QWidget* parent)
    : QWidget(parent), m_root(root), m_widthAnimation(new QVariantAnimation(this)),
      m_pulse(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("importProgressOverlay"));
    // The overlay has nothing of its own to paint around the card; the attribute stops Qt from
    // filling that area with a background.
    setAttribute(Qt::WA_NoSystemBackground);

    m_widthAnimation->setDuration(300);
    m_widthAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_widthAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setCardWidth(value.toInt()); });

    // 0 to 1 in 1.5 s and back again, for as long as the view lives.
    m_pulse->setStartValue(0.0);
    // The peak sits in the middle of the 3000 ms loop, and start and end are both 0, so the loop
    // repeats without a jump. At 750 ms the value is 0.5, which gives the icon an opacity of 0.75.
    m_pulse->setKeyValueAt(0.5, 1.0);
    m_pulse->setEndValue(0.0);
    m_pulse->setDuration(3000);
    m_pulse->setLoopCount(-1);
    connect(m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // The animation is started before the cards are built, so a first value may arrive with no
        // icon to dim. The status check keeps the pulse to a paused run; the icon of a finished
        // run stays steady.
        if (m_statusIcon && m_importCard && m_importCard->isVisible() &&
            m_root.get<ImportStateHolder>().get().status == ImportStatus::paused) {
            m_statusIcon->setOpacity(0.5 + 0.5 * value.toDouble());
        }
    });
    m_pulse->start();

    buildImportCard();
    buildBackgroundCard();

    // The key the pause button's tooltip names; it belongs to the frame, so it works wherever the
    // focus is in the window but not while a dialog is open.
    if (QWidget* frame = parentWidget()) {
        // The shortcut is the frame's child, but the connection below has the overlay as its
        // context, so it ends with the overlay even if the frame lives longer.
        auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+P")), frame);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, frame] {
            // Dialogs can be layered over the window or over the frame itself, so both are asked
            // before the key is allowed to act.
            if (OverlayLayer::openModals(frame->window()).isEmpty() &&
                OverlayLayer::openModals(frame).isEmpty()) {
                togglePause();
            }
        });
    }

    // The locale is watched as well because the card's texts are fetched anew at each refresh and
    // kept nowhere else. The call after these lines draws whatever state exists already when the
    // overlay is created.
    root.get<ImportStateHolder>().watch(this, [this] { refresh(); });
    root.get<BackgroundSpectralNotifier>().watch(this, [this] { refresh(); });
    root.get<LocaleNotifier>().watch(this, [this] { refresh(); });
    refresh();
}

ImportProgressOverlay::~ImportProgressOverlay() = default;

QWidget* ImportProgressOverlay::importCard() const {
    return m_importCard;
}

QWidget* ImportProgressOverlay::backgroundCard() const {
    return m_backgroundCard;
}

// Each unit is cut off, not rounded, and only the largest that matter are shown. 59,999 ms gives
// "59s" and 150,000 ms gives "2 min". 3,725,000 ms is 3725 s or 62 minutes, so one hour, and 62 -
// 60 leaves "1h 2min".
QString ImportProgressOverlay::formatEstimate(std::chrono::milliseconds estimate) {
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(estimate).count();
    const qint64 minutes = seconds / 60;
    const qint64 hours = minutes / 60;
    if (hours == 0 && minutes == 0) {
        return QStringLiteral("%1s").arg(seconds);
    }
    if (hours == 0) {
        return QStringLiteral("%1 min").arg(minutes);
    }
    return QStringLiteral("%1h %2min").arg(hours).arg(minutes - 60 * hours);
}

// Gives the card's headline. An idle state has none, which does no harm as refresh() fills the
// import card only for the other statuses.
QString ImportProgressOverlay::localizedStatus(const ImportState& state, const AppLocalizations& l10n) {
    switch (state.status) {
    case ImportStatus::idle:
        return {};
    case ImportStatus::analyzing:
        return l10n.importAnalyzingTitle(state.processed, state.totalFiles);
    case ImportStatus::paused:
        return l10n.importPausedTitle(state.processed, state.totalFiles);
    case ImportStatus::cancelled:
        return l10n.importCancelledTitle();
    case ImportStatus::completed:
        // allRefused() has to be asked before the number of failures, because a run with nothing
        // but refusals would otherwise be announced as completed with problems.
        if (allRefused(state)) {
            return AppLocalizations::counted(state.failed, l10n.importFailedTitleOne(),
                                             l10n.importFailedTitleOther());
        }
        // With failures the title sets the successes against the total, for example 120 of 500;
        // without any it names the successes alone.
        return state.failed > 0
                   ? l10n.importCompletedWithProblemsTitle().arg(state.succeeded).arg(state.totalFiles)
                   : l10n.importCompletedTitle(state.succeeded);
    }
    return {};
}

// Sorts a state into the one tone that decides the icon, the border and the colour of the skipped
// list, so the three cannot disagree. Only a completed run is looked at more closely: first for
// refusals throughout, then for wentWell().
ImportProgressOverlay::Tone ImportProgressOverlay::toneOf(const ImportState& state) {
    switch (state.status) {
    case ImportStatus::idle:
    case ImportStatus::analyzing:
        return Tone::analyzing;
    case ImportStatus::paused:
        return Tone::paused;
    case ImportStatus::cancelled:
        return Tone::cancelled;
    case ImportStatus::completed:
        break;
    }
    if (allRefused(state)) {
        return Tone::failed;
    }
    return state.wentWell() ? Tone::succeeded : Tone::withProblems;
}

// A completed run can be good, mixed or refused, which the status alone does not tell. The two bad
// outcomes get their colour here; the rest go to the overload by status, where completed means
// green.
QColor ImportProgressOverlay::borderColor(const ImportState& state) {
    switch (toneOf(state)) {
    case Tone::withProblems:
        return withOpacity(kProgressAmber, 0.40);
    case Tone::failed:
        return withOpacity(kRedAccent, 0.40);
    default:
        return borderColor(state.status);
    }
}

QString ImportProgressOverlay::completedBarText(const ImportState& state, const AppLocalizations& l10n) {
    const QString analysed = l10n.importCompletedBar(state.succeeded);
    // While `unsaved` is set, the sentence about the analysed tracks is wrapped in one that adds
    // the reason for the failed write. refreshImportCard() then turns the text amber.
    return state.unsaved ? l10n.notSavedYet().arg(analysed, l10n.writeFailure(*state.unsaved)) : analysed;
}

// Gives one line per log entry without success, under a heading, in the order of the log. The
// result is empty when there is nothing to list, and the caller relies on that to hide the label.
QString ImportProgressOverlay::refusedList(const ImportState& state, const AppLocalizations& l10n) {
    QStringList lines;
    for (const ImportLogEntry& entry : state.log) {
        if (entry.success) {
            continue;
        }
        QString reason;
        // An entry that failed without a recorded reason is listed with the general wording, so no
        // failure is dropped from the list.
        switch (entry.refusal.value_or(ImportRefusal::other)) {
        case ImportRefusal::notAudio:
            reason = l10n.refusalNotAudio();
            break;
        case ImportRefusal::undecodable:
            reason = l10n.refusalUndecodable();
            break;
        case ImportRefusal::missing:
            reason = l10n.refusalMissing();
            break;
        case ImportRefusal::engineUnreachable:
            reason = l10n.refusalEngineUnreachable();
            break;
        case ImportRefusal::engineDiskFull:
            reason = l10n.engineDiskFull();
            break;
        case ImportRefusal::other:
            reason = l10n.refusalOther();
            break;
        case ImportRefusal::uncomparable:
            reason = l10n.refusalUncomparable().arg(entry.otherFile.value_or(QString()));
            break;
        case ImportRefusal::engineFailed:
            // The engine's own message is shown untranslated when there is one; the translated
            // wording about an unreachable engine is the fallback.
            reason = entry.error.value_or(l10n.refusalEngineUnreachable());
            break;
        case ImportRefusal::empty:
            reason = l10n.refusalEmpty();
            break;
        case ImportRefusal::noAudioStream:
            reason = l10n.refusalNoAudioStream();
            break;
        case ImportRefusal::truncated: {
            const QLocale locale(l10n.localeName());
            // The lengths are named only if both are known. They are written with one decimal in
            // the manner of the app's language: 12.34 seconds reads "12.3" in English and "12,3"
            // in German.
            reason = entry.decodedSeconds && entry.declaredSeconds
                         ? l10n.refusalTruncatedAt().arg(locale.toString(*entry.decodedSeconds, 'f', 1),
                                                         locale.toString(*entry.declaredSeconds, 'f', 1))
                         : l10n.refusalTruncated();
            break;
        }
        }
        // Both values go into one arg() call, which fills the places in a single pass. With two
        // chained calls, a file name that itself contains "%1" or "%2" would be taken for a
        // placeholder.
        lines.append(QStringLiteral("%1: %2").arg(entry.fileName, reason));
    }
    if (lines.isEmpty()) {
        return {};
    }
    return l10n.importRefusedHeader() + QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
}

// Works like refusedList() but picks entries by their skip reason and does not look at `success`.
// An empty result again means that the label is hidden.
QString ImportProgressOverlay::skippedList(const ImportState& state, const AppLocalizations& l10n) {
    QStringList lines;
    for (const ImportLogEntry& entry : state.log) {
        if (!entry.skip) {
            continue;
        }
        const QString other = entry.otherFile.value_or(QString());
        // Identical audio is tested first and has its own wording. Any other skip means the track
        // is already in the library, and the other file is named only if the entry carries one.
        const QString reason = *entry.skip == ImportSkip::sameAudio ? l10n.skipSameAudio().arg(other)
                               : entry.otherFile                    ? l10n.skipAlreadyInLibraryAs().arg(other)
                                                                    : l10n.skipAlreadyInLibrary();
        lines.append(QStringLiteral("%1: %2").arg(entry.fileName, reason));
    }
    if (lines.isEmpty()) {
        return {};
    }
    return l10n.importSkippedHeader() + QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
}

QColor ImportProgressOverlay::borderColor(ImportStatus status) {
    switch (status) {
    case ImportStatus::cancelled:
        return withOpacity(kRedAccent, 0.30);
    case ImportStatus::paused:
        return withOpacity(kProgressAmber, 0.40);
    case ImportStatus::completed:
        return withOpacity(kGreenAccent, 0.40);
    // Analyzing and idle share the violet border; idle is never seen on the import card, as
    // refresh() does not show it then.
    default:
        return withOpacity(kDeepViolet, 0.40);
    }
}

// Builds every part the card can ever show, stacked in one column. Nothing is added later except
// log rows; refreshImportCard() switches the parts on and off, and the layout closes the gaps of
// hidden ones.
void ImportProgressOverlay::buildImportCard() {
    m_importCard = new CardFrame(14, this);
    m_importCard->setObjectName(QStringLiteral("importCard"));
    // The card paints its own background; whatever the frame's style sheet gives widgets stays out.
    m_importCard->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* shadow = new QGraphicsDropShadowEffect(m_importCard);
    // The blur reaches 24 pixels beyond the card, and place() leaves the same 24 around it in the
    // mask. A larger blur needs a larger margin there, or the shadow ends in a hard edge.
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 0);
    shadow->setColor(withOpacity(Qt::black, 0.60));
    m_importCard->setGraphicsEffect(shadow);

    auto* column = new QVBoxLayout(m_importCard);
    column->setContentsMargins(16, 12, 12, 14);
    column->setSpacing(10);

    // Header.
    auto* header = new QHBoxLayout();
    header->setSpacing(10);
    // Spinner and status icon lie on top of each other in a box of fixed size, and only one is
    // visible at a time. The titles beside it therefore do not shift when a run is paused or ends.
    auto* statusBox = new QWidget(m_importCard);
    statusBox->setFixedSize(20, 20);
    m_spinner = new Spinner(kViolet, 18, 2, statusBox);
    m_spinner->move(1, 1);
    m_statusIcon = new GlyphIcon(Glyph::checkCircle, kGreenAccent, 20, statusBox);
    header->addWidget(statusBox, 0, Qt::AlignVCenter);

    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    m_title = new QLabel(m_importCard);
    m_title->setObjectName(QStringLiteral("importTitle"));
    m_title->setStyleSheet(labelStyle(Qt::white, 13, 600));
    m_title->setWordWrap(
        true); // "Completed with problems – 120 of 500 tracks" takes two lines beside the buttons
    titles->addWidget(m_title);
    m_fileName = new ImportElidedLabel(m_importCard);
    m_fileName->setObjectName(QStringLiteral("importFileName"));
    m_fileName->setStyleSheet(labelStyle(withOpacity(Qt::white, 0.35), 10));
    titles->addWidget(m_fileName);
    m_engineNotice = new QLabel(m_importCard);
    m_engineNotice->setObjectName(QStringLiteral("importEngineNotice"));
    m_engineNotice->setStyleSheet(labelStyle(kAmberAccent, 10, 500));
    // The engine's cause ("… port 8171 is taken by another program") is read whole.
    m_engineNotice->setWordWrap(true);
    m_engineNotice->hide();
    titles->addWidget(m_engineNotice);
    header->addLayout(titles, 1);

    m_estimate = new QLabel(m_importCard);
    m_estimate->setObjectName(QStringLiteral("importEstimate"));
    m_estimate->setStyleSheet(labelStyle(withOpacity(Qt::white, 0.30), 10));
    // Digits of equal width keep the estimate from trembling as it counts down.
    m_estimate->setFont(monospaceFont(10));
    header->addWidget(m_estimate);

    m_pauseButton = new ControlButton(Glyph::pause, kProgressAmber, m_importCard);
    m_pauseButton->setObjectName(QStringLiteral("importPauseButton"));
    connect(m_pauseButton, &TappableWidget::tapped, this, [this] { togglePause(); });
    header->addWidget(m_pauseButton);
    m_cancelButton = new ControlButton(Glyph::stop, kRedAccent, m_importCard);
    m_cancelButton->setObjectName(QStringLiteral("importCancelButton"));
    connect(m_cancelButton, &TappableWidget::tapped, this, [this] { showCancelConfirmation(); });
    header->addWidget(m_cancelButton);
    m_detailsButton = new ControlButton(Glyph::keyboardArrowUp, withOpacity(Qt::white, 0.38), m_importCard);
    m_detailsButton->setObjectName(QStringLiteral("importDetailsButton"));
    connect(m_detailsButton, &TappableWidget::tapped, this, [this] { toggleExpanded(); });
    header->addWidget(m_detailsButton);
    m_dismissButton = new ControlButton(Glyph::close, withOpacity(Qt::white, 0.38), m_importCard);
    m_dismissButton->setObjectName(QStringLiteral("importDismissButton"));
    connect(m_dismissButton, &TappableWidget::tapped, this,
            [this] { m_root.get<ImportController>().dismiss(); });
    header->addWidget(m_dismissButton);
    column->addLayout(header);

    // Progress.
    m_progressSection = new QWidget(m_importCard);
    auto* progress = new QVBoxLayout(m_progressSection);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(6);
    m_progressBar = new LinearBar(5, 4, withOpacity(Qt::white, 0.06), m_progressSection);
    m_progressBar->setObjectName(QStringLiteral("importProgressBar"));
    progress->addWidget(m_progressBar);
    auto* phaseRow = new QHBoxLayout();
    phaseRow->setSpacing(6);
    auto* dot = new Dot(6, m_progressSection);
    // The dot is stored under another type than Dot, and refreshImportCard() casts it back without
    // a check. Whatever is put here must be a Dot.
    m_phaseDot = dot;
    phaseRow->addWidget(dot, 0, Qt::AlignVCenter);
    m_phase = new QLabel(m_progressSection);
    m_phase->setObjectName(QStringLiteral("importPhase"));
    m_phase->setStyleSheet(labelStyle(withOpacity(Qt::white, 0.25), 10, 400, true));
    phaseRow->addWidget(m_phase, 1);
    m_percent = new QLabel(m_progressSection);
    m_percent->setObjectName(QStringLiteral("importPercent"));
    m_percent->setStyleSheet(labelStyle(withOpacity(Qt::white, 0.40), 10, 600));
    m_percent->setFont(monospaceFont(10, QFont::DemiBold));
    phaseRow->addWidget(m_percent);
    progress->addLayout(phaseRow);
    column->addWidget(m_progressSection);

    // Statistics.
    m_stats = new QWidget(m_importCard);
    auto* stats = new QHBoxLayout(m_stats);
    stats->setContentsMargins(0, 0, 0, 0);
    stats->setSpacing(8);
    m_succeededBadge = new StatBadge(Glyph::check, kGreenAccent, m_stats);
    m_succeededBadge->setObjectName(QStringLiteral("importSucceededBadge"));
    m_skippedBadge = new StatBadge(Glyph::skipNext, kAmberAccent, m_stats);
    m_skippedBadge->setObjectName(QStringLiteral("importSkippedBadge"));
    m_failedBadge = new StatBadge(Glyph::errorOutline, kRedAccent, m_stats);
    m_failedBadge->setObjectName(QStringLiteral("importFailedBadge"));
    stats->addWidget(m_succeededBadge);
    stats->addWidget(m_skippedBadge);
    stats->addWidget(m_failedBadge);
    stats->addStretch(1);
    column->addWidget(m_stats);

    // Log.
    m_logBox = new QWidget(m_importCard);
    m_logBox->setObjectName(QStringLiteral("importLog"));
    // The selector limits the dark background and round corners to the box itself; without it,
    // each widget inside would get them too.
    m_logBox->setStyleSheet(QStringLiteral("#importLog { background: %1; border-radius: 8px; }")
                                .arg(cssColor(withOpacity(Qt::black, 0.30))));
    m_logBox->setAttribute(Qt::WA_StyledBackground);
    auto* logLayout = new QVBoxLayout(m_logBox);
    logLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(m_logBox);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // Up to this height the list grows with its rows; beyond it, the list scrolls, so a long log
    // cannot push the card off the top of the window.
    scroll->setMaximumHeight(180);
    auto* rows = new QWidget(scroll);
    rows->setStyleSheet(QStringLiteral("background: transparent;"));
    // rebuildLog() empties and refills this layout and takes the new rows' parent from it, so it
    // has to stay the layout of the scrolled widget.
    m_logRows = new QVBoxLayout(rows);
    m_logRows->setContentsMargins(10, 8, 10, 8);
    m_logRows->setSpacing(5);
    scroll->setWidget(rows);
    logLayout->addWidget(scroll);
    column->addWidget(m_logBox);

    m_completedBar = makeIconTextBar(Glyph::checkCircleOutline, kGreenAccent, m_completedText, kGreenAccent,
                                     m_importCard, QStringLiteral("importCompletedBar"));
    m_completedText->setWordWrap(true); // it may say that the store has not written the tracks yet
    column->addWidget(m_completedBar);
    m_cancelledBar = makeIconTextBar(Glyph::cancel, kRedAccent, m_cancelledText, withOpacity(Qt::white, 0.40),
                                     m_importCard, QStringLiteral("importCancelledBar"));
    // It may carry the engine's own words on why a run stopped: plain, and wrapped.
    m_cancelledText->setTextFormat(Qt::PlainText);
    m_cancelledText->setWordWrap(true);
    column->addWidget(m_cancelledBar);
    m_refused = new QLabel(m_importCard);
    m_refused->setObjectName(QStringLiteral("importRefusedList"));
    m_refused->setTextFormat(Qt::PlainText); // file names are the user's own
    m_refused->setWordWrap(true);
    m_refused->setStyleSheet(
        QStringLiteral("color: %1; font-size: 12px; background: transparent;").arg(kRedAccent.name()));
    m_refused->hide();
    column->addWidget(m_refused);
    m_sendAgain = new QPushButton(m_importCard);
    m_sendAgain->setObjectName(QStringLiteral("importSendAgainButton"));
    m_sendAgain->setCursor(Qt::PointingHandCursor);
    m_sendAgain->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid %2;"
                                              " border-radius: 6px; padding: 4px 10px; font-size: 12px; font-weight: 600; }")
                                   .arg(kViolet.name(), cssColor(withOpacity(kViolet, 0.40))));
    m_sendAgain->hide();
    // The files no engine took stay in the import journal; an engine that answers now gets them.
    connect(m_sendAgain, &QPushButton::clicked, this,
            [this] { fireAndForget(m_root.get<ImportController>().finishUnfinishedImports(), "Import: send again"); });
    // Left alignment keeps the button at its own width; without it the column would stretch it
    // across the card.
    column->addWidget(m_sendAgain, 0, Qt::AlignLeft);
    m_skipped = new QLabel(m_importCard);
    m_skipped->setObjectName(QStringLiteral("importSkippedList"));
    m_skipped->setTextFormat(Qt::PlainText);
    m_skipped->setWordWrap(true);
    m_skipped->hide();
    column->addWidget(m_skipped);
}

// Builds the smaller card with a fixed width, so only its height depends on the content. Its
// shadow reaches 16 pixels, well within the 24 that place() leaves in the mask.
void ImportProgressOverlay::buildBackgroundCard() {
    m_backgroundCard = new CardFrame(12, this);
    m_backgroundCard->setObjectName(QStringLiteral("backgroundCard"));
    m_backgroundCard->setStyleSheet(QStringLiteral("background: transparent;"));
    m_backgroundCard->setBorder(withOpacity(kViolet, 0.20));
    m_backgroundCard->setFixedWidth(kBackgroundCardWidth);
    auto* shadow = new QGraphicsDropShadowEffect(m_backgroundCard);
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 0);
    shadow->setColor(withOpacity(Qt::black, 0.50));
    m_backgroundCard->setGraphicsEffect(shadow);

    auto* column = new QVBoxLayout(m_backgroundCard);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(0);
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    // No pointer to this spinner is kept: it starts and stops by itself when the card is shown and
    // hidden.
    row->addWidget(new Spinner(withOpacity(kViolet, 0.60), 14, 1.5, m_backgroundCard));
    m_backgroundTitle = new QLabel(m_backgroundCard);
    m_backgroundTitle->setObjectName(QStringLiteral("backgroundTitle"));
    m_backgroundTitle->setStyleSheet(labelStyle(withOpacity(Qt::white, 0.70), 11, 500));
    row->addWidget(m_backgroundTitle, 1);
    m_backgroundEstimate = new QLabel(m_backgroundCard);
    m_backgroundEstimate->setObjectName(QStringLiteral("backgroundEstimate"));
    m_backgroundEstimate->setStyleSheet(labelStyle(withOpacity(Qt::white, 0.25), 10));
    m_backgroundEstimate->setFont(monospaceFont(10));
    row->addWidget(m_backgroundEstimate);
    column->addLayout(row);
    column->addSpacing(8);
    m_backgroundBar = new LinearBar(3, 3, withOpacity(Qt::white, 0.04), m_backgroundCard);
    column->addWidget(m_backgroundBar);
    column->addSpacing(6);
    m_backgroundUpdated = new QLabel(m_backgroundCard);
    m_backgroundUpdated->setObjectName(QStringLiteral("backgroundUpdated"));
    m_backgroundUpdated->setStyleSheet(labelStyle(kViolet, 10, 500));
    column->addWidget(m_backgroundUpdated);
}

// The single place where state becomes visible. It can be called at any time and as often as
// needed, since it reads everything afresh and, apart from the expanded flag and the card's width,
// depends on nothing left from the last call.
void ImportProgressOverlay::refresh() {
    const ImportState& state = m_root.get<ImportStateHolder>().get();
    const BackgroundSpectralState& background = m_root.get<BackgroundSpectralNotifier>().state();
    const AppLocalizations& l10n = AppLocalizations::of(m_root);

    // The import goes first: even a finished or cancelled run keeps the background job hidden
    // until its status returns to idle. Only the card that will be shown is filled.
    if (state.status != ImportStatus::idle) {
        m_card = Card::import;
        refreshImportCard(state, l10n);
    } else if (background.isRunning) {
        m_card = Card::background;
        refreshBackgroundCard(l10n);
    } else {
        m_card = Card::none;
    }
    m_importCard->setVisible(m_card == Card::import);
    m_backgroundCard->setVisible(m_card == Card::background);
    setVisible(m_card != Card::none);
    // Must come last, because the card's size follows from the texts and the visible parts set
    // above.
    place();
}

// Sets every part of the card for the given state, including the parts that do not apply, so
// nothing stays visible from an earlier status. The final resize depends on all of them and
// therefore stands at the end.
void ImportProgressOverlay::refreshImportCard(const ImportState& state, const AppLocalizations& l10n) {
    const ImportStatus status = state.status;
    const bool active = status == ImportStatus::analyzing || status == ImportStatus::paused;
    const Tone tone = toneOf(state);
    m_importCard->setBorder(borderColor(state));

    m_spinner->setVisible(status == ImportStatus::analyzing);
    m_statusIcon->setVisible(status != ImportStatus::analyzing);
    // The pulse may have left the icon half dimmed when the run was resumed or cancelled. A run
    // still paused is dimmed again by the animation's next value.
    m_statusIcon->setOpacity(1.0);
    switch (tone) {
    case Tone::paused:
        m_statusIcon->set(Glyph::pauseCircleFilled, kProgressAmber);
        break;
    case Tone::cancelled:
        m_statusIcon->set(Glyph::cancel, kRedAccent);
        break;
    case Tone::failed:
        m_statusIcon->set(Glyph::errorOutline, kRedAccent);
        break;
    case Tone::withProblems:
        m_statusIcon->set(Glyph::warning, kProgressAmber);
        break;
    // The check mark set while analyzing is never seen, as the spinner takes its place.
    case Tone::analyzing:
    case Tone::succeeded:
        m_statusIcon->set(Glyph::checkCircle, kGreenAccent);
        break;
    }

    m_title->setText(localizedStatus(state, l10n));
    m_fileName->setText(state.currentFile.value_or(QString()));
    m_fileName->setVisible(active && state.currentFile.has_value());
    // A restart of the engine is shown until the run's card goes, so a DJ who looks away still
    // learns that some analyses waited on it.
    m_engineNotice->setText(state.engineNotice.value_or(QString()));
    m_engineNotice->setVisible(state.engineNotice.has_value());
    // The tilde marks the time as a rough one, for example "~2 min". It is shown only while files
    // are being analysed; a paused run has no meaningful time left.
    m_estimate->setText(state.estimate ? QStringLiteral("~") + formatEstimate(*state.estimate) : QString());
    m_estimate->setVisible(status == ImportStatus::analyzing && state.estimate.has_value());

    if (status == ImportStatus::paused) {
        m_pauseButton->set(Glyph::playArrow, kGreenAccent, l10n.importResumeTooltip());
    } else {
        m_pauseButton->set(Glyph::pause, kProgressAmber, l10n.importPauseTooltip());
    }
    m_pauseButton->setVisible(active);
    m_cancelButton->set(Glyph::stop, kRedAccent, l10n.importCancelAnalysisTooltip());
    m_cancelButton->setVisible(active);
    m_detailsButton->set(m_expanded ? Glyph::keyboardArrowDown : Glyph::keyboardArrowUp,
                         withOpacity(Qt::white, 0.38),
                         m_expanded ? l10n.importCollapseTooltip() : l10n.importSeeDetailsTooltip());
    // Without log entries there is nothing to unfold, so the button appears with the first one.
    m_detailsButton->setVisible(!state.log.isEmpty());
    m_dismissButton->set(Glyph::close, withOpacity(Qt::white, 0.38), l10n.importDismissTooltip());
    m_dismissButton->setVisible(status == ImportStatus::completed || status == ImportStatus::cancelled);

    m_progressSection->setVisible(active);
    if (active) {
        // A total of zero would divide by zero, so it counts as no progress. The cast makes the
        // division fractional; with whole numbers, 2 of 3 would give 0 instead of 0.67.
        const double value = state.totalFiles < 1 ? 0.0 : double(state.processed) / state.totalFiles;
        m_progressBar->set(value,
                           status == ImportStatus::paused ? withOpacity(kProgressAmber, 0.70) : kDeepViolet);
        const bool spectral = state.currentPhase == QLatin1String(ImportState::kPhaseSpectral);
        static_cast<Dot*>(m_phaseDot)->setColor(spectral ? kViolet : kBlue);
        if (status == ImportStatus::paused) {
            // Counts the files not yet processed: 120 of 500 leaves 380.
            m_phase->setText(l10n.importPausedRemaining(state.totalFiles - state.processed));
        } else {
            m_phase->setText(spectral ? l10n.importPhaseSpectral() : l10n.importPhaseCloud());
        }
        // The percentage is cut off, not rounded: 2 of 3 shows 66%. This way 100% does not appear
        // before the last file is done.
        m_percent->setText(QStringLiteral("%1%").arg(int(value * 100)));
    }

    m_succeededBadge->setCount(state.succeeded);
    m_succeededBadge->setVisible(state.succeeded > 0);
    m_skippedBadge->setCount(state.skipped);
    m_skippedBadge->setVisible(state.skipped > 0);
    m_failedBadge->setCount(state.failed);
    m_failedBadge->setVisible(state.failed > 0);
    m_stats->setVisible(state.succeeded > 0 || state.failed > 0 || state.skipped > 0);

    // The rows are rebuilt only while they can be seen. Those of a folded log may be out of date,
    // which is why toggleExpanded() ends in a refresh().
    const bool showLog = m_expanded && !state.log.isEmpty();
    if (showLog) {
        rebuildLog(state);
    }
    m_logBox->setVisible(showLog);

    m_completedText->setText(completedBarText(state, l10n));
    restyle(m_completedText, labelStyle(state.unsaved ? kProgressAmber : kGreenAccent, 11));
    // When allRefused() holds, the green bar would contradict the title and the red icon, so it is
    // left out and the list of refusals speaks for the run.
    m_completedBar->setVisible(status == ImportStatus::completed && !allRefused(state));
    const bool finished = status == ImportStatus::completed || status == ImportStatus::cancelled;
    // Both lists wait for the end of the run. While files are still coming in, the badges and the
    // log carry the results, and the card does not grow with each refusal.
    const QString refused = finished ? refusedList(state, l10n) : QString();
    m_refused->setText(refused);
    m_refused->setVisible(!refused.isEmpty());
    // Sending again is offered only if at least one entry was refused because the engine failed.
    // Other reasons, such as a file that is not audio, do not bring the button up.
    const bool engineRefused =
        finished && std::any_of(state.log.cbegin(), state.log.cend(), [](const ImportLogEntry& entry) {
            return entry.refusal == ImportRefusal::engineFailed;
        });
    m_sendAgain->setText(l10n.importSendAgainButton());
    m_sendAgain->setVisible(engineRefused);
    const QString skipped = finished ? skippedList(state, l10n) : QString();
    m_skipped->setText(skipped);
    m_skipped->setVisible(!skipped.isEmpty());
    if (!skipped.isEmpty()) {
        restyle(m_skipped, QStringLiteral("color: %1; font-size: 12px; background: transparent;")
                               .arg(skippedListColor(state).name()));
    }
    // A run the engine stopped says why; its unreached files are already counted as refused.
    m_cancelledText->setText(
        state.stopReason ? *state.stopReason
                         : l10n.importCancelledBar(state.succeeded, state.totalFiles - state.processed));
    m_cancelledBar->setVisible(status == ImportStatus::cancelled);

    // The width is fixed before the height is worked out, because the wrapped labels need to know
    // it to tell how many lines they take. m_cardWidth may be a value in the middle of the
    // widening, and the card keeps to it.
    m_importCard->setFixedWidth(m_cardWidth);
    m_importCard->adjustSize();
}

// Replaces all rows instead of adding new ones, which keeps the list right when the log is cleared
// or a new run starts. The cost stays bounded by kLogRows.
void ImportProgressOverlay::rebuildLog(const ImportState& state) {
    // takeAt() hands over the layout item, which does not own its widget, so both are deleted.
    // Deleting only the item would leave the old row on screen under the new ones.
    while (QLayoutItem* item = m_logRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QWidget* rowsParent = m_logRows->parentWidget();
    // Index of the oldest entry still shown. If the log holds 7 more entries than kLogRows, this
    // is 7 and entries 0 to 6 are left out; with a shorter log the difference is negative and
    // becomes 0.
    const qsizetype first = std::max<qsizetype>(0, state.log.size() - kLogRows);
    // Runs backwards so that the newest entry is on top. The index must be signed: when the first
    // entry is 0 the loop ends by reaching -1, which an unsigned number never would.
    for (qsizetype i = state.log.size() - 1; i >= first; --i) {
        const ImportLogEntry& entry = state.log.at(i);
        auto* row = new QWidget(rowsParent);
        row->setObjectName(QStringLiteral("importLogRow"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        layout->addWidget(entry.success ? new GlyphIcon(Glyph::check, kGreenAccent, 10, row)
                                        : new GlyphIcon(Glyph::close, kRedAccent, 10, row));
        auto* name = new ImportElidedLabel(entry.fileName, row);
        name->setObjectName(QStringLiteral("importLogFileName"));
        name->setStyleSheet(labelStyle(withOpacity(Qt::white, 0.40), 10));
        layout->addWidget(name, 1);
        if (entry.error) {
            // The error asks for the width of its text, up to 240 pixels, and the file name beside
            // it gets what remains. A short message thus leaves more room for the name.
            auto* error = new ImportElidedLabel(*entry.error, row, /*natural=*/true);
            error->setObjectName(QStringLiteral("importLogError"));
            error->setStyleSheet(labelStyle(kRedAccent, 9));
            error->setMaximumWidth(240);
            error->setToolTip(*entry.error); // cut to the row, read whole under the pointer
            layout->addWidget(error);
        }
        m_logRows->addWidget(row);
    }
}

void ImportProgressOverlay::refreshBackgroundCard(const AppLocalizations& l10n) {
    const BackgroundSpectralState& job = m_root.get<BackgroundSpectralNotifier>().state();
    m_backgroundTitle->setText(l10n.backgroundOptimizing(job.processed, job.total));
    m_backgroundEstimate->setText(job.estimate ? QStringLiteral("~") + formatEstimate(*job.estimate)
                                               : QString());
    m_backgroundEstimate->setVisible(job.estimate.has_value());
    // Guards against an empty job in the same way as the import's bar; 30 of 120 tracks give 0.25.
    m_backgroundBar->set(job.total < 1 ? 0.0 : double(job.processed) / job.total, withOpacity(kViolet, 0.60));
    m_backgroundUpdated->setText(l10n.backgroundEnhanced(job.updated));
    // Hidden until the job has improved at least one track, so the card does not announce a zero.
    m_backgroundUpdated->setVisible(job.updated > 0);
    m_backgroundCard->adjustSize();
}

// The log and the button's arrow change at once through refresh(), while the width follows over
// the animation's 300 ms, moving the card's left edge through setCardWidth().
void ImportProgressOverlay::toggleExpanded() {
    m_expanded = !m_expanded;
    m_widthAnimation->stop();
    // Starts from the width reached so far, so a second tap during the animation turns it round
    // without a jump.
    m_widthAnimation->setStartValue(m_cardWidth);
    m_widthAnimation->setEndValue(m_expanded ? kExpandedCardWidth : kCardWidth);
    m_widthAnimation->start();
    refresh();
}

void ImportProgressOverlay::togglePause() {
    ImportController& controller = m_root.get<ImportController>();
    // What the card shows decides, so a click always does what the button showed.
    if (m_root.get<ImportStateHolder>().get().status == ImportStatus::paused) {
        controller.resume();
    } else {
        // Any status other than paused ends up here, including one without a running import, since
        // the shortcut works even when the button is hidden.
        controller.pause();
    }
}

// Opens the question whether to stop the run and returns its layer at once, without waiting for
// the answer. The import goes on meanwhile; only the confirming button cancels it.
OverlayLayer* ImportProgressOverlay::showCancelConfirmation() {
    // One question at a time: another tap on the stop button gets the layer that is already open.
    if (m_confirmation) {
        return m_confirmation;
    }
    // A copy, unlike in refresh(). The dialog states the counts as they were when it opened and
    // does not follow the run afterwards.
    const ImportState state = m_root.get<ImportStateHolder>().get();
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    // The dialog goes over the whole window. As a child of this overlay it would be cut off by the
    // mask that place() sets around the card.
    QWidget* host = window();

    // Created without a parent because it is handed to the OverlayLayer below; its labels and
    // buttons belong to the card.
    auto* card = new QWidget();
    card->setObjectName(QStringLiteral("importCancelDialog"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#importCancelDialog { background: %1; border-radius: 12px; }")
                            .arg(cssColor(kDialogBackground)));
    card->setFixedWidth(400);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 22, 16, 12);
    column->setSpacing(14);
    auto* title = new QLabel(l10n.importCancelDialogTitle(), card);
    title->setObjectName(QStringLiteral("importCancelDialogTitle"));
    title->setStyleSheet(labelStyle(Qt::white, 16));
    column->addWidget(title);
    auto* content = new QLabel(l10n.importCancelDialogContent(state.processed, state.totalFiles), card);
    content->setObjectName(QStringLiteral("importCancelDialogContent"));
    content->setWordWrap(true);
    content->setStyleSheet(labelStyle(withOpacity(Qt::white, 0.60), 13));
    column->addWidget(content);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    // Makes both buttons alike, differing in text, colour and name; hovering tints the background
    // with a tenth of the text's own colour.
    const auto textButton = [card](const QString& text, const QColor& color, const QString& name) {
        auto* button = new QPushButton(text, card);
        button->setObjectName(name);
        button->setCursor(Qt::PointingHandCursor);
        button->setFlat(true);
        button->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; background: transparent; border: none; "
                           "padding: 8px 12px; font-size: 13px; }"
                           "QPushButton:hover { background: %2; border-radius: 6px; }")
                .arg(cssColor(color), cssColor(withOpacity(color, 0.10))));
        return button;
    };
    QPushButton* keepGoing = textButton(l10n.importContinueAnalyzing(), withOpacity(Qt::white, 0.54),
                                        QStringLiteral("importContinueButton"));
    QPushButton* confirm =
        textButton(l10n.importCancelButton(), kRedAccent, QStringLiteral("importConfirmCancelButton"));
    buttons->addWidget(keepGoing);
    buttons->addWidget(confirm);
    column->addLayout(buttons);

    OverlayLayer::Options options;
    auto* layer = new OverlayLayer(host, card, options);
    m_confirmation = layer;
    // Covers each way in which the layer reports its end, not only the two buttons. Without this,
    // the next tap on stop would return a layer that is already finished.
    connect(layer, &OverlayLayer::finished, this, [this] { m_confirmation = nullptr; });
    // Closes the question and leaves the import untouched. The layer is the context of the
    // connection, so it cannot fire once the layer is gone.
    connect(keepGoing, &QPushButton::clicked, layer, [layer] { layer->finish(0); });
    // The controller is reached through the root: the dialog is gone by the time it acts.
    AppRoot* root = &m_root;
    connect(confirm, &QPushButton::clicked, layer, [layer, root] {
        // The dialog is closed before the cancelling starts, so the state changes that follow meet
        // a card without a question over it. The lambda uses neither the overlay nor the dialog's
        // widgets after this point.
        layer->finish(1);
        root->get<ImportController>().cancel();
    });
    return layer;
}

// Runs for each value of the width animation. The width is stored first, so a refresh() that comes
// in the middle of the animation keeps it instead of jumping to the final one.
void ImportProgressOverlay::setCardWidth(int width) {
    m_cardWidth = width;
    m_importCard->setFixedWidth(width);
    m_importCard->adjustSize();
    // The card hangs from its right edge, so each new width also needs a new position and a new
    // mask.
    place();
}

// Moves the visible card to the lower right corner and fits the mask to it. It has to be called
// after a change of the card's size, of the overlay's size or of the card shown.
void ImportProgressOverlay::place() {
    QWidget* card = m_card == Card::import       ? static_cast<QWidget*>(m_importCard)
                    : m_card == Card::background ? static_cast<QWidget*>(m_backgroundCard)
                                                 : nullptr;
    if (!card) {
        // With no card there is nothing to cut the mask to; refresh() hides the whole overlay in
        // that case, so the unmasked area does not cover the pages.
        clearMask();
        return;
    }
    card->adjustSize();
    // Position is counted from the far edges, so a growing card extends to the left and upwards.
    // In an overlay 1200 wide, a card of 400 starts at 800 less kRightMargin.
    card->move(width() - kRightMargin - card->width(), height() - kBottomMargin - card->height());
    // Only the card (and its shadow) takes the pointer; the pages under the rest stay usable.
    setMask(QRegion(card->geometry().adjusted(-24, -24, 24, 24)));
}

// The card's position is computed, not laid out, so it has to be worked out again when the overlay
// gets a new size.
void ImportProgressOverlay::resizeEvent(QResizeEvent*) {
    place();
}
