#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <variant>

class PreferenceStore;

// One value a store hands to the preference store under its key: a string, a string given as
// its UTF-8 bytes, a string list, or a string list given as its entries' UTF-8 bytes.
struct StoreText {
    QString key;
    std::variant<QString, QByteArray, QStringList, QByteArrayList> value;
};
using StoreTexts = QList<StoreText>;

// Writes a store whose state is an immutable snapshot the way every large local store here does
// it: the texts are encoded in a worker, so a change of 50,000 entries does not hold the window
// up for the encoding. At most one encoding runs at a time and the newest state wins: changes
// made while one runs are written together by the next round. The texts of a round are handed to
// the preference store together, rounds in the order they started.
//
// The caller of save() resumes once a write that holds its change is stored, and gets that
// write's PreferenceStoreError when it failed (coalesced callers share the outcome). onWritten
// runs once per successful write, while the saver lives (the store reports its local change
// there). A change not yet handed to the store when the saver goes away is encoded and handed
// then, on this thread: declare the saver as the store's last member, so the snapshot it takes
// then still reads the whole store.
//
// A write counts as the DJ's changes whose save() it holds: those open at save() (see
// PreferenceStore::OneChange), and one of its own for the saves made without one.
class CoalescedStoreSaver {
public:
    // Runs on this thread when a round starts: takes the snapshot (shared copies, cheap) and
    // returns the encoding, which runs in a worker.
    using Snapshot = std::function<std::function<StoreTexts()>()>;

    CoalescedStoreSaver(PreferenceStore& prefs, Snapshot snapshot, std::function<void()> onWritten = {});
    ~CoalescedStoreSaver();
    CoalescedStoreSaver(const CoalescedStoreSaver&) = delete;
    CoalescedStoreSaver& operator=(const CoalescedStoreSaver&) = delete;

    // Marks the store changed and starts a round unless one runs.
    QCoro::Task<> save();
    // Hands a change not yet handed over to the store now, encoding on this thread (the window's
    // close); the task ends when the store has written it, and throws when that failed.
    QCoro::Task<> flush();
    bool hasPendingSave() const { return m_handedSequence < m_changeSequence; }

    class Outcome;

private:
    QCoro::Task<> runRounds();
    // Encodes the present state here and hands it over; the outcomes of every change not yet
    // handed are answered by that write.
    QCoro::Task<> handOverNow();
    // The changes of the saves a round or a hand-over takes now.
    QList<quint64> takeChanges();

    PreferenceStore& m_prefs;
    Snapshot m_snapshot;
    std::function<void()> m_onWritten;
    quint64 m_changeSequence = 0;
    quint64 m_handedSequence = 0; // the last change whose texts the store was given
    bool m_running = false;
    std::shared_ptr<Outcome> m_pending;  // changes no round has taken a snapshot of yet
    std::shared_ptr<Outcome> m_encoding; // the changes of the round in a worker
    QList<quint64> m_pendingChanges;     // the DJ's changes of the saves no round has taken
    quint64 m_ownChange = 0;             // among them, the one of the saves made without one
    QList<quint64> m_encodingChanges;    // the DJ's changes of the round in a worker
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
