/*
 * Runs the analytics page: it watches the library's data, has a worker compute the figures and
 * shows them as number cards and charts, with the saved sessions beneath. Changes of tracks,
 * analyses or overrides go through scheduleRefresh to refreshLibrary, which asks the worker; the
 * worker's signal leads to showStats, which fills cards and charts and then turns to their page.
 * Sessions and language have paths of their own that compute no figures. The exports are
 * coroutines that may outlast the page, so after waiting they reach it only through a guarded
 * pointer.
 */
#include "ui/desktop/analytics/analytics_screen.h"

#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/file_dialogs.h"
#include "providers/library_table_state.h"
#include "providers/saved_sessions_provider.h"
#include "providers/shell_providers.h"
#include "providers/smart_collections_providers.h"
#include "providers/track_overrides_provider.h"
#include "services/reports/pdf_export_service.h"
#include "ui/desktop/analytics/analytics_stats_worker.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "ui/desktop/widgets/elided_text_label.h"
#include "ui/desktop/widgets/flow_layout.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kAnalyticsButtonPadding = 10;
constexpr int kAnalyticsButtonIcon = 14;
constexpr int kAnalyticsButtonGap = 6;
constexpr int kStatCardGap = 12;
constexpr int kWideStatCardHeight = 100;
constexpr int kNarrowStatCardHeight = 64;
constexpr int kChartsGap = 16;
const QColor kPdfRed{0xFFEF4444u};

QFont analyticsButtonFont() {
    return pixelFont(12, QFont::DemiBold);
}

// The figures' texts in the cards' order: tracks, duration, average tempo, genres, keys.
QStringList analyticsStatValues(const LibraryStats& stats) {
    // The order must match the icons in the AnalyticsStatCards constructor and both label lists in
    // its retranslate, as they are matched by position alone. The tempo keeps one decimal, so 128
    // reads 128.0.
    return {QString::number(stats.totalTracks), stats.totalDuration, QString::number(stats.avgBpm, 'f', 1),
            QString::number(stats.genreCounts.size()), QString::number(stats.keyCounts.size())};
}

// Whether the view is still on screen, so the outcome of work it started is worth a notice.
bool analyticsPageStillShown(const QPointer<AnalyticsScreen>& page) {
    // A QPointer turns null when its widget is destroyed, so it has to be tested before isVisible
    // is called.
    return page && page->isVisible();
}

} // namespace

// --- AnalyticsButton ---

AnalyticsButton::AnalyticsButton(QString icon, QString text, QColor color, QWidget* parent)
    : LabelledButton(text, {kAnalyticsButtonPadding, kAnalyticsButtonIcon, kAnalyticsButtonGap, analyticsButtonFont()},
                     parent),
      m_icon(std::move(icon)), m_color(color) {
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(30);
    setHint(text);
}

// Label and hint change together, so the hint carries the current text even when paintEvent leaves
// the label out.
void AnalyticsButton::setText(const QString& text) {
    setLabel(text);
    setHint(text);
}

void AnalyticsButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(withOpacity(m_color, isHovered() ? 0.5 : 0.3), 1));
    p.setBrush(withOpacity(m_color, isHovered() ? 0.22 : 0.12));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    MaterialIcons::paint(p, iconBox(), m_icon, m_color, kAnalyticsButtonIcon);
    if (showsLabel()) {
        p.setFont(analyticsButtonFont());
        p.setPen(Qt::white);
        p.drawText(labelBox(), Qt::AlignLeft | Qt::AlignVCenter, label());
    }
}

QSize AnalyticsButton::sizeHint() const {
    // A few pixels of slack beyond the label.
    return LabelledButton::sizeHint() + QSize(isIconOnly() || label().isEmpty() ? 0 : 4, 0);
}

// --- AnalyticsHeader ---

