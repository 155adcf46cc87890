#pragma once

#include <QImage>
#include <QSize>

#include <algorithm>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// An image of several megabytes that is written whole soon after it is made (a layer of a large
// canvas). Its memory comes from the system untouched, and each 4 KiB page costs a fault on its
// first write: hundreds for one image, each far dearer on a virtual machine than the writing.
// On Linux the memory is asked for in 2 MiB pages where the system grants them, so that the
// first write costs a fault or two; elsewhere, and for images under a megabyte, it is an
// ordinary image.
inline QImage makeLargeImage(QSize size, QImage::Format format) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    const qsizetype bytesPerLine = (qsizetype(size.width()) * depth + 31) / 32 * 4;
    const std::size_t bytes = std::size_t(bytesPerLine) * std::size_t(std::max(size.height(), 0));
    if (size.width() > 0 && size.height() > 0 && bytes >= (std::size_t(1) << 20)) {
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void* memory = nullptr;
        if (posix_memalign(&memory, kHugePage, rounded) == 0) {
            madvise(memory, rounded, MADV_HUGEPAGE); // a hint: without it the pages are small
            return QImage(static_cast<uchar*>(memory), size.width(), size.height(), bytesPerLine, format,
                          [](void* data) { std::free(data); }, memory);
        }
    }
#endif
    return QImage(size, format);
}
