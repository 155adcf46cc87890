#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

class AppRoot;

// The square cover picture of one track: the artwork service's picture when it has one, a small
// spinner while it looks, else a placeholder tinted with the track's style and its initial. It
// stores nothing itself: the bytes live in the service's memory cache, the view keeps only the
// picture it shows, so a track whose cover is already known draws it in its first frame.
class DesktopArtwork : public QWidget {
    Q_OBJECT
public:
    struct Track {
        QString trackId;
        std::optional<QString> filePath;
        QString title;
        std::optional<QString> artist;
        QString style;
    };

    // `margin` leaves room around the square for an owner that scales it (a pulse).
    DesktopArtwork(AppRoot& root, double size, double borderRadius, bool showBorder, double margin = 0,
                   QWidget* parent = nullptr);

    // A new track id starts a lookup (at once when shown, else when first shown); the previous
    // picture stays until the answer arrives. Other changes only redraw.
    void setTrack(const Track& track);
    const Track& track() const { return m_track; }

    bool isLoading() const { return m_isLoading; }
    const std::optional<QByteArray>& artworkBytes() const { return m_artworkBytes; }
    // Whether a decoded picture is drawn (false: the loading view or the placeholder).
    bool showsPicture() const { return m_artworkBytes.has_value() && !m_image.isNull(); }

    // Scales the square about its centre; 1 draws it at its size.
    void setContentScale(double scale);
    // Painted over the picture, inside its rounded corners, in the square's own coordinates.
    using Overlay = std::function<void(QPainter&, const QSizeF&)>;
    void setOverlay(Overlay overlay);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void loadArtwork();
    void applyAnswer(std::optional<QByteArray> bytes);
    void setLoading(bool loading);
    void paintFallback(QPainter& painter, const QRectF& box) const;

    AppRoot& m_root;
    double m_size;
    double m_borderRadius;
    bool m_showBorder;
    double m_margin;
    double m_scale = 1.0;
    Overlay m_overlay;
    Track m_track;
    // The id the last lookup was for: a rebuild with the same id looks nothing up again.
    std::optional<QString> m_loadedId;
    // Answers of earlier lookups carry an older number and are dropped.
    quint64 m_lookup = 0;
    std::optional<QByteArray> m_artworkBytes;
    QImage m_image;
    bool m_isLoading = true;
    QVariantAnimation m_spinner;
};