AnalyticsHeader::AnalyticsHeader(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("analyticsHeader"));
    setFixedHeight(58);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(10);
    row->addWidget(new IconWidget(QStringLiteral("insights"), kViolet, 20, this));
    // The same title in every language.
    auto* title =
        new ElidedTextLabel(QStringLiteral("ANALYTICS"), pixelFont(15, QFont::Bold, 1.5), Qt::white, 1, this);
    title->setObjectName(QStringLiteral("analyticsTitle"));
    title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    row->addWidget(title);
    m_badge = plainLabel(QString(), this);
    m_badge->setObjectName(QStringLiteral("trackCountBadge"));
    m_badge->setFont(pixelFont(11, QFont::DemiBold));
    m_badge->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; padding: 3px 8px; }")
            .arg(cssColor(kViolet), cssColor(withOpacity(kViolet, 0.12))));
    row->addWidget(m_badge, 0, Qt::AlignVCenter);
    row->addStretch(1);
    // "PDF Report" reads the same in both languages.
    m_pdf =
        new AnalyticsButton(QStringLiteral("picture_as_pdf"), QStringLiteral("PDF Report"), kPdfRed, this);
    m_pdf->setObjectName(QStringLiteral("pdfReportButton"));
    row->addWidget(m_pdf);
    m_export = new AnalyticsButton(QStringLiteral("download"), QString(), kViolet, this);
    m_export->setObjectName(QStringLiteral("exportLibraryButton"));
    row->addWidget(m_export);
    // Needs the badge and both buttons to exist, since it shows or hides all three.
    updateExtras();
}

void AnalyticsHeader::setTrackCount(qsizetype count, const QString& text) {
    // The number decides which buttons are shown; the text is only displayed.
    m_trackCount = count;
    m_badge->setText(text);
    updateExtras();
}

void AnalyticsHeader::setButtonTexts(const QString& exportText) {
    m_export->setText(exportText);
}

void AnalyticsHeader::setExportAvailable(bool available) {
    m_exportAvailable = available;
    updateExtras();
}

void AnalyticsHeader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateExtras();
}

// The width, the number of tracks and the presence of an export dialog all lead back here when
// they change, so the rule stands in one place. Below the minimum width all three extras go. With
// an empty library only the badge stays, and the export button also needs a dialog to open.
void AnalyticsHeader::updateExtras() {
    const bool wide = width() >= kExtrasMinWidth;
    m_badge->setVisible(wide);
    m_pdf->setVisible(wide && m_trackCount > 0);
    m_export->setVisible(wide && m_trackCount > 0 && m_exportAvailable);
}

void AnalyticsHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0xFF0A0A0Au));
    p.fillRect(QRect(0, height() - 1, width(), 1), white(0.05));
}

// --- AnalyticsStatCard ---

AnalyticsStatCard::AnalyticsStatCard(QString icon, QColor color, QWidget* parent)
    : QWidget(parent), m_icon(std::move(icon)), m_color(color) {}

void AnalyticsStatCard::setValue(const QString& value) {
    if (value != m_value) {
        m_value = value;
        update();
    }
}

void AnalyticsStatCard::setLabel(const QString& label) {
    if (label != m_label) {
        m_label = label;
        update();
    }
}

// Switches the icon's size, the boxes and the font size only; the card's own geometry comes from
// AnalyticsStatCards::arrange.
void AnalyticsStatCard::setWide(bool wide) {
    if (wide != m_wide) {
        m_wide = wide;
        update();
    }
}

QRect AnalyticsStatCard::valueBox() const {
    // In the wide form the icon stands on top, from 12 to 32, with the value from 38 and the label
    // from 70. In the narrow form the value stands beside the icon: it starts at 34, past an icon
    // that ends at 28, and leaves 10 free at the right. The max keeps a very narrow card from a
    // negative width.
    return m_wide ? QRect(14, 38, std::max(0, width() - 28), 30)
                  : QRect(34, 8, std::max(0, width() - 44), 26);
}

QRect AnalyticsStatCard::labelBox() const {
    return m_wide ? QRect(14, 70, std::max(0, width() - 28), 18)
                  : QRect(10, 38, std::max(0, width() - 20), 16);
}

// A figure is never cut ("13…" for a tempo): in a narrow card it takes a smaller type. The label
// gives way to a smaller type too, down to a size still read, and only then to an ellipsis.
QFont AnalyticsStatCard::valueFont() const {
    return fittedFont(pixelFont(m_wide ? 22 : 16, QFont::Bold), m_value, valueBox().width());
}

QFont AnalyticsStatCard::labelFont() const {
    QFont font = fittedFont(pixelFont(11, QFont::Medium), m_label, labelBox().width());
    // Raising the size again can make the text wider than its box, which is why paintEvent elides
    // the label but not the value. A fitted size of 7, for example, becomes 9.
    font.setPixelSize(std::max(font.pixelSize(), 9));
    return font;
}

void AnalyticsStatCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(withOpacity(m_color, 0.2), 1));
    p.setBrush(withOpacity(m_color, 0.08));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    if (m_wide) {
        MaterialIcons::paint(p, QRectF(14, 12, 20, 20), m_icon, m_color, 20);
    } else {
        MaterialIcons::paint(p, QRectF(10, 12, 18, 18), m_icon, m_color, 18);
    }
    p.setFont(valueFont());
    p.setPen(Qt::white);
    p.drawText(valueBox(), Qt::AlignLeft | Qt::AlignVCenter, m_value);
    const QFont label = labelFont();
    p.setFont(label);
    p.setPen(white(0.5));
    p.drawText(labelBox(), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(label).elidedText(m_label, Qt::ElideRight, labelBox().width()));
}

// --- AnalyticsStatCards ---

AnalyticsStatCards::AnalyticsStatCards(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("statCards"));
    // One card is made for each entry, and setStats reads one value for each card, so a new entry
    // needs a value and two labels as well.
    const QList<std::pair<const char*, QRgb>> looks{{"library_music", 0xFF8B5CF6},
                                                    {"timer", 0xFF3B82F6},
                                                    {"speed", 0xFF22C55E},
                                                    {"category", 0xFFEAB308},
                                                    {"music_note", 0xFFEF4444}};
    int i = 0;
    for (const auto& [icon, color] : looks) {
        auto* card = new AnalyticsStatCard(QString::fromLatin1(icon), QColor::fromRgba(color), this);
        card->setObjectName(QStringLiteral("statCard_%1").arg(i++));
        m_cards.append(card);
    }
    setFixedHeight(kWideStatCardHeight);
}

void AnalyticsStatCards::setStats(const LibraryStats& stats) {
    const QStringList values = analyticsStatValues(stats);
    for (int i = 0; i < m_cards.size(); ++i) {
        m_cards[i]->setValue(values.at(i));
    }
}

void AnalyticsStatCards::retranslate(const AppLocalizations& l) {
    // Long and short forms are both kept, so that a resize can switch between them without asking
    // for the localizations again.
    m_wideLabels = {l.analyticsStatTracks(), l.analyticsStatTotalDuration(), l.analyticsStatAvgBpm(),
                    l.analyticsStatGenres(), l.analyticsStatKeys()};
    m_narrowLabels = {l.analyticsStatTracks(), l.analyticsStatDuration(), l.analyticsStatBpm(),
                      l.analyticsStatGenres(), l.analyticsStatKeys()};
    applyLabels();
}

void AnalyticsStatCards::applyLabels() {
    const QStringList& labels = m_wide ? m_wideLabels : m_narrowLabels;
    // Before the first retranslate the lists are empty and nothing happens here; retranslate then
    // comes back and sets the wide or narrow form along with the texts.
    for (int i = 0; i < m_cards.size() && i < labels.size(); ++i) {
        m_cards[i]->setLabel(labels.at(i));
        m_cards[i]->setWide(m_wide);
    }
}

void AnalyticsStatCards::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

void AnalyticsStatCards::arrange() {
    const int width = this->width();
    const bool wide = width >= kWideMinWidth;
    if (wide != m_wide) {
        m_wide = wide;
        applyLabels();
    }
    const qsizetype n = m_cards.size();
    if (m_wide) {
        // Both edges are rounded from exact positions and no rounded widths are added up, so no
        // error builds up and the last card ends at the full width. In a row 1000 wide a card
        // measures 190.4: the first runs from 0 to 190, the second from 202 to 393.
        const double cardWidth = (width - double(n - 1) * kStatCardGap) / double(n);
        for (qsizetype i = 0; i < n; ++i) {
            const int left = int(std::round(double(i) * (cardWidth + kStatCardGap)));
            const int right = int(std::round(double(i) * (cardWidth + kStatCardGap) + cardWidth));
            m_cards[i]->setGeometry(left, 0, right - left, kWideStatCardHeight);
        }
        setFixedHeight(kWideStatCardHeight);
        return;
    }
    // Two cards and their gap fit side by side with 12 to spare: a width of 400 gives 188 each,
    // 388 with the gap. Below a width of 144 the cards stay at 60, above 424 at 200.
    const double cardWidth = std::clamp((width - 24) / 2.0, 60.0, 200.0);
    const QList<QRectF> boxes =
        flowBoxes(QList<double>(n, cardWidth), width, kNarrowStatCardHeight, kStatCardGap);
    double bottom = 0;
    for (qsizetype i = 0; i < n && i < boxes.size(); ++i) {
        m_cards[i]->setGeometry(boxes.at(i).toRect());
        bottom = std::max(bottom, boxes.at(i).bottom());
    }
    // Rounded up so that a fraction does not cut the last row. Changing the height during a resize
    // brings arrange back, but the layout follows from the width alone, so the second pass finds
    // the same height and it ends there.
    setFixedHeight(int(std::ceil(bottom)));
}

