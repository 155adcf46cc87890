/*
 * Lets a derived store replace single operations while the rest reach a real store. Each override
 * passes its arguments to the method of the same name on the owned store and returns that result,
 * with no cache or check between. Calls the inner store makes on itself do not come back through
 * this class. A derived store that watches writes must therefore take over each way in: setString,
 * for one, does not see what goes through writeTogether or setCollection.
 */
#pragma once

#include "platform/preference_store.h"

#include <memory>
#include <utility>

// A preference store that hands every call to a real store it owns. Test stores derive from it
// and take over only the calls they watch, hold back or change.
class ForwardingPreferenceStore : public PreferenceStore {
public:
    // Takes ownership of the store, which must not be null: the forwarding calls dereference it
    // unchecked.
    explicit ForwardingPreferenceStore(std::unique_ptr<PreferenceStore> inner) : m_inner(std::move(inner)) {}

    // Calls made through this reference bypass whatever a derived store overrides; it is valid
    // only while this object lives.
    PreferenceStore& inner() { return *m_inner; }

    std::optional<QString> getString(const QString& key) const override { return m_inner->getString(key); }
    std::optional<QByteArray> getStringUtf8(const QString& key) const override {
        return m_inner->getStringUtf8(key);
    }
    std::optional<QStringList> getStringList(const QString& key) const override {
        return m_inner->getStringList(key);
    }
    std::optional<bool> getBool(const QString& key) const override { return m_inner->getBool(key); }
    bool containsKey(const QString& key) const override { return m_inner->containsKey(key); }
    QStringList keys() const override { return m_inner->keys(); }
    // Not a coroutine: the inner call is made before this returns, and its task is handed back as
    // it is. The value is moved on, so a long text is not copied here.
    QCoro::Task<bool> setString(const QString& key, QString value) override {
        return m_inner->setString(key, std::move(value));
    }
    QCoro::Task<bool> setStringUtf8(const QString& key, QByteArray utf8) override {
        return m_inner->setStringUtf8(key, std::move(utf8));
    }
    QCoro::Task<bool> setStringList(const QString& key, QStringList value) override {
        return m_inner->setStringList(key, std::move(value));
    }
    QCoro::Task<bool> setBool(const QString& key, bool value) override { return m_inner->setBool(key, value); }
    QCoro::Task<bool> remove(const QString& key) override { return m_inner->remove(key); }
    QCoro::Task<bool> writeTogether(QList<PreferenceWrite> writes) override {
        return m_inner->writeTogether(std::move(writes));
    }
    void declareCollection(const QString& key, PreferenceCollection::Layout layout) override {
        m_inner->declareCollection(key, std::move(layout));
    }
    std::optional<PreferenceCollection> getCollection(const QString& key,
                                                      PreferenceCollection::Shape shape) const override {
        return m_inner->getCollection(key, shape);
    }
    QCoro::Task<bool> setCollection(const QString& key, PreferenceCollection value) override {
        return m_inner->setCollection(key, std::move(value));
    }
    // The key is taken by value and moved on, so the inner store gets a string of its own rather
    // than a reference to the caller's.
    QCoro::Task<std::optional<QByteArray>> readStringUtf8(QString key) const override {
        return m_inner->readStringUtf8(std::move(key));
    }
    QCoro::Task<std::optional<QByteArrayList>> readStringListUtf8(QString key) const override {
        return m_inner->readStringListUtf8(std::move(key));
    }
    QCoro::Task<QHash<QString, QByteArray>> readEntries(QString key, QStringList ids) const override {
        return m_inner->readEntries(std::move(key), std::move(ids));
    }
    bool isConverting() const override { return m_inner->isConverting(); }
    Unsaved unsaved() const override { return m_inner->unsaved(); }
    void declareInternal(const QString& key) override { m_inner->declareInternal(key); }
    // Covers only writes already handed to the inner store, not one a derived store is still
    // holding back.
    void flush() override { m_inner->flush(); }
    QString folder() const override { return m_inner->folder(); }

protected:
    // Protected so that an override can call the real store and wrap its task. The pointer does
    // not pass constness on, so const methods can call it too.
    std::unique_ptr<PreferenceStore> m_inner;
};
