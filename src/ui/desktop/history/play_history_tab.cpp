#include "ui/desktop/history/play_history_tab.h"

#include "constants/library_colors.h"
#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "providers/analysis_cache_provider.h"
#include "providers/desktop_player_notifier.h"
#include "providers/play_history_provider.h"
#include "providers/shell_providers.h"
#include "ui/desktop/history/history_environment.h"
#include "ui/desktop/history/history_widgets.h"
#include "ui/desktop/library/track_colors.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/widgets/elided_text_label.h"
#include "ui/desktop/widgets/tinted_pill.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The thin energy gauge of a row with its short label under it.
class PlayHistoryEnergyGauge : public QWidget {
public:
    PlayHistoryEnergyGauge(const QString& word, QWidget* parent)
        : QWidget(parent), m_share(playHistoryEnergyShare(word)), m_label(playHistoryEnergyLabel(word)),
          m_color(EnergyColors::fromKey(word)) {
        setObjectName(QStringLiteral("energyGauge"));
        setFixedSize(44, 22);
        setToolTip(m_label);
    }
    double share() const { return m_share; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF track(2, 4, width() - 4, 4);
        p.setPen(Qt::NoPen);
        p.setBrush(white(0.08));
        p.drawRoundedRect(track, 2, 2);
        p.setBrush(m_color);
        p.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * m_share, track.height()), 2, 2);
        p.setPen(m_color);
        p.setFont(pixelFont(8, QFont::Bold));
        p.drawText(QRectF(0, 10, width(), 12), Qt::AlignCenter, m_label);
    }

private:
    double m_share;
    QString m_label;
    QColor m_color;
};

} // namespace

PlayHistoryRow::PlayHistoryRow(AppRoot& root, PlayHistoryEntry entry, QWidget* parent)
    : QWidget(parent), m_root(root), m_entry(std::move(entry)) {
    setObjectName(QStringLiteral("playHistoryRow"));
    const AnalysisPtr* analysis = root.get<AnalysisCacheNotifier>().state().find(m_entry.trackId);
    m_values = playHistoryRowValues(m_entry, analysis ? analysis->get() : nullptr);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);
    row->addWidget(new IconWidget(QStringLiteral("play_arrow"), kViolet, 14, this));
    const QDateTime played = m_entry.playedAt.toDateTime().toLocalTime();
    row->addWidget(historyLabel(played.toString(QStringLiteral("HH:mm")), monoFont(12), white(0.5), this, "playTime"));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* title = new ElidedTextLabel(m_entry.title, pixelFont(13, QFont::Bold), Qt::white, 1, this);
    title->setObjectName(QStringLiteral("rowTitle"));
    texts->addWidget(title);
    auto* artist = new ElidedTextLabel(m_entry.artist, pixelFont(11), white(0.45), 1, this);
    artist->setObjectName(QStringLiteral("rowArtist"));
    texts->addWidget(artist);
    row->addLayout(texts, 1);
    if (m_values.genre) {
        auto* chip = historyChip(*m_values.genre, TrackColors::genreColor(*m_values.genre), this);
        chip->setObjectName(QStringLiteral("genreChip"));
        row->addWidget(chip);
    }
    if (m_values.energy) {
        row->addWidget(new PlayHistoryEnergyGauge(*m_values.energy, this));
    }
    if (m_values.bpm) {
        auto* bpm = historyLabel(QString::number(*m_values.bpm, 'f', 1), monoFont(12), white(0.7), this, "rowBpm");
        bpm->setMinimumWidth(48);
        bpm->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(bpm);
    }
    if (m_values.camelot) {
        auto* chip = historyChip(*m_values.camelot, LibraryColorsStatic::getCamelotColor(m_values.camelot), this);
        chip->setObjectName(QStringLiteral("camelotChip"));
        row->addWidget(chip);
    }
    if (m_values.trackType && !m_values.trackType->isEmpty()) {
        auto* chip = historyChip(m_values.trackType->toUpper(), TrackTypeColors::fromType(m_values.trackType), this, {}, 9);
        chip->setObjectName(QStringLiteral("typeChip"));
        row->addWidget(chip);
    }
}

void PlayHistoryRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(white(0.025));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
}

void PlayHistoryRow::contextMenuEvent(QContextMenuEvent* event) {
    fireAndForget(showContextMenu(event->globalPos()), "PlayHistory: menu");
    event->accept();
}

