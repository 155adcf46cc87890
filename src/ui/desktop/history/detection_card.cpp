/*
 * Shows one detected track as a card that unfolds from a header line into a panel with facts,
 * analysis, actions and links. Nothing in the card's content is updated in place: a new track, an
 * arrived cover, a toggle, a preview change or a different library match leads to rebuild, which
 * recomputes the library match, the mix compatibility and the shown values and then builds the
 * widgets from them. The build methods therefore rely on those members being set first. Actions go
 * out through the services and notifiers of the app root, while paintEvent draws the card's
 * background and border beneath the widgets.
 */
#include "ui/desktop/history/detection_card.h"

#include "constants/library_colors.h"
#include "domain/camelot_wheel.h"
#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/app_settings.h"
#include "platform/async.h"
#include "platform/mpv_playback_backend.h"
#include "providers/analysis_cache_provider.h"
#include "providers/track_overrides_provider.h"
#include "providers/desktop_player_notifier.h"
#include "providers/detection_library_index_provider.h"
#include "providers/flow_designer_provider.h"
#include "providers/shell_providers.h"
#include "services/detection_artwork_service.h"
#include "services/detection_preview_player.h"
#include "services/favorites_service.h"
#include "services/folders_service.h"
#include "ui/desktop/history/history_environment.h"
#include "ui/desktop/history/history_widgets.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/widgets/elided_text_label.h"
#include "ui/desktop/widgets/flow_layout.h"
#include "ui/desktop/widgets/tappable_widget.h"
#include "ui/desktop/widgets/tinted_pill.h"
#include "ui/desktop/widgets/animated_value.h"
#include "ui/desktop/widgets/ui_style.h"
#include "utils/api_config.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const QColor kDetectionViolet{0xFF8B5CF6u};
const QColor kDetectionRed{0xFFFF5252u};
const QColor kDetectionBlue{0xFF448AFFu};
const QColor kDetectionGrey{0xFF9E9E9Eu};

// A missing Camelot code gives the neutral grey, so callers can pass the optional on without
// checking it first; the genre variant below works the same way.
QColor detectionCamelotColor(const std::optional<QString>& code) {
    return code ? camelotBadgeColor(*code) : kDetectionGrey;
}
QColor detectionGenreColor(const std::optional<QString>& genre) {
    return genre ? LibraryColorsStatic::getGenreColor(*genre) : kDetectionGrey;
}

// The cover tile: the picture when it arrived, else a listening ear on a faint violet square.
class DetectionArtworkTile : public QWidget {
public:
    DetectionArtworkTile(int size, int radius, QWidget* parent) : QWidget(parent), m_radius(radius) {
        setFixedSize(size, size);
    }
    // An invalid glow colour means no ring. The header tile always passes one, the large tile of
    // the panel does so unless the energy is high.
    void setPicture(const QImage& picture, const QColor& glow) {
        m_picture = picture;
        m_glow = glow;
        update();
    }
    bool showsPicture() const { return !m_picture.isNull(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The ring's pen is 2 px wide and centred on the outline, so an inset of 1 px keeps its
        // outer half inside the widget. A 52 px tile thus has a 50 px box.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (m_glow.isValid()) {
            p.setPen(QPen(withOpacity(m_glow, 0.6), 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box, m_radius, m_radius);
        }
        // The clip lies another 1 px inside the box, at the inner edge of the ring, so the picture
        // does not paint over it. For the 52 px tile this leaves 48 px of picture.
        QPainterPath clip;
        clip.addRoundedRect(box.adjusted(1, 1, -1, -1), m_radius, m_radius);
        if (!m_picture.isNull()) {
            p.setClipPath(clip);
            p.drawImage(box, m_picture);
            return;
        }
        // Reached only without a picture, whether it is still loading, failed to load or there is
        // no address for one. The icon takes half the box: 25 px in a 52 px tile.
        p.fillPath(clip, withOpacity(kDetectionViolet, 0.15));
        MaterialIcons::paint(p, box, QStringLiteral("hearing"), withOpacity(kDetectionViolet, 0.8), box.width() / 2);
    }

private:
    int m_radius;
    QImage m_picture;
    QColor m_glow;
};

// A small flat button of the expanded panel: an icon and a label in one colour.
QToolButton* detectionActionButton(const QString& name, const QString& icon, const QString& text, const QColor& color,
                                   QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setIcon(MaterialIcons::icon(icon, color, 16));
    // An empty text makes an icon-only button, which the delete button uses; without this the
    // style would reserve room for a label beside the icon.
    button->setToolButtonStyle(text.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(pixelFont(12, QFont::DemiBold));
    // One colour drives the whole look: text and icon take it as it is, while fill, border and
    // hover use it at opacities of 0.08, 0.25 and 0.16.
    button->setStyleSheet(QStringLiteral("QToolButton { color: %1; background: %2; border: 1px solid %3; border-radius: 8px;"
                                         " padding: 5px 10px; } QToolButton:hover { background: %4; }")
                              .arg(cssColor(color), cssColor(withOpacity(color, 0.08)), cssColor(withOpacity(color, 0.25)),
                                   cssColor(withOpacity(color, 0.16))));
    return button;
}

QWidget* detectionDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.06); border: none;"));
    return line;
}

