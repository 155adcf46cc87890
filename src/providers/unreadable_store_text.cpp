#include "providers/unreadable_store_text.h"

#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/json.h"
#include "platform/preference_store.h"
#include "utils/timestamp.h"

#include <algorithm>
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

QList<QByteArray> UnreadableListElements::texts() const {
    QList<QByteArray> result;
    result.reserve(m_elements.size());
    for (const Element& element : m_elements) {
        result.append(element.raw);
    }
    return result;
}

void UnreadableListElements::append(qsizetype readableBefore, QByteArray raw) {
    if (!m_elements.isEmpty()) {
        readableBefore = std::max(readableBefore, m_elements.constLast().readableBefore);
    }
    m_elements.append(Element{readableBefore, std::move(raw)});
}

void UnreadableListElements::readableInserted(qsizetype index) {
    // What stood right after the element before `index` stays right after it.
    for (Element& element : m_elements) {
        if (element.readableBefore > index) {
            ++element.readableBefore;
        }
    }
}

void UnreadableListElements::readableRemoved(qsizetype index) {
    for (Element& element : m_elements) {
        if (element.readableBefore > index) {
            --element.readableBefore;
        }
    }
}

void UnreadableListElements::writeList(JsonWriter& out, qsizetype readableCount,
                                       const std::function<void(qsizetype)>& writeReadable) const {
    out.beginArray();
    qsizetype next = 0;
    for (qsizetype i = 0; i < readableCount; ++i) {
        for (; next < m_elements.size() && m_elements[next].readableBefore <= i; ++next) {
            out.raw(m_elements[next].raw);
        }
        writeReadable(i);
    }
    for (; next < m_elements.size(); ++next) {
        out.raw(m_elements[next].raw);
    }
    out.endArray();
}

bool readJsonListElements(const QString& text, const QString& errorPrefix,
                          const std::function<void(const JsonValue&)>& readElement,
                          UnreadableListElements& unreadable) {
    JsonDocument document;
    try {
        document = JsonDocument::parse(text);
        if (!document.root().isArray()) {
            throw JsonError("the stored value is not a JSON list");
        }
    } catch (const std::exception& e) {
        debugLog(errorPrefix + QString::fromUtf8(e.what()));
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
            debugLog(errorPrefix + QStringLiteral("[%1] %2").arg(position).arg(QString::fromUtf8(e.what())));
            kept.append(readable, element.raw());
        }
        ++position;
    }
    unreadable = std::move(kept);
    return true;
}
