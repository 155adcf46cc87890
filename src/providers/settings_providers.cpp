#include "providers/settings_providers.h"

#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/preference_store.h"

#include <functional>

void loadSettingsPrefs(AppRoot& root) {
    PreferenceStore& prefs = root.prefs();
    root.get<AutoAnalyzeHolder>().set(prefs.getBool(QString::fromLatin1(AutoAnalyzeHolder::kKey)).value_or(true));
    root.get<DefaultExportFormatHolder>().set(
        prefs.getString(QString::fromLatin1(DefaultExportFormatHolder::kKey))
            .value_or(QString::fromLatin1(DefaultExportFormatHolder::kDefault)));
}

namespace {
// A failed write is not the user's concern here: the value shown stays, the store keeps the old.
// The write is started inside the guard, as a store may refuse it before it even begins.
QCoro::Task<> writeQuietly(std::function<QCoro::Task<bool>()> write) {
    try {
        co_await write();
    } catch (const PreferenceStoreError&) {
    }
}
} // namespace

void setAutoAnalyze(AppRoot& root, bool enabled) {
    root.get<AutoAnalyzeHolder>().set(enabled);
    PreferenceStore* prefs = &root.prefs();
    fireAndForget(writeQuietly([prefs, enabled] {
                      return prefs->setBool(QString::fromLatin1(AutoAnalyzeHolder::kKey), enabled);
                  }),
                  "settings: auto-analyze");
}

void setDefaultExportFormat(AppRoot& root, const QString& formatId) {
    root.get<DefaultExportFormatHolder>().set(formatId);
    PreferenceStore* prefs = &root.prefs();
    fireAndForget(writeQuietly([prefs, formatId] {
                      return prefs->setString(QString::fromLatin1(DefaultExportFormatHolder::kKey), formatId);
                  }),
                  "settings: export format");
}