// A tag of the DJ analysis box: a label on the left, the value in a small coloured tag.
QWidget* detectionAnalysisRow(const QString& label, const QString& value, const QColor& color, QWidget* parent,
                              std::optional<double> bar = std::nullopt) {
    auto* row = new QWidget(parent);
    // The label becomes part of the object name, as in analysisRow_BPM, so the rows of one box can
    // be told apart as long as their labels differ.
    row->setObjectName(QStringLiteral("analysisRow_") + label);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto* line = new QHBoxLayout;
    line->addWidget(historyLabel(label, pixelFont(11), white(0.45), row));
    line->addStretch(1);
    line->addWidget(historyChip(value, color, row, {}, 10, false));
    column->addLayout(line);
    // Without a share no bar is made; of the rows in the analysis box only Energy passes one.
    if (bar) {
        auto* track = new QFrame(row);
        track->setFixedHeight(3);
        const double share = std::clamp(*bar, 0.0, 1.0);
        // The bar is a single frame whose gradient has a hard edge: the colour runs from 0 to the
        // share and the faint white begins 0.0001 later. A share of 0.7 gives stops at 0, 0.7,
        // 0.7001 and 1. The std::min keeps the third stop within the gradient when the share is
        // already 1.
        track->setStyleSheet(QStringLiteral("background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 %1, stop:%2 %1,"
                                            " stop:%3 rgba(255,255,255,0.08), stop:1 rgba(255,255,255,0.08)); border-radius: 1px;")
                                 .arg(cssColor(color))
                                 .arg(share)
                                 .arg(std::min(1.0, share + 0.0001)));
        column->addWidget(track);
    }
    return row;
}

} // namespace

DetectionCard::DetectionCard(AppRoot& root, DetectedTrack track, std::function<void()> onDelete, QWidget* parent)
    : QFrame(parent), m_root(root), m_track(std::move(track)), m_onDelete(std::move(onDelete)) {
    setObjectName(QStringLiteral("detectionCard"));
    setAttribute(Qt::WA_StyledBackground, false);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    HistoryEnvironment& environment = root.get<HistoryEnvironment>();
    // The player receives a closure that makes a backend, not a backend itself. The closure keeps
    // the factory's address, so the factory has to outlive the player.
    PlaybackBackendFactory* factory = &root.get<PlaybackBackendFactory>();
    m_preview = new DetectionPreviewPlayer([factory] { return factory->create(); }, this);
    m_preview->setLength(environment.previewLength);
    m_preview->setDurationWait(environment.previewDurationWait);
    // The preview button gets its icon, label and colour when it is built, so a started or ended
    // preview needs a rebuild to switch between Preview and Stop.
    connect(m_preview, &DetectionPreviewPlayer::previewingChanged, this, [this] { rebuild(); });
    // The watch comes before the first rebuild so that a cover that is already loaded appears in
    // the very first header.
    watchArtwork();
    rebuild();
}

DetectionCard::~DetectionCard() = default;

bool DetectionCard::isPreviewing() const { return m_preview->isPreviewing(); }

void DetectionCard::setTrack(DetectedTrack track) {
    // The addresses have to be compared before the move on the next line replaces the old track.
    // With an unchanged address the loaded pictures and their watch are kept, so an update of
    // other fields does not make the cover flicker.
    const bool newArtwork = track.artworkUrl != m_track.artworkUrl;
    m_track = std::move(track);
    if (newArtwork) {
        // The old pictures are cleared at once; otherwise the new track would show the previous
        // cover until its own arrives, or for good if it has none.
        m_artwork = QImage();
        m_backdrop = QImage();
        watchArtwork();
    }
    rebuild();
}

// Gives how far the card is unfolded, from 0 to 1, for paintEvent. Before the first toggle there
// is no animation object, so the plain flag decides.
qreal DetectionCard::expandLevel() const {
    return m_expandFade ? m_expandFade->real() : (m_expanded ? 1.0 : 0.0);
}

void DetectionCard::setExpanded(bool expanded) {
    if (m_expanded != expanded) {
        m_expanded = expanded;
        // The animation is created on the first toggle only, so cards that are never opened carry
        // none. It starts at the opposite of the target: a first expansion begins at 0.0 and runs
        // to 1.0. Later toggles reuse the same object.
        if (!m_expandFade) {
            m_expandFade = new AnimatedValue(this, kExpandFadeMs, QEasingCurve::Linear, expanded ? 0.0 : 1.0);
        }
        m_expandFade->animateTo(expanded ? 1.0 : 0.0);
        // The panel is added or removed at once by the rebuild; only the tint and the border of
        // the card follow the fade.
        rebuild();
    }
}

// Ties the card to the cover of the current track. Both callers, the constructor and setTrack,
// call rebuild afterwards, so this method may fill the picture members without refreshing the
// widgets itself.
void DetectionCard::watchArtwork() {
    // The old watch goes first, even if the new track has no usable address. Left in place, it
    // could later put the previous track's cover on this card.
    QObject::disconnect(m_artworkWatch);
    if (!m_track.artworkUrl || !isOpenableWebAddress(*m_track.artworkUrl)) {
        return;
    }
    auto& holder = m_root.get<DetectionArtworkService>().artwork(*m_track.artworkUrl);
    const auto apply = [this, &holder] {
        const auto& value = holder.get();
        // The holder may have no value yet, or a value that holds no picture. In both cases the
        // members stay as they are and the tile keeps its placeholder.
        if (value.hasValue() && value.value()) {
            m_artwork = value.value()->picture;
            m_backdrop = value.value()->backdrop;
            rebuild();
        }
    };
    m_artworkWatch = holder.watch(this, apply);
    // A cover that is already in the holder is taken here directly. No rebuild is needed, unlike
    // in the callback, because the caller does one next.
    const auto& value = holder.get();
    if (value.hasValue() && value.value()) {
        m_artwork = value.value()->picture;
        m_backdrop = value.value()->backdrop;
    }
}

