#pragma once

#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include "models/analysis_parts.h"
#include "models/waveform_points_split.h"
#include "platform/app_root.h"
#include "platform/json.h"
#include "platform/preference_store.h"
#include "platform/sqlite_preference_store.h"
#include "support/forwarding_preference_store.h"
#include "support/test_gate.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

// A preference store that keeps the waveform points of the library's entries apart, as the
// program's store does when told to, over a real store that holds everything else. Collection
// writes of the library are kept that way: an entry with points is held with the mark of its
// points in their place and the points go to the collection of points under its id (nothing is
// written apart when the mark equals the one held); an entry with a mark is held as given; an
// entry without points, or gone from the library, takes its points with it. An entry handed on
// unchanged (the text the store holds) is not looked at. The points are read by id through
// readEntries, which a test can hold back until it releases them.
class PointsApartStore final : public ForwardingPreferenceStore {
public:
    static inline const QString kLibraryKey = QStringLiteral("analysis_cache_v1");
    static inline const QString kPointsKey = QString::fromLatin1(
        WaveformData::kApartCollection.data(), qsizetype(WaveformData::kApartCollection.size()));

    using ForwardingPreferenceStore::ForwardingPreferenceStore;

    // The points kept apart, by track id.
    const QHash<QString, QByteArray>& apart() const { return m_apart; }
    // Entries of the library written since the last call that were not handed on unchanged.
    int takeEntriesLookedAt() { return std::exchange(m_lookedAt, 0); }
    // How many times points were written apart since the last call.
    int takePointsWritten() { return std::exchange(m_pointsWritten, 0); }
    // How many reads of the points (calls of readEntries) were made since the last call.
    int takePointReads() { return std::exchange(m_pointReads, 0); }

    // The next read of the points fails, as it does while the store is busy.
    void failNextRead() { m_failNextRead = true; }
    void holdReads() { m_gate.close(); }
    void releaseReads() { m_gate.open(); }
    // While held, a write of the library changes what readers see at once, as the real store does,
    // but completes only once released.
    void holdWrites() { m_writeGate.close(); }
    void releaseWrites() { m_writeGate.open(); }

    QCoro::Task<bool> remove(const QString& key) override {
        if (key == kLibraryKey) {
            m_apart.clear();
            m_held.clear();
        }
        return m_inner->remove(key);
    }
    QCoro::Task<bool> setCollection(const QString& key, PreferenceCollection value) override {
        if (key != kLibraryKey) {
            return m_inner->setCollection(key, std::move(value));
        }
        return heldWrite(m_inner->setCollection(key, keepPointsApart(value)));
    }
    QCoro::Task<QHash<QString, QByteArray>> readEntries(QString key, QStringList ids) const override {
        if (key != kPointsKey) {
            QCoro::Task<QHash<QString, QByteArray>> reading =
                m_inner->readEntries(std::move(key), std::move(ids));
            co_return co_await reading;
        }
        ++m_pointReads;
        QCoro::Task<> gate = m_gate.passed();
        co_await gate;
        if (std::exchange(m_failNextRead, false)) {
            throw std::runtime_error("database is locked");
        }
        QHash<QString, QByteArray> found;
        for (const QString& id : ids) {
            if (const auto it = m_apart.constFind(id); it != m_apart.cend()) {
                found.insert(id, *it);
            }
        }
        co_return found;
    }

private:
    QCoro::Task<bool> heldWrite(QCoro::Task<bool> write) {
        QCoro::Task<> gate = m_writeGate.passed();
        co_await gate;
        co_return co_await write;
    }

    static bool sameText(const QByteArray& a, const QByteArray& b) {
        return a.constData() == b.constData() && a.size() == b.size();
    }

    PreferenceCollection keepPointsApart(const PreferenceCollection& value) {
        std::optional<QList<PreferenceCollection::Entry>> entries =
            value.holdsWholeText()
                ? PreferenceCollection::split({PreferenceCollection::Shape::object, {}}, value.toText())
                : std::optional<QList<PreferenceCollection::Entry>>(value.entries());
        if (!entries) {
            return value;
        }
        QHash<QString, QByteArray> held;
        for (PreferenceCollection::Entry& entry : *entries) {
            if (const auto it = m_held.constFind(entry.id);
                it == m_held.cend() || !sameText(*it, entry.text)) {
                ++m_lookedAt;
                keepApart(entry);
            }
            held.insert(entry.id, entry.text);
        }
        for (auto it = m_apart.begin(); it != m_apart.end();) {
            it = held.contains(it.key()) ? std::next(it) : m_apart.erase(it);
        }
        m_held = std::move(held);
        return PreferenceCollection(PreferenceCollection::Shape::object, std::move(*entries));
    }

    void keepApart(PreferenceCollection::Entry& entry) {
        WaveformPointsSplit split;
        try {
            split = WaveformPointsSplit::of(entry.text);
        } catch (const JsonError&) {
            return; // not a record: held as it is
        }
        const QByteArray points = split.points.trimmed();
        if (points.startsWith('"')) {
            return; // a mark: the points stay where they are
        }
        if (!split.place.present() || points == "null" || points == "[]") {
            m_apart.remove(entry.id);
            return;
        }
        const quint64 hash = WaveformData::pointsHash(split.points);
        entry.text = WaveformPointsSplit::splice(split.record, '"' + WaveformData::apartMarker(hash) + '"',
                                                 split.place);
        const auto kept = m_apart.constFind(entry.id);
        if (kept == m_apart.cend() || WaveformData::pointsHash(*kept) != hash) {
            m_apart.insert(entry.id, split.points);
            ++m_pointsWritten;
        }
    }

    QHash<QString, QByteArray> m_held; // the library's entries as held, by id
    QHash<QString, QByteArray> m_apart;
    int m_lookedAt = 0;
    int m_pointsWritten = 0;
    mutable int m_pointReads = 0;
    mutable bool m_failNextRead = false;
    TestGate m_gate;
    TestGate m_writeGate;
};

// A root over a store that keeps points apart, in a temporary folder of its own.
class PointsApartRoot {
public:
    PointsApartRoot() {
        auto store = std::make_unique<PointsApartStore>(
            SqlitePreferenceStore::open(m_dir.filePath(QStringLiteral("preferences.sqlite"))));
        m_store = store.get();
        m_root = std::make_unique<AppRoot>(std::move(store));
    }

    AppRoot& root() { return *m_root; }
    PointsApartStore& store() { return *m_store; }

private:
    QTemporaryDir m_dir;
    PointsApartStore* m_store = nullptr;
    std::unique_ptr<AppRoot> m_root;
};
