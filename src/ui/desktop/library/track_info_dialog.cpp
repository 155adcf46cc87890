/*
 * Shows a track's details as a card of header, scrolling content and footer. The constructor
 * gathers the favourite state, folders and matching collections into m_inputs,
 * TrackInfoSheet::build() turns them into the texts, colours and chips of m_sheet, and the build
 * methods lay out widgets from that. The file check, the artwork fetch and the backdrop blur run
 * as coroutines that hold the dialog in a QPointer and drop their answer once it is gone.
 * InfoTimeline draws the track's sections as a strip and finds the tooltip under the pointer. The
 * footer's buttons act on the stored track; playing and editing close the dialog first.
 */
#include "ui/desktop/library/track_info_dialog.h"

#include "constants/library_colors.h"
#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "providers/analysis_cache_provider.h"
#include "providers/desktop_player_notifier.h"
#include "providers/track_overrides_provider.h"
#include "services/artwork_service.h"
#include "services/favorites_service.h"
#include "services/folders_service.h"
#include "services/smart_collections_service.h"
#include "ui/desktop/library/desktop_edit_dialog.h"
#include "ui/desktop/library/unified_track_context_menu.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/widgets/desktop_artwork.h"
#include "ui/desktop/widgets/dialog_card.h"
#include "ui/desktop/widgets/elided_text_label.h"
#include "ui/desktop/widgets/flow_layout.h"
#include "ui/desktop/widgets/tinted_pill.h"
#include "ui/desktop/widgets/ui_style.h"
#include "utils/blurred_backdrop.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadialGradient>
#include <QScrollArea>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include <algorithm>

namespace {

// Shared by the clip of the painted background and the border line drawn over it, so that the two
// curves match.
constexpr int kInfoCornerRadius = 16;
// Fixed so that the cards line up in columns when the flow layout wraps them. With gaps of 10, n
// cards need 118n - 10 px: four take 462.
constexpr int kInfoCardWidth = 108;
// The eight-digit literals read as AARRGGBB, but this QColor constructor ignores the alpha byte
// and makes the colour opaque; a translucent colour has to go through withOpacity() or white().
const QColor kInfoBackground(0xFF0A0A0Au);

// The colour is set through the palette's WindowText role, which QLabel draws plain text with, so
// these many small labels need no style sheet.
QLabel* infoText(const QString& text, int px, QColor color, QWidget* parent, QFont::Weight weight = QFont::Normal) {
    auto* label = plainLabel(text, parent);
    label->setFont(pixelFont(px, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// Returns the box and hands its layout back through `layout`, which must not be null as it is
// written without a check. Callers need both: the layout to add items to, the box as the items'
// parent.
QWidget* flowBox(QWidget* parent, int horizontal, int vertical, FlowLayout** layout) {
    auto* box = new QWidget(parent);
    *layout = new FlowLayout(box, horizontal, vertical);
    return box;
}

// Fainter than colorChipLook() below, with a border of 0.20 against 0.40: this one is for the
// technical chips, the stronger one for folders and collections.
TintedPill::Look infoChipLook(QColor color) {
    TintedPill::Look look;
    look.color = color;
    look.fill = 0.10;
    look.border = 0.20;
    look.textOpacity = 0.8;
    look.textPx = 11;
    look.radius = 8;
    look.padding = QMargins(10, 5, 10, 5);
    return look;
}

TintedPill::Look colorChipLook(QColor color) {
    TintedPill::Look look;
    look.color = color;
    look.fill = 0.15;
    look.border = 0.40;
    look.textPx = 11;
    look.weight = QFont::Medium;
    look.radius = 12;
    look.padding = QMargins(10, 4, 10, 4);
    return look;
}

// A small coloured disc before a metadata value.
class InfoDot : public QWidget {
public:
    // The square size is what makes the ellipse drawn into rect() a circle.
    InfoDot(QColor color, QWidget* parent) : QWidget(parent), m_color(color) { setFixedSize(8, 8); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawEllipse(rect());
    }

private:
    QColor m_color;
};

QWidget* iconTextItem(const QString& icon, const QString& text, QWidget* parent) {
    auto* item = new QWidget(parent);
    auto* row = new QHBoxLayout(item);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new IconWidget(icon, white(0.38), 14, item));
    row->addWidget(infoText(text, 12, white(0.5), item));
    return item;
}

// One colour gives the whole button: text and icon at full strength, the background at 10%, at 16%
// under the pointer and at 24% while pressed. The pressed rule has to stand after the hover rule:
// both match during a press, and of two equally specific rules the later one wins.
QPushButton* infoActionButton(const QString& icon, const QString& text, QColor color, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(MaterialIcons::icon(icon, color, 16));
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 8px;"
                                         " padding: 8px 14px; font-size: 12px; font-weight: 500; }"
                                         "QPushButton:hover { background: %3; }"
                                         "QPushButton:pressed { background: %4; }")
                              .arg(cssColor(color), cssColor(withOpacity(color, 0.10)),
                                   cssColor(withOpacity(color, 0.16)), cssColor(withOpacity(color, 0.24))));
    return button;
}

} // namespace

