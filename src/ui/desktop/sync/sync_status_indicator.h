#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>
#include <QCoro/QCoroTask>

#include "providers/cloud_sync_provider.h"
#include "utils/timestamp.h"

#include <functional>
#include <optional>

class AppLocalizations;
class AppRoot;
class AnimatedValue;
class QVariantAnimation;

// What the indicator shows for a sync state: its icon and colour, and the tooltip in the current
// language, with the age of the last sync measured against `now` (this computer's clock, moved
// onto the backend's by the state's offset); a last sync ahead of it is "just now".
struct SyncIndicatorLook {
    QString icon;
    QColor color;
};
SyncIndicatorLook syncIndicatorLook(const CloudSyncState& state);
QString syncAgeText(const Timestamp& lastSync, const Timestamp& now, const AppLocalizations& l10n);
QString syncIndicatorTooltip(const CloudSyncState& state, const Timestamp& now, const AppLocalizations& l10n);

// One tile of the remote-changes dialog.
struct SyncCategoryItem {
    QString emoji;
    QString label;
    int count = 0;
    QColor color;
};
// The tiles for a summary, in the dialog's fixed order; keys it does not know make none.
// "_initial" tiles name whose the changes are (`origin`).
QList<SyncCategoryItem> syncCategoryItems(const SyncSummary& summary, bool spanish,
                                          SyncOrigin origin = SyncOrigin::mobile);
// The dialog's title: news from the companion app, from another computer, or from both.
QString syncNewsTitle(SyncOrigin origin, const AppLocalizations& l10n);
// Each tile's width: 380 shared by up to three per line, minus the gap.
double syncTileWidth(int tiles);

// The small square in the sidebar that shows the sync status and starts a full sync on a click.
// While it exists it is the sync client's link to the window: it asks the user about waiting
// remote changes and reloads the stores after a pull.
class SyncStatusIndicator : public QWidget {
    Q_OBJECT
public:
    explicit SyncStatusIndicator(AppRoot& root, QWidget* parent = nullptr);
    ~SyncStatusIndicator() override;

    // The tooltip as it would show now.
    QString tooltipText() const;
    bool isSpinning() const;
    // Tests fix "now".
    void setClock(std::function<Timestamp()> now) { m_now = std::move(now); }

    // Shows the remote-changes dialog over the window and answers true (take them) or false.
    QCoro::Task<std::optional<bool>> askMobileConfirm(int total, SyncSummary summary,
                                                      SyncOrigin origin = SyncOrigin::mobile);

    QSize sizeHint() const override { return QSize(32, 32); }

Q_SIGNALS:
    void confirmShown(QWidget* card);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void refresh();
    void reloadAfterAnalysisPulled();
    void reloadAfterFoldersPulled();

    AppRoot& m_root;
    CloudSyncNotifier& m_notifier;
    QVariantAnimation* m_rotation;
    AnimatedValue* m_box; // fill and border, moving over 300 ms
    qreal m_angle = 0;
    std::function<Timestamp()> m_now;
};