// Recomputes the derived state and replaces the content widget. The results are a snapshot: a
// playing track, analysis or override that changes later shows only after the next rebuild.
void DetectionCard::rebuild() {
    const std::shared_ptr<const DetectionLibraryIndex> index = m_root.get<DetectionLibraryIndexProvider>().get();
    // The match must come first, because the shown values below take its analysis and the
    // overrides stored under its track id.
    m_match = index->find(m_track.artist, m_track.title);
    const std::optional<TrackMeta>& playing = m_root.get<CurrentTrackProvider>().get();
    const AnalysisPtr* playingAnalysis =
        playing ? m_root.get<AnalysisCacheNotifier>().state().find(playing->id) : nullptr;
    const OverridesMap& overrides = m_root.get<TrackOverridesNotifier>().state();
    // Compares the detection with the track that is playing now, not with its own library match.
    // Without a playing track both pointers are null, and they are also null when no analysis or
    // override is found for it.
    m_compatibility = detectionCompatibility(m_track, playingAnalysis ? playingAnalysis->get() : nullptr,
                                             playing ? overrides.find(playing->id) : nullptr);
    // Merges the detection with the analysis and overrides of the matched library track. Both are
    // null without a match, which leaves the detection's own values as the source.
    m_shown = detectionShownValues(m_track, m_match ? m_match->analysis.get() : nullptr,
                                   m_match ? overrides.find(m_match->trackId) : nullptr);

    // A rebuild can be set off from inside the old content, for example by a tap on the header or
    // a click on the preview button. The old widget is therefore handed to retireHistoryWidget
    // instead of being deleted here while its signal is still being delivered.
    retireHistoryWidget(m_content);
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("detectionContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    if (m_expanded) {
        column->addWidget(buildPanel());
    }
    m_content = content;
    m_column->addWidget(content);
    // The widgets repaint by themselves, but the background also depends on m_expanded and
    // m_backdrop, so the card asks for its own repaint.
    update();
}

// Looks the track up again after the library index changed and rebuilds only if the result
// differs, so one changed track does not rebuild the widgets of a whole list of cards.
void DetectionCard::libraryIndexChanged() {
    const std::optional<DetectionLibraryIndex::Match> match =
        m_root.get<DetectionLibraryIndexProvider>().get()->find(m_track.artist, m_track.title);
    // Two missing matches count as the same, and m_match is dereferenced only when both sides have
    // a value. With a match on both sides the track id and the analysis pointer must agree, so a
    // replaced analysis for the same track still leads to a rebuild.
    const bool same = match.has_value() == m_match.has_value() &&
                      (!match || (match->trackId == m_match->trackId && match->analysis == m_match->analysis));
    if (!same) {
        rebuild();
    }
}

// Builds the line that is visible in both states of the card. The text column has stretch 1 and
// takes the remaining width, so long titles are elided while the chips, the date and the arrow
// keep their size.
QWidget* DetectionCard::buildHeader() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    const bool spanish = l.isSpanish();
    auto* header = new TappableWidget(this);
    header->setObjectName(QStringLiteral("detectionHeader"));
    header->setCursor(Qt::PointingHandCursor);
    // The whole header is the toggle. The handler reads m_expanded at the moment of the tap, and
    // setExpanded then replaces this very header through rebuild.
    connect(header, &TappableWidget::tapped, this, [this] { setExpanded(!m_expanded); });
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);

    auto* tile = new DetectionArtworkTile(52, 10, header);
    tile->setObjectName(QStringLiteral("artworkTile"));
    tile->setPicture(m_artwork, QColor());
    row->addWidget(tile);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* title = new ElidedTextLabel(m_track.title, pixelFont(14, QFont::Bold), Qt::white, 1, header);
    title->setObjectName(QStringLiteral("detectionTitle"));
    texts->addWidget(title);
    auto* artist = new ElidedTextLabel(m_track.artist, pixelFont(12), white(0.6), 1, header);
    artist->setObjectName(QStringLiteral("detectionArtist"));
    texts->addWidget(artist);
    if (m_track.album) {
        QFont italic = pixelFont(10);
        italic.setItalic(true);
        auto* album = new ElidedTextLabel(*m_track.album, italic, white(0.35), 1, header);
        album->setObjectName(QStringLiteral("detectionAlbum"));
        texts->addWidget(album);
    }
    row->addLayout(texts, 1);

    auto* chips = new QHBoxLayout;
    chips->setSpacing(6);
    // At most one status badge is shown: a library match wins over the cloud badge, even if the
    // detection also came with an analysis.
    if (m_match) {
        auto* badge = historyChip(l.historyInLibrary(), kHistoryBrightGreen, header, QStringLiteral("folder"), 9);
        badge->setObjectName(QStringLiteral("statusBadge"));
        chips->addWidget(badge);
    } else if (m_track.hadAnalysis) {
        auto* badge = historyChip(l.historyInCloud(), kDetectionBlue, header, QStringLiteral("cloud"), 9);
        badge->setObjectName(QStringLiteral("statusBadge"));
        chips->addWidget(badge);
    }
    if (m_compatibility) {
        auto* score = historyChip(QString::number(m_compatibility->score) + QLatin1Char('%'),
                                  detectionScoreColor(m_compatibility->score), header, {}, 11);
        score->setObjectName(QStringLiteral("compatibilityBadge"));
        chips->addWidget(score);
    }
    if (m_shown.bpm) {
        // The tempo is rounded to the nearest whole number for display only, so 127.6 reads as 128
        // BPM; m_shown keeps the exact value.
        auto* chip = historyChip(QStringLiteral("%1 BPM").arg(std::llround(*m_shown.bpm)), kDetectionBlue, header);
        chip->setObjectName(QStringLiteral("bpmChip"));
        chips->addWidget(chip);
    }
    if (m_shown.camelot) {
        auto* chip = historyChip(*m_shown.camelot, detectionCamelotColor(m_shown.camelot), header);
        chip->setObjectName(QStringLiteral("camelotChip"));
        chips->addWidget(chip);
    }
    if (m_shown.energy) {
        auto* chip = historyChip(QStringLiteral("E%1").arg(*m_shown.energy), detectionEnergyColor(m_shown.energy), header);
        chip->setObjectName(QStringLiteral("energyChip"));
        chips->addWidget(chip);
    }
    if (m_shown.genre) {
        auto* chip = historyChip(*m_shown.genre, detectionGenreColor(m_shown.genre), header);
        chip->setObjectName(QStringLiteral("genreChip"));
        chips->addWidget(chip);
    }
    row->addLayout(chips);
    // The relative text is worked out once per build from the environment's clock, so it does not
    // age on screen until the card is rebuilt.
    auto* when = historyLabel(detectionRelativeDate(m_track, m_root.get<HistoryEnvironment>().now(), spanish,
                                                    AppLocalizations::of(m_root).timeJustNow()),
                              pixelFont(10), white(0.3), header, "relativeDate");
    row->addWidget(when);
    row->addWidget(new IconWidget(m_expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"), white(0.4),
                                  20, header));
    return header;
}

