/*
 * Holds the smart collections in memory and writes the complete list to the preference store on
 * each change. create() and createFromPreset() end in append(), which, like update() and
 * deleteCollection(), alters m_collections first, awaits save() and then notifies. m_unreadable
 * carries the stored elements that could not be parsed, placed relative to m_collections, so a
 * removal has to reach both. load() must run before the first change, since save() replaces the
 * stored text with what memory holds. The service may be destroyed during a write, so a QPointer
 * is checked before members are used again.
 */
#include "services/smart_collections_service.h"

#include <QPointer>

#include "platform/app_root.h"
#include "platform/debug_console.h"
#include "platform/json.h"
#include "platform/preference_store.h"

#include <algorithm>

namespace {

const QString kLoadError = QStringLiteral("Error cargando SmartCollections: ");

QString storageKey() {
    return QString::fromLatin1(SmartCollectionsService::kStorageKey);
}

} // namespace

SmartCollectionsService::SmartCollectionsService(AppRoot& root) : m_root(root) {}

QCoro::Task<> SmartCollectionsService::load() {
    PreferenceStore& prefs = m_root.prefs();
    const std::optional<QString> text = prefs.getString(storageKey());
    if (!text) {
        debugLog(QStringLiteral("SmartCollections: No hay datos guardados"));
        co_return;
    }
    QList<SmartCollection> collections;
    const bool read = readJsonListElements(
        *text, kLoadError,
        [&](const JsonValue& element) { collections.append(SmartCollection::fromJson(element)); },
        m_unreadable);
    if (!read) {
        // The list stays as it was; the text is kept aside before a save can replace it.
        if (!text->trimmed().isEmpty()) {
            // Blank text holds nothing worth keeping, so only text with content gets a backup.
            backupUnreadableText(prefs, storageKey(), *text);
        }
        co_return;
    }
    m_collections = std::move(collections);
    debugLog(QStringLiteral("SmartCollections cargadas: %1").arg(m_collections.size()));
}

QCoro::Task<> SmartCollectionsService::reload() {
    co_await load();
    notifyListeners();
}

QString SmartCollectionsService::newId() const {
    // A creation time; one taken by a collection from another device moves on to the next.
    qint64 millis = uniqueMilliseconds();
    const auto taken = [&](qint64 candidate) {
        const QString id = QString::number(candidate);
        return std::any_of(m_collections.cbegin(), m_collections.cend(),
                           [&](const SmartCollection& c) { return c.id == id; });
    };
    // With ids 1000 and 1001 in the list, a start at 1000 ends at 1002. The list is finite, so the
    // search ends.
    while (taken(millis)) {
        ++millis;
    }
    return QString::number(millis);
}

QCoro::Task<SmartCollection> SmartCollectionsService::create(QString name, QList<CollectionRule> rules,
                                                             quint32 color, int icon,
                                                             CollectionLogicMode logicMode) {
    SmartCollection collection;
    collection.id = newId();
    collection.name = std::move(name);
    collection.color = color;
    collection.icon = icon;
    collection.rules = std::move(rules);
    collection.logicMode = logicMode;
    collection.createdAt = Timestamp::now();
    // Copied rather than read from the clock again, so a new collection has two equal times.
    collection.updatedAt = collection.createdAt;
    co_return co_await append(std::move(collection));
}

QCoro::Task<SmartCollection> SmartCollectionsService::createFromPreset(SmartCollection preset) {
    // The preset's own id and times are not carried over; create() assigns new ones.
    co_return co_await create(std::move(preset.name), std::move(preset.rules), preset.color, preset.icon,
                              CollectionLogicMode::and_);
}

QCoro::Task<SmartCollection> SmartCollectionsService::append(SmartCollection collection) {
    const QPointer<SmartCollectionsService> self(this);
    m_collections.append(collection);
    co_await save();
    if (self) {
        notifyListeners();
    }
    // The collection lives in the coroutine's frame, so it can be returned even when the service
    // is gone.
    co_return collection;
}

QCoro::Task<> SmartCollectionsService::update(SmartCollection collection) {
    // The iterator is used up before the await; a change made during the write could invalidate
    // it.
    const auto it = std::find(m_collections.begin(), m_collections.end(), collection);
    if (it == m_collections.end()) {
        co_return;
    }
    const QPointer<SmartCollectionsService> self(this);
    *it = collection.copyWith(Timestamp::now());
    co_await save();
    if (self) {
        notifyListeners();
    }
}

QCoro::Task<> SmartCollectionsService::deleteCollection(QString id) {
    const QPointer<SmartCollectionsService> self(this);
    // Walking backwards, a removal shifts only entries already visited. With ids a, b, b, deleting
    // b removes index 2, then 1, and readableRemoved() gets each index as it was at that moment.
    for (qsizetype i = m_collections.size() - 1; i >= 0; --i) {
        if (m_collections[i].id == id) {
            m_collections.removeAt(i);
            m_unreadable.readableRemoved(i);
        }
    }
    co_await save();
    if (self) {
        notifyListeners();
    }
}

QCoro::Task<> SmartCollectionsService::save() {
    const QPointer<SmartCollectionsService> self(this);
    AppRoot& root = m_root;
    JsonWriter out;
    // The text is complete before the await, so changes made during the write are not part of it.
    m_unreadable.writeList(out, m_collections.size(), [&](qsizetype i) { m_collections[i].writeJson(out); });
    co_await root.prefs().setString(storageKey(), out.toString());
    if (self) {
        root.markLocalChange();
    }
}

void SmartCollectionsService::notifyListeners() {
    Q_EMIT invalidated();
    Q_EMIT changed();
}