InfoTimeline::InfoTimeline(QList<TrackSection> sections, double duration, QWidget* parent)
    : QWidget(parent), m_sections(std::move(sections)), m_duration(duration) {
    setObjectName(QStringLiteral("infoTimeline"));
    setFixedHeight(20);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Worked out afresh from the current width for painting and for tooltips, so after a resize both
// still agree on where a section lies.
QList<TrackInfoSheet::TimelineBox> InfoTimeline::boxes() const {
    return TrackInfoSheet::timelineBoxes(m_sections, m_duration, width());
}

void InfoTimeline::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 6, 6);
    // The clip rounds the ends of the strip, and with them the outer corners of the first and last
    // sections, which are filled as plain rectangles.
    p.setClipPath(clip);
    p.fillRect(rect(), white(0.04));
    for (const TrackInfoSheet::TimelineBox& box : boxes()) {
        const QRectF area(box.x, 0, box.width, height());
        // The colour's own alpha is scaled, not replaced: an opaque section colour gets a body of
        // 0.3, one with alpha 0.5 gets 0.3 x 0.5 = 0.15.
        p.fillRect(area, withOpacity(box.color, 0.3 * box.color.alphaF()));
        // A full-strength edge marks where the section starts. It is capped at the box's width, so
        // a section 1 px wide gets a 1 px edge and does not spill into its neighbour.
        p.fillRect(QRectF(box.x, 0, std::min(1.5, box.width), height()), box.color);
    }
}

// Tooltips are answered here instead of through setToolTip(), because the text depends on which
// section the pointer is over.
bool InfoTimeline::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QList<TrackInfoSheet::TimelineBox> all = boxes();
        // The box drawn last is the one on top.
        for (auto it = all.crbegin(); it != all.crend(); ++it) {
            // Both ends count as inside. With boxes from 0 to 40 and from 40 to 100, a pointer at
            // 40 fits both, and the reverse walk picks the second.
            if (help->pos().x() >= it->x && help->pos().x() <= it->x + it->width) {
                // QToolTip shows text that looks like markup as rich text; the conversion escapes
                // it, so a "<" in a section's text appears as typed.
                QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(it->tooltip), this);
                return true;
            }
        }
        // Between sections a tooltip still on screen is taken down. The event is ignored, yet true
        // is returned so that QWidget's own tooltip handling does not run as well.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

TrackInfoDialog::TrackInfoDialog(AppRoot& root, TrackMeta track, std::optional<AudioAnalysis> analysis,
                                 std::optional<TrackOverride> trackOverride, QWidget* parent)
    : QWidget(parent), m_root(root) {
    setObjectName(QStringLiteral("trackInfoDialog"));
    setMaximumSize(kMaxWidth, kMaxHeight);
    m_inputs.track = std::move(track);
    m_inputs.analysis = std::move(analysis);
    m_inputs.trackOverride = std::move(trackOverride);
    // Favourite, folders and collections are read once, here: a change made in the services while
    // the dialog is open does not show in it.
    m_inputs.favorite = root.get<FavoritesService>().isFavorite(m_inputs.track.id);
    const FoldersService& folders = root.get<FoldersService>();
    for (const QString& id : folders.getFoldersForTrack(m_inputs.track.id)) {
        // An id that no folder answers to is skipped, so the sheet lists just the folders that
        // could be found.
        if (std::optional<LibraryFolder> folder = folders.getFolderById(id)) {
            m_inputs.folders.append(*folder);
        }
    }
    QList<SmartCollection> matching;
    for (const SmartCollection& collection : root.get<SmartCollectionsService>().collections()) {
        if (SmartCollectionsService::trackMatchesCollection(m_inputs.track, collection)) {
            matching.append(collection);
        }
    }
    m_inputs.matchingCollections = std::move(matching);
    // Has to come after the inputs are filled and before the builders, which read m_sheet
    // directly.
    m_sheet = TrackInfoSheet::build(m_inputs, AppLocalizations::of(root));

    m_header = buildHeader();
    m_content = buildContent();
    // Assigned last of the three: sizeHint() takes a set m_footer as the sign that header and
    // content exist too.
    m_footer = buildFooter();
    DialogCard::stackSections(this, m_header, m_content, m_footer, QStringLiteral("infoDialogScroll"));

    // Must follow the builders, since both branches end up using m_fileIcon, which buildFile()
    // creates.
    if (m_sheet.path) {
        fireAndForget(checkFile(this, *m_sheet.path), "track file check");
    } else {
        // Without a path there is nothing to look for: the cloud icon is shown at once, and
        // fileChecked() is not emitted on this branch.
        m_fileExists = false;
        m_fileIcon->setIcon(QStringLiteral("cloud"));
        m_fileIcon->setColor(kCyan);
        m_fileIcon->show();
    }
}

