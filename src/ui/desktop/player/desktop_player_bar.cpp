/*
 * Builds the player bar and the small self-painted widgets it is made of. One render pass copies
 * the player's state, the time mode and the language into the children, while two narrower passes
 * refresh just the tempo or the waveform button when only their sources change. Taps run the other
 * way: they call the player or a holder, and the new look comes back through the watchers. Render
 * runs often, so several children compare a value with the one they show before they redraw. The
 * sections have to be built before the watchers are set, because the callbacks write to their
 * widgets.
 */
#include "ui/desktop/player/desktop_player_bar.h"

#include "constants/library_colors.h"
#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_table_state.h"
#include "providers/track_overrides_provider.h"
#include "providers/waveform_notifier.h"
#include "services/cue_service.h"
#include "ui/desktop/player/bars_foreground_painter.h"
#include "ui/desktop/widgets/desktop_artwork.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/track_search.h"
#include "ui/desktop/waveform/mini_waveform.h"
#include "ui/desktop/widgets/animated_value.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

namespace {

// Material Icons code points of the glyphs the bar draws.
namespace glyphs {
constexpr char16_t kShuffle = 0xe043;
constexpr char16_t kSkipPrevious = 0xe045;
constexpr char16_t kSkipNext = 0xe044;
constexpr char16_t kPlay = 0xe037;
constexpr char16_t kPause = 0xe034;
constexpr char16_t kRepeat = 0xe040;
constexpr char16_t kRepeatOne = 0xe041;
constexpr char16_t kMusicNote = 0xe405;
constexpr char16_t kBolt = 0xe3e7;
constexpr char16_t kVolumeUp = 0xe050;
constexpr char16_t kVolumeDown = 0xe04d;
constexpr char16_t kVolumeOff = 0xe04f;
constexpr char16_t kEqualizer = 0xe01d;
constexpr char16_t kFlag = 0xe153;
} // namespace glyphs

const QColor kPreviewAmber = QColor::fromRgb(0xFFFFAB40);


// Draws nothing when the icon font cannot be loaded, so no wrong characters appear in its place.
// The painter keeps the glyph's font and pen afterwards; a caller that goes on drawing has to set
// its own.
void drawGlyph(QPainter& painter, const QRectF& box, char16_t glyph, const QColor& color, int size) {
    if (!MaterialIcons::ensureLoaded()) {
        return;
    }
    painter.setFont(MaterialIcons::font(size));
    painter.setPen(color);
    painter.drawText(box, Qt::AlignCenter, QString(QChar(glyph)));
}

QLabel* label(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color, QWidget* parent,
              bool mono = false) {
    // The parent owns the label. Its colour sits in a style sheet, which wins over the palette, so
    // a later change of colour has to replace the sheet, as render does for the style and key
    // labels.
    auto* l = new QLabel(text, parent);
    QFont font = l->font();
    if (mono) {
        font.setFamily(QStringLiteral("monospace"));
        // The hint lets Qt choose another fixed-width family where none has this name, so the
        // digits of a running time do not shift.
        font.setStyleHint(QFont::Monospace);
    }
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    l->setFont(font);
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(color)));
    return l;
}

// A label of one line that ends with an ellipsis when it does not fit.
class PlayerBarElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // Callers must use this and not setText: the label's own text is the shortened one, and the
    // next resize would overwrite it from m_full.
    void setFullText(const QString& text) {
        if (text != m_full) {
            m_full = text;
            updateGeometry();
        }
        elide();
    }
    // The small minimum lets a layout squeeze the label below the width of its text, which is when
    // the ellipsis appears.
    QSize minimumSizeHint() const override { return QSize(20, QLabel::minimumSizeHint().height()); }
    QSize sizeHint() const override {
        // Measured from the full text: taken from the shown one, a label once shortened would
        // never ask for its width back.
        return QSize(fontMetrics().horizontalAdvance(m_full) + 2, QLabel::sizeHint().height());
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    // The width hints do not depend on the shown text, so shortening it during a resize does not
    // make the layout ask for another width.
    void elide() { setText(fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(0, width()))); }
    QString m_full;
};

// The 100-pixel volume slider: drags set the volume at once.
class VolumeSlider : public QWidget {
public:
    VolumeSlider(std::function<void(double)> onChange, QWidget* parent)
        : QWidget(parent), m_onChange(std::move(onChange)) {
        setFixedSize(100, 24);
        setCursor(Qt::PointingHandCursor);
    }
    // The way in for the player's own volume. It repaints but does not call the callback, so
    // showing a volume cannot set off another change of it. The value is expected to lie in 0 to
    // 1, since it is not clamped here.
    void setValue(double value) {
        if (value != m_value) {
            m_value = value;
            update();
        }
    }
    double value() const { return m_value; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        // Ten pixels stay free at each end for the knob, which has a radius of 5; drag uses the
        // same margins, so the two have to change together.
        const double left = 10, right = width() - 10.0, y = height() / 2.0;
        const double x = left + (right - left) * m_value;
        p.setPen(Qt::NoPen);
        p.setBrush(white(0.08));
        p.drawRoundedRect(QRectF(left, y - 1.5, right - left, 3), 1.5, 1.5);
        p.setBrush(white(0.54));
        p.drawRoundedRect(QRectF(left, y - 1.5, x - left, 3), 1.5, 1.5);
        p.setBrush(white(0.70));
        p.drawEllipse(QPointF(x, y), 5, 5);
    }
    void mousePressEvent(QMouseEvent* event) override { drag(event->position().x()); }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (event->buttons() & Qt::LeftButton) {
            drag(event->position().x());
        }
    }

private:
    void drag(double x) {
        // With a width of 100 the track is 80 long: a pointer at 70 gives (70 - 10) / 80 = 0.75.
        // Beyond the ends the clamp holds the value at 0 or 1.
        const double value = std::clamp((x - 10) / (width() - 20.0), 0.0, 1.0);
        // The knob follows the pointer at once, without waiting for the player; setValue with the
        // same number then repaints nothing.
        m_value = value;
        update();
        m_onChange(value);
    }
    std::function<void(double)> m_onChange;
    // Shown until the first render brings the player's volume.
    double m_value = 0.75;
};

