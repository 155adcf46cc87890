#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// The providers of the application: value holders, notifiers, computed values and families of
// them, all owned (directly or through a parent) by the one root object, so every test gets
// fresh state.
//
// Everything here belongs to the UI thread. Background workers never touch a provider: they get
// a copy of their input (cheap, states are implicitly shared or held through shared pointers)
// and hand a result back to the UI thread, which replaces the state.
//
// Every view subscribes with a context object: destroying the context ends the subscription, and
// the returned connection can be disconnected earlier. Callbacks must not throw.

// The part of every provider that the meta-object system sees: signals cannot live in templates,
// so all typed providers announce through these two.
class Observable : public QObject {
    Q_OBJECT
public:
    explicit Observable(QObject* parent = nullptr);
    ~Observable() override;

    // onChange runs after every change, for as long as context lives.
    QMetaObject::Connection watch(const QObject* context, std::function<void()> onChange) const;

signals:
    // What views rebuild on. Holders and notifiers emit it synchronously; computed values on the
    // next event-loop turn.
    void changed();
    // Emitted synchronously as soon as the value may differ, so that a computed value read right
    // after a change is already fresh although its own changed() comes later.
    void invalidated();

protected:
    void assertOwnerThread() const;
};

namespace state_detail {

// Passes a projection on only when it differs (operator==) from the last one passed on, or from
// the one at subscription.
template <class U, class Projection, class Callback> struct ProjectionFilter {
    Projection projection;
    Callback onChange;
    U last;

    template <class V> void operator()(const V& value) {
        U next = std::invoke(projection, value);
        if (next == last) {
            return;
        }
        last = std::move(next);
        std::invoke(onChange, std::as_const(last));
    }
};

template <class V, class Projection, class Callback>
auto makeProjectionFilter(const V& current, Projection projection, Callback onChange) {
    using U = std::decay_t<std::invoke_result_t<Projection&, const V&>>;
    U initial = std::invoke(projection, current);
    return ProjectionFilter<U, Projection, Callback>{std::move(projection), std::move(onChange),
                                                     std::move(initial)};
}

} // namespace state_detail

// The core shared by StateHolder and Notifier: one value, replaced whole, announced on every
// replacement even when the new value equals the old one (a store that re-saves an equal map
// still wants its views to know).
//
// No state is copied while notifying: the previous value is moved aside, lives only until every
// listener has seen it, and listeners get const references.
//
// A replacement made from inside a notification takes effect at once (readers see it), and is
// announced after the running notification has reached everyone, so that every listener sees the
// replacements in order, each with its own previous and next value. (A listener that replaces
// the state itself sees its own `next` argument follow the live state.) A listener may destroy
// the holder, as when a family member is removed from its own callback: delivery stops there, and
// that listener must not read its arguments afterwards.
template <class T> class ObservableState : public Observable {
public:
    using ValueType = T;

    QMetaObject::Connection listen(const QObject* context,
                                   std::function<void(const T& previous, const T& next)> onChange) const {
        return connectToChanges(context, [this, onChange = std::move(onChange)] {
            onChange(notifiedPrevious(), notifiedNext());
        });
    }

    // onChange(const U&) runs only when projection(state) changes, as told by U's operator==.
    template <class Projection, class Callback>
    QMetaObject::Connection select(const QObject* context, Projection projection, Callback onChange) const {
        return connectToChanges(
            context, [this, filter = state_detail::makeProjectionFilter(m_value, std::move(projection),
                                                                        std::move(onChange))]() mutable {
                filter(notifiedNext());
            });
    }

protected:
    ObservableState(T initial, QObject* parent) : Observable(parent), m_value(std::move(initial)) {}

    const T& current() const { return m_value; }

    void replace(T next) {
        assertOwnerThread();
        m_replaced.push_back(std::exchange(m_value, std::move(next)));
        const QPointer<Observable> alive(this);
        emit invalidated();
        if (!alive || m_notifying) {
            return;
        }
        m_notifying = true;
        while (!m_replaced.empty()) {
            emit changed();
            if (!alive) {
                return;
            }
            m_replaced.pop_front();
        }
        m_notifying = false;
    }

private:
    template <class F> QMetaObject::Connection connectToChanges(const QObject* context, F&& slot) const {
        Q_ASSERT_X(context, "ObservableState", "a subscription needs a context object");
        return QObject::connect(this, &Observable::changed, context, std::forward<F>(slot));
    }

    // The front of m_replaced is the value being announced as previous; its next is the
    // following entry, or the live value for the newest replacement. changed() emitted from
    // outside a replacement reads as "no change".
    const T& notifiedPrevious() const { return m_replaced.empty() ? m_value : m_replaced.front(); }
    const T& notifiedNext() const { return m_replaced.size() > 1 ? m_replaced[1] : m_value; }

    T m_value;
    // std::deque: listeners hold references into it while later replacements are appended.
    std::deque<T> m_replaced;
    bool m_notifying = false;
};