TrackInfoDialog::~TrackInfoDialog() = default;

TrackInfoDialog* TrackInfoDialog::show(AppRoot& root, QWidget* parent, const TrackMeta& track,
                                       std::optional<AudioAnalysis> analysis,
                                       std::optional<TrackOverride> trackOverride) {
    QWidget* host = parent->window();
    auto* dialog = new TrackInfoDialog(root, track, std::move(analysis), std::move(trackOverride));
    // The dialog was made without a parent and is handed to a layer over the whole window;
    // `parent` merely leads to that window. closeDialog() looks for this layer as its parent
    // widget.
    new OverlayLayer(host, dialog, OverlayLayer::Options{});
    return dialog;
}

// For callers that have just the track: analysis and override are looked up by its id, and one
// that is not found is passed on as an empty optional.
TrackInfoDialog* TrackInfoDialog::showWithLibraryEntries(AppRoot& root, QWidget* parent, const TrackMeta& track) {
    std::optional<AudioAnalysis> analysis;
    // Two things can be missing: the entry itself, or the analysis behind an entry whose pointer
    // is null. The analysis is copied out, so the dialog does not depend on the cache keeping it.
    if (const AnalysisPtr* entry = root.get<AnalysisCacheNotifier>().state().find(track.id); entry && *entry) {
        analysis = **entry;
    }
    std::optional<TrackOverride> trackOverride;
    if (const TrackOverride* entry = root.get<TrackOverridesNotifier>().state().find(track.id)) {
        trackOverride = *entry;
    }
    return show(root, parent, track, std::move(analysis), std::move(trackOverride));
}

QSize TrackInfoDialog::sizeHint() const {
    // The wrapping rows are as tall as the sheet's width makes them.
    if (!m_footer) {
        return QWidget::sizeHint(); // still being built
    }
    int limit = kMaxHeight;
    if (parentWidget()) {
        // Leaves 48 px of the parent's height free: a parent 500 px high caps the sheet at 452,
        // unless kMaxHeight is lower still.
        limit = std::min(limit, parentWidget()->height() - 48);
    }
    return {kMaxWidth, DialogCard::sectionsHeight(m_header, m_content, m_footer, kMaxWidth, 260, limit)};
}

// Static, taking a QPointer and its own copy of the path, because the wait can outlast the dialog.
QCoro::Task<> TrackInfoDialog::checkFile(QPointer<TrackInfoDialog> dialog, QString path) {
    // A path on an unplugged drive or an unreachable share can take seconds to answer.
    QFuture<bool> checking = QtConcurrent::run([path] { return QFileInfo::exists(path); });
    // The check runs on a pool thread, while the coroutine resumes on the thread that awaited it,
    // which is why widgets may be touched below.
    const bool exists = co_await std::move(checking);
    if (!dialog) {
        co_return;
    }
    dialog->m_fileExists = exists;
    dialog->m_fileIcon->setIcon(exists ? QStringLiteral("check_circle") : QStringLiteral("cloud"));
    dialog->m_fileIcon->setColor(exists ? QColor(0xFF10B981u) : kCyan);
    dialog->m_fileIcon->show();
    // Emitted after the flag and the icon are set, so a listener sees the outcome already in
    // place.
    Q_EMIT dialog->fileChecked();
}

void TrackInfoDialog::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The artwork is asked for at the first show and not in the constructor; the flag keeps a hide
    // and show from fetching and blurring it again.
    if (!m_artworkStarted) {
        m_artworkStarted = true;
        fireAndForget(loadArtwork(this, &m_root, m_inputs.track), "track info artwork");
    }
}