// Builds the unfolded part from top to bottom: cover, facts and analysis side by side, then
// compatibility, library facts, structure, actions, links and sources. Sections without data are
// left out instead of shown empty, and rebuild calls this only while the card is expanded.
QWidget* DetectionCard::buildPanel() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("detectionPanel"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(12, 0, 12, 12);
    column->setSpacing(10);
    column->addWidget(detectionDivider(panel));

    auto* top = new QHBoxLayout;
    top->setSpacing(16);
    // The address alone decides whether the large tile is there, not the loaded picture. The tile
    // holds its place with the placeholder while the cover loads, so the facts beside it do not
    // jump when it arrives.
    if (m_track.artworkUrl) {
        auto* big = new DetectionArtworkTile(130, 12, panel);
        big->setObjectName(QStringLiteral("artworkLarge"));
        // Only an energy above 6 gives the cover a ring: 7 gets one in the energy colour, while 6
        // or a missing value passes an invalid colour, which the tile reads as no ring.
        big->setPicture(m_artwork, m_shown.energy && *m_shown.energy > 6 ? detectionEnergyColor(m_shown.energy) : QColor());
        top->addWidget(big, 0, Qt::AlignTop);
    }
    auto* facts = new QVBoxLayout;
    facts->setSpacing(6);
    auto* title = new ElidedTextLabel(m_track.title, pixelFont(18, QFont::Bold), Qt::white, 2, panel);
    title->setObjectName(QStringLiteral("panelTitle"));
    facts->addWidget(title);
    facts->addWidget(new ElidedTextLabel(m_track.artist, pixelFont(13), white(0.7), 1, panel));
    auto* infoBox = new QWidget(panel);
    auto* info = new FlowLayout(infoBox, 6);
    // Absent and empty texts are both skipped, so the calls below can pass the optional fields of
    // the track unchecked and no chip appears with an icon alone.
    const auto addInfo = [&](const QString& icon, const std::optional<QString>& text) {
        if (text && !text->isEmpty()) {
            info->addWidget(historyChip(*text, white(0.6), infoBox, icon, 10, false));
        }
    };
    addInfo(QStringLiteral("album"), m_track.album);
    addInfo(QStringLiteral("label"), m_track.label);
    addInfo(QStringLiteral("calendar_today"), m_track.releaseDate);
    if (m_shown.duration) {
        addInfo(QStringLiteral("timer"), detectionDurationText(*m_shown.duration));
    }
    addInfo(QStringLiteral("music_note"), m_track.isrc);
    facts->addWidget(infoBox);
    if (m_track.spotifyPopularity) {
        const int popularity = *m_track.spotifyPopularity;
        // Three steps with inclusive lower limits: 70 and above is green, 40 to 69 yellow,
        // anything below faint white. The bar and the number share the colour.
        const QColor color = popularity >= 70 ? kHistoryBrightGreen : popularity >= 40 ? QColor(0xFFFFD740u) : white(0.3);
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        line->addWidget(new IconWidget(QStringLiteral("trending_up"), color, 14, panel));
        line->addWidget(historyLabel(QStringLiteral("Spotify"), pixelFont(11), white(0.5), panel));
        auto* bar = new QFrame(panel);
        bar->setObjectName(QStringLiteral("popularityBar"));
        bar->setFixedSize(60, 4);
        // The value is scaled from 100 to a share and clamped, so a number outside the range
        // cannot push the gradient stops past the ends. A popularity of 65 fills 0.65 of the 60 px
        // bar, about 39 px.
        const double share = std::clamp(popularity / 100.0, 0.0, 1.0);
        bar->setStyleSheet(QStringLiteral("background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 %1, stop:%2 %1, "
                                          "stop:%3 rgba(255,255,255,0.08), stop:1 rgba(255,255,255,0.08)); border-radius: 2px;")
                               .arg(cssColor(color))
                               .arg(share)
                               .arg(std::min(1.0, share + 0.0001)));
        line->addWidget(bar);
        line->addWidget(historyLabel(QString::number(popularity), pixelFont(11, QFont::DemiBold), color, panel));
        line->addStretch(1);
        facts->addLayout(line);
    }
    auto* detected = new QHBoxLayout;
    detected->setSpacing(6);
    detected->addWidget(new IconWidget(QStringLiteral("hearing"), white(0.4), 14, panel));
    detected->addWidget(historyLabel(l.historyDetectionLine() + QStringLiteral(" · ") + detectionDateTimeText(m_track),
                                     pixelFont(10, QFont::DemiBold, 1), white(0.4), panel, "detectionLine"));
    detected->addStretch(1);
    facts->addLayout(detected);
    facts->addStretch(1);
    top->addLayout(facts, 1);
    // Tempo, Camelot code, energy or a library match brings up the analysis box. A genre or a key
    // alone does not, although the box would list them.
    if (m_shown.bpm || m_shown.camelot || m_shown.energy || m_match) {
        top->addWidget(buildAnalysisBox(), 0, Qt::AlignTop);
    }
    column->addLayout(top);

    if (m_compatibility) {
        auto* bar = new QHBoxLayout;
        bar->setSpacing(6);
        const QColor color = detectionScoreColor(m_compatibility->score);
        bar->addWidget(new IconWidget(QStringLiteral("swap_horiz"), color, 16, panel));
        // Text, number and percent sign are joined directly, so a space before the number has to
        // come from the translation.
        bar->addWidget(historyLabel(l.historyMixCompatibility() + QString::number(m_compatibility->score) + QLatin1Char('%'),
                                    pixelFont(12, QFont::Bold), color, panel, "compatibilityText"));
        if (m_compatibility->bpmOk) {
            bar->addWidget(historyChip(QStringLiteral("BPM"), kHistoryBrightGreen, panel, QStringLiteral("speed"), 10, false));
        }
        if (m_compatibility->keyOk) {
            bar->addWidget(historyChip(QStringLiteral("Key"), kHistoryBrightGreen, panel, QStringLiteral("music_note"), 10, false));
        }
        bar->addStretch(1);
        column->addLayout(bar);
    }

    // Favourites and folders belong to library tracks and are looked up by track id, so this
    // section needs a match.
    if (m_match) {
        auto* factsBox = new QWidget(panel);
        factsBox->setObjectName(QStringLiteral("libraryFacts"));
        auto* flow = new FlowLayout(factsBox, 6);
        if (m_root.get<FavoritesService>().isFavorite(m_match->trackId)) {
            flow->addWidget(historyChip(l.historyFavorite(), kDetectionRed, factsBox, QStringLiteral("favorite")));
        }
        const QStringList folderIds = m_root.get<FoldersService>().getFoldersForTrack(m_match->trackId);
        // The track's folders come as ids, while the chip needs the name, hence the search through
        // all folders. The chips follow the order of the ids, and an id without a folder gives no
        // chip.
        for (const QString& id : folderIds) {
            for (const LibraryFolder& folder : m_root.get<FoldersService>().folders()) {
                if (folder.id == id) {
                    flow->addWidget(historyChip(folder.name, kDetectionViolet, factsBox, QStringLiteral("folder")));
                }
            }
        }
        // Whether there is anything to show is known only after the lookups. An empty box is
        // deleted because it is already a child of the panel: outside the layout it would still be
        // shown, at the panel's top left corner.
        if (flow->count() > 0) {
            column->addWidget(factsBox);
        } else {
            delete factsBox;
        }
    }

    if (m_shown.anyStructure()) {
        auto* structure = new QWidget(panel);
        structure->setObjectName(QStringLiteral("structureRow"));
        auto* flow = new FlowLayout(structure, 6);
        flow->addWidget(historyLabel(l.historyStructure(), pixelFont(10, QFont::Bold, 1), white(0.4), structure));
        // Each entry joins a flag with the text and colour of its chip, and the chips appear in
        // this order. A new structure flag needs an entry here and must also count in
        // anyStructure, or the row stays away when it is the only one set.
        const std::pair<bool, std::pair<const char*, QRgb>> flags[] = {
            {m_shown.intro, {"INTRO", 0xFF81D4FA}},     {m_shown.drop, {"DROP", 0xFFFF5252}},
            {m_shown.breakdown, {"BREAKDOWN", 0xFFB388FF}}, {m_shown.outro, {"OUTRO", 0xFF82B1FF}},
            {m_shown.vocals, {"VOCALS", 0xFFCE93D8}},   {m_shown.heavyBass, {"HEAVY BASS", 0xFFFF6E40}},
        };
        for (const auto& [on, look] : flags) {
            if (on) {
                flow->addWidget(historyChip(QString::fromLatin1(look.first), QColor::fromRgba(look.second), structure, {}, 9));
            }
        }
        column->addWidget(structure);
    }
    column->addWidget(detectionDivider(panel));
    column->addWidget(buildActions());
    column->addWidget(buildLinks());
    // Collects the origin of tempo, key and genre, each only if it is known. The line is added
    // only when at least one is, so no empty label takes up space at the end of the panel.
    QStringList notes;
    if (m_track.bpmSource) {
        notes.append(QStringLiteral("BPM via ") + *m_track.bpmSource);
    }
    if (m_track.keySource) {
        notes.append(QStringLiteral("Key via ") + *m_track.keySource);
    }
    if (m_track.genreSource) {
        notes.append(QStringLiteral("Genre via ") + *m_track.genreSource);
    }
    if (!notes.isEmpty()) {
        QFont italic = pixelFont(10);
        italic.setItalic(true);
        column->addWidget(historyLabel(notes.join(QStringLiteral("   ")), italic, white(0.3), panel, "sourceNotes"));
    }
    return panel;
}

