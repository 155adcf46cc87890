#pragma once

// Byte fixtures of tagged audio files for the artwork tests, built field by field so each test
// can show the one size or marker it is about.

#include <QByteArray>
#include <QtEndian>

namespace artwork_fixtures {

inline QByteArray be32(quint32 v) {
    QByteArray out(4, 0);
    qToBigEndian(v, out.data());
    return out;
}

inline QByteArray synchsafeBytes(quint32 v) {
    QByteArray out(4, 0);
    out[0] = char((v >> 21) & 0x7F);
    out[1] = char((v >> 14) & 0x7F);
    out[2] = char((v >> 7) & 0x7F);
    out[3] = char(v & 0x7F);
    return out;
}

// A recognisable picture: a JPEG start marker followed by a counter.
inline QByteArray picture(int size) {
    QByteArray out("\xFF\xD8\xFF\xE0", 4);
    for (int i = 4; i < size; ++i) {
        out += char(i % 200 + 1);
    }
    return out.left(size);
}

enum class SizeForm { Synchsafe, Plain };

inline QByteArray id3Frame(const QByteArray& id, const QByteArray& content, SizeForm form) {
    const quint32 size = quint32(content.size());
    return id + (form == SizeForm::Synchsafe ? synchsafeBytes(size) : be32(size)) + QByteArray(2, 0) + content;
}

inline QByteArray apicContent(const QByteArray& pictureBytes, bool utf16Description = false) {
    QByteArray out;
    out += char(utf16Description ? 1 : 0);
    out += QByteArray("image/jpeg") + '\0';
    out += char(3); // front cover
    out += utf16Description ? QByteArray(2, 0) : QByteArray(1, 0);
    return out + pictureBytes;
}

// An ID3v2 tag of the given major version holding `frames`, followed by padding and audio.
inline QByteArray id3File(int majorVersion, const QByteArray& frames, int padding = 64) {
    const QByteArray body = frames + QByteArray(padding, 0);
    return QByteArray("ID3") + char(majorVersion) + char(0) + char(0) + synchsafeBytes(quint32(body.size())) + body +
           QByteArray("\xFF\xFB\x90\x64 audio frames", 18);
}

inline QByteArray flacBlock(int type, const QByteArray& data, bool last) {
    const quint32 length = quint32(data.size());
    QByteArray header(4, 0);
    header[0] = char((last ? 0x80 : 0) | type);
    header[1] = char((length >> 16) & 0xFF);
    header[2] = char((length >> 8) & 0xFF);
    header[3] = char(length & 0xFF);
    return header + data;
}

// A PICTURE block's content; `declaredLength` may differ from the data to make it lie.
inline QByteArray flacPicture(const QByteArray& pictureBytes, qint64 declaredLength = -1) {
    const QByteArray mime("image/png");
    const QByteArray description("Cover");
    return be32(3) + be32(quint32(mime.size())) + mime + be32(quint32(description.size())) + description +
           be32(600) + be32(600) + be32(24) + be32(0) +
           be32(quint32(declaredLength >= 0 ? declaredLength : pictureBytes.size())) + pictureBytes;
}

inline QByteArray flacFile(const QByteArray& blocks) { return QByteArray("fLaC") + blocks + QByteArray(32, '\x55'); }

inline QByteArray box(const QByteArray& type, const QByteArray& payload) {
    return be32(quint32(8 + payload.size())) + type + payload;
}

inline QByteArray covr(const QByteArray& pictureBytes) {
    const QByteArray data = be32(quint32(16 + pictureBytes.size())) + "data" + be32(13) + be32(0);
    return box("covr", data + pictureBytes);
}

// ftyp, then moov > udta > meta > ilst > `item`, then the media data.
inline QByteArray mp4File(const QByteArray& item) {
    const QByteArray ilst = box("ilst", item);
    const QByteArray meta = box("meta", QByteArray(4, 0) + box("hdlr", QByteArray(25, 0)) + ilst);
    const QByteArray moov = box("moov", box("mvhd", QByteArray(100, 0)) + box("udta", meta));
    return box("ftyp", "M4A \0\0\0\0M4A mp42") + moov + box("mdat", QByteArray(256, '\x21'));
}

} // namespace artwork_fixtures
