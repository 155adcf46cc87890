#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The value of a preference key that is kept as a keyed collection: the members of one JSON
// object (each member an entry, named by the member's name), or the elements of one JSON list
// cut into entries (each entry a JSON list of some of the elements, the value being all of them
// in entry order). The largest stores of the library (the analyses, the cues) grow with it and
// change a few entries at a time; a store keeps such a value one entry per row, so that saving a
// change writes the entries it touched and not the whole text. Read as text, the value is still
// the one JSON text it stands for.
//
// A value is immutable and implicitly shared: a copy costs a reference count, and an entry text
// handed on unchanged keeps its identity, by which a store tells without reading it that the
// entry did not change. A value may also hold a whole text not yet cut into entries (what a
// write of the key as text gave); readers then read that text themselves.
class PreferenceCollection {
public:
    enum class Shape { object, list };

    struct Entry {
        QString id;
        QByteArray text; // UTF-8 JSON: the member's value, or a list of elements
        bool operator==(const Entry&) const = default;
    };

    // How a whole text of a key is cut into entries. A list is cut into runs of consecutive
    // elements whose member `groupMember` holds the same text (an element without it joins the
    // run before it); without a group member, every element is an entry of its own.
    struct Layout {
        Shape shape = Shape::object;
        QByteArray groupMember;
    };

    PreferenceCollection() = default; // an empty object
    PreferenceCollection(Shape shape, QList<Entry> entries);
    // A whole text of the key, not cut into entries.
    static PreferenceCollection wholeText(Shape shape, QByteArray text);

    Shape shape() const { return m_shape; }
    bool holdsWholeText() const { return m_wholeText.has_value(); }
    // Empty while the value holds a whole text.
    const QList<Entry>& entries() const { return m_entries; }
    // The JSON text the value stands for.
    QByteArray toText() const;

    // The JSON text of entries of `shape`, in their order: "{"id":text,...}" for an object,
    // "[elements...]" for a list.
    static QByteArray assemble(Shape shape, const QList<Entry>& entries);
    // Cuts a JSON text of the layout's shape into entries, each entry's text as it stood in
    // `text` (a list entry's elements joined by commas into a list). An id stated twice in an
    // object keeps its first place and its last value. Nullopt (and the reason in `error`) for a
    // text that is no JSON of that shape.
    static std::optional<QList<Entry>> split(const Layout& layout, const QByteArray& text,
                                             QString* error = nullptr);
    // Like split, but the members of an object are left where they stand in `text`, which must
    // outlive them: their texts are not followed by a NUL byte, so they are for reading by size
    // only. What a store writes at once needs no copy of a text of hundreds of megabytes.
    static std::optional<QList<Entry>> splitInPlace(const Layout& layout, const QByteArray& text,
                                                    QString* error = nullptr);

    // An object's text cut into entries where they stand in it (as splitInPlace), handed out
    // while its values are still being checked as JSON on other threads: a store can start
    // writing the entries and keep them only once `finish` confirms the text. A text whose
    // structure or names already tell it is no JSON object gives no entries.
    class ObjectSplit {
    public:
        explicit ObjectSplit(const QByteArray& text);
        ~ObjectSplit(); // waits for the checks, which read the text
        ObjectSplit(const ObjectSplit&) = delete;
        ObjectSplit& operator=(const ObjectSplit&) = delete;

        bool hasEntries() const { return m_entries.has_value(); }
        // Empty when !hasEntries(). The texts lie in the text given, which must outlive them.
        const QList<Entry>& entries() const;
        // Waits for the checks: true when the whole text is a JSON object, else false with the
        // reason in `error`, as split would give it.
        bool finish(QString* error = nullptr);

    private:
        struct Checks;
        std::unique_ptr<Checks> m_checks;
        std::optional<QList<Entry>> m_entries;
        QString m_error;
    };

    // An object's text read a piece at a time, its members handed on one by one as each is
    // complete, checked as split checks them: what is held at once is the piece read and the
    // member it cuts, not the text. A name stated twice is handed on twice (split keeps its first
    // place and its last value). A text is refused where split refuses it, with an error worded as
    // split's; of a text with two faults, each may name another first.
    class ObjectStream {
    public:
        // The name and the value's bytes, valid during the call only. What it throws comes out of
        // the feed or finish that found the member.
        using Member = std::function<void(const QString& name, QByteArrayView value)>;
        // `checkMembers` false reads the structure alone, handing on each member with an empty
        // name and its value unchecked: enough to count them.
        explicit ObjectStream(Member member, bool checkMembers = true);
        // The next bytes of the text; false once it is known to be no JSON object (see error()).
        bool feed(QByteArrayView bytes);
        // The text ended: true when it was one JSON object, every member handed on.
        bool finish();
        const QString& error() const { return m_error; }

    private:
        enum class Expect { root, firstName, name, separator, end };
        void scan(bool ended);
        Member m_member;
        bool m_checkMembers;
        QByteArray m_window;    // the bytes not yet handed on, from the member being read
        qint64 m_base = 0;      // where m_window starts in the text
        qsizetype m_pos = 0;    // in m_window
        qsizetype m_rescanAt = 0; // a member cut off is looked at again once the window is this long
        Expect m_expect = Expect::root;
        QString m_error;
    };

    static QByteArray shapeName(Shape shape);
    static std::optional<Shape> shapeFromName(const QByteArray& name);

private:
    Shape m_shape = Shape::object;
    QList<Entry> m_entries;
    std::optional<QByteArray> m_wholeText;
};