// --- AnalyticsChartsGrid ---

AnalyticsChartsGrid::AnalyticsChartsGrid(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chartsGrid"));
    using Kind = AnalyticsChartView::Kind;
    m_genre = new AnalyticsChartCard(Kind::genres, QStringLiteral("category"), this);
    m_genre->setObjectName(QStringLiteral("genreChart"));
    m_bpm = new AnalyticsChartCard(Kind::bpm, QStringLiteral("speed"), this);
    m_bpm->setObjectName(QStringLiteral("bpmChart"));
    m_energy = new AnalyticsChartCard(Kind::energy, QStringLiteral("bolt"), this);
    m_energy->setObjectName(QStringLiteral("energyChart"));
    m_key = new AnalyticsChartCard(Kind::keys, QStringLiteral("music_note"), this);
    m_key->setObjectName(QStringLiteral("keyChart"));
    m_type = new AnalyticsChartCard(Kind::types, QStringLiteral("category"), this);
    m_type->setObjectName(QStringLiteral("typeChart"));
    arrange();
}

void AnalyticsChartsGrid::setStats(const LibraryStats& stats) {
    for (AnalyticsChartCard* card : {m_genre, m_bpm, m_energy, m_key, m_type}) {
        card->setStats(stats);
    }
    // The type card may have changed its height with the number of types, so the positions and the
    // grid's own height are worked out again.
    arrange();
}

void AnalyticsChartsGrid::retranslate(const AppLocalizations& l) {
    const QString noData = l.analyticsNoData();
    m_genre->setTexts(l.analyticsChartGenres(), noData);
    m_bpm->setTexts(l.analyticsChartBpm(), noData);
    m_energy->setTexts(l.analyticsChartEnergy(), noData);
    m_key->setTexts(l.analyticsChartKeys(), noData);
    m_type->setTexts(l.analyticsChartTypes(), noData);
}

void AnalyticsChartsGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

void AnalyticsChartsGrid::arrange() {
    const int width = this->width();
    m_sideBySide = width >= kSideBySideMinWidth;
    int bottom = 0;
    if (m_sideBySide) {
        // At a width of 1000 the upper cards are 492 wide and the second starts at 508. The
        // right-hand cards are placed from the right edge, so what the integer division drops
        // falls into a gap: with thirds of 322 the middle card ends at 660 and the last starts at
        // 678.
        const int half = (width - kChartsGap) / 2;
        m_genre->setGeometry(0, 0, half, m_genre->height());
        m_bpm->setGeometry(width - half, 0, half, m_bpm->height());
        // The second row begins below the taller of the two upper cards, at 304 + 16 = 320.
        const int second = std::max(m_genre->height(), m_bpm->height()) + kChartsGap;
        const int third = (width - 2 * kChartsGap) / 3;
        m_energy->setGeometry(0, second, third, m_energy->height());
        m_key->setGeometry(third + kChartsGap, second, third, m_key->height());
        m_type->setGeometry(width - third, second, third, m_type->height());
        bottom = second + std::max({m_energy->height(), m_key->height(), m_type->height()});
    } else {
        for (AnalyticsChartCard* card : {m_genre, m_bpm, m_energy, m_key, m_type}) {
            // The cards keep the height they fixed for themselves; only their place and width are
            // set here.
            card->setGeometry(0, bottom, width, card->height());
            bottom += card->height() + kChartsGap;
        }
        // The loop adds a gap after each card, the last one included, so one is taken back.
        bottom -= kChartsGap;
    }
    if (height() != bottom) {
        setFixedHeight(bottom);
    }
}

// --- AnalyticsScreen ---

LibraryStats AnalyticsScreen::computeStats(const QList<TrackMeta>& tracks, const AnalysisMap& analyses,
                                           const OverridesMap& overrides) {
    return computeLibraryStats(tracks, analyses, overrides);
}

QString AnalyticsScreen::formatDate(const Timestamp& time) {
    // Day, month and year stand in this order in every language.
    return time.toDateTime().toString(QStringLiteral("dd/MM/yyyy"));
}

