/*
 * Finds a cover picture by walking the container's own structure: ID3 frames, FLAC metadata blocks
 * or nested MP4 boxes. read picks one walker by file extension and hands it a freshly opened file,
 * and the walkers expect to start at its first byte. Each step takes a length from the file,
 * compares it with what remains, and only then slices or moves on. A length that does not fit ends
 * the walk it belongs to without a picture.
 */
#include "services/artwork/embedded_artwork_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <new>

namespace {

// The caller must have made sure that four bytes remain at the offset. The value is widened to 64
// bits, so FF FF FF FF stays 4294967295 instead of turning negative, and sums with it do not
// overflow.
qint64 bigEndian32(QByteArrayView data, qint64 offset) {
    return qint64(qFromBigEndian<quint32>(data.data() + offset));
}

// Reads exactly `count` bytes at the current position, or nothing.
std::optional<QByteArray> readExactly(QIODevice& file, qint64 count) {
    if (count < 0) {
        return std::nullopt;
    }
    QByteArray bytes = file.read(count);
    // A file that ends early gives a shorter array, which counts as nothing rather than as a
    // partial result.
    if (bytes.size() != count) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace

// Each byte gives its low seven bits: 00 00 02 01 is 2 * 128 + 1 = 257. The largest result is
// 268435455.
quint32 EmbeddedArtworkReader::synchsafe(const uchar* b) {
    return (quint32(b[0] & 0x7F) << 21) | (quint32(b[1] & 0x7F) << 14) | (quint32(b[2] & 0x7F) << 7) |
           quint32(b[3] & 0x7F);
}

bool EmbeddedArtworkReader::validFrameId(QByteArrayView id) {
    for (const char c : id) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

// Steps over the fields before the picture. With encoding 0, "image/png" and an empty description,
// the MIME type ends at 10, the description's terminator is at 12 and the picture starts at 13. If
// a terminator is missing, the position runs to the end or past it, and the last check gives
// nothing.
std::optional<QByteArray> EmbeddedArtworkReader::parseAPIC(QByteArrayView content) {
    const qint64 end = content.size();
    if (end < 4) {
        return std::nullopt;
    }
    qint64 p = 1; // after the text-encoding byte
    while (p < end && content[p] != 0) {
        ++p; // MIME type
    }
    p += 2; // its terminator and the picture type
    while (p < end && content[p] != 0) {
        ++p; // description
    }
    qint64 start = p + 1;
    // A UTF-16 description ends in two zero bytes.
    if (start < end && content[start] == 0) {
        ++start;
    }
    if (start >= end) {
        return std::nullopt;
    }
    return content.sliced(start).toByteArray();
}

std::optional<QByteArray> EmbeddedArtworkReader::extractFromMP3(QIODevice& file) {
    const auto header = readExactly(file, 10);
    if (!header || !header->startsWith("ID3")) {
        return std::nullopt;
    }
    const auto* h = reinterpret_cast<const uchar*>(header->constData());
    const int majorVersion = h[3];
    const qint64 tagSize = synchsafe(h + 6);
    // Checked before the read, because the size field can claim far more than any buffer worth
    // allocating.
    if (tagSize < 1 || tagSize > kMaxTagBytes) {
        return std::nullopt;
    }
    const auto tag = readExactly(file, tagSize);
    if (!tag) {
        return std::nullopt;
    }
    const QByteArrayView data(*tag);
    const auto* bytes = reinterpret_cast<const uchar*>(tag->constData());
    qint64 offset = 0;
    // Goes on only while a 10-byte frame header and at least one byte of content still fit.
    while (offset + 10 < tagSize) {
        const QByteArrayView id = data.sliced(offset, 4);
        // Version 4 stores frame sizes with seven bits per byte, the others as plain numbers: 00
        // 00 02 01 means 257 in the first case and 513 in the second.
        const qint64 size = majorVersion == 4 ? qint64(synchsafe(bytes + offset + 4)) : bigEndian32(data, offset + 4);
        if (size < 1) {
            return std::nullopt;
        }
        const qint64 frameEnd = offset + 10 + size;
        if (frameEnd > tagSize) {
            return std::nullopt;
        }
        // The first APIC frame decides, even if no picture can be parsed from it.
        if (id == QByteArrayView("APIC")) {
            return parseAPIC(data.sliced(offset + 10, size));
        }
        if (!validFrameId(id)) {
            return std::nullopt; // the padding after the last frame
        }
        offset = frameEnd;
    }
    return std::nullopt;
}

// Two variable texts precede the picture, so its place is computed. With a 10-byte MIME type and
// no description, the picture's length is at 10 + 0 + 28 = 38 and its bytes begin at 42.
std::optional<QByteArray> EmbeddedArtworkReader::parseFLACPic(QByteArrayView block) {
    const qint64 length = block.size();
    if (length < 32) {
        return std::nullopt;
    }
    const qint64 mimeLength = bigEndian32(block, 4);
    // Makes sure the description's length field, which ends at mimeLength + 12, lies inside the
    // block before it is read.
    if (length < mimeLength + 12) {
        return std::nullopt;
    }
    const qint64 descriptionLength = bigEndian32(block, mimeLength + 8);
    const qint64 q = mimeLength + descriptionLength + 28;
    if (length < q + 4) {
        return std::nullopt;
    }
    const qint64 pictureLength = bigEndian32(block, q);
    if (length < q + 4 + pictureLength) {
        return std::nullopt;
    }
    // A picture length of 0 gets this far and gives an empty array, so callers must test for
    // emptiness as well.
    return block.sliced(q + 4, pictureLength).toByteArray();
}

std::optional<QByteArray> EmbeddedArtworkReader::extractFromFLAC(QIODevice& file) {
    const auto magic = readExactly(file, 4);
    if (!magic || *magic != "fLaC") {
        return std::nullopt;
    }
    for (;;) {
        const auto header = readExactly(file, 4);
        if (!header) {
            return std::nullopt;
        }
        const auto* h = reinterpret_cast<const uchar*>(header->constData());
        // The top bit marks the last block and the other seven hold the type: 86 00 01 00 is a
        // last block of type 6 with 256 bytes.
        const bool last = (h[0] & 0x80) != 0;
        const int type = h[0] & 0x7F;
        const qint64 length = (qint64(h[1]) << 16) | (qint64(h[2]) << 8) | qint64(h[3]);
        if (length == 0) {
            return std::nullopt;
        }
        if (type == 6) {
            const auto block = readExactly(file, length);
            return block ? parseFLACPic(*block) : std::nullopt;
        }
        // The position is just after the 4-byte header here, so adding the length lands on the
        // next header.
        if (last || !file.seek(file.pos() + length)) {
            return std::nullopt;
        }
    }
}

// Walks the boxes between start and end one after another and calls itself for the containers that
// can lead to the picture. Depth counts from 0, so a chain deeper than kMaxBoxDepth is given up.
std::optional<QByteArray> EmbeddedArtworkReader::findCovr(QIODevice& file, qint64 start, qint64 end, int depth) {
    if (depth > kMaxBoxDepth || !file.seek(start)) {
        return std::nullopt;
    }
    qint64 position = start;
    while (position + 8 <= end) {
        if (!file.seek(position)) {
            return std::nullopt;
        }
        const auto header = readExactly(file, 8);
        if (!header) {
            return std::nullopt;
        }
        const qint64 size = bigEndian32(*header, 0);
        const QByteArrayView type = QByteArrayView(*header).sliced(4, 4);
        // 0 (to the end of the file) and 1 (a 64-bit size) are not followed; nor is a box that
        // would reach beyond the one that holds it.
        if (size < 8 || position + size > end) {
            return std::nullopt;
        }
        if (type == QByteArrayView("covr")) {
            // The 24 bytes are this box's 8-byte header and the 16 bytes of the data box's header
            // read below: a size of 5024 leaves 5000 bytes of picture.
            const qint64 pictureLength = size - 24;
            if (pictureLength <= 0 || pictureLength > kMaxPictureBytes || !readExactly(file, 16)) {
                return std::nullopt;
            }
            auto picture = readExactly(file, pictureLength);
            return picture && !picture->isEmpty() ? picture : std::nullopt;
        }
        if (type == QByteArrayView("moov") || type == QByteArrayView("udta") || type == QByteArrayView("meta") ||
            type == QByteArrayView("ilst")) {
            // "meta" carries its version and flags before its children.
            const qint64 inner = position + 8 + (type == QByteArrayView("meta") ? 4 : 0);
            // A "meta" box of size 8 has no room for the four extra bytes: its children would
            // start at 12, beyond its end.
            if (inner > position + size) {
                return std::nullopt;
            }
            if (auto found = findCovr(file, inner, position + size, depth + 1)) {
                return found;
            }
        }
        // Reached too when a container held no picture or was broken inside, so the search goes on
        // with its neighbour. The size is at least 8, so the walk moves forward.
        position += size;
    }
    return std::nullopt;
}

std::optional<QByteArray> EmbeddedArtworkReader::extractFromM4A(QIODevice& file) {
    return findCovr(file, 0, file.size());
}

// The suffix test runs on a lower-case copy, while the file is opened by the path as given.
// Running out of memory for a large tag or picture counts as no picture.
std::optional<QByteArray> EmbeddedArtworkReader::read(const QString& path) {
    try {
        if (!QFileInfo(path).isFile()) {
            return std::nullopt;
        }
        const QString lower = path.toLower();
        std::optional<QByteArray> (*parser)(QIODevice&) = nullptr;
        if (lower.endsWith(QLatin1String(".mp3"))) {
            parser = &extractFromMP3;
        } else if (lower.endsWith(QLatin1String(".flac"))) {
            parser = &extractFromFLAC;
        } else if (lower.endsWith(QLatin1String(".m4a")) || lower.endsWith(QLatin1String(".aac")) ||
                   lower.endsWith(QLatin1String(".mp4"))) {
            parser = &extractFromM4A;
        } else {
            return std::nullopt;
        }
        QFile file(path); // closed on every path when it goes out of scope
        if (!file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        return parser(file);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}