// A control that does nothing is no stop of the keyboard, as the toolkit's disabled controls.
// A focused one passes the focus on to the next stop, so the window's keys keep working.
void keyboardStopWhile(QWidget* control, bool acts) {
    // A new policy does not take the focus from a control that already has it, which is why the
    // rest of this function moves it on by hand.
    control->setFocusPolicy(acts ? Qt::TabFocus : Qt::NoFocus);
    if (acts || !control->hasFocus()) {
        return;
    }
    // The focus chain is a ring, so the walk ends when it comes back to the control.
    for (QWidget* next = control->nextInFocusChain(); next && next != control;
         next = next->nextInFocusChain()) {
        // The test looks at the Tab bit only, so widgets with Qt's strong or wheel focus count as
        // stops too.
        if ((next->focusPolicy() & Qt::TabFocus) && next->isVisible() && next->isEnabled()) {
            next->setFocus(Qt::TabFocusReason);
            return;
        }
    }
    // With no other stop to be found, the window itself takes the focus.
    control->window()->setFocus(Qt::OtherFocusReason);
}

} // namespace

// ---------------------------------------------------------------------------------------------

PlayerIconButton::PlayerIconButton(char16_t glyph, int iconSize, int boxSize, QWidget* parent)
    : TappableWidget(parent), m_glyph(glyph), m_iconSize(iconSize), m_color(white(0.7)) {
    // The box is the area that takes clicks, and it stays the same whatever the size of the icon
    // in it.
    setFixedSize(boxSize, boxSize);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void PlayerIconButton::setGlyph(char16_t glyph) {
    if (glyph != m_glyph) {
        m_glyph = glyph;
        update();
    }
}

void PlayerIconButton::setColor(const QColor& color) {
    if (color != m_color) {
        m_color = color;
        update();
    }
}

// Active is the button's own state, apart from Qt's enabled flag: the cursor, the keyboard stop
// and the mouse handling follow it, while the colour is left to the caller.
void PlayerIconButton::setActive(bool active) {
    m_active = active;
    setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
    keyboardStopWhile(this, active);
}

// The first call creates the animation with this look as its start, so the box appears at once;
// later calls fade to the new fill and border. `ms` is read by the first call only. A button that
// never gets this call is drawn without a box.
void PlayerIconButton::setBoxLook(const QColor& fill, const QColor& border, int ms) {
    const QVariant look = QVariant::fromValue(QList<QColor>{fill, border});
    if (!m_box) {
        m_box = new AnimatedValue(this, ms, QEasingCurve::Linear, look);
        update();
    }
    m_box->animateTo(look);
}

void PlayerIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (m_box) {
        // In the order setBoxLook packs them: the fill at 0, the border at 1.
        const QList<QColor> box = m_box->colors();
        painter.setPen(QPen(box.at(1), 1));
        painter.setBrush(box.at(0));
        // Half a pixel inwards, so the 1-pixel border lies on whole pixels and is not cut off at
        // the widget's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
    drawGlyph(painter, rect(), m_glyph, m_color, m_iconSize);
}

void PlayerIconButton::mouseReleaseEvent(QMouseEvent* event) {
    // The tap counts on release inside the box, so a press can be taken back by moving off before
    // letting go.
    if (m_active && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Q_EMIT tapped();
    }
}

// ---------------------------------------------------------------------------------------------

PlayPauseButton::PlayPauseButton(QWidget* parent)
    : TappableWidget(parent), m_hover(new AnimatedValue(this, 150, QEasingCurve::Linear, 0.0)),
      m_swap(new AnimatedValue(this, 200, QEasingCurve::Linear, 1.0)) {
    // The circle is 38 across at rest; the remaining pixels give it room to grow under the
    // pointer.
    setFixedSize(44, 44);
    // It becomes a keyboard stop only when setEnabledLook is told that there is something to play.
    setFocusPolicy(Qt::NoFocus);
}

void PlayPauseButton::setPlaying(bool playing) {
    if (playing != m_playing) {
        m_playing = playing;
        // The new icon grows in from nothing while the old one shrinks away.
        m_swap->jumpTo(0.0);
        // The jump back to 0 has to come first: from its resting value of 1 the animation would
        // have nothing to cross.
        m_swap->animateTo(1.0);
        update();
    }
}

void PlayPauseButton::setEnabledLook(bool enabled) {
    m_enabled = enabled;
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    keyboardStopWhile(this, enabled);
    // The hover level depends on the enabled state as well as on the pointer. The pointer may be
    // resting on the button when a track is loaded, and no new hover event would come then.
    hoverChanged();
    update();
}

void PlayPauseButton::hoverChanged() {
    // A disabled button stays at level 0 even under the pointer, so it neither grows nor glows.
    m_hover->animateLevelTo(m_enabled && isHovered() ? 1.0 : 0.0);
}

void PlayPauseButton::mouseReleaseEvent(QMouseEvent* event) {
    if (m_enabled && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Q_EMIT tapped();
    }
}

void PlayPauseButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const qreal hover = m_hover->real();
    // Full hover takes the radius from 19 to 20.52; the glyph grows by the same factor.
    const double scale = 1.0 + 0.08 * hover;
    const QPointF centre = QRectF(rect()).center();
    const double radius = 19 * scale;
    if (hover > 0) {
        painter.setPen(Qt::NoPen);
        // Six faint discs are laid on each other from the outside in. The inner area gathers all
        // six layers and the rim just one, which gives a soft edge without a blur. Each layer has
        // a sixth of the full 0.2, scaled by the hover level.
        for (int i = 6; i >= 1; --i) {
            painter.setBrush(white(0.2 / 6 * hover));
            painter.drawEllipse(centre, radius + i, radius + i);
        }
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_enabled ? QColor(Qt::white) : white(0.12));
    painter.drawEllipse(centre, radius, radius);
    const QColor ink = m_enabled ? QColor::fromRgb(0xFF0A0A0A) : white(0.24);
    const qreal swap = m_swap->real();
    // Draws one icon at `size`, its share of the swap from 0 to 1. Without hover, a quarter of the
    // way through, the new icon has 22 * 0.25 = 5.5, rounded to 6 pixels, and the old one 16.5,
    // rounded to 17.
    const auto glyph = [&](const auto& shape, qreal size) {
        const double r = radius * size;
        // Besides skipping what nobody could see, this bound keeps a font size of 0 from being
        // asked for: a half-width just above 0.5 still rounds to 1 pixel.
        if (r > 0.5) {
            drawGlyph(painter, QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), shape, ink,
                      static_cast<int>(std::lround(22 * scale * size)));
        }
    };
    glyph(m_playing ? glyphs::kPause : glyphs::kPlay, swap);
    // The old icon is the opposite of the current state, so it needs no field of its own; at 1 the
    // swap is over and it is left out.
    if (swap < 1) {
        glyph(m_playing ? glyphs::kPlay : glyphs::kPause, 1 - swap);
    }
}

