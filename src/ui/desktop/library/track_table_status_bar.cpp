/*
 * Shows track counts on the left and total duration and average BPM on the right of a thin bar
 * under the table. The labels are created once; setValues rewrites their texts and hides those
 * that do not apply, and texts() reads back what remains.
 */
#include "ui/desktop/library/track_table_status_bar.h"

#include "analysis/fixed_decimals.h"
#include "l10n/app_localizations.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QHBoxLayout>
#include <QPainter>

StatusItem::StatusItem(QWidget* parent) : QLabel(parent) {
    // Keeps Qt from guessing rich text, so markup characters appear literally.
    setTextFormat(Qt::PlainText);
    setStyleSheet(QStringLiteral("color: #777777; font-size: 10px; background: transparent;"));
}

TrackTableStatusBar::TrackTableStatusBar(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setObjectName(QStringLiteral("trackTableStatusBar"));
    setFixedHeight(kHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(16);
    m_count = new StatusItem(this);
    m_count->setObjectName(QStringLiteral("statusCount"));
    m_total = new StatusItem(this);
    m_total->setObjectName(QStringLiteral("statusTotal"));
    m_duration = new StatusItem(this);
    m_duration->setObjectName(QStringLiteral("statusDuration"));
    m_bpm = new StatusItem(this);
    m_bpm->setObjectName(QStringLiteral("statusBpm"));
    row->addWidget(m_count);
    row->addWidget(m_total);
    // The stretch takes up the spare width and pushes the last two items to the right edge.
    row->addStretch(1);
    row->addWidget(m_duration);
    row->addWidget(m_bpm);
}

// A selection replaces the shown count but does not affect the total, which appears only when the
// list is narrowed. With 500 analysed, 120 shown and 3 selected, the first item counts 3 and the
// total gives 500; with all 500 shown the total is hidden.
void TrackTableStatusBar::setValues(int analysedCount, int shownCount, int selectedCount,
                                    const TrackListTotals& totals) {
    const AppLocalizations& l = AppLocalizations::of(m_root);
    m_count->setText(
        selectedCount == 0
            ? AppLocalizations::counted(shownCount, l.statusTracksOne(), l.statusTracksOther())
            : AppLocalizations::counted(selectedCount, l.statusSelectedOne(), l.statusSelectedOther()));
    m_total->setText(l.statusOfTotal().arg(analysedCount));
    m_total->setVisible(shownCount != analysedCount);
    // With nothing shown, duration and BPM still get their texts but are hidden.
    const bool any = shownCount > 0;
    m_duration->setText(l.statusDuration() + QStringLiteral(": ") + QString::number(totals.hours()) +
                        QStringLiteral("h ") + QString::number(totals.minutes()) + QStringLiteral("m"));
    m_bpm->setText(l.statusAverageBpm() + formatFixed(totals.averageBpm(), 1));
    m_duration->setVisible(any);
    m_bpm->setVisible(any);
}

QStringList TrackTableStatusBar::texts() const {
    QStringList shown;
    for (const StatusItem* item : {m_count, m_total, m_duration, m_bpm}) {
        // isHidden reflects the item's own state, so items made visible count even while the
        // window is off screen.
        if (!item->isHidden()) {
            shown.append(item->text());
        }
    }
    return shown;
}

void TrackTableStatusBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(0xFF080808));
    p.fillRect(QRectF(0, 0, width(), 0.5), white(0.1));
}
