/*
 * Turns sync state and backup JSON into the short texts, icons and colours that the settings page
 * shows. Everything is computed from the arguments, the current time included, and no state is
 * kept between calls. The status line hands the elapsed whole seconds to the function that words
 * them. A backup is read field by field, and a JsonError on the way leaves placeholders instead of
 * reaching the caller.
 */
#include "ui/desktop/settings/settings_texts.h"

#include "l10n/app_localizations.h"
#include "platform/json.h"

#include <QDateTime>

#include <algorithm>

namespace SettingsTexts {

QString syncAgo(qint64 seconds, const AppLocalizations& l10n) {
    if (seconds < 0) {
        return l10n.timeJustNow();
    }
    qint64 value = seconds;
    const char* unit = "s";
    // Each unit is divided from the original seconds and rounded down, so 3599 gives 59min, 3600
    // gives 1h and 172799 gives 1d.
    if (seconds >= 60) {
        value = seconds / 60;
        unit = "min";
        if (value >= 60) {
            value = seconds / 3600;
            unit = "h";
            if (value >= 24) {
                value = seconds / 86400;
                unit = "d";
            }
        }
    }
    const QString number = QString::number(value) + QString::fromLatin1(unit);
    return l10n.isSpanish() ? QStringLiteral("Hace ") + number : number + QStringLiteral(" ago");
}

SyncStatusLine syncStatusLine(SyncStatus status, const std::optional<Timestamp>& lastSyncTime,
                              int pendingRemoteTotal, const Timestamp& now, const AppLocalizations& l10n,
                              bool backendSet) {
    // Tested before the status, so a leftover error or pending state cannot show while no backend
    // is set.
    if (!backendSet) {
        // Nothing syncs: no error to fix by retrying, no change waiting for a click.
        return {QStringLiteral("cloud_off_rounded"), l10n.syncNoBackend(), QColor(255, 255, 255, 97)};
    }
    switch (status) {
    case SyncStatus::error:
        return {QStringLiteral("cloud_off_rounded"), l10n.settingsSyncError(), QColor::fromRgba(0xFFEF4444)};
    case SyncStatus::syncing:
        return {QStringLiteral("sync_rounded"), l10n.settingsSyncing(), QColor::fromRgba(0xFF06B6D4)};
    case SyncStatus::pending:
        // Remote updates take precedence: local changes are named only when the remote count is
        // zero or less.
        return {QStringLiteral("cloud_sync_rounded"),
                pendingRemoteTotal > 0 ? AppLocalizations::counted(pendingRemoteTotal, l10n.settingsUpdateAvailable(),
                                                                   l10n.settingsUpdatesAvailable())
                                       : l10n.settingsLocalChangesPending(),
                QColor::fromRgba(0xFFF59E0B)};
    // Both states fall through to the text based on the last sync time.
    case SyncStatus::idle:
    case SyncStatus::success:
        break;
    }
    if (!lastSyncTime) {
        return {QStringLiteral("cloud_outlined"), l10n.settingsNeverSynced(), QColor(255, 255, 255, 97)};
    }
    // Whole seconds, the fraction dropped (towards the past for a time ahead of now).
    const qint64 usec = now.usecSinceEpoch - lastSyncTime->usecSinceEpoch;
    // Integer division would turn half a second ahead into 0 and show "0s"; -1 makes syncAgo
    // answer "just now".
    const qint64 seconds = usec < 0 ? -1 : usec / 1000000;
    return {QStringLiteral("cloud_done_rounded"), syncAgo(seconds, l10n), QColor::fromRgba(0xFF22C55E)};
}

namespace {
QString backupDate(const QString& text) {
    // The form with milliseconds is tried first, then the one without; if both fail, the date
    // becomes "?".
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid()) {
        time = QDateTime::fromString(text, Qt::ISODate);
    }
    if (!time.isValid()) {
        return QStringLiteral("?");
    }
    // The fields as stored: date() and time() keep the text's own zone, nothing is converted.
    const QDate d = time.date();
    const QTime t = time.time();
    return QStringLiteral("%1/%2/%3 %4:%5")
        .arg(d.day())
        .arg(d.month())
        .arg(d.year())
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'));
}

// The cache is a string that itself holds JSON, so it is parsed a second time; its root object's
// member count is the result, 2 for two entries. Catching the error here lets summarizeBackup go
// on to the sessions.
int trackCount(const JsonValue& backup) {
    try {
        const JsonValue cache = backup.member("analysis_cache");
        if (!cache.isString()) {
            return 0;
        }
        const JsonDocument library = JsonDocument::parse(cache.toString());
        return library.root().isObject() ? int(library.root().size()) : 0;
    } catch (const JsonError&) {
        return 0;
    }
}
} // namespace

BackupSummary summarizeBackup(const QByteArray& backupJson) {
    BackupSummary summary;
    summary.date = QStringLiteral("?");
    // A JsonError ends the reading but keeps the fields already filled, such as the date.
    try {
        const JsonDocument doc = JsonDocument::parse(backupJson);
        const JsonValue backup = doc.root();
        if (!backup.isObject()) {
            return summary;
        }
        const JsonValue timestamp = backup.member("timestamp");
        summary.date = backupDate(timestamp.isString() ? timestamp.toString() : QString());
        // A listed entry carries its counts; a whole backup object (written before backups became
        // files) is counted from its members.
        const JsonValue tracks = backup.member("tracks");
        summary.tracks = tracks.isInt() ? int(tracks.toInt64()) : trackCount(backup);
        const JsonValue sessions = backup.member("saved_sessions");
        const JsonValue sessionCount = backup.member("sessions");
        // An integer "sessions" wins over the array's length: 5 beside three saved sessions gives
        // 5. With neither usable, the count is 0.
        summary.sessions = sessionCount.isInt() ? int(sessionCount.toInt64()) : sessions.isArray() ? int(sessions.size()) : 0;
    } catch (const JsonError&) {
    }
    return summary;
}

} // namespace SettingsTexts