QCoro::Task<> TrackInfoDialog::loadArtwork(QPointer<TrackInfoDialog> dialog, AppRoot* root, TrackMeta track) {
    // `root` is read here, before the first suspension, and not after it, so the wait for the
    // picture does not rely on that raw pointer.
    QPointer<DesktopArtworkService> service(&root->get<DesktopArtworkService>());
    // A cached picture is taken without suspending. As a QCoro task runs at once up to its first
    // suspension, setArtwork() is then reached while showEvent() is still running.
    std::optional<QByteArray> bytes = service->getCachedArtwork(track.id);
    if (!bytes) {
        bytes = co_await service->getArtwork(track.id, track.path, track.artist, track.title);
    }
    // With no picture found, the dialog keeps the plain dark background of paintEvent() and no
    // blur is started.
    if (dialog && bytes) {
        dialog->setArtwork(std::move(*bytes));
    }
}

void TrackInfoDialog::setArtwork(QByteArray bytes) {
    // Copied before `bytes` is moved into the blur below; QByteArray shares its buffer, so this
    // does not duplicate the picture.
    m_artworkBytes = bytes;
    // Blurred once at the largest size instead of the current one, so a resize costs a scaled draw
    // and not another run of the blur.
    const QSize target(kMaxWidth, kMaxHeight);
    QPointer<TrackInfoDialog> self(this);
    // This lambda must capture nothing. Captures live in the lambda object, which is gone when
    // setArtwork() returns, while parameters are copied into the coroutine's frame and last
    // through the await.
    auto blur = [](QPointer<TrackInfoDialog> dialog, QByteArray picture, QSize size) -> QCoro::Task<> {
        QFuture<QImage> making = QtConcurrent::run(blurredBackdrop, picture, size, 50.0, 8);
        QImage image = co_await std::move(making);
        // A null image is dropped: m_backdrop keeps what it had, and backdropReady() is not
        // emitted.
        if (dialog && !image.isNull()) {
            dialog->m_backdrop = std::move(image);
            dialog->update();
            Q_EMIT dialog->backdropReady();
        }
    };
    fireAndForget(blur(self, std::move(bytes), target), "track info backdrop");
}

void TrackInfoDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF area = rect();
    QPainterPath clip;
    clip.addRoundedRect(area, kInfoCornerRadius, kInfoCornerRadius);
    p.setClipPath(clip);
    // The solid fill lies beneath the picture, so the 0.55 opacity below blends it towards near
    // black, and the card looks complete before the blur arrives.
    p.fillRect(area, kInfoBackground);
    if (!m_backdrop.isNull()) {
        p.setOpacity(0.55);
        // Cover: the backdrop was made for the largest sheet, a smaller one shows its middle.
        const QSizeF scaled = QSizeF(m_backdrop.size()).scaled(area.size(), Qt::KeepAspectRatioByExpanding);
        // The scaled picture is centred and the clip cuts off what overhangs. A 600 x 800 backdrop
        // on a 600 x 400 sheet keeps its size and starts at y = (400 - 800) / 2 = -200, so 200 px
        // are lost at the top and at the bottom.
        p.drawImage(QRectF(QPointF((area.width() - scaled.width()) / 2, (area.height() - scaled.height()) / 2), scaled),
                    m_backdrop);
        // Opacity is part of the painter's state; left at 0.55 it would weaken the two shades and
        // the border as well.
        p.setOpacity(1);
    }
    // Alphas of 26, 128 and 191 out of 255 are about 10%, 50% and 75% black, so the sheet darkens
    // from top to bottom.
    QLinearGradient shade(area.topLeft(), area.bottomLeft());
    shade.setColorAt(0, QColor(0, 0, 0, 26));
    shade.setColorAt(0.5, QColor(0, 0, 0, 128));
    shade.setColorAt(1, QColor(0, 0, 0, 191));
    p.fillRect(area, shade);
    // A second shade, clear in the top left corner and half black from 1.5 times the shorter side
    // outwards: on a 600 x 400 sheet that is reached 600 px from the corner, and the last colour
    // goes on beyond it.
    QRadialGradient corner(area.topLeft(), 1.5 * std::min(area.width(), area.height()));
    corner.setColorAt(0, Qt::transparent);
    corner.setColorAt(1, QColor(0, 0, 0, 128));
    p.fillRect(area, corner);
    // The clip comes off first, as its edge would cut into the antialiased line. The inset of half
    // a pixel puts the 1 px pen on pixel centres, so the border is sharp and stays inside the
    // widget.
    p.setClipping(false);
    p.setPen(QPen(white(0.06), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), kInfoCornerRadius, kInfoCornerRadius);
}