// Builds the narrow column of label and value rows. It reads m_shown only, so library analysis and
// overrides are already merged in and need no handling here.
QWidget* DetectionCard::buildAnalysisBox() {
    const bool spanish = AppLocalizations::of(m_root).isSpanish();
    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("analysisBox"));
    box->setFixedWidth(180);
    box->setStyleSheet(QStringLiteral("#analysisBox { background: rgba(255,255,255,0.03); border: 1px solid "
                                      "rgba(255,255,255,0.06); border-radius: 10px; }"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);
    column->addWidget(historyLabel(QStringLiteral("DJ ANALYSIS"), pixelFont(10, QFont::Bold, 1), withOpacity(kDetectionViolet, 0.9), box));
    // The Key and Camelot rows share this colour, which comes from the Camelot code. A key without
    // a code is therefore shown in grey.
    const QColor camelot = detectionCamelotColor(m_shown.camelot);
    // The tempo is dereferenced in the row, so hasTempo must be false for a missing value.
    if (TrackMeta::hasTempo(m_shown.bpm)) {
        column->addWidget(detectionAnalysisRow(QStringLiteral("BPM"), QString::number(std::llround(*m_shown.bpm)), kDetectionBlue, box));
    }
    if (m_shown.key) {
        column->addWidget(detectionAnalysisRow(QStringLiteral("Key"), *m_shown.key, camelot, box));
    }
    if (m_shown.camelot) {
        column->addWidget(detectionAnalysisRow(QStringLiteral("Camelot"), *m_shown.camelot, camelot, box));
    }
    if (m_shown.energy) {
        // The energy is turned into a word for the tag and divided by 10 for the bar, so 7 fills
        // 0.7 of it. The row clamps the share, which keeps values beyond 10 at a full bar.
        column->addWidget(detectionAnalysisRow(QStringLiteral("Energy"), detectionEnergyWord(*m_shown.energy, spanish),
                                               detectionEnergyColor(m_shown.energy), box, *m_shown.energy / 10.0));
    }
    if (m_shown.genre) {
        column->addWidget(detectionAnalysisRow(QStringLiteral("Genre"), *m_shown.genre, detectionGenreColor(m_shown.genre), box));
    }
    if (m_shown.subgenre) {
        // The subgenre goes through the same colour lookup as the genre, but with its own name, so
        // the two rows can differ in colour.
        column->addWidget(
            detectionAnalysisRow(QStringLiteral("Subgenre"), *m_shown.subgenre, detectionGenreColor(m_shown.subgenre), box));
    }
    // An empty type has no label to show: the row is left out.
    if (m_shown.trackType && !m_shown.trackType->isEmpty()) {
        column->addWidget(detectionAnalysisRow(QStringLiteral("Type"), detectionTrackTypeLabel(*m_shown.trackType),
                                               TrackTypeColors::fromType(m_shown.trackType), box));
    }
    column->addStretch(1);
    return box;
}