QString AnalyticsScreen::sessionSummary(const SavedSession& session, const AppLocalizations& l) {
    double sum = 0;
    int counted = 0;
    QStringList genres;
    for (const TrackMeta& track : session.tracks) {
        // Checked before the tempo is dereferenced. Tracks without a tempo stay out of the average
        // altogether: 120, none and 131 give 251 / 2 = 125.5, shown as 126.
        if (TrackMeta::hasTempo(track.bpm)) {
            sum += *track.bpm;
            ++counted;
        }
        // Keeps the first three different styles in track order, so the line stays short however
        // long the session is.
        if (genres.size() < 3 && !track.displayStyle.isEmpty() && !genres.contains(track.displayStyle)) {
            genres.append(track.displayStyle);
        }
    }
    // A session without a single tempo reads 0, which also avoids dividing by zero.
    const qint64 average = counted > 0 ? qint64(std::llround(sum / counted)) : 0;
    const QString bar = QStringLiteral("  |  ");
    return AppLocalizations::counted(int(session.tracks.size()), l.analyticsSessionTracksOne(),
                                     l.analyticsSessionTracksOther()) +
           l.analyticsSessionAvgBpm() + QString::number(average) + bar + formatDate(session.createdAt) + bar +
           genres.join(QStringLiteral(", "));
}

AnalyticsScreen::AnalyticsScreen(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setObjectName(QStringLiteral("analyticsScreen"));
    // A QWidget subclass paints the background of its style sheet only with this attribute set.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#analyticsScreen { background: #050505; }"));
    m_worker = new AnalyticsStatsWorker(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new AnalyticsHeader(this);
    column->addWidget(m_header);
    m_body = new QStackedWidget(this);
    column->addWidget(m_body, 1);
    // Needs m_body as the parent of the page, and sets m_emptyText, which retranslate writes to
    // later.
    m_empty = buildEmptyState();
    m_body->addWidget(m_empty);
    // Left blank: it fills the time until the first figures arrive.
    m_loading = new QWidget(m_body);
    m_loading->setObjectName(QStringLiteral("analyticsLoading"));
    m_body->addWidget(m_loading);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("analyticsContent"));
    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(24, 20, 24, 24);
    contentColumn->setSpacing(20);
    m_statCards = new AnalyticsStatCards(content);
    contentColumn->addWidget(m_statCards);
    m_charts = new AnalyticsChartsGrid(content);
    contentColumn->addWidget(m_charts);
    m_sessions = new QWidget(content);
    m_sessions->setObjectName(QStringLiteral("sessionsSection"));
    m_sessionsColumn = new QVBoxLayout(m_sessions);
    m_sessionsColumn->setContentsMargins(0, 0, 0, 0);
    m_sessionsColumn->setSpacing(8);
    contentColumn->addWidget(m_sessions);
    contentColumn->addStretch(1);
    m_scroll = transparentScrollArea(content, m_body);
    m_scroll->setObjectName(QStringLiteral("analyticsScroll"));
    m_body->addWidget(m_scroll);

    // Connected before refreshLibrary makes the first request below, so that its result finds a
    // receiver.
    connect(m_worker, &AnalyticsStatsWorker::statsReady, this, &AnalyticsScreen::showStats);
    connect(m_charts->genreCard()->chart(), &AnalyticsChartView::genreClicked, this,
            &AnalyticsScreen::openGenre);
    // A tap handler cannot wait for a coroutine, so the task is started and left to run, with a
    // text that names it.
    connect(m_header->pdfButton(), &TappableWidget::tapped, this,
            [this] { fireAndForget(exportLibraryReport(), "analytics library report"); });
    connect(m_header->exportButton(), &TappableWidget::tapped, this,
            [this] { fireAndForget(exportLibrary(), "analytics library export"); });

    // The figures depend on the track list, the analyses and the overrides (the types the DJ set)
    // only; the sessions section on the sessions. A resize recomputes nothing.
    root.get<CollectionSourceTracksProvider>().watch(this, [this] { scheduleRefresh(); });
    root.get<AnalysisCacheNotifier>().watch(this, [this] { scheduleRefresh(); });
    root.get<TrackOverridesNotifier>().watch(this, [this] { scheduleRefresh(); });
    root.get<SavedSessionsNotifier>().watch(this, [this] { buildSessionsSection(); });
    root.get<LocaleNotifier>().watch(this, [this] { retranslate(); });
    // Also builds the sessions section, which therefore needs no first call of its own. The
    // widgets it writes to must all exist by now.
    retranslate();
    refreshLibrary();
}