QCoro::Task<> PlayHistoryRow::showContextMenu(QPoint globalPos) {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    const QList<TrackMenuEntry> entries{
        historyMenuItem(QStringLiteral("play"), QStringLiteral("play_arrow"), l.historyPlay()),
        historyMenuItem(QStringLiteral("find"), QStringLiteral("search"), l.historySearchInLibrary()),
        historyMenuDivider(),
        historyMenuItem(QStringLiteral("copy"), QStringLiteral("content_copy"), l.historyCopyInfo()),
        historyMenuItem(QStringLiteral("remove"), QStringLiteral("remove_circle_outline"), l.historyRemoveFromHistory()),
    };
    const QPointer<PlayHistoryRow> self(this);
    const std::optional<QString> chosen = co_await showHistoryMenu(m_root, this, globalPos, entries);
    if (!self || !chosen) {
        co_return;
    }
    if (*chosen == u"play") {
        play();
    } else if (*chosen == u"find") {
        findInLibrary();
    } else if (*chosen == u"copy") {
        copyInfo();
    } else if (*chosen == u"remove") {
        remove();
    }
}

void PlayHistoryRow::play() {
    const AnalysisPtr* analysis = m_root.get<AnalysisCacheNotifier>().state().find(m_entry.trackId);
    if (!analysis || !*analysis) {
        return;
    }
    fireAndForget(m_root.get<DesktopPlayerNotifier>().playTrack(playHistoryTrack(m_entry, m_values, **analysis)),
                  "PlayHistory: play");
}

void PlayHistoryRow::findInLibrary() {
    m_root.get<GoToLibraryTrackHolder>().set(m_entry.trackId);
    m_root.get<ActiveShellPageHolder>().set(0);
}

void PlayHistoryRow::copyInfo() {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    copyHistoryText(playHistoryCopyText(m_entry, m_values, l.isSpanish()));
    NoticeHost::notify(this, Notice(l.historyInfoCopied() + m_entry.title, kViolet, 2000, true));
}

void PlayHistoryRow::remove() {
    fireAndForget(m_root.get<PlayHistoryNotifier>().removeEntry(m_entry.trackId, m_entry.playedAt), "PlayHistory: remove");
}

PlayHistoryTab::PlayHistoryTab(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setObjectName(QStringLiteral("playHistoryTab"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    const auto follow = [this] { rebuild(); };
    root.get<PlayHistoryNotifier>().watch(this, follow);
    root.get<AnalysisCacheNotifier>().watch(this, follow);
    rebuild();
}

void PlayHistoryTab::rebuild() {
    retireHistoryWidget(m_content);
    m_content = nullptr;
    const AppLocalizations& l = AppLocalizations::of(m_root);
    const QList<PlayHistoryEntry>& entries = m_root.get<PlayHistoryNotifier>().state();
    if (entries.isEmpty()) {
        m_content = historyEmptyState(QStringLiteral("play_circle_outline"), l.historyNoPlayback(), l.historyNoPlaybackHint(), this);
        m_column->addWidget(m_content);
        return;
    }
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("playHistoryList"));
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(20, 12, 20, 20);
    column->setSpacing(4);
    const QDate today = m_root.get<HistoryEnvironment>().now().date();
    const QList<PlayHistoryGroup> groups = groupPlayHistory(entries, today, l.isSpanish());
    for (qsizetype g = 0; g < groups.size(); ++g) {
        if (g > 0) {
            column->addSpacing(16);
        }
        auto* header = new QHBoxLayout;
        header->setSpacing(8);
        auto* label = historyLabel(groups[g].label, pixelFont(10, QFont::Bold, 1.5), white(0.35), list, "groupLabel");
        header->addWidget(label);
        header->addWidget(historyLabel(QString::number(groups[g].entries.size()) + QStringLiteral(" tracks"), pixelFont(10),
                                       white(0.25), list, "groupCount"));
        header->addStretch(1);
        column->addLayout(header);
        for (const qsizetype index : groups[g].entries) {
            column->addWidget(new PlayHistoryRow(m_root, entries.at(index), list));
        }
    }
    column->addStretch(1);
    m_content = transparentScrollArea(list, this);
    m_column->addWidget(m_content);
}

QList<PlayHistoryRow*> PlayHistoryTab::rows() const {
    return m_content ? m_content->findChildren<PlayHistoryRow*>() : QList<PlayHistoryRow*>{};
}

QStringList PlayHistoryTab::groupHeaders() const {
    QStringList headers;
    if (!m_content) {
        return headers;
    }
    const QList<QLabel*> labels = m_content->findChildren<QLabel*>(QStringLiteral("groupLabel"));
    const QList<QLabel*> counts = m_content->findChildren<QLabel*>(QStringLiteral("groupCount"));
    for (qsizetype i = 0; i < labels.size() && i < counts.size(); ++i) {
        headers.append(labels[i]->text() + QStringLiteral(" · ") + counts[i]->text());
    }
    return headers;
}

bool PlayHistoryTab::showsEmptyState() const {
    return m_content && m_content->objectName() == QLatin1String("emptyState");
}