// ---------------------------------------------------------------------------------------------

PulsingArtwork::PulsingArtwork(AppRoot& root, QWidget* parent)
    : QWidget(parent), m_picture(new DesktopArtwork(root, 48, 10, true, 4, this)) {
    setFixedSize(m_picture->sizeHint()); // 48 plus room for the glow and the pulse
    m_picture->move(0, 0);
    // The picture swells to 1.06 and back within one loop. Equal first and last values keep the
    // endless loop from jumping, and the same holds for the glow below.
    m_pulse.setDuration(2400);
    m_pulse.setKeyValueAt(0, 1.0);
    m_pulse.setKeyValueAt(0.5, 1.06);
    m_pulse.setKeyValueAt(1, 1.0);
    m_pulse.setEasingCurve(QEasingCurve::InOutQuad);
    m_pulse.setLoopCount(-1);
    m_glow.setDuration(3600);
    m_glow.setKeyValueAt(0, 0.15);
    m_glow.setKeyValueAt(0.5, 0.45);
    m_glow.setKeyValueAt(1, 0.15);
    m_glow.setLoopCount(-1);
    // The bars run from 0 to 1, a full period of their wave, so the end of one loop meets the
    // start of the next.
    m_bars.setDuration(600);
    m_bars.setStartValue(0.0);
    m_bars.setEndValue(1.0);
    m_bars.setLoopCount(-1);
    for (QVariantAnimation* animation : {&m_pulse, &m_glow, &m_bars}) {
        connect(animation, &QVariantAnimation::valueChanged, this, &PulsingArtwork::animate);
    }
    // Only the end is fixed here; setPlaying sets the start to wherever the pulse has got to.
    m_settle.setDuration(300);
    m_settle.setEndValue(1.0);
    m_settle.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_settle, &QVariantAnimation::valueChanged, this, &PulsingArtwork::animate);
}

// The one source of the scale for both the picture and the glow, so they keep the same size. While
// playing it is the pulse, after a stop the settling animation for as long as that runs, and
// otherwise 1.
double PulsingArtwork::pulseScale() const {
    if (m_playing) {
        return m_pulse.currentValue().isValid() ? m_pulse.currentValue().toDouble() : 1.0;
    }
    return m_settle.state() == QAbstractAnimation::Running ? m_settle.currentValue().toDouble() : 1.0;
}

void PulsingArtwork::animate() {
    m_picture->setContentScale(pulseScale());
    update(); // the glow
    // The picture needs an update of its own: the bars in its overlay move on even when the scale
    // stays the same.
    m_picture->update();
}

void PulsingArtwork::setTrack(const TrackMeta& track) {
    const DesktopArtwork::Track next{track.id, track.path, track.title, track.artist, track.displayStyle};
    const DesktopArtwork::Track& shown = m_picture->track();
    // Render calls this on every pass, so the picture is set again only when one of the five
    // fields it is built from differs.
    if (next.trackId != shown.trackId || next.filePath != shown.filePath || next.title != shown.title ||
        next.artist != shown.artist || next.style != shown.style) {
        m_picture->setTrack(next);
    }
}

double PulsingArtwork::barsPhase() const {
    // A paused animation keeps its value, so the phase survives a pause; before there is a valid
    // one it counts as 0.
    return m_bars.currentValue().isValid() ? m_bars.currentValue().toDouble() : 0.0;
}

void PulsingArtwork::setPlaying(bool playing) {
    // Render repeats the same state many times, and without this return each pass would start the
    // animations over.
    if (playing == m_playing) {
        return;
    }
    // Set before any animation starts, because their values lead to animate, where pulseScale
    // chooses its source by this flag.
    m_playing = playing;
    if (playing) {
        m_settle.stop();
        m_pulse.start();
        m_glow.start();
        // After a pause the bars go on from the phase they stopped at, while start would send them
        // back to 0.
        if (m_bars.state() == QAbstractAnimation::Paused) {
            m_bars.resume();
        } else {
            m_bars.start();
        }
    } else {
        // The bars stay where they stopped; the picture settles back to its size.
        m_settle.setStartValue(m_pulse.currentValue().isValid() ? m_pulse.currentValue().toDouble() : 1.0);
        // The start value was read while the pulse still held it, so the picture shrinks from its
        // present size without a jump.
        m_settle.start();
        m_pulse.stop();
        m_glow.stop();
        m_bars.pause();
    }
    if (playing) {
        // The overlay asks for the phase at every paint, so it is set once per start and not once
        // per frame. Without playback it is removed, and the bars go with it.
        m_picture->setOverlay([this](QPainter& painter, const QSizeF& size) {
            BarsForegroundPainter(barsPhase()).paint(painter, size);
        });
    } else {
        m_picture->setOverlay(nullptr);
    }
    animate();
}