QWidget* DetectionCard::buildActions() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    auto* actions = new QWidget(this);
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The state is read once, when the button is built; the rebuild on previewingChanged brings
    // the other variant. Both have the same object name, so the button is found under it in either
    // state.
    QToolButton* preview =
        isPreviewing()
            ? detectionActionButton(QStringLiteral("previewButton"), QStringLiteral("stop"), l.historyStopPreview(), kDetectionRed, actions)
            : detectionActionButton(QStringLiteral("previewButton"), QStringLiteral("play_arrow"), l.historyPreview(), kDetectionViolet, actions);
    // A click handler cannot await, so the coroutine is started and left to run; the text names it
    // as the origin.
    connect(preview, &QToolButton::clicked, this, [this] { fireAndForget(togglePreview(), "[DetectionCard] preview"); });
    row->addWidget(preview);
    if (m_match) {
        auto* library = detectionActionButton(QStringLiteral("goToLibraryButton"), QStringLiteral("library_music"),
                                              l.historyGoToLibrary(), kHistoryBrightGreen, actions);
        // The button only switches to the library page. Revealing the track there is left to the
        // context menu, which passes true.
        connect(library, &QToolButton::clicked, this, [this] { goToLibrary(false); });
        row->addWidget(library);
    }
    auto* session = detectionActionButton(QStringLiteral("addToSessionButton"), QStringLiteral("playlist_add"),
                                          l.historyAddToSession(), kDetectionViolet, actions);
    connect(session, &QToolButton::clicked, this, [this] { addToSession(); });
    row->addWidget(session);
    auto* copy = detectionActionButton(QStringLiteral("copyButton"), QStringLiteral("content_copy"), l.historyCopyDjInfo(),
                                       white(0.3), actions);
    connect(copy, &QToolButton::clicked, this, [this] { copyDjInfo(); });
    row->addWidget(copy);
    row->addStretch(1);
    return actions;
}

