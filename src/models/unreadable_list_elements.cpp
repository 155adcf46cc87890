/*
 * Keeps stored texts beside a list whose readable elements live elsewhere, and merges the two into
 * one sequence again. The counts that place the texts are kept ascending by append and shifted as
 * readable elements come and go, so forEachInPlace can merge in a single pass. Cutting and saving
 * both go through that walk and therefore agree on the order.
 */
#include "models/unreadable_list_elements.h"

#include "platform/json.h"

#include <algorithm>

QList<QByteArray> UnreadableListElements::texts() const {
    QList<QByteArray> result;
    result.reserve(m_elements.size());
    for (const Element& element : m_elements) {
        result.append(element.raw);
    }
    return result;
}

QList<qsizetype> UnreadableListElements::places() const {
    QList<qsizetype> result;
    result.reserve(m_elements.size());
    for (const Element& element : m_elements) {
        result.append(element.readableBefore);
    }
    return result;
}

void UnreadableListElements::append(qsizetype readableBefore, QByteArray raw) {
    // A place lower than the last one is raised to it: places 2 then 1 are stored as 2 and 2.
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
        // Removing index 2 turns place 3 into 2 and leaves place 2 alone, so texts from both sides
        // of the gap share a place and keep their list order.
        if (element.readableBefore > index) {
            --element.readableBefore;
        }
    }
}

qsizetype UnreadableListElements::keepFirst(qsizetype readableCount, qsizetype limit) {
    // Gathered apart because the walk is still reading m_elements. With three readable elements, a
    // text at place 1 and limit 2, the first element and the text remain and 1 is returned.
    QList<Element> kept;
    qsizetype taken = 0;
    qsizetype readable = 0;
    forEachInPlace(
        readableCount,
        [&](qsizetype) {
            if (taken < limit) {
                ++taken;
                ++readable;
            }
        },
        [&](const QByteArray& raw) {
            if (taken < limit) {
                ++taken;
                kept.append(Element{readable, raw});
            }
        });
    m_elements = std::move(kept);
    return readable;
}

void UnreadableListElements::forEachInPlace(qsizetype readableCount,
                                            const std::function<void(qsizetype)>& readable,
                                            const std::function<void(const QByteArray&)>& kept) const {
    qsizetype next = 0;
    for (qsizetype i = 0; i < readableCount; ++i) {
        // A text at place 0 comes out before the first readable element.
        for (; next < m_elements.size() && m_elements[next].readableBefore <= i; ++next) {
            kept(m_elements[next].raw);
        }
        readable(i);
    }
    // Texts placed at or past readableCount follow the last readable element, so none is dropped
    // when the count is small or zero.
    for (; next < m_elements.size(); ++next) {
        kept(m_elements[next].raw);
    }
}

void UnreadableListElements::writeList(JsonWriter& out, qsizetype readableCount,
                                       const std::function<void(qsizetype)>& writeReadable) const {
    out.beginArray();
    forEachInPlace(readableCount, writeReadable, [&out](const QByteArray& raw) { out.raw(raw); });
    out.endArray();
}
