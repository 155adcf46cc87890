#include "ui/desktop/widgets/desktop_artwork.h"

#include "platform/app_root.h"
#include "platform/async.h"
#include "services/artwork_service.h"
#include "ui/desktop/library/track_colors.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/material_icons.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

DesktopArtwork::DesktopArtwork(AppRoot& root, double size, double borderRadius, bool showBorder, double margin,
                               QWidget* parent)
    : QWidget(parent), m_root(root), m_size(size), m_borderRadius(borderRadius), m_showBorder(showBorder),
      m_margin(margin) {
    setFixedSize(sizeHint());
    m_spinner.setStartValue(0.0);
    m_spinner.setEndValue(360.0);
    m_spinner.setDuration(1000);
    m_spinner.setLoopCount(-1);
    connect(&m_spinner, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

QSize DesktopArtwork::sizeHint() const {
    // Rounded up so that a fractional size is not cropped: 40.5 with a margin of 2 is 44.5 and
    // gives a side of 45.
    const int side = static_cast<int>(std::ceil(m_size + 2 * m_margin));
    return QSize(side, side);
}

void DesktopArtwork::setContentScale(double scale) {
    if (scale != m_scale) {
        m_scale = scale;
        update();
    }
}

void DesktopArtwork::setOverlay(Overlay overlay) {
    m_overlay = std::move(overlay);
    update();
}

void DesktopArtwork::setTrack(const Track& track) {
    m_track = track;
    // A hidden view just keeps the track; showEvent() finds the differing id and looks it up then.
    if (isVisible() && m_loadedId != m_track.trackId) {
        loadArtwork();
    }
    update();
}

void DesktopArtwork::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // m_loadedId starts without a value, which differs even from an empty id, so the first show
    // goes through loadArtwork() in either case.
    if (m_loadedId != m_track.trackId) {
        loadArtwork();
    }
    if (m_isLoading && !m_artworkBytes) {
        m_spinner.start();
    }
}

void DesktopArtwork::loadArtwork() {
    m_loadedId = m_track.trackId;
    // Counted up before the early returns, so a track without an id or with a cached cover also
    // outdates a running lookup. If lookup 1 for A is pending and B comes from the cache as 2, A's
    // late answer still carries 1 and is dropped.
    const quint64 lookup = ++m_lookup;
    if (m_track.trackId.isEmpty()) {
        // Nothing to look up by (a view not given its track yet): the placeholder.
        applyAnswer(std::nullopt);
        return;
    }
    auto& service = m_root.get<DesktopArtworkService>();
    // The memory cache first, so a known cover is in the first frame without a spinner.
    if (auto cached = service.getCachedArtwork(m_track.trackId)) {
        applyAnswer(std::move(cached));
        return;
    }
    setLoading(true);
    startOwned(service.getArtwork(m_track.trackId, m_track.filePath, m_track.artist, m_track.title), this,
               [this, lookup](std::optional<QByteArray> bytes) {
                   // The answer for a track the view no longer shows would put the wrong cover up.
                   if (lookup == m_lookup) {
                       applyAnswer(std::move(bytes));
                   }
               });
}

void DesktopArtwork::applyAnswer(std::optional<QByteArray> bytes) {
    m_artworkBytes = std::move(bytes);
    // Bytes that cannot be decoded leave a null image: showsPicture() is then false, but the bytes
    // are set, so the placeholder is painted and not the spinner.
    m_image = m_artworkBytes ? QImage::fromData(*m_artworkBytes) : QImage();
    setLoading(false);
    update();
}

void DesktopArtwork::setLoading(bool loading) {
    m_isLoading = loading;
    // The spinner turns only where it is seen: not while an earlier cover stays up.
    if (loading && isVisible() && !m_artworkBytes) {
        m_spinner.start();
    } else if (!loading) {
        m_spinner.stop();
    }
}

void DesktopArtwork::paintFallback(QPainter& painter, const QRectF& box) const {
    const auto [from, to] = artworkGradient(m_track.style);
    QLinearGradient gradient(box.topLeft(), box.bottomRight());
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(box, gradient);
}

void DesktopArtwork::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Moves the origin to the widget's centre, scales, then steps back half a square. With size
    // 100 and margin 10 the widget is 120 wide: at scale 1 the square spans 10 to 110, at 1.1 it
    // spans 5 to 115, still inside the widget.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.scale(m_scale, m_scale);
    painter.translate(-m_size / 2.0, -m_size / 2.0);
    const QRectF box(0, 0, m_size, m_size);
    QPainterPath clip;
    clip.addRoundedRect(box, m_borderRadius, m_borderRadius);
    painter.save();
    painter.setClipPath(clip);
    if (showsPicture()) {
        painter.drawImage(box, m_image);
    } else if (m_isLoading && !m_artworkBytes) {
        paintFallback(painter, box);
        const double side = m_size * 0.3;
        QPen pen(withOpacity(Qt::white, 0.24), 1.5);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        const double angle = m_spinner.currentValue().isValid() ? m_spinner.currentValue().toDouble() : 0.0;
        painter.drawArc(QRectF(box.center() - QPointF(side / 2, side / 2), QSizeF(side, side)),
                        static_cast<int>(-angle * 16), 270 * 16);
    } else {
        paintFallback(painter, box);
        // Below 32 an icon takes the place of the initial; from there on the letter grows with the
        // square, 64 giving a 22 pixel font.
        if (m_size >= 32) {
            QFont font = painter.font();
            font.setPixelSize(std::max(1, static_cast<int>(std::lround(m_size * 0.35))));
            font.setWeight(QFont::ExtraBold);
            painter.setFont(font);
            painter.setPen(withOpacity(Qt::white, 0.5));
            painter.drawText(box, Qt::AlignCenter, artworkInitial(m_track.title));
        } else {
            MaterialIcons::paint(painter, box, QStringLiteral("music_note"), withOpacity(Qt::white, 0.3), m_size * 0.5);
        }
    }
    // Runs before restore(), so the clip still holds for the overlay, and painter settings it
    // changes do not reach the border.
    if (m_overlay) {
        m_overlay(painter, box.size());
    }
    // Drops the clip but keeps the scaling, which was set before save(), so the border follows the
    // square.
    painter.restore();
    if (m_showBorder) {
        painter.setPen(QPen(withOpacity(Qt::white, 0.08), 0.5));
        painter.setBrush(Qt::NoBrush);
        // Inset by half the 0.5 pen width, which keeps the whole stroke within the square.
        painter.drawRoundedRect(box.adjusted(0.25, 0.25, -0.25, -0.25), m_borderRadius, m_borderRadius);
    }
}