void PulsingArtwork::paintEvent(QPaintEvent*) {
    if (!m_playing) {
        return;
    }
    // The violet glow behind the picture, pulsing with it.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double scale = pulseScale();
    // With the origin in the middle the scale grows the box evenly to all sides.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.scale(scale, scale);
    const QRectF box(-24, -24, 48, 48);
    const double glow = m_glow.currentValue().isValid() ? m_glow.currentValue().toDouble() : 0.15;
    painter.setPen(Qt::NoPen);
    // Four stacked shapes, each a pixel wider than the next, carry a quarter of the glow level
    // each, so the light fades outwards. The corner radius grows with them to keep the edge
    // parallel to the picture's.
    for (int i = 4; i >= 1; --i) {
        painter.setBrush(withOpacity(kViolet, glow / 4));
        painter.drawRoundedRect(box.adjusted(-i, -i, i, i), 10 + i, 10 + i);
    }
}

// ---------------------------------------------------------------------------------------------

CueIndicator::CueIndicator(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    // The watch names no track: every change of the cues leads to a fresh lookup for the track
    // shown.
    root.get<CueService>().watch(this, [this] { refresh(); });
}

void CueIndicator::setTrackId(const QString& trackId) {
    if (trackId != m_trackId) {
        m_trackId = trackId;
        refresh();
    }
}

void CueIndicator::refresh() {
    // Without a track id the service is not asked, and the empty list makes the chip disappear.
    const QList<TrackCue> cues = m_trackId.isEmpty() ? QList<TrackCue>{}
                                                     : m_root.get<CueService>().getCuesForTrack(m_trackId);
    QStringList names;
    for (const TrackCue& cue : cues) {
        names << cue.displayName();
    }
    m_count = static_cast<int>(cues.size());
    setToolTip(names.join(QStringLiteral(", ")));
    // The fixed size follows the hint, which is 0 by 0 without cues and grows with the digits, so
    // it has to be set again after each count.
    setFixedSize(sizeHint());
    update();
}

QSize CueIndicator::sizeHint() const {
    if (m_count == 0) {
        return QSize(0, 0);
    }
    QFont font = this->font();
    font.setPixelSize(10);
    font.setBold(true);
    const int text = QFontMetrics(font).horizontalAdvance(QString::number(m_count));
    // Outer gap 8, padding 6, flag 10, gap 3, the digits and padding 6: digits 7 wide make 40. The
    // painting uses the same offsets, so a change here needs one there.
    return QSize(8 + 6 + 10 + 3 + text + 6, 20);
}