QWidget* TrackInfoDialog::buildHeader() {
    QWidget* header = DialogCard::band(this, QStringLiteral("infoDialogHeader"), true);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(24, 24, 16, 20);
    row->setSpacing(16);

    const TrackMeta& track = m_inputs.track;
    auto* artwork = new DesktopArtwork(m_root, 100, 10, true, 0, header);
    artwork->setObjectName(QStringLiteral("infoArtwork"));
    // Title and artist come from the sheet, so the artwork is given the same texts that stand
    // beside it; id, path and style are the track's own.
    artwork->setTrack({track.id, track.path, m_sheet.title, m_sheet.artist, track.displayStyle});
    auto* glow = new QGraphicsDropShadowEffect(artwork);
    glow->setColor(withOpacity(LibraryColorsStatic::getGenreColor(track.displayStyle), 0.25));
    glow->setBlurRadius(24);
    // With no offset the blurred shadow spreads evenly around the picture and reads as a glow in
    // the genre's colour.
    glow->setOffset(0, 0);
    artwork->setGraphicsEffect(glow);
    row->addWidget(artwork, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(0);
    auto* title = new ElidedTextLabel(m_sheet.title, pixelFont(18, QFont::Bold), Qt::white, 2, header);
    title->setObjectName(QStringLiteral("infoTitle"));
    texts->addWidget(title);
    texts->addSpacing(4);
    auto* artist = new ElidedTextLabel(m_sheet.artist, pixelFont(14), white(0.6), 1, header);
    artist->setObjectName(QStringLiteral("infoArtist"));
    texts->addWidget(artist);
    texts->addSpacing(10);
    FlowLayout* badgeFlow = nullptr;
    m_badges = flowBox(header, 8, 6, &badgeFlow);
    m_badges->setObjectName(QStringLiteral("infoBadges"));
    for (const TrackInfoSheet::Badge& badge : m_sheet.badges) {
        TintedPill::Look look;
        look.color = badge.color;
        badgeFlow->addWidget(new TintedPill(badge.icon, badge.text, look, m_badges));
    }
    texts->addWidget(m_badges);
    texts->addStretch(1);
    row->addLayout(texts, 1);

    m_close = new QPushButton(header);
    m_close->setObjectName(QStringLiteral("infoCloseButton"));
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setIcon(MaterialIcons::icon(QStringLiteral("close"), white(0.38), 20));
    m_close->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 4px; background: transparent; }"
                                          "QPushButton:hover { background: rgba(255,255,255,15); border-radius: 6px; }"));
    connect(m_close, &QPushButton::clicked, this, &TrackInfoDialog::closeDialog);
    row->addWidget(m_close, 0, Qt::AlignTop);
    return header;
}

// Wraps `content` under a heading of icon and caption. `content` comes without a parent and is
// taken over by the box, so the caller must not delete it.
QWidget* TrackInfoDialog::section(const QString& icon, const QString& title, QColor color, QWidget* content) {
    auto* box = new QWidget(m_content);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* head = new QHBoxLayout();
    head->setSpacing(8);
    head->addWidget(new IconWidget(icon, color, 14, box));
    QLabel* caption = infoText(title.toUpper(), 11, color, box, QFont::Bold);
    // infoText() cannot pass on pixelFont()'s third argument, so the font is set a second time
    // with it.
    caption->setFont(pixelFont(11, QFont::Bold, 1.2));
    head->addWidget(caption);
    head->addStretch(1);
    column->addLayout(head);
    content->setParent(box);
    column->addWidget(content);
    return box;
}

QWidget* TrackInfoDialog::buildContent() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    // Stored in the member before a section is made, because section() parents its boxes to
    // m_content; a local variable returned at the end would come too late for them.
    m_content = new QWidget();
    m_content->setObjectName(QStringLiteral("infoDialogContent"));
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(24, 16, 24, 8);
    column->setSpacing(20);
    // buildTechnical() runs first, as an argument, and returns a widget without a parent, which
    // section() then adopts; the sections below work the same way.
    column->addWidget(section(QStringLiteral("music_note"), l.infoTechnical(), QColor(0xFF06B6D4u), buildTechnical()));
    column->addWidget(section(QStringLiteral("label"), l.infoMetadata(), QColor(0xFF8B5CF6u), buildMetadata()));
    column->addWidget(
        section(QStringLiteral("folder"), l.infoOrganization(), QColor(0xFFF59E0Bu), buildOrganization()));
    column->addWidget(section(QStringLiteral("insert_drive_file"), l.infoFile(), QColor(0xFF10B981u), buildFile()));
    // The one section that may be missing: m_structure and m_timeline are not assigned then, so
    // code that uses them has to check.
    if (m_sheet.showStructure) {
        m_structure =
            section(QStringLiteral("timeline"), l.infoStructure(), QColor(0xFFEC4899u), buildStructure());
        m_structure->setObjectName(QStringLiteral("infoStructureSection"));
        column->addWidget(m_structure);
    }
    column->addSpacing(12);
    // Takes up spare height, so that short content stays at the top instead of being spread out.
    column->addStretch(1);
    return m_content;
}

