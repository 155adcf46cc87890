// The program's JSON reader over any bytes: whole documents, object parts and records (the ways
// stored libraries and sync replies are read), each parsed value written back and read again; and
// a stored text cut into entries whole and read a piece at a time, which must agree.

#include "platform/json.h"
#include "platform/preference_collection.h"

#include <QByteArray>
#include <QHash>

#include <cstddef>
#include <cstdint>

namespace {

// Every accessor a record reader uses, on every value down the tree; errors are the reader's
// answer to a wrong kind and are expected.
void walk(const JsonValue& value, int depth) {
    if (depth > 300) {
        __builtin_trap();  // the reader promised to stop well before this
    }
    try {
        if (value.isObject()) {
            for (const auto& member : value.members()) {
                walk(member.value, depth + 1);
            }
        } else if (value.isArray()) {
            for (const JsonValue& element : value.elements()) {
                walk(element, depth + 1);
            }
        } else if (value.isString()) {
            (void)value.toString();
        } else if (value.isNumber()) {
            (void)value.toDouble();
        }
        (void)value.keptList();
        (void)value.raw();
    } catch (const JsonError&) {
    }
}

void readAndWriteBack(const QByteArray& text) {
    try {
        const JsonDocument document = JsonDocument::parse(text);
        walk(document.root(), 0);
        JsonWriter writer;
        writer.value(document.root());
        const QByteArray written = writer.toUtf8();
        const JsonDocument again = JsonDocument::parse(written);
        JsonWriter rewriter;
        rewriter.value(again.root());
        if (rewriter.toUtf8() != written) {
            __builtin_trap();  // what the writer wrote must read back as itself
        }
    } catch (const JsonError&) {
    }
}

// The members read a piece at a time (pieces of a size the first byte picks) are those split
// gives, and the two accept the same texts (of two faults, each may name another first).
void splitInPieces(const QByteArray& text) {
    const std::optional<QList<PreferenceCollection::Entry>> whole =
        PreferenceCollection::split({PreferenceCollection::Shape::object, {}}, text);
    QList<PreferenceCollection::Entry> entries;
    QHash<QString, qsizetype> placeOf;
    PreferenceCollection::ObjectStream stream([&](const QString& name, QByteArrayView value) {
        const auto known = placeOf.constFind(name);
        if (known != placeOf.cend()) {
            entries[*known].text = value.toByteArray();
        } else {
            placeOf.insert(name, entries.size());
            entries.append({name, value.toByteArray()});
        }
    });
    const qsizetype piece = text.isEmpty() ? 1 : 1 + static_cast<unsigned char>(text[0]) % 13;
    bool fed = true;
    for (qsizetype at = 0; fed && at < text.size(); at += piece) {
        fed = stream.feed(QByteArrayView(text).sliced(at, std::min(piece, text.size() - at)));
    }
    const bool read = fed && stream.finish();
    if (read != whole.has_value() || (read && entries != *whole)) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    readAndWriteBack(text);
    splitInPieces(text);
    try {
        const JsonDocument record = JsonDocument::parseRecord(text, "beats");
        walk(record.root(), 0);
    } catch (const JsonError&) {
    }
    try {
        // A part starting at the first comma, as a large object is read in pieces.
        const qsizetype comma = text.indexOf(',');
        const bool first = comma < 0;
        const JsonDocument part = JsonDocument::parseObjectPart(text, first ? 0 : comma, text.size(), first, true, "tracks");
        walk(part.root(), 0);
        for (qsizetype i = 0; i < part.root().size(); ++i) {
            (void)part.memberSourceText(i);
        }
    } catch (const JsonError&) {
    }
    return 0;
}