// A plain provider of a value, such as a UI flag or a one-shot navigation request.
template <class T> class StateHolder : public ObservableState<T> {
public:
    explicit StateHolder(QObject* parent = nullptr) : ObservableState<T>(T{}, parent) {}
    explicit StateHolder(T initial, QObject* parent = nullptr)
        : ObservableState<T>(std::move(initial), parent) {}

    const T& get() const { return this->current(); }
    void set(T next) { this->replace(std::move(next)); }

    // fn either returns the next value from the current one (T(const T&)), or changes a copy of
    // the current value in place (void(T&)); a copy of a shared container is cheap until changed.
    template <class F> void update(F&& fn) {
        if constexpr (std::is_invocable_r_v<T, F&, const T&>) {
            set(std::invoke(fn, get()));
        } else {
            T next = get();
            std::invoke(fn, next);
            set(std::move(next));
        }
    }
};

// The base of the notifier classes: one immutable state that only the notifier's own operations
// replace (copy, change the copy, setState).
template <class T> class Notifier : public ObservableState<T> {
public:
    const T& state() const { return this->current(); }

protected:
    explicit Notifier(QObject* parent = nullptr) : ObservableState<T>(T{}, parent) {}
    explicit Notifier(T initial, QObject* parent = nullptr)
        : ObservableState<T>(std::move(initial), parent) {}

    void setState(T next) { this->replace(std::move(next)); }
};

// A value derived from other providers, such as the library's track list derived from the
// analysis cache and the overrides. It recomputes only when read after one of its sources
// changed, so a burst of store changes costs one rebuild; its changed() is delivered once on the
// next event-loop turn however many source changes came before. A computed value can itself be
// the source of another one; cycles are not allowed.
template <class T> class Computed : public Observable {
public:
    using Compute = std::function<T()>;
    // A computation that may build on the value it computed last, given as `previous` (none the
    // first time, and after a computation that threw). The value is handed over, not copied: a
    // list that no view keeps a copy of can be patched in place and returned.
    using Recompute = std::function<T(std::optional<T> previous)>;

    explicit Computed(Compute compute, std::initializer_list<const Observable*> sources = {},
                      QObject* parent = nullptr)
        : Computed(Recompute([compute = std::move(compute)](std::optional<T>) { return compute(); }), sources,
                   parent) {}

    explicit Computed(Recompute compute, std::initializer_list<const Observable*> sources = {},
                      QObject* parent = nullptr)
        : Observable(parent), m_compute(std::move(compute)) {
        for (const Observable* source : sources) {
            dependsOn(*source);
        }
    }

    void dependsOn(const Observable& source) {
        QObject::connect(&source, &Observable::invalidated, this, [this] { invalidate(); });
    }

    // The reference follows later recomputes; copy the value (cheap for shared containers) to
    // keep this one.
    const T& get() const {
        assertOwnerThread();
        if (m_stale) {
            Q_ASSERT_X(!m_computing, "Computed", "a computed value depends on itself");
            m_stale = false;
            m_computing = true;
            std::optional<T> previous = std::exchange(m_value, std::nullopt);
            try {
                m_value.emplace(m_compute(std::move(previous)));
            } catch (...) {
                m_stale = true;
                m_computing = false;
                throw;
            }
            m_computing = false;
        }
        return *m_value;
    }

    template <class Projection, class Callback>
    QMetaObject::Connection select(const QObject* context, Projection projection, Callback onChange) const {
        Q_ASSERT_X(context, "Computed", "a subscription needs a context object");
        return QObject::connect(
            this, &Observable::changed, context,
            [this, filter = state_detail::makeProjectionFilter(
                       get(), std::move(projection), std::move(onChange))]() mutable { filter(get()); });
    }

private:
    void invalidate() {
        assertOwnerThread();
        if (m_invalidating) {
            return;
        }
        m_stale = true;
        m_invalidating = true;
        emit invalidated();
        m_invalidating = false;
        if (!m_notifyQueued) {
            m_notifyQueued = true;
            // Queued on this object: dropped if it is destroyed first.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_notifyQueued = false;
                    emit changed();
                },
                Qt::QueuedConnection);
        }
    }

    Recompute m_compute;
    mutable std::optional<T> m_value;
    mutable bool m_stale = true;
    mutable bool m_computing = false;
    bool m_invalidating = false;
    bool m_notifyQueued = false;
};