QWidget* TrackInfoDialog::buildTechnical() {
    auto* box = new QWidget();
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    FlowLayout* cardFlow = nullptr;
    QWidget* cards = flowBox(box, 10, 10, &cardFlow);
    cards->setObjectName(QStringLiteral("infoTechCards"));
    for (const TrackInfoSheet::Card& card : m_sheet.cards) {
        auto* frame = new QFrame(cards);
        frame->setObjectName(QStringLiteral("infoTechCard"));
        frame->setFixedWidth(kInfoCardWidth);
        // The id selector confines background and border to the frame; without a selector the
        // widgets inside would take them on too. The cards share one object name, but each carries
        // its own style sheet and so its own colour.
        frame->setStyleSheet(QStringLiteral("#infoTechCard { background: %1; border: 1px solid %2; border-radius: 10px; }")
                                 .arg(cssColor(withOpacity(card.color, 0.08)), cssColor(withOpacity(card.color, 0.2))));
        auto* inner = new QVBoxLayout(frame);
        inner->setContentsMargins(10, 8, 10, 8);
        inner->setSpacing(2);
        auto* valueRow = new QHBoxLayout();
        valueRow->setSpacing(4);
        auto* value = new ElidedTextLabel(card.value, pixelFont(16, QFont::Bold), card.color, 1, frame);
        value->setObjectName(QStringLiteral("infoTechValue"));
        // The card's width is fixed, so the value gets the stretch and gives way when a badge
        // needs room beside it.
        valueRow->addWidget(value, 1);
        if (!card.badge.isEmpty()) {
            TintedPill::Look look;
            look.color = QColor(0xFF10B981u);
            look.fill = 0.3;
            look.border = 0;
            look.textPx = 8;
            look.weight = QFont::Bold;
            look.radius = 4;
            look.padding = QMargins(4, 1, 4, 1);
            valueRow->addWidget(new TintedPill(QString(), card.badge, look, frame));
        }
        inner->addLayout(valueRow);
        inner->addWidget(infoText(card.caption, 10, white(0.4), frame));
        cardFlow->addWidget(frame);
    }
    column->addWidget(cards);
    FlowLayout* chipFlow = nullptr;
    QWidget* chips = flowBox(box, 16, 6, &chipFlow);
    chips->setObjectName(QStringLiteral("infoTechChips"));
    for (const TrackInfoSheet::Chip& chip : m_sheet.chips) {
        chipFlow->addWidget(new TintedPill(QString(), chip.text, infoChipLook(chip.color), chips));
    }
    column->addWidget(chips);
    return box;
}

QWidget* TrackInfoDialog::buildMetadata() {
    auto* box = new QWidget();
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    for (const TrackInfoSheet::MetaRow& meta : m_sheet.metaRows) {
        auto* row = new QHBoxLayout();
        row->setSpacing(0);
        auto* caption = infoText(meta.caption, 12, white(0.4), box);
        // A fixed width starts the values in one column at 100 px. A row with a dot starts its
        // text at 116: 8 for the dot and 8 for the gap.
        caption->setFixedWidth(100);
        row->addWidget(caption);
        if (meta.dot) {
            row->addWidget(new InfoDot(*meta.dot, box));
            row->addSpacing(8);
        }
        row->addWidget(new ElidedTextLabel(meta.value, pixelFont(12), white(0.7), 1, box), 1);
        column->addLayout(row);
    }
    return box;
}