QWidget* AnalyticsScreen::buildEmptyState() {
    auto* empty = new QWidget(m_body);
    empty->setObjectName(QStringLiteral("analyticsEmptyState"));
    auto* column = new QVBoxLayout(empty);
    column->setSpacing(16);
    column->addStretch(1);
    column->addWidget(new IconWidget(QStringLiteral("analytics"), white(0.12), 64, empty), 0,
                      Qt::AlignHCenter);
    m_emptyText = plainLabel(QString(), empty);
    m_emptyText->setObjectName(QStringLiteral("emptyStateText"));
    m_emptyText->setFont(pixelFont(14));
    m_emptyText->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.4);"));
    column->addWidget(m_emptyText, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return empty;
}

bool AnalyticsScreen::showsEmptyState() const {
    return m_body->currentWidget() == m_empty;
}

bool AnalyticsScreen::showsFigures() const {
    return m_body->currentWidget() == m_scroll;
}

// Several changes within one turn of the event loop lead to a single request: if tracks, analyses
// and overrides all report a change, this runs three times but queues one refresh.
void AnalyticsScreen::scheduleRefresh() {
    if (m_refreshQueued) {
        return;
    }
    m_refreshQueued = true;
    nextTurn(this, [this] {
        // Cleared before the work, so that a change reported during refreshLibrary queues a new
        // round and is not lost.
        m_refreshQueued = false;
        refreshLibrary();
    });
}

void AnalyticsScreen::refreshLibrary() {
    const QList<TrackMeta>& tracks = m_root.get<CollectionSourceTracksProvider>().get();
    const AppLocalizations& l = AppLocalizations::of(m_root);
    // The header gets the new count at once, while the figures may still be under way.
    m_header->setTrackCount(tracks.size(),
                            AppLocalizations::counted(int(tracks.size()), l.analyticsTracksAnalyzedOne(),
                                                      l.analyticsTracksAnalyzedOther()));
    if (tracks.isEmpty()) {
        // The worker lets go of its figures together with the library, so that those of the former
        // tracks do not turn up over the empty page.
        m_worker->clear();
        m_body->setCurrentWidget(m_empty);
        return;
    }
    // The blank page appears only when there are no earlier figures. Otherwise those stay on
    // screen until showStats replaces them, which spares a flicker on each change.
    if (!m_worker->latest()) {
        m_body->setCurrentWidget(m_loading);
    }
    m_worker->request(tracks, m_root.get<AnalysisCacheNotifier>().state(),
                      m_root.get<TrackOverridesNotifier>().state());
}

void AnalyticsScreen::showStats() {
    // The figures are read from the worker when its signal arrives, and there may be none to show.
    const std::optional<LibraryStats>& stats = m_worker->latest();
    if (!stats) {
        return;
    }
    m_statCards->setStats(*stats);
    m_charts->setStats(*stats);
    // Comes after the filling, so that the page does not appear with cards still to be filled;
    // statsShown is sent once everything is in place.
    m_body->setCurrentWidget(m_scroll);
    Q_EMIT statsShown();
}

void AnalyticsScreen::retranslate() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    const qsizetype sourceCount = m_root.get<CollectionSourceTracksProvider>().get().size();
    // A new language leaves the count as it is but not the text around it, so both are passed
    // again.
    m_header->setTrackCount(sourceCount,
                            AppLocalizations::counted(int(sourceCount), l.analyticsTracksAnalyzedOne(),
                                                      l.analyticsTracksAnalyzedOther()));
    m_header->setButtonTexts(l.analyticsExportLibrary());
    // Export is offered only if a dialog has been set. The hook is read at this moment and passed
    // on; it is not watched.
    m_header->setExportAvailable(m_root.get<ShellHooks>().showExportDialog != nullptr);
    m_emptyText->setText(l.analyticsEmpty());
    m_statCards->retranslate(l);
    m_charts->retranslate(l);
    // Heading, summaries and button texts are written while the section is built, so a new
    // language means building it again.
    buildSessionsSection();
}

QRectF AnalyticsScreen::sessionCountBox() {
    // Clear of the rounded corners' reach at the sides, so a wide number keeps off the edge.
    return QRectF(4, 0, 32, 40);
}

// The count square paints with this font in the same box, so what is measured here is what gets
// drawn.
QFont AnalyticsScreen::sessionCountFont(qsizetype count) {
    return fittedFont(pixelFont(14, QFont::Bold), QString::number(count), sessionCountBox().width());
}

