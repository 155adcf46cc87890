#pragma once

#include <QByteArray>
#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

// Many texts held in one buffer instead of one buffer each: filling tens of thousands of fresh
// buffers costs a page fault every few kilobytes, which on some machines (virtual ones above
// all) takes longer than copying the bytes.

// Asks the system for large pages under [data, data + size); a hint that may be refused.
inline void adviseLargePages(char* data, qsizetype size) {
#ifdef MADV_HUGEPAGE
    constexpr quintptr kLargePage = 2 * 1024 * 1024;
    const quintptr begin = (quintptr(data) + kLargePage - 1) & ~(kLargePage - 1);
    const quintptr end = (quintptr(data) + quintptr(size)) & ~(kLargePage - 1);
    if (end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE); // a hint: failing is fine
    }
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

// The bytes [pos, pos + size) of `arena` as a QByteArray that shares the arena's buffer instead
// of copying them: the buffer stays allocated while any such piece lives. The byte after the
// piece must be '\0', as it is after the bytes of every QByteArray.
inline QByteArray sharedArenaPiece(const QByteArray& arena, qsizetype pos, qsizetype size) {
    Q_ASSERT(pos >= 0 && size >= 0 && pos + size < arena.size() + 1);
    Q_ASSERT(arena.constData()[pos + size] == '\0');
    QByteArray piece = arena; // one more reference to the buffer
    QByteArray::DataPointer& data = piece.data_ptr();
    data.ptr += pos;
    data.size = size;
    return piece;
}
