#pragma once

#include <QString>

#include "platform/whole_file_writer.h"

#include <optional>
#include <QCoro/QCoroTask>

class AppRoot;
class SyncBackupClient;

// What the settings page does to the stores, apart from its widgets so that each outcome can be
// awaited and checked. None of these depends on the page: started from a page that then closes,
// they finish all the same.
namespace SettingsActions {

// The user's deletions; each yields true only once the deletion is stored.
// Empties the library and stores the empty library.
QCoro::Task<bool> deleteAllAnalyses(AppRoot& root);
// Removes the sessions listed at the moment of the call, one removal after the other.
QCoro::Task<bool> deleteAllSessions(AppRoot& root);
// Clears the companion app's detection history; false when no history store is installed.
QCoro::Task<bool> deleteDetections(AppRoot& root);

// Restores the backup at that position and then reloads every store whose key a restore may
// have written (library, sessions, overrides, folders, favourites, smart collections), whatever
// the restore answered: a store left holding the old data would write it back over the
// restored key at its next save.
struct RestoreOutcome {
    bool restored = false;
    // Restored, but a restored value is not stored yet (the store keeps it and tries again): why.
    std::optional<WriteFailure> unsaved;
};
QCoro::Task<RestoreOutcome> restoreBackup(AppRoot& root, SyncBackupClient& client, int position);
// The reloads alone, started side by side and awaited together.
QCoro::Task<> reloadRestoredStores(AppRoot& root);

// An engine address the program may point its requests at: http or https, with a host.
bool isValidEngineAddress(const QString& address);

// The outcome of a connection test, as the page shows it.
struct ConnectionTestResult {
    bool ok = false;
    QString message; // "Connection OK", "Error: HTTP 503", "Error: <description>"
};
// GET address + "/health" with at most 10 s for the whole exchange; the address is only used,
// never stored.
QCoro::Task<ConnectionTestResult> testConnection(QString address);
// "Error: " + the description, cut to its first 50 characters and "..." when longer.
QString connectionErrorText(const QString& description);

// Stores the address under "backend_url" and, once stored, points the engine base at it for this
// run. False (nothing changed) when the address is not valid or the write failed.
QCoro::Task<bool> saveEngineAddress(AppRoot& root, QString address);

} // namespace SettingsActions