void AnalyticsScreen::buildSessionsSection() {
    // takeAt hands the item to the caller, and deleting an item does not delete its widget, so
    // each is released separately. The widgets go through deleteLater because a rebuild may start
    // from a handler of one of them, and hide takes them off the screen at once.
    while (QLayoutItem* item = m_sessionsColumn->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const QList<SavedSession>& sessions = m_root.get<SavedSessionsNotifier>().state();
    // A hidden widget takes no room in the layout, so without sessions no empty strip is left
    // under the charts.
    m_sessions->setVisible(!sessions.isEmpty());
    if (sessions.isEmpty()) {
        return;
    }
    const AppLocalizations& l = AppLocalizations::of(m_root);
    auto* heading = plainLabel(l.analyticsSavedSessions().toUpper(), m_sessions);
    heading->setObjectName(QStringLiteral("sessionsHeading"));
    heading->setFont(pixelFont(11, QFont::Bold, 1.2));
    heading->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.5); padding-top: 4px;"));
    m_sessionsColumn->addWidget(heading);
    // Asked once for the whole section, so that its cards agree on whether they offer an export.
    const bool canExport = m_root.get<ShellHooks>().showExportDialog != nullptr;
    for (const SavedSession& session : sessions) {
        m_sessionsColumn->addWidget(buildSessionCard(session, l, canExport));
    }
}

namespace {

// The session card's square with its number of tracks.
class SessionCountSquare : public QWidget {
public:
    SessionCountSquare(qsizetype count, QWidget* parent) : QWidget(parent), m_count(count) {
        setFixedSize(40, 40);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(kViolet, 0.15));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        p.setFont(AnalyticsScreen::sessionCountFont(m_count));
        p.setPen(kViolet);
        p.drawText(AnalyticsScreen::sessionCountBox(), Qt::AlignCenter, QString::number(m_count));
    }

private:
    qsizetype m_count;
};

// The frame of a session card.
class SessionCardFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(white(0.06), 1));
        p.setBrush(white(0.03));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};

} // namespace

QWidget* AnalyticsScreen::buildSessionCard(const SavedSession& session, const AppLocalizations& l,
                                           bool canExport) {
    auto* card = new SessionCardFrame(m_sessions);
    card->setObjectName(QStringLiteral("sessionCard_") + session.id);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    row->addWidget(new SessionCountSquare(session.tracks.size(), card));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    // Session names are the user's own text: drawn as plain text.
    auto* name = new ElidedTextLabel(session.name, pixelFont(13, QFont::DemiBold), Qt::white, 1, card);
    name->setObjectName(QStringLiteral("sessionName"));
    texts->addWidget(name);
    auto* summary = new ElidedTextLabel(sessionSummary(session, l), pixelFont(11), white(0.45), 1, card);
    summary->setObjectName(QStringLiteral("sessionSummary"));
    texts->addWidget(summary);
    row->addLayout(texts, 1);
    auto* pdf = new AnalyticsButton(QStringLiteral("picture_as_pdf"), QStringLiteral("PDF"), kPdfRed, card);
    pdf->setObjectName(QStringLiteral("sessionPdfButton"));
    // The card's texts give way, not its buttons.
    pdf->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The session is captured by value: the reference passed in belongs to the notifier's state,
    // which may have changed by the time the button is tapped.
    connect(pdf, &TappableWidget::tapped, this,
            [this, session] { fireAndForget(exportSessionReport(session), "analytics session report"); });
    row->addWidget(pdf);
    if (canExport) {
        auto* exportButton =
            new AnalyticsButton(QStringLiteral("download"), l.analyticsExport(), kViolet, card);
        exportButton->setObjectName(QStringLiteral("sessionExportButton"));
        exportButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        connect(exportButton, &TappableWidget::tapped, this,
                [this, session] { fireAndForget(exportSession(session), "analytics session export"); });
        row->addWidget(exportButton);
    }
    return card;
}

void AnalyticsScreen::openGenre(const QString& genre) {
    // The search first, so the library page shows the genre's tracks as soon as it appears.
    m_root.get<TrackTableSearchHolder>().set(genre);
    m_root.get<ActiveShellPageHolder>().set(0);
}

