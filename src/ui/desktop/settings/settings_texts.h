#pragma once

#include "services/cloud_sync_service.h"
#include "utils/timestamp.h"

#include <QByteArray>
#include <QColor>
#include <QString>

#include <optional>

class AppLocalizations;

// The texts of the settings page that are computed from values, apart from the widgets.
namespace SettingsTexts {

// The time since the last sync in its largest whole unit: "59s ago" / "Hace 59s", then minutes,
// hours and days. A time in the future (a clock set otherwise) is "just now".
QString syncAgo(qint64 seconds, const AppLocalizations& l10n);

// The sync section's status line.
struct SyncStatusLine {
    QString icon;
    QString text;
    QColor color;
};
SyncStatusLine syncStatusLine(SyncStatus status, const std::optional<Timestamp>& lastSyncTime,
                              int pendingRemoteTotal, const Timestamp& now, const AppLocalizations& l10n, bool backendSet = true);

// What one backup row shows.
struct BackupSummary {
    QString date; // "5/3/2026 09:07" in the stored zone, unconverted; "?" when unreadable
    int tracks = 0;
    int sessions = 0;
};
// Reads "timestamp", "analysis_cache" and "saved_sessions" of a backup object's JSON text; what
// cannot be read shows as "?" or 0.
BackupSummary summarizeBackup(const QByteArray& backupJson);

} // namespace SettingsTexts