QWidget* TrackInfoDialog::buildOrganization() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    auto* box = new QWidget();
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // Adds a caption and then either the chips or the `empty` sentence. `name` is given to the
    // chips' holder, so without chips there is no widget of that name.
    const auto chipGroup = [&](const QString& caption, const QList<TrackInfoSheet::Chip>& chips, const QString& empty,
                               const QString& name) {
        column->addWidget(infoText(caption, 11, white(0.4), box, QFont::DemiBold));
        if (chips.isEmpty()) {
            column->addWidget(infoText(empty, 12, white(0.3), box));
            return;
        }
        FlowLayout* flow = nullptr;
        QWidget* holder = flowBox(box, 6, 6, &flow);
        holder->setObjectName(name);
        for (const TrackInfoSheet::Chip& chip : chips) {
            flow->addWidget(new TintedPill(QString(), chip.text, colorChipLook(chip.color), holder));
        }
        column->addWidget(holder);
    };
    chipGroup(l.infoFolders(), m_sheet.folderChips, l.infoNoFolders(), QStringLiteral("infoFolderChips"));
    // An unset list leaves the whole group out, while a set but empty one still shows the caption
    // with the infoNoCollections() text.
    if (m_sheet.collectionChips) {
        column->addSpacing(8);
        chipGroup(QStringLiteral("Smart Collections"), *m_sheet.collectionChips, l.infoNoCollections(),
                  QStringLiteral("infoCollectionChips"));
    }
    column->addSpacing(8);
    FlowLayout* flow = nullptr;
    QWidget* items = flowBox(box, 16, 6, &flow);
    flow->addWidget(iconTextItem(m_sheet.originIcon, m_sheet.originText, items));
    flow->addWidget(iconTextItem(QStringLiteral("schedule"), m_sheet.analyzedText, items));
    column->addWidget(items);
    return box;
}

// Creates m_fileIcon with or without a path, since the constructor and checkFile() use it
// unchecked. The path box and m_copyPath are made just for a track with a path.
QWidget* TrackInfoDialog::buildFile() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    auto* box = new QWidget();
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    if (m_sheet.path) {
        column->addWidget(infoText(l.infoFilePath(), 11, white(0.4), box, QFont::DemiBold));
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        auto* pathBox = new QFrame(box);
        pathBox->setObjectName(QStringLiteral("infoPathBox"));
        pathBox->setStyleSheet(QStringLiteral(
            "#infoPathBox { background: rgba(255,255,255,10); border: 1px solid rgba(255,255,255,15); border-radius: 6px; }"));
        auto* inner = new QVBoxLayout(pathBox);
        inner->setContentsMargins(10, 8, 10, 8);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(11);
        auto* path = new ElidedTextLabel(*m_sheet.path, mono, white(0.5), 2, pathBox);
        path->setObjectName(QStringLiteral("infoPath"));
        // A path can be one long run without spaces, which wrapping between words could not break
        // over the two lines.
        path->setWrapAnywhere(true);
        inner->addWidget(path);
        row->addWidget(pathBox, 1);
        m_copyPath = new QPushButton(box);
        m_copyPath->setObjectName(QStringLiteral("infoCopyPathButton"));
        m_copyPath->setCursor(Qt::PointingHandCursor);
        m_copyPath->setIcon(MaterialIcons::icon(QStringLiteral("content_copy"), white(0.38), 16));
        m_copyPath->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 4px; background: transparent; }"
                                                 "QPushButton:hover { background: rgba(255,255,255,15); border-radius: 6px; }"));
        connect(m_copyPath, &QPushButton::clicked, this, &TrackInfoDialog::copyPath);
        row->addWidget(m_copyPath, 0, Qt::AlignVCenter);
        column->addLayout(row);
        column->addSpacing(4);
    }
    auto* fileRow = new QHBoxLayout();
    fileRow->setSpacing(6);
    m_fileIcon = new IconWidget(QString(), Qt::transparent, 14, box);
    m_fileIcon->setObjectName(QStringLiteral("infoFileIcon"));
    m_fileIcon->hide(); // until the worker has looked
    fileRow->addWidget(m_fileIcon);
    auto* name = new ElidedTextLabel(m_sheet.fileName, pixelFont(12), white(0.5), 1, box);
    name->setObjectName(QStringLiteral("infoFileName"));
    fileRow->addWidget(name, 1);
    column->addLayout(fileRow);
    return box;
}

