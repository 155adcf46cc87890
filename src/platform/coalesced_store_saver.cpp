#include "platform/coalesced_store_saver.h"

#include <QFuture>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include "platform/async.h"
#include "platform/preference_store.h"

#include <optional>
#include <utility>
#include <vector>

// What the callers of the changes one write holds wait for; answered once, by that write.
class CoalescedStoreSaver::Outcome {
public:
    Outcome() { m_promise.start(); }
    QFuture<void> future() { return m_promise.future(); }
    void finish(const std::exception_ptr& error) {
        if (m_finished) {
            return;
        }
        m_finished = true;
        if (error) {
            m_promise.setException(error);
        }
        m_promise.finish();
    }

private:
    QPromise<void> m_promise;
    bool m_finished = false;
};

namespace {

using SaverOutcomes = QList<std::shared_ptr<CoalescedStoreSaver::Outcome>>;

QCoro::Task<bool> handStoreTextOver(PreferenceStore& prefs, StoreText text) {
    if (auto* utf8 = std::get_if<QByteArray>(&text.value)) {
        return prefs.setStringUtf8(text.key, std::move(*utf8));
    }
    if (auto* list = std::get_if<QStringList>(&text.value)) {
        return prefs.setStringList(text.key, std::move(*list));
    }
    if (auto* utf8List = std::get_if<QByteArrayList>(&text.value)) {
        return prefs.setStringListUtf8(text.key, std::move(*utf8List));
    }
    return prefs.setString(text.key, std::get<QString>(std::move(text.value)));
}

// Every text is handed over before any is awaited, so all of them land, in order, even when the
// saver goes away meanwhile; the first failure is the outcome. Nothing of the saver is touched
// after an await but through `alive`.
QCoro::Task<> writeStoreTexts(PreferenceStore& prefs, StoreTexts texts, SaverOutcomes outcomes,
                              PreferenceStore::Changes changes, std::weak_ptr<bool> alive,
                              std::function<void()> onWritten) {
    std::exception_ptr error;
    std::vector<QCoro::Task<bool>> writes;
    // The changes its saves were made for, whatever keys it writes.
    std::optional<PreferenceStore::OneChange> change;
    change.emplace(prefs, std::move(changes));
    for (StoreText& text : texts) {
        try {
            writes.push_back(handStoreTextOver(prefs, std::move(text)));
        } catch (...) {
            if (!error) {
                error = std::current_exception();
            }
        }
    }
    change.reset();
    for (QCoro::Task<bool>& write : writes) {
        try {
            co_await std::move(write);
        } catch (...) {
            if (!error) {
                error = std::current_exception();
            }
        }
    }
    if (!error && !alive.expired() && onWritten) {
        onWritten();
    }
    for (const std::shared_ptr<CoalescedStoreSaver::Outcome>& outcome : std::as_const(outcomes)) {
        outcome->finish(error);
    }
}

} // namespace

CoalescedStoreSaver::CoalescedStoreSaver(PreferenceStore& prefs, Snapshot snapshot,
                                         std::function<void()> onWritten)
    : m_prefs(prefs), m_snapshot(std::move(snapshot)), m_onWritten(std::move(onWritten)) {}

CoalescedStoreSaver::~CoalescedStoreSaver() {
    // The round in a worker would find the saver gone; the latest state is handed over now,
    // before the preference store flushes and closes.
    if (hasPendingSave()) {
        fireAndForget(handOverNow(), "CoalescedStoreSaver: final save");
    }
}

QCoro::Task<> CoalescedStoreSaver::save() {
    ++m_changeSequence;
    if (const std::optional<PreferenceStore::Changes>& inHand = m_prefs.changesInHand()) {
        for (const quint64 change : *inHand) {
            if (!m_pendingChanges.contains(change)) {
                m_pendingChanges.append(change);
            }
        }
    } else if (m_ownChange == 0) {
        m_ownChange = m_prefs.newChange();
        m_pendingChanges.append(m_ownChange);
    }
    if (!m_pending) {
        m_pending = std::make_shared<Outcome>();
    }
    QFuture<void> written = m_pending->future();
    if (!m_running) {
        fireAndForget(runRounds(), "CoalescedStoreSaver: save");
    }
    co_await written;
}

QCoro::Task<> CoalescedStoreSaver::runRounds() {
    m_running = true;
    const std::weak_ptr<bool> alive = m_alive;
    while (m_handedSequence < m_changeSequence) {
        const quint64 sequence = m_changeSequence;
        std::shared_ptr<Outcome> outcome = std::exchange(m_pending, nullptr);
        if (!outcome) {
            outcome = std::make_shared<Outcome>();
        }
        m_encoding = outcome;
        m_encodingChanges = takeChanges();
        QFuture<StoreTexts> encoding = QtConcurrent::run(m_snapshot());
        StoreTexts texts;
        std::exception_ptr failed;
        try {
            texts = co_await encoding;
        } catch (...) {
            failed = std::current_exception();
        }
        if (alive.expired()) {
            co_return; // its destruction handed the latest state over, for these changes too
        }
        m_encoding.reset();
        PreferenceStore::Changes changes = std::exchange(m_encodingChanges, {});
        if (sequence <= m_handedSequence) {
            continue; // a flush handed something newer over meanwhile, for these changes too
        }
        m_handedSequence = sequence;
        if (failed) {
            outcome->finish(failed);
            continue;
        }
        fireAndForget(
            writeStoreTexts(m_prefs, std::move(texts), {outcome}, std::move(changes), alive, m_onWritten),
            "CoalescedStoreSaver: write");
    }
    m_running = false;
}

QCoro::Task<> CoalescedStoreSaver::handOverNow() {
    m_handedSequence = m_changeSequence;
    SaverOutcomes outcomes{std::make_shared<Outcome>()};
    QFuture<void> written = outcomes.constFirst()->future();
    for (std::shared_ptr<Outcome>* waiting : {&m_pending, &m_encoding}) {
        if (*waiting) {
            outcomes.append(std::exchange(*waiting, nullptr));
        }
    }
    PreferenceStore::Changes changes = std::exchange(m_encodingChanges, {});
    for (const quint64 change : takeChanges()) {
        if (!changes.contains(change)) {
            changes.append(change);
        }
    }
    StoreTexts texts;
    try {
        texts = m_snapshot()();
    } catch (...) {
        for (const std::shared_ptr<Outcome>& outcome : std::as_const(outcomes)) {
            outcome->finish(std::current_exception());
        }
        throw;
    }
    fireAndForget(
        writeStoreTexts(m_prefs, std::move(texts), std::move(outcomes), std::move(changes), m_alive, m_onWritten),
        "CoalescedStoreSaver: write");
    co_await written;
}

QList<quint64> CoalescedStoreSaver::takeChanges() {
    m_ownChange = 0;
    return std::exchange(m_pendingChanges, {});
}

QCoro::Task<> CoalescedStoreSaver::flush() {
    if (hasPendingSave()) {
        co_await handOverNow();
    }
}
