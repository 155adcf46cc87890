#include "providers/unreadable_store_text.h"

#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/json.h"
#include "platform/preference_store.h"
#include "utils/timestamp.h"

#include <exception>

QString backupUnreadableText(PreferenceStore& prefs, const QString& key, const QString& text) {
    QString backupKey = key + QStringLiteral(".unreadable");
    const std::optional<QString> existing = prefs.getString(backupKey);
    if (existing && *existing == text) {
        return backupKey;
    }
    if (existing || prefs.containsKey(backupKey)) {
        backupKey += QLatin1Char('.') + QString::number(uniqueMilliseconds());
    }
    // The store's memory holds the copy at once; the disk write follows in the background.
    fireAndForget(prefs.setString(backupKey, text), "backupUnreadableText");
    debugLog(QStringLiteral("[Preferences] Unreadable \"%1\" kept under \"%2\"").arg(key, backupKey));
    return backupKey;
}

bool readJsonListElements(const QString& text, const QString& errorPrefix,
                          const std::function<void(const JsonValue&)>& readElement,
                          UnreadableListElements& unreadable) {
    return readJsonListElements(text, errorPrefix, readElement, unreadable, debugLog);
}

bool readJsonListElements(const QString& text, const QString& errorPrefix,
                          const std::function<void(const JsonValue&)>& readElement,
                          UnreadableListElements& unreadable, const std::function<void(const QString&)>& log) {
    JsonDocument document;
    try {
        document = JsonDocument::parse(text);
        if (!document.root().isArray()) {
            throw JsonError("the stored value is not a JSON list");
        }
    } catch (const std::exception& e) {
        log(errorPrefix + QString::fromUtf8(e.what()));
        return false;
    }
    UnreadableListElements kept;
    qsizetype position = 0;
    qsizetype readable = 0;
    for (const JsonValue element : document.root().elements()) {
        try {
            readElement(element);
            ++readable;
        } catch (const std::exception& e) {
            log(errorPrefix + QStringLiteral("[%1] %2").arg(position).arg(QString::fromUtf8(e.what())));
            kept.append(readable, element.raw());
        }
        ++position;
    }
    unreadable = std::move(kept);
    return true;
}