QWidget* TrackInfoDialog::buildStructure() {
    auto* box = new QWidget();
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    FlowLayout* flow = nullptr;
    QWidget* flags = flowBox(box, 12, 8, &flow);
    flags->setObjectName(QStringLiteral("infoStructureFlags"));
    for (const TrackInfoSheet::Flag& flag : m_sheet.flags) {
        auto* item = new QWidget(flags);
        // The two names let a search by object name tell set flags from unset ones. An unset flag
        // stays in the list, greyed and with another icon.
        item->setObjectName(flag.set ? QStringLiteral("infoFlagSet") : QStringLiteral("infoFlagUnset"));
        auto* row = new QHBoxLayout(item);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        row->addWidget(new IconWidget(flag.set ? QStringLiteral("check_circle") : QStringLiteral("cancel"),
                                      flag.set ? flag.color : white(0.15), 14, item));
        row->addWidget(infoText(flag.word, 12, white(flag.set ? 0.7 : 0.25), item));
        flow->addWidget(item);
    }
    column->addWidget(flags);
    // A sheet may show flags without having sections; the strip is left out then.
    if (!m_sheet.sections.isEmpty()) {
        m_timeline = new InfoTimeline(m_sheet.sections, m_sheet.duration, box);
        column->addWidget(m_timeline);
    }
    return box;
}

QWidget* TrackInfoDialog::buildFooter() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    QWidget* footer = DialogCard::band(this, QStringLiteral("infoDialogFooter"), false);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(16, 14, 16, 16);
    row->setSpacing(12);
    // This stretch and the one after the last button centre the row, whether it holds three
    // buttons or, with a path, four.
    row->addStretch(1);
    m_play = infoActionButton(QStringLiteral("play_arrow"), l.menuPlay(), QColor(0xFF10B981u), footer);
    m_play->setObjectName(QStringLiteral("infoPlayButton"));
    connect(m_play, &QPushButton::clicked, this, &TrackInfoDialog::play);
    row->addWidget(m_play);
    m_edit = infoActionButton(QStringLiteral("edit"), l.menuEditMetadata(), QColor(0xFF8B5CF6u), footer);
    m_edit->setObjectName(QStringLiteral("infoEditButton"));
    connect(m_edit, &QPushButton::clicked, this, &TrackInfoDialog::editMetadata);
    row->addWidget(m_edit);
    // Without a path there is no file to show in the file manager, so m_reveal is not created.
    if (m_sheet.path) {
        m_reveal = infoActionButton(QStringLiteral("folder_open"), l.menuShowInExplorer(), QColor(0xFFF59E0Bu), footer);
        m_reveal->setObjectName(QStringLiteral("infoRevealButton"));
        connect(m_reveal, &QPushButton::clicked, this, &TrackInfoDialog::revealInExplorer);
        row->addWidget(m_reveal);
    }
    m_copy = infoActionButton(QStringLiteral("content_copy"), l.menuCopyInfo(), QColor(0xFF06B6D4u), footer);
    m_copy->setObjectName(QStringLiteral("infoCopyButton"));
    connect(m_copy, &QPushButton::clicked, this, &TrackInfoDialog::copyFullInfo);
    row->addWidget(m_copy);
    row->addStretch(1);
    return footer;
}

// Inside an overlay the closing is left to the layer; with another parent or none the dialog hides
// and deletes itself. It is deleteLater() and not delete because this runs from the click signal
// of one of the dialog's own buttons.
void TrackInfoDialog::closeDialog() {
    if (auto* layer = qobject_cast<OverlayLayer*>(parentWidget())) {
        layer->finish(0);
    } else {
        hide();
        deleteLater();
    }
}

void TrackInfoDialog::play() {
    closeDialog();
    fireAndForget(m_root.get<DesktopPlayerNotifier>().playTrack(m_inputs.track), "play track");
}

void TrackInfoDialog::editMetadata() {
    // Host, track and root are taken out before closing: window() has to be asked while the dialog
    // still sits in the window, and the edit dialog is then opened without reading this object's
    // members.
    QWidget* host = window();
    const TrackMeta track = m_inputs.track;
    AppRoot& root = m_root;
    closeDialog();
    DesktopEditDialog::show(root, host, track);
}

void TrackInfoDialog::revealInExplorer() {
    UnifiedTrackContextMenu::revealInExplorer(m_inputs.track);
}

void TrackInfoDialog::copyFullInfo() {
    // The text is made from m_inputs, so it does not depend on how the labels above shorten their
    // values.
    QApplication::clipboard()->setText(TrackInfoSheet::copyText(m_inputs));
    showWindowNotice(this, Notice(AppLocalizations::of(m_root).infoCopied(), kViolet, 2000));
}

void TrackInfoDialog::copyPath() {
    // The button that leads here exists just with a path; the check covers other calls, which
    // would otherwise dereference an empty optional.
    if (!m_sheet.path) {
        return;
    }
    QApplication::clipboard()->setText(*m_sheet.path);
    showWindowNotice(this, Notice(AppLocalizations::of(m_root).infoCopied(), kViolet, 1000));
}