// Providers keyed by an argument (a track id, a fingerprint), created on first use. Members are
// owned by the family; a reference to one stays valid until it is removed or the family is
// destroyed.
template <class Key, class Member> class Family {
public:
    using Factory = std::function<std::unique_ptr<Member>(const Key&)>;

    explicit Family(Factory factory) : m_factory(std::move(factory)) {}

    Member& operator()(const Key& key) {
        if (Member* existing = find(key)) {
            return *existing;
        }
        std::unique_ptr<Member> created = m_factory(key);
        Q_ASSERT_X(created, "Family", "the factory returned no member");
        // emplace, not insert-or-assign: a factory that created the same key on the way wins.
        return *m_members.emplace(key, std::move(created)).first->second;
    }
    Member& get(const Key& key) { return (*this)(key); }

    // The member if it exists, without creating it.
    Member* find(const Key& key) const {
        const auto it = m_members.find(key);
        return it == m_members.end() ? nullptr : it->second.get();
    }
    bool contains(const Key& key) const { return m_members.contains(key); }
    std::size_t size() const { return m_members.size(); }

    // The member is destroyed after it has left the family, so its destruction sees a
    // consistent family.
    bool remove(const Key& key) { return !m_members.extract(key).empty(); }
    void clear() {
        auto members = std::move(m_members);
        m_members.clear();
    }

private:
    Factory m_factory;
    std::map<Key, std::unique_ptr<Member>> m_members;
};

// The state of a value that arrives asynchronously. While reloading, the last value stays
// readable so a view can keep showing it.
template <class T> struct AsyncValue {
public:
    enum class Status { loading, data, error };

    static AsyncValue loading(std::optional<T> previous = std::nullopt) {
        AsyncValue result;
        result.m_value = std::move(previous);
        return result;
    }
    static AsyncValue data(T value) {
        AsyncValue result;
        result.m_status = Status::data;
        result.m_value = std::move(value);
        return result;
    }
    static AsyncValue failure(QString message) {
        AsyncValue result;
        result.m_status = Status::error;
        result.m_error = std::move(message);
        return result;
    }

    Status status() const { return m_status; }
    bool isLoading() const { return m_status == Status::loading; }
    bool hasError() const { return m_status == Status::error; }
    bool hasValue() const { return m_value.has_value(); }
    // Throws std::bad_optional_access without a value.
    const T& value() const { return m_value.value(); }
    const QString& error() const { return m_error; }

    bool operator==(const AsyncValue&) const = default;

private:
    Status m_status = Status::loading;
    std::optional<T> m_value;
    QString m_error;
};

// A family of asynchronously loaded values (artwork by track id, community data by fingerprint):
// the first use of a key starts its load; the member holds loading, then the value or the
// message of the exception the load threw. A result that arrives after its member was removed,
// after the family was destroyed, or after a newer load of the same key was started is dropped.
template <class Key, class T> class AsyncFamily {
public:
    using Member = StateHolder<AsyncValue<T>>;
    using Loader = std::function<QCoro::Task<T>(Key)>;

    explicit AsyncFamily(Loader loader)
        : m_loader(std::make_shared<const Loader>(std::move(loader))),
          m_slots([](const Key&) { return std::make_unique<Slot>(); }) {}
    AsyncFamily(const AsyncFamily&) = delete;
    AsyncFamily& operator=(const AsyncFamily&) = delete;

    Member& operator()(const Key& key) {
        if (Slot* existing = m_slots.find(key)) {
            return *existing;
        }
        Slot& slot = m_slots(key);
        start(key, slot);
        return slot;
    }
    Member& get(const Key& key) { return (*this)(key); }

    Member* find(const Key& key) const { return m_slots.find(key); }
    bool contains(const Key& key) const { return m_slots.contains(key); }
    bool remove(const Key& key) { return m_slots.remove(key); }

    // Loads the key again (or for the first time), keeping the last value readable meanwhile.
    void refresh(const Key& key) {
        Slot* slot = m_slots.find(key);
        if (!slot) {
            (*this)(key);
            return;
        }
        const AsyncValue<T>& current = slot->get();
        const QPointer<Slot> alive(slot);
        slot->set(
            AsyncValue<T>::loading(current.hasValue() ? std::optional<T>(current.value()) : std::nullopt));
        if (alive) {
            start(key, *alive);
        }
    }

private:
    class Slot : public Member {
    public:
        Slot() : Member(AsyncValue<T>::loading()) {}
        std::uint64_t loadGeneration = 0;
    };

    void start(const Key& key, Slot& slot) {
        ++slot.loadGeneration;
        // Started and not awaited: the coroutine frees itself when the load ends.
        load(m_loader, key, QPointer<Slot>(&slot), slot.loadGeneration);
    }

    // The loader travels with the load so that a lambda loader's captures outlive its coroutine
    // even when the family is destroyed first.
    static QCoro::Task<> load(std::shared_ptr<const Loader> loader, Key key, QPointer<Slot> slot,
                              std::uint64_t generation) {
        AsyncValue<T> result;
        try {
            result = AsyncValue<T>::data(co_await (*loader)(key));
        } catch (const std::exception& e) {
            result = AsyncValue<T>::failure(QString::fromUtf8(e.what()));
        } catch (...) {
            result = AsyncValue<T>::failure(QStringLiteral("unknown error"));
        }
        if (slot && slot->loadGeneration == generation) {
            slot->set(std::move(result));
        }
    }

    std::shared_ptr<const Loader> m_loader;
    Family<Key, Slot> m_slots;
};