void CueIndicator::paintEvent(QPaintEvent*) {
    if (m_count == 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Past the outer gap of 8, a quarter pixel is half the width of the 0.5 pen, which keeps the
    // border inside the widget.
    const QRectF chip(8.25, 0.25, width() - 8.5, height() - 0.5);
    painter.setPen(QPen(withOpacity(kPreviewAmber, 0.25), 0.5));
    painter.setBrush(withOpacity(kPreviewAmber, 0.12));
    painter.drawRoundedRect(chip, 4, 4);
    drawGlyph(painter, QRectF(chip.left() + 6, 0, 10, height()), glyphs::kFlag, withOpacity(kPreviewAmber, 0.7), 10);
    QFont font = this->font();
    font.setPixelSize(10);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(withOpacity(kPreviewAmber, 0.8));
    // The 19 is the padding, the flag and the gap from sizeHint: 6 + 10 + 3.
    painter.drawText(QRectF(chip.left() + 19, 0, chip.width() - 19, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     QString::number(m_count));
}

EnergyMini::EnergyMini(QWidget* parent) : QWidget(parent) { setFixedSize(sizeHint()); }

// Takes the English and the Spanish words in either case. Anything else, an empty word included,
// counts as the medium level 5.
int EnergyMini::energyToLevel(const QString& word) {
    const QString lower = word.toLower();
    if (lower == QLatin1String("low") || lower == QLatin1String("baja")) {
        return 3;
    }
    if (lower == QLatin1String("medium") || lower == QLatin1String("media")) {
        return 5;
    }
    if (lower == QLatin1String("high") || lower == QLatin1String("alta")) {
        return 7;
    }
    if (lower == QLatin1String("very_high") || lower == QStringLiteral("muy alta")) {
        return 9;
    }
    return 5;
}

// Each bound belongs to the colour below it, so the levels 3, 5, 7 and 9 that energyToLevel gives
// get four different colours.
QColor EnergyMini::levelColor(int level) {
    if (level <= 3) {
        return QColor::fromRgb(0xFF00E676);
    }
    if (level <= 5) {
        return QColor::fromRgb(0xFFFFD740);
    }
    if (level <= 7) {
        return QColor::fromRgb(0xFFFFAB40);
    }
    return QColor::fromRgb(0xFFFF5252);
}

void EnergyMini::setEnergy(const QString& word, const AppLocalizations& texts) {
    // The loaded track's record changes with every edit of it: unchanged, nothing redraws.
    const int level = energyToLevel(word);
    // Set before the comparison, because the language or the word can change while the level
    // stays: two words may share one level.
    setToolTip(texts.playerEnergy() + QStringLiteral(": ") + word.toUpper());
    if (level != m_level) {
        m_level = level;
        update();
    }
}

void EnergyMini::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QColor color = levelColor(m_level);
    drawGlyph(painter, QRectF(0, (height() - 14) / 2.0, 14, 14), glyphs::kBolt, withOpacity(color, 0.6), 14);
    painter.setPen(Qt::NoPen);
    // Lit bars grow by 1.2 pixels each: level 5 lights the first five, from 8 to 12.8 high, and
    // leaves the other five at 4. The bars start at 16, to the right of the bolt.
    for (int i = 0; i < 10; ++i) {
        const bool lit = i < m_level;
        const double h = lit ? 8 + 1.2 * i : 4;
        painter.setBrush(lit ? withOpacity(color, 0.6) : white(0.05));
        painter.drawRoundedRect(QRectF(16 + i * 4, (height() - h) / 2.0, 3, h), 1, 1);
    }
}

// ---------------------------------------------------------------------------------------------

DesktopPlayerBar::DesktopPlayerBar(AppRoot& root, QWidget* parent)
    : QWidget(parent), m_root(root), m_player(root.get<DesktopPlayerNotifier>()) {
    setFixedHeight(kHeight);
    auto* row = new QHBoxLayout(this);
    // The top margin of 1 leaves room for the line that paintEvent draws along the upper edge.
    row->setContentsMargins(16, 1, 16, 0);
    row->setSpacing(0);
    // The outer sections have equal shares of the width, 3 to 4 to 3, which is meant to hold the
    // controls in the middle.
    row->addWidget(buildTrackInfo(), 3);
    row->addWidget(buildControls(), 4);
    row->addWidget(buildMetadata(), 3);

    // Every player change goes through the full render, the running position included.
    m_player.watch(this, [this] { render(m_player.state()); });
    // Narrowed to the one flag the button shows, since the rest of the waveform's state has no
    // effect on it.
    root.get<WaveformNotifier>().select(
        this, [](const WaveformState& s) { return s.isExpanded; }, [this](bool) { renderWaveformButton(); });
    // With nothing loaded the button opens the editor on the selected track.
    root.get<TrackTableSelectionHolder>().select(
        this, [](const QSet<QString>& s) { return s.isEmpty(); }, [this](bool) { renderWaveformButton(); });
    root.get<TimeDisplayModeHolder>().watch(this, [this] { render(m_player.state()); });
    root.get<LocaleNotifier>().watch(this, [this] { render(m_player.state()); });
    // The tempo shown is the one in use now: a nudge in the editor, an import or an undo changes
    // it while the track plays. It is all the stores change here (the rest is the track's own),
    // and they change often: every analysis that lands, every edit.
    root.get<TrackOverridesNotifier>().watch(this, [this] { renderTempo(); });
    root.get<AnalysisCacheNotifier>().watch(this, [this] { renderTempo(); });
    // The builders leave texts empty and both alternatives of each section in place, so this first
    // pass is what gives the bar its look.
    render(m_player.state());
}

QString DesktopPlayerBar::formatTime(qint64 seconds) {
    // A negative count reads as zero. Minutes are not turned into hours: 125 gives 2:05 and 3725
    // gives 62:05.
    const qint64 s = std::max<qint64>(0, seconds);
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QWidget* DesktopPlayerBar::buildTrackInfo() {
    auto* section = new QWidget(this);
    auto* stack = new QHBoxLayout(section);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    // The placeholder and the track box sit in the same row with the same stretch; render shows
    // exactly one of them.
    m_placeholder = new QWidget(section);
    auto* placeholderRow = new QHBoxLayout(m_placeholder);
    placeholderRow->setContentsMargins(0, 0, 0, 0);
    placeholderRow->setSpacing(12);
    auto* square = new QLabel(m_placeholder);
    square->setFixedSize(48, 48);
    square->setAlignment(Qt::AlignCenter);
    square->setPixmap(MaterialIcons::pixmap(QStringLiteral("library_music"), white(0.1), 20));
    square->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px;").arg(cssColor(white(0.03))));
    if (MaterialIcons::ensureLoaded()) {
        square->setFont(MaterialIcons::font(20));
        // Setting a text replaces the label's pixmap, so the picture set above stays only when the
        // icon font could not be loaded.
        square->setText(QString(QChar(glyphs::kMusicNote)));
        square->setStyleSheet(square->styleSheet() + QStringLiteral(" color: %1;").arg(cssColor(white(0.1))));
    }
    placeholderRow->addWidget(square);
    m_noPlayback = label(QString(), 12, QFont::Normal, white(0.2), m_placeholder);
    placeholderRow->addWidget(m_noPlayback, 1);
    stack->addWidget(m_placeholder, 1);

    m_trackBox = new QWidget(section);
    auto* row = new QHBoxLayout(m_trackBox);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_artwork = new PulsingArtwork(m_root, m_trackBox);
    row->addWidget(m_artwork);
    row->addSpacing(8);

    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    column->addStretch(1);
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(6);
    m_title = new PlayerBarElidedLabel(m_trackBox);
    {
        QFont font = m_title->font();
        font.setPixelSize(13);
        font.setWeight(QFont::DemiBold);
        m_title->setFont(font);
        m_title->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    }
    // The title gets no stretch, so the badge follows right after the text; the stretch at the end
    // of the row takes up the spare width.
    titleRow->addWidget(m_title);
    m_previewBadge = label(QStringLiteral("Preview 6s"), 8, QFont::Bold, withOpacity(kPreviewAmber, 0.9), m_trackBox);
    m_previewBadge->setStyleSheet(QStringLiteral("color: %1; background: %2; border: 0.5px solid %3; "
                                                 "border-radius: 3px; padding: 1px 4px;")
                                      .arg(cssColor(withOpacity(kPreviewAmber, 0.9)), cssColor(withOpacity(kPreviewAmber, 0.15)),
                                           cssColor(withOpacity(kPreviewAmber, 0.3))));
    titleRow->addWidget(m_previewBadge);
    titleRow->addStretch(1);
    column->addLayout(titleRow);
    auto* secondRow = new QHBoxLayout();
    secondRow->setSpacing(8);
    m_artist = new PlayerBarElidedLabel(m_trackBox);
    {
        QFont font = m_artist->font();
        font.setPixelSize(12);
        m_artist->setFont(font);
        m_artist->setStyleSheet(QStringLiteral("color: #AAAAAA; background: transparent;"));
    }
    secondRow->addWidget(m_artist);
    m_style = label(QString(), 9, QFont::DemiBold, Qt::white, m_trackBox);
    m_style->setObjectName(QStringLiteral("playerBarStyle"));
    secondRow->addWidget(m_style);
    secondRow->addStretch(1);
    column->addLayout(secondRow);
    column->addStretch(1);
    row->addLayout(column, 1);
    row->addSpacing(10);

    // The number and its caption share one box, so renderTempo can hide both in a single call.
    m_bpmBox = new QWidget(m_trackBox);
    auto* bpmColumn = new QVBoxLayout(m_bpmBox);
    bpmColumn->setContentsMargins(0, 0, 6, 0);
    bpmColumn->setSpacing(0);
    bpmColumn->addStretch(1);
    m_bpm = label(QString(), 20, QFont::ExtraBold, Qt::white, m_bpmBox, true);
    m_bpm->setObjectName(QStringLiteral("playerBarBpm"));
    m_bpm->setAlignment(Qt::AlignCenter);
    bpmColumn->addWidget(m_bpm);
    auto* caption = label(QStringLiteral("BPM"), 9, QFont::Bold, QColor::fromRgb(0xFF777777), m_bpmBox);
    caption->setAlignment(Qt::AlignCenter);
    bpmColumn->addWidget(caption);
    bpmColumn->addStretch(1);
    row->addWidget(m_bpmBox);

    m_camelotBox = new QWidget(m_trackBox);
    // Render's style sheet selects the box by this name; without a selector the border and
    // background would also reach the labels inside.
    m_camelotBox->setObjectName(QStringLiteral("camelotBadge"));
    auto* camelotColumn = new QVBoxLayout(m_camelotBox);
    camelotColumn->setContentsMargins(8, 2, 8, 2);
    camelotColumn->setSpacing(0);
    m_camelot = label(QString(), 16, QFont::ExtraBold, Qt::white, m_camelotBox, true);
    m_camelot->setAlignment(Qt::AlignCenter);
    camelotColumn->addWidget(m_camelot);
    m_keyName = label(QString(), 9, QFont::DemiBold, QColor::fromRgb(0xFF777777), m_camelotBox);
    m_keyName->setAlignment(Qt::AlignCenter);
    camelotColumn->addWidget(m_keyName);
    // Stretches above and below keep the badge at its own height, centred, where it would
    // otherwise fill the bar.
    auto* camelotHolder = new QVBoxLayout();
    camelotHolder->addStretch(1);
    camelotHolder->addWidget(m_camelotBox);
    camelotHolder->addStretch(1);
    row->addLayout(camelotHolder);
    m_cues = new CueIndicator(m_root, m_trackBox);
    auto* cueHolder = new QVBoxLayout();
    cueHolder->addStretch(1);
    cueHolder->addWidget(m_cues);
    cueHolder->addStretch(1);
    row->addLayout(cueHolder);
    stack->addWidget(m_trackBox, 1);
    return section;
}

QWidget* DesktopPlayerBar::buildControls() {
    auto* section = new QWidget(this);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addStretch(1);

    auto* controls = new QHBoxLayout();
    controls->setSpacing(4);
    controls->addStretch(1);
    m_shuffle = new PlayerIconButton(glyphs::kShuffle, 18, 32, section);
    m_previous = new PlayerIconButton(glyphs::kSkipPrevious, 24, 36, section);
    // The row reserves the 38-px circle only; the button's own widget is larger for its hover
    // growth and glow and floats centred over that place, so the 36-px waveform strip still fits.
    m_playSlot = new QWidget(section);
    m_playSlot->setFixedSize(38, 38);
    // The layout places only the slot; eventFilter hears of its moves and sizes and takes the
    // floating button along.
    m_playSlot->installEventFilter(this);
    m_next = new PlayerIconButton(glyphs::kSkipNext, 24, 36, section);
    m_repeat = new PlayerIconButton(glyphs::kRepeat, 18, 32, section);
    for (QWidget* w : std::initializer_list<QWidget*>{m_shuffle, m_previous, m_playSlot, m_next, m_repeat}) {
        controls->addWidget(w);
    }
    m_playPause = new PlayPauseButton(section);
    // The button overlaps its neighbours' area, so it has to lie above them to be seen whole and
    // to get the clicks.
    m_playPause->raise();
    controls->addStretch(1);
    column->addLayout(controls);

    // Shuffle and repeat are plain calls, while the other transport commands are tasks that are
    // started and not waited for. In both cases the buttons change their look in render, not here.
    connect(m_shuffle, &PlayerIconButton::tapped, this, [this] { m_player.toggleShuffle(); });
    connect(m_previous, &PlayerIconButton::tapped, this,
            [this] { fireAndForget(m_player.previous(), "[Player] previous"); });
    connect(m_playPause, &PlayPauseButton::tapped, this,
            [this] { fireAndForget(m_player.togglePlayPause(), "[Player] play/pause"); });
    connect(m_next, &PlayerIconButton::tapped, this, [this] { fireAndForget(m_player.next(), "[Player] next"); });
    connect(m_repeat, &PlayerIconButton::tapped, this, [this] { m_player.toggleRepeat(); });
    // Tab goes through the row as it reads, the floating circle in its place (set once the
    // circle listens, and so takes the keyboard).
    QWidget::setTabOrder(m_previous, m_playPause);
    QWidget::setTabOrder(m_playPause, m_next);

    auto* times = new QHBoxLayout();
    times->setSpacing(8);
    m_positionLabel = label(QString(), 10, QFont::Normal, white(0.4), section, true);
    times->addWidget(m_positionLabel);
    // The waveform and the empty strip share this place between the two times, with the same
    // stretch, and render shows one of them at a time.
    m_miniWaveform = new MiniWaveform(m_root, section);
    times->addWidget(m_miniWaveform, 1);
    m_emptySlider = new QWidget(section);
    m_emptySlider->setFixedHeight(kEmptySliderHeight);
    m_emptySlider->setAttribute(Qt::WA_StyledBackground, true);
    m_emptySlider->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(cssColor(white(0.02))));
    times->addWidget(m_emptySlider, 1);
    m_durationLabel = label(QString(), 10, QFont::Normal, white(0.4), section, true);
    m_durationLabel->setCursor(Qt::PointingHandCursor);
    // A label has no click signal, so eventFilter catches the release and switches between the
    // total and the remaining time.
    m_durationLabel->installEventFilter(this);
    times->addWidget(m_durationLabel);
    column->addLayout(times);
    column->addStretch(1);
    return section;
}

QWidget* DesktopPlayerBar::buildMetadata() {
    auto* section = new QWidget(this);
    auto* row = new QHBoxLayout(section);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    m_energy = new EnergyMini(section);
    row->addWidget(m_energy);
    row->addSpacing(16);
    m_mute = new PlayerIconButton(glyphs::kVolumeUp, 18, 24, section);
    row->addWidget(m_mute);
    row->addSpacing(4);
    // Each step of a drag starts its own volume call, and the slider does not wait for it to
    // finish.
    m_volume = new VolumeSlider([this](double v) { fireAndForget(m_player.setVolume(v), "[Player] volume"); }, section);
    row->addWidget(m_volume);
    row->addSpacing(16);
    m_waveformButton = new PlayerIconButton(glyphs::kEqualizer, 16, 32, section);
    row->addWidget(m_waveformButton);

    connect(m_mute, &PlayerIconButton::tapped, this, [this] { fireAndForget(m_player.toggleMute(), "[Player] mute"); });
    connect(m_waveformButton, &PlayerIconButton::tapped, this, [this] { toggleWaveform(m_root); });
    return section;
}

bool DesktopPlayerBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_playSlot && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        // The slot and the button have the same parent, so this geometry can be used for the
        // button without mapping.
        const QRect slot = m_playSlot->geometry();
        // QRect's centre rounds down, and the -1 makes up for it: a slot at 0,0 of 38 by 38 has
        // its centre at 18,18, and 18 - (22 - 1) puts the 44-pixel button at -3,-3, three pixels
        // over on every side.
        m_playPause->move(slot.center() - QPoint(m_playPause->width() / 2 - 1, m_playPause->height() / 2 - 1));
        // The slot still has to handle its own event, so it is not swallowed.
        return false;
    }
    if (watched == m_durationLabel && event->type() == QEvent::MouseButtonRelease) {
        auto& mode = m_root.get<TimeDisplayModeHolder>();
        // The label is not written here: the watch on this holder runs render, which sets the text
        // for the new mode.
        mode.set(!mode.get());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Writes the complete look from `state` each time, whatever was shown before, so it can run in any
// order after a player change, a switch of language or a flip of the time mode.
void DesktopPlayerBar::render(const PlayerState& state) {
    const AppLocalizations& texts = AppLocalizations::of(m_root);
    const bool loaded = state.currentTrack.has_value();

    m_placeholder->setVisible(!loaded);
    m_trackBox->setVisible(loaded);
    m_noPlayback->setText(texts.playerNoPlayback());
    if (loaded) {
        const TrackMeta& track = *state.currentTrack;
        m_artwork->setTrack(track);
        m_artwork->setPlaying(state.isPlaying);
        static_cast<PlayerBarElidedLabel*>(m_title)->setFullText(track.title);
        m_previewBadge->setVisible(state.isPreviewMode);
        // A missing artist hides the label, and the empty text below keeps the last track's name
        // out of it.
        m_artist->setVisible(track.artist.has_value());
        static_cast<PlayerBarElidedLabel*>(m_artist)->setFullText(track.artist.value_or(QString()));
        const QColor genre = LibraryColorsStatic::getGenreColor(track.displayStyle);
        m_style->setText(track.displayStyle);
        m_style->setVisible(!track.displayStyle.isEmpty());
        restyle(m_style, QStringLiteral("color: %1; background: %2; border-radius: 4px; padding: 1px 5px;")
                                   .arg(cssColor(withOpacity(genre, 0.8)), cssColor(withOpacity(genre, 0.12))));
        renderTempo();
        m_camelotBox->setVisible(track.camelot.has_value());
        if (track.camelot) {
            const QColor c = camelotBadgeColor(*track.camelot);
            m_camelot->setText(*track.camelot);
            restyle(m_camelot, QStringLiteral("color: %1; background: transparent;").arg(cssColor(c)));
            restyle(m_camelotBox,
                QStringLiteral("#camelotBadge { background: %1; border: 0.5px solid %2; border-radius: 6px; }")
                    .arg(cssColor(withOpacity(c, 0.15)), cssColor(withOpacity(c, 0.3))));
            m_camelotBox->setAttribute(Qt::WA_StyledBackground, true);
        }
        m_keyName->setVisible(track.key.has_value());
        m_cues->setVisible(!track.id.isEmpty());
        // The chip looks its cues up again only when the id differs; later changes to the same
        // track's cues reach it through its own watch.
        m_cues->setTrackId(track.id);
        m_keyName->setText(track.key.value_or(QString()));
    } else {
        // The track box is hidden now, but its endless animations have to be stopped separately.
        // Its texts stay as they were until the next track overwrites them.
        m_artwork->setPlaying(false);
    }

    const QColor dimmed = loaded ? white(0.7) : white(0.12);
    m_shuffle->setColor(state.isShuffled ? kViolet : white(0.3));
    m_shuffle->setToolTip(texts.playerShuffle());
    m_previous->setColor(dimmed);
    m_previous->setToolTip(texts.playerPrevious());
    m_next->setColor(dimmed);
    m_next->setToolTip(texts.playerNext());
    // The glyph tells repeating one track from the rest, and the colour tells on from off, so the
    // three modes look different.
    m_repeat->setGlyph(state.repeatMode == RepeatMode::one ? glyphs::kRepeatOne : glyphs::kRepeat);
    m_repeat->setColor(state.repeatMode == RepeatMode::off ? white(0.3) : kViolet);
    m_repeat->setToolTip(texts.playerRepeat());
    for (PlayerIconButton* button : {m_shuffle, m_previous, m_next, m_repeat}) {
        button->setActive(loaded);
        if (!loaded) {
            // Without a track the opacity is capped at 0.12, so an active shuffle or repeat is
            // dimmed like the others. The minimum leaves a colour that is fainter already as it
            // is.
            button->setColor(withOpacity(button->color(), std::min(button->color().alphaF(), 0.12f)));
        }
    }
    m_playPause->setEnabledLook(loaded);
    m_playPause->setPlaying(state.isPlaying);

    // The cast cuts off fractions, so 61.9 seconds read 1:01 until the next full second.
    const qint64 position = std::chrono::duration_cast<std::chrono::seconds>(state.position).count();
    const qint64 duration = std::chrono::duration_cast<std::chrono::seconds>(state.duration).count();
    m_positionLabel->setText(formatTime(position));
    // The remainder is taken from whole seconds, so both times add up to the total: 65 of 200
    // shows 1:05 and -2:15. Should the position run past the end, formatTime holds the remainder
    // at 0:00.
    m_durationLabel->setText(m_root.get<TimeDisplayModeHolder>().get()
                                 ? QStringLiteral("-") + formatTime(duration - position)
                                 : formatTime(duration));
    m_miniWaveform->setVisible(loaded);
    m_emptySlider->setVisible(!loaded);

    m_energy->setVisible(loaded);
    if (loaded) {
        m_energy->setEnergy(state.currentTrack->displayEnergy, texts);
    }
    // The bounds are exclusive: exactly 0.5 already shows the lower speaker, and only 0 shows the
    // crossed-out one.
    m_mute->setGlyph(state.volume > 0.5 ? glyphs::kVolumeUp : state.volume > 0 ? glyphs::kVolumeDown
                                                                               : glyphs::kVolumeOff);
    m_mute->setColor(state.volume == 0 ? withOpacity(kRed, 0.6) : white(0.38));
    m_mute->setToolTip(state.volume > 0 ? texts.playerMute() : texts.playerRestoreVolume());
    m_mute->setActive(loaded);
    static_cast<VolumeSlider*>(m_volume)->setValue(state.volume);
    // The button also depends on whether a track is loaded, and its own watches cover only the
    // waveform and the selection.
    renderWaveformButton();
}

namespace {

// The first track of the library's selection, in the order the table shows it.
std::optional<TrackMeta> firstSelectedTrack(AppRoot& root) {
    // Without a selection there is nothing to look up, so the table's order is not asked for.
    if (root.get<TrackTableSelectionHolder>().get().isEmpty()) {
        return std::nullopt;
    }
    for (const QString& id : selectedIdsInOrder(root)) {
        QList<TrackMeta> copies = libraryTrackCopies(root, {id});
        // A selected id may have no track in the library; such ids are passed over until one gives
        // a track.
        if (!copies.isEmpty()) {
            return std::move(copies.first());
        }
    }
    return std::nullopt;
}

} // namespace

void DesktopPlayerBar::toggleWaveform(AppRoot& root) {
    WaveformNotifier& waveform = root.get<WaveformNotifier>();
    // Closing comes first because it needs neither a track nor a selection.
    if (waveform.state().isExpanded) {
        waveform.setExpanded(false);
        return;
    }
    DesktopPlayerNotifier& player = root.get<DesktopPlayerNotifier>();
    if (!player.state().currentTrack) {
        const std::optional<TrackMeta> selected = firstSelectedTrack(root);
        if (!selected) {
            // With nothing loaded and nothing selected the editor would have no track to show, so
            // it stays closed.
            return;
        }
        // Loaded, not played: cues and the grid need no sound device. The track is in place at
        // once; only stopping what played before waits.
        fireAndForget(player.loadTrack(*selected), "[Player] load");
    }
    // Only after the load, so that the editor opens with a current track in place.
    waveform.setExpanded(true);
}

void DesktopPlayerBar::renderTempo() {
    const std::optional<TrackMeta>& track = m_player.state().currentTrack;
    // Without a track the whole track box is hidden, and render calls this again once there is
    // one.
    if (!track) {
        return;
    }
    // The lookup gives a pointer to the entry, null when the track has no analysis; it is passed
    // on as null then, and the tempo comes from what is left.
    const AnalysisPtr* analysis = m_root.get<AnalysisCacheNotifier>().state().find(track->id);
    const std::optional<double> tempo =
        TrackMeta::tempoInUse(*track, analysis ? analysis->get() : nullptr,
                              m_root.get<TrackOverridesNotifier>().state().find(track->id));
    // Unchanged, neither redraws.
    m_bpmBox->setVisible(tempo.has_value());
    // Always two decimals, so 128 reads 128.00. Without a tempo the 0.00 written here is out of
    // sight, as the box is hidden.
    m_bpm->setText(QString::number(tempo.value_or(0), 'f', 2));
}

void DesktopPlayerBar::renderWaveformButton() {
    const AppLocalizations& texts = AppLocalizations::of(m_root);
    const bool expanded = m_root.get<WaveformNotifier>().state().isExpanded;
    // A loaded track or a selection is enough for a tap to open the editor, the same two cases
    // toggleWaveform handles.
    const bool opens = m_player.state().currentTrack.has_value() ||
                       !m_root.get<TrackTableSelectionHolder>().get().isEmpty();
    // An open editor can be closed even when nothing is loaded or selected, so the button has to
    // stay active then.
    m_waveformButton->setActive(opens || expanded);
    m_waveformButton->setColor(expanded ? kViolet : white(opens ? 0.3 : 0.1));
    m_waveformButton->setToolTip(expanded ? texts.playerCloseWaveform() : texts.playerExpandWaveform());
    // The closed look keeps the border violet at opacity 0, so the fade changes only its opacity
    // and passes through no other hue.
    m_waveformButton->setBoxLook(expanded ? withOpacity(kViolet, 0.15) : white(0.03),
                                 withOpacity(kViolet, expanded ? 0.3 : 0), 200);
}

void DesktopPlayerBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The background has to come first, as the one-pixel line along the top is drawn over it.
    painter.fillRect(rect(), QColor::fromRgb(0xFF0A0A0A));
    painter.fillRect(QRect(0, 0, width(), 1), QColor::fromRgb(0xFF0E0E0E));
}