QWidget* DetectionCard::buildLinks() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    auto* links = new QWidget(this);
    links->setObjectName(QStringLiteral("linksRow"));
    auto* row = new QHBoxLayout(links);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(historyLabel(l.historyListenOn(), pixelFont(10, QFont::Bold, 1), white(0.35), links));
    // Makes one clickable pill and moves its action into the connection. The helper captures local
    // variables by reference, so it must not be used after this method returns, whereas the
    // actions passed to it capture the card and copies.
    const auto addLink = [&](const QString& name, const QString& text, QRgb color, std::function<void()> action) {
        auto* chip = historyChip(text, QColor::fromRgba(color), links, {}, 11);
        chip->setObjectName(name);
        chip->setCursor(Qt::PointingHandCursor);
        connect(chip, &TintedPill::tapped, this, std::move(action));
        row->addWidget(chip);
    };
    // Spotify and Deezer lead to a page of the track itself and are shown only if there is one.
    // The three links after them open a search for artist and title, so they need no stored
    // address.
    if (const std::optional<QString> spotify = m_track.spotifyPage()) {
        addLink(QStringLiteral("spotifyLink"), QStringLiteral("Spotify"), 0xFF1DB954, [this, spotify] { openAddress(spotify); });
    }
    if (const std::optional<QString> deezer = m_track.deezerPage()) {
        addLink(QStringLiteral("deezerLink"), QStringLiteral("Deezer"), 0xFFA238FF, [this, deezer] { openAddress(deezer); });
    }
    addLink(QStringLiteral("youtubeLink"), QStringLiteral("YouTube"), 0xFFFF0000, [this] { openSearch(DetectionSearchSite::youtube); });
    addLink(QStringLiteral("beatportLink"), QStringLiteral("Beatport"), 0xFF94D500,
            [this] { openSearch(DetectionSearchSite::beatport); });
    addLink(QStringLiteral("soundcloudLink"), QStringLiteral("SoundCloud"), 0xFFFF5500,
            [this] { openSearch(DetectionSearchSite::soundcloud); });
    row->addStretch(1);
    auto* remove = detectionActionButton(QStringLiteral("deleteButton"), QStringLiteral("delete_outline"), QString(),
                                         withOpacity(kDetectionRed, 0.3), links);
    remove->setToolTip(l.historyDelete());
    // The card does not remove itself; it only reports the wish to its owner. Without a callback
    // the click does nothing.
    connect(remove, &QToolButton::clicked, this, [this] {
        if (m_onDelete) {
            m_onDelete();
        }
    });
    row->addWidget(remove);
    return links;
}

// Starts the preview, or stops it if one is running, so the button and the menu entry can share
// this method. It sets no state for the button: the player's previewingChanged signal leads to the
// rebuild that changes it.
QCoro::Task<> DetectionCard::togglePreview() {
    if (isPreviewing()) {
        co_await m_preview->stop();
        co_return;
    }
    // The library is searched afresh instead of using m_match, so the source fits the index at the
    // moment of the click. The shared pointer keeps this index alive even if the provider replaces
    // it meanwhile.
    const std::shared_ptr<const DetectionLibraryIndex> index = m_root.get<DetectionLibraryIndexProvider>().get();
    const std::optional<DetectionPreviewSource> source =
        detectionPreviewSource(m_track, index->find(m_track.artist, m_track.title), m_root.get<AnalysisCacheNotifier>().state());
    if (!source) {
        notify(AppLocalizations::of(m_root).historyPreviewUnavailable(), kDetectionViolet, 2000);
        co_return;
    }
    // A local file takes precedence; only when its path is empty is the address for streaming
    // built from the track id.
    const QString target = source->filePath.isEmpty() ? m_root.get<ApiConfig>().previewEndpoint(source->streamTrackId)
                                                       : source->filePath;
    co_await m_preview->start(target);
}

// Page 0 is opened in every case. With revealTrack and a match, the track is also handed to the
// library page, but only if the cache still holds the analysis the match was made with. If it was
// replaced since the last rebuild, the page opens without pointing at a track.
void DetectionCard::goToLibrary(bool revealTrack) {
    if (revealTrack && m_match) {
        // The track is the entry holding this very analysis, not an equal one.
        const AnalysisPtr* entry = m_root.get<AnalysisCacheNotifier>().state().find(m_match->trackId);
        m_root.get<ActiveShellPageHolder>().set(0);
        if (entry && entry->get() == m_match->analysis.get()) {
            m_root.get<GoToLibraryTrackHolder>().set(m_match->trackId);
        }
        return;
    }
    m_root.get<ActiveShellPageHolder>().set(0);
}

// Adds the track with the same sources that rebuild merges for display: the detection, the
// analysis of its match and the current overrides. Without a match both pointers are null and the
// detection has to suffice.
void DetectionCard::addToSession() {
    const TrackMeta track = detectionSessionTrack(
        m_track, m_match ? m_match->analysis.get() : nullptr,
        m_match ? m_root.get<TrackOverridesNotifier>().state().find(m_match->trackId) : nullptr,
        Timestamp::now());
    m_root.get<FlowDesignerNotifier>().addTrack(track);
    // The translated ending follows the title directly, so the space between them has to be part
    // of the translation.
    notify(m_track.artist + QStringLiteral(" - ") + m_track.title + AppLocalizations::of(m_root).historyAddedToSession(),
           kDetectionViolet, 2000);
}

// The panel's button copies the long text, with the merged values of m_shown, and confirms it with
// a notice. The menu entry carries the same label but uses copyShortInfo, which takes the
// detection alone and shows no notice.
void DetectionCard::copyDjInfo() {
    copyHistoryText(detectionLongCopy(m_track, m_shown));
    notify(AppLocalizations::of(m_root).historyCopyDjInfo(), kDetectionViolet, 1000);
}

void DetectionCard::copyShortInfo() { copyHistoryText(detectionShortCopy(m_track)); }

// Page links and searches both pass through this check before anything is opened. An absent
// address, or one that isOpenableWebAddress refuses, is ignored without a notice.
void DetectionCard::openAddress(const std::optional<QString>& address) {
    if (address && isOpenableWebAddress(*address)) {
        m_root.get<HistoryEnvironment>().openUrl(QUrl(*address));
    }
}

