/*
 * Draws the small fixed-size pieces of the settings page by hand with QPainter, while the tap box
 * leaves its look to a style sheet. The switch and the flag get their value in the constructor and
 * have no setter, so showing another value takes a new widget. Each paint works from that stored
 * value and the widget's current size.
 */
#include "ui/desktop/settings/settings_widgets.h"

#include "ui/desktop/shell/material_icons.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

SettingsSwitch::SettingsSwitch(bool on, QWidget* parent) : TappableWidget(parent), m_on(on) {
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
}

void SettingsSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // At 40x22 the track is 38x18 and the knob 14 wide, with a 2-pixel gap around it: its left
    // edge is at 3 when off and at 23 when on.
    const QRectF track = QRectF(rect()).adjusted(1, 2, -1, -2);
    p.setPen(Qt::NoPen);
    p.setBrush(m_on ? QColor(0x8B, 0x5C, 0xF6) : QColor(255, 255, 255, 40));
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal d = track.height() - 4;
    const qreal x = m_on ? track.right() - 2 - d : track.left() + 2;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
}

SettingsTapBox::SettingsTapBox(QWidget* parent) : TappableWidget(parent) {
    // Without this attribute a plain QWidget subclass ignores the background and border of its
    // style sheet.
    setAttribute(Qt::WA_StyledBackground);
    setCursor(Qt::PointingHandCursor);
}

AboutBadge::AboutBadge(QWidget* parent) : QWidget(parent) { setFixedSize(48, 48); }

void AboutBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, width(), 0);
    gradient.setColorAt(0, QColor(0x8B, 0x5C, 0xF6));
    gradient.setColorAt(1, QColor(0x63, 0x66, 0xF1));
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawRoundedRect(QRectF(rect()), 12, 12);
    // If the icon font can't be loaded, the gradient square is shown alone.
    if (MaterialIcons::ensureLoaded()) {
        p.setFont(MaterialIcons::font(26));
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, MaterialIcons::glyph(QStringLiteral("equalizer")));
    }
}

FlagBadge::FlagBadge(QString languageCode, QWidget* parent) : QWidget(parent), m_code(std::move(languageCode)) {
    setFixedSize(30, 20);
    // Clicks pass through to the widget under the flag.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void FlagBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel outline drawn last on whole pixels.
    const QRectF box(0.5, 0.5, width() - 1.0, height() - 1.0);
    QPainterPath clip;
    clip.addRoundedRect(box, 3, 3);
    p.setClipPath(clip);
    const QColor red(0xC8, 0x10, 0x2E);
    // The match is exact; any other code, even an empty one, gets the crosses below.
    if (m_code == QLatin1String("es")) {
        p.fillRect(box, QColor(0xAA, 0x15, 0x1B));
        p.fillRect(QRectF(box.left(), box.top() + box.height() / 4, box.width(), box.height() / 2),
                   QColor(0xF1, 0xBF, 0x00));
    } else {
        p.fillRect(box, QColor(0x01, 0x21, 0x69));
        const QPointF tl = box.topLeft(), tr = box.topRight(), bl = box.bottomLeft(), br = box.bottomRight();
        // Order matters: the diagonals go first so the upright cross covers their middle, and each
        // white stroke is wider than the red one over it, which leaves a white edge (7 against 4
        // gives 1.5 a side).
        p.setPen(QPen(Qt::white, 4));
        p.drawLine(tl, br);
        p.drawLine(tr, bl);
        p.setPen(QPen(red, 1.5));
        p.drawLine(tl, br);
        p.drawLine(tr, bl);
        const QPointF c = box.center();
        p.setPen(Qt::NoPen);
        p.fillRect(QRectF(c.x() - 3.5, box.top(), 7, box.height()), Qt::white);
        p.fillRect(QRectF(box.left(), c.y() - 3.5, box.width(), 7), Qt::white);
        p.fillRect(QRectF(c.x() - 2, box.top(), 4, box.height()), red);
        p.fillRect(QRectF(box.left(), c.y() - 2, box.width(), 4), red);
    }
    // With the clip still on, the outer half of the outline would be cut away.
    p.setClipping(false);
    p.setPen(QPen(QColor(255, 255, 255, 40), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, 3, 3);
}