QCoro::Task<> AnalyticsScreen::exportLibraryReport() {
    // The page can be destroyed while the report is being written, and its this pointer would then
    // dangle. What is needed from it is read before the wait; afterwards everything goes through
    // self.
    const QPointer<AnalyticsScreen> self(this);
    AppRoot& root = m_root;
    QCoro::Task<PdfExportResult> writing = PdfExportService::exportLibraryReport(
        root.get<FileDialogsSlot>().get(), AppLocalizations::of(root),
        root.get<TrackOverridesNotifier>().state(), root.get<CollectionSourceTracksProvider>().get());
    const PdfExportResult result = co_await std::move(writing);
    // A page that was left in the meantime shows no notice, even if the report was written.
    if (!analyticsPageStillShown(self)) {
        co_return;
    }
    self->showReportOutcome(result);
}

void AnalyticsScreen::showReportOutcome(const PdfExportResult& result) {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    if (result.success) {
        NoticeHost::notify(this,
                           Notice(l.analyticsPdfExported() + result.filePath.value_or(QString()), kGreen));
        return;
    }
    // A missing error text counts as empty and is not taken for a cancellation. A cancellation is
    // known only by its exact text in one of two languages, so the words compared below must stay
    // equal to those the report service returns.
    const QString error = result.error.value_or(QString());
    // A cancelled folder choice is the user's own decision, not a failure.
    if (error == QLatin1String("Cancelado") || error == QLatin1String("Cancelled")) {
        return;
    }
    // A typed failure comes first, since it can be worded in the user's language; without one the
    // raw text follows the prefix.
    NoticeHost::notify(this, Notice(result.failure ? l.reportFailed().arg(l.writeFailure(*result.failure))
                                                   : QStringLiteral("Error: ") + error,
                                    kRed));
}

QCoro::Task<> AnalyticsScreen::exportLibrary() {
    const QPointer<AnalyticsScreen> self(this);
    // Copied into the coroutine, so it lasts through the wait even if the hook is replaced.
    // Without a hook there is nothing to open and the task ends.
    const auto dialog = m_root.get<ShellHooks>().showExportDialog;
    if (!dialog) {
        co_return;
    }
    // The current milliseconds make the suggested name differ from one export to the next.
    const QString name =
        QStringLiteral("Mirevo_Library_") + QString::number(QDateTime::currentMSecsSinceEpoch());
    QCoro::Task<std::optional<ShellExportResult>> exporting =
        dialog(name, m_root.get<CollectionSourceTracksProvider>().get());
    const std::optional<ShellExportResult> result = co_await std::move(exporting);
    // A missing result or one without success ends here without a notice.
    if (!analyticsPageStillShown(self) || !result || !result->success) {
        co_return;
    }
    // The language is looked up again through self, so the notice follows a change made while the
    // dialog was open.
    NoticeHost::notify(self,
                       Notice(AppLocalizations::of(self->m_root).analyticsExported() + result->path, kGreen));
}

// Takes the session by value: a coroutine keeps its own parameters until it ends, while the tapped
// card and the copy held by its handler may be gone by then if the section was rebuilt.
QCoro::Task<> AnalyticsScreen::exportSessionReport(SavedSession session) {
    const QPointer<AnalyticsScreen> self(this);
    AppRoot& root = m_root;
    // The session is moved into this call, so it must not be read afterwards.
    QCoro::Task<PdfExportResult> writing =
        PdfExportService::exportSessionReport(root.get<FileDialogsSlot>().get(), AppLocalizations::of(root),
                                              root.get<TrackOverridesNotifier>().state(), std::move(session));
    const PdfExportResult result = co_await std::move(writing);
    if (!analyticsPageStillShown(self)) {
        co_return;
    }
    self->showReportOutcome(result);
}

QCoro::Task<> AnalyticsScreen::exportSession(SavedSession session) {
    const QPointer<AnalyticsScreen> self(this);
    const auto dialog = m_root.get<ShellHooks>().showExportDialog;
    if (!dialog) {
        co_return;
    }
    // Works on a copy, which leaves the session's own name alone. Only spaces are replaced: "Late
    // Set 2" becomes "Late_Set_2".
    QString name = session.name;
    name.replace(QLatin1Char(' '), QLatin1Char('_'));
    // The tracks belong to this coroutine's own session, so they stay valid until the dialog is
    // done.
    QCoro::Task<std::optional<ShellExportResult>> exporting = dialog(name, session.tracks);
    const std::optional<ShellExportResult> result = co_await std::move(exporting);
    if (!analyticsPageStillShown(self) || !result || !result->success) {
        co_return;
    }
    NoticeHost::notify(self,
                       Notice(AppLocalizations::of(self->m_root).analyticsExported() + result->path, kGreen));
}