void DetectionCard::openSearch(DetectionSearchSite site) {
    AppSettings& settings = m_root.settings();
    // The start of the search address comes from the settings, so it can differ from one
    // installation to another; detectionSearchUrl adds artist and title in the way the site needs.
    // SoundCloud is the fallback branch, so a further site needs its own case here.
    const QString base = site == DetectionSearchSite::youtube    ? settings.youtubeSearchAddress()
                         : site == DetectionSearchSite::beatport ? settings.beatportSearchAddress()
                                                                 : settings.soundcloudSearchAddress();
    openAddress(detectionSearchUrl(site, base, m_track.artist, m_track.title));
}

// Offers the actions of the card at the pointer and runs the chosen one. The ids given to the
// entries are the strings compared after the menu closes, so the two places must be changed
// together.
QCoro::Task<> DetectionCard::showContextMenu(QPoint globalPos) {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    QList<TrackMenuEntry> entries;
    if (m_match) {
        entries.append(historyMenuItem(QStringLiteral("library"), QStringLiteral("library_music"), l.historyGoToLibrary()));
    }
    entries.append(historyMenuItem(QStringLiteral("preview"), QStringLiteral("play_arrow"), QStringLiteral("Preview 6s")));
    entries.append(historyMenuItem(QStringLiteral("session"), QStringLiteral("playlist_add"), l.historyAddToSession()));
    entries.append(historyMenuItem(QStringLiteral("copy"), QStringLiteral("content_copy"), l.historyCopyDjInfo()));
    entries.append(historyMenuDivider());
    // Read before the menu opens and used again after it closes, so the address opened is the one
    // the entry was offered for, even if setTrack changed the track in between.
    const std::optional<QString> spotify = m_track.spotifyPage();
    if (spotify) {
        entries.append(historyMenuItem(QStringLiteral("spotify"), QStringLiteral("open_in_new"), l.historyOpenInSpotify()));
    }
    entries.append(historyMenuItem(QStringLiteral("youtube"), QStringLiteral("search"), l.historySearchYouTube()));
    entries.append(historyMenuItem(QStringLiteral("beatport"), QStringLiteral("search"), l.historySearchBeatport()));
    entries.append(historyMenuDivider());
    entries.append(historyMenuItem(QStringLiteral("delete"), QStringLiteral("delete_outline"), l.historyDelete(), true));
    // The card can be deleted while the menu is open, for example when its list is rebuilt. After
    // the suspension no member may be touched until self has been checked; a menu closed without a
    // choice ends here too.
    const QPointer<DetectionCard> self(this);
    const std::optional<QString> chosen = co_await showHistoryMenu(m_root, this, globalPos, entries);
    if (!self || !chosen) {
        co_return;
    }
    if (*chosen == u"library") {
        // The match may have disappeared while the menu was open. goToLibrary checks it again and
        // then only switches the page.
        goToLibrary(true);
    } else if (*chosen == u"preview") {
        // The entry is always named Preview, but it stops a running preview, because togglePreview
        // decides by the state at this moment.
        co_await togglePreview();
    } else if (*chosen == u"session") {
        addToSession();
    } else if (*chosen == u"copy") {
        copyShortInfo();
    } else if (*chosen == u"spotify") {
        openAddress(spotify);
    } else if (*chosen == u"youtube") {
        openSearch(DetectionSearchSite::youtube);
    } else if (*chosen == u"beatport") {
        openSearch(DetectionSearchSite::beatport);
    } else if (*chosen == u"delete" && m_onDelete) {
        m_onDelete();
    }
}

void DetectionCard::notify(const QString& text, const QColor& color, int ms, const QString& icon) {
    NoticeHost::notify(this, Notice(text, color, ms, true, icon));
}

void DetectionCard::contextMenuEvent(QContextMenuEvent* event) {
    // The menu runs on as a coroutine after this handler returns, so the position is passed by
    // value and the event is not needed later. Accepting it keeps a parent widget from opening a
    // menu of its own.
    fireAndForget(showContextMenu(event->globalPos()), "[DetectionCard] menu");
    event->accept();
}

// Paints from back to front: tint, backdrop, shade, border. The child widgets are drawn on top of
// this afterwards by Qt.
void DetectionCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel of inset puts the centre of the 1 px border on pixel centres, which keeps the
    // straight edges sharp and the stroke inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 14, 14);
    // The tint grows with the fade from 0.03 to 0.05; halfway through it is 0.04.
    p.fillPath(shape, white(0.03 + 0.02 * expandLevel()));
    // The backdrop depends on the flag and not on the fade, so it appears and disappears at once
    // with the panel. The shade over it darkens towards the bottom, from 0.4 to 0.8, to keep the
    // text readable.
    if (m_expanded && !m_backdrop.isNull()) {
        p.save();
        p.setClipPath(shape);
        p.setOpacity(0.4);
        p.drawImage(box, m_backdrop);
        p.setOpacity(1.0);
        QLinearGradient shade(box.topLeft(), box.bottomLeft());
        shade.setColorAt(0, withOpacity(kHistoryBackground, 0.4));
        shade.setColorAt(1, withOpacity(kHistoryBackground, 0.8));
        p.fillPath(shape, shade);
        // Restoring lifts the clip before the border is drawn. The border is centred on the same
        // outline, so a clip still in force would cut off its outer half.
        p.restore();
    }
    p.setPen(QPen(blendColors(white(0.05), withOpacity(kDetectionViolet, 0.12), expandLevel()), 1));
    p.drawPath(shape);
}
