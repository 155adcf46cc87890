/*
 * Builds MP3, FLAC and MP4 byte strings from fixture helpers and checks which of them yield their
 * embedded picture. Most tests hand the bytes to one format's extractor through an in-memory
 * device; a few call the picture parsers directly, and one goes through real files so that the
 * file name selects the parser. The negative cases usually keep a well-formed picture in the
 * input, so an empty result comes from the damaged size, id or marker around it. The last test
 * repeats this with randomly cut and overwritten inputs.
 */
#include "services/artwork/embedded_artwork_reader.h"

#include "artwork_test_fixtures.h"

#include <QBuffer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace artwork_fixtures;

namespace {

using Extractor = std::optional<QByteArray> (*)(QIODevice&);

std::optional<QByteArray> extract(Extractor extractor, const QByteArray& bytes) {
    QBuffer buffer;
    // The data must be set before the buffer is opened, as QBuffer ignores setData() on an open
    // device. A new buffer for each call starts at position 0, so no read position carries over
    // between cases.
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return extractor(buffer);
}

} // namespace

TEST(EmbeddedArtworkReader, Id3FrameSizesFollowTheTagVersion) {
    // A synchsafe size keeps 7 bits in each byte. 300 is 00 00 01 2C in plain form and 00 00 02 2C
    // in synchsafe form; the plain bytes read as synchsafe give 128 + 44 = 172. Below 128 both
    // forms are identical, and the wrong-form cases would prove nothing.
    const QByteArray pic = picture(300); // 300 bytes: its two size forms differ
    const struct {
        int version;
        SizeForm form;
        bool found;
    } cases[] = {
        {4, SizeForm::Synchsafe, true},
        {3, SizeForm::Plain, true},
        {4, SizeForm::Plain, false},
        {3, SizeForm::Synchsafe, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // The explicit length 6 keeps the leading zero byte, which would otherwise end the string
        // at once. At 6 bytes this frame has the same size bytes in both forms, so the walk gets
        // past it either way and the outcome rests on the APIC frame.
        const QByteArray frames = id3Frame("TALB", QByteArray("\0Album", 6), c.form) +
                                  id3Frame("APIC", apicContent(pic), c.form);
        // An empty optional compares unequal to the picture, so the negative cases accept either
        // no result or wrong bytes.
        const auto found = extract(&EmbeddedArtworkReader::extractFromMP3, id3File(c.version, frames));
        // Read in the wrong form, the frame size no longer frames the picture.
        EXPECT_EQ(found == pic, c.found);
    }
}

TEST(EmbeddedArtworkReader, Id3WalkStopsAtAnInvalidFrame) {
    const QByteArray pic = picture(120);
    // Puts the given bytes ahead of a valid APIC frame, so the picture is found only if the walk
    // gets past them.
    const auto mp3 = [&](const QByteArray& before) {
        return extract(&EmbeddedArtworkReader::extractFromMP3,
                       id3File(3, before + id3Frame("APIC", apicContent(pic), SizeForm::Plain)));
    };
    EXPECT_EQ(mp3(id3Frame("TPE1", QByteArray("\0Artist", 7), SizeForm::Plain)), pic);
    EXPECT_FALSE(mp3(id3Frame("Tpe1", QByteArray("\0Artist", 7), SizeForm::Plain)));      // lower-case id
    EXPECT_FALSE(mp3(id3Frame("TPE1", QByteArray(), SizeForm::Plain)));    // empty frame
    // The cut leaves a 10-byte frame header and 20 bytes of content, while the header still
    // declares 5000.
    EXPECT_FALSE(mp3(id3Frame("TPE1", QByteArray(5000, 'x'), SizeForm::Plain).left(30))); // overruns the tag

    // A tag size of 0 or one beyond 10 MiB is not read.
    QByteArray zero = id3File(3, id3Frame("APIC", apicContent(pic), SizeForm::Plain));
    // The tag size sits at offset 6, after the three-letter mark, two version bytes and one flag
    // byte.
    zero.replace(6, 4, synchsafeBytes(0));
    EXPECT_FALSE(extract(&EmbeddedArtworkReader::extractFromMP3, zero));
    QByteArray huge = zero;
    huge.replace(6, 4, synchsafeBytes(10 * 1024 * 1024 + 1));
    EXPECT_FALSE(extract(&EmbeddedArtworkReader::extractFromMP3, huge));
    EXPECT_FALSE(extract(&EmbeddedArtworkReader::extractFromMP3, QByteArray("ID3\3\0")));
    EXPECT_FALSE(extract(&EmbeddedArtworkReader::extractFromMP3, QByteArray("RIFF0000WAVEfmt ")));
}

TEST(EmbeddedArtworkReader, ApicPictureStartsAfterTheDescriptionTerminator) {
    const QByteArray pic = picture(64);
    EXPECT_EQ(EmbeddedArtworkReader::parseAPIC(apicContent(pic, false)), pic);
    EXPECT_EQ(EmbeddedArtworkReader::parseAPIC(apicContent(pic, true)), pic);
    EXPECT_FALSE(EmbeddedArtworkReader::parseAPIC(QByteArray("\0im", 3)));
    // A MIME type without its terminator runs to the end: nothing is left for a picture.
    EXPECT_FALSE(EmbeddedArtworkReader::parseAPIC(QByteArray("\0image/jpeg-no-terminator")));
    // Four bytes of 7 bits give at most 28 bits, hence 0x0FFFFFFF; in the next check, 2 * 128 + 1
    // = 257.
    EXPECT_EQ(EmbeddedArtworkReader::synchsafe(reinterpret_cast<const uchar*>("\x7F\x7F\x7F\x7F")), 0x0FFFFFFFu);
    EXPECT_EQ(EmbeddedArtworkReader::synchsafe(reinterpret_cast<const uchar*>("\x00\x00\x02\x01")), 257u);
}

TEST(EmbeddedArtworkReader, FlacTakesTheFirstPictureBlockThatFits) {
    const QByteArray pic = picture(500);
    // The block types are those of the FLAC format: 0 is stream info, with a fixed length of 34
    // bytes, 4 is comments and 6 is a picture. The final argument marks the last metadata block.
    const QByteArray streamInfo = flacBlock(0, QByteArray(34, 0), false);
    const QByteArray comments = flacBlock(4, QByteArray(40, 'c'), false);
    const auto flac = [](const QByteArray& blocks) {
        return extract(&EmbeddedArtworkReader::extractFromFLAC, flacFile(blocks));
    };
    EXPECT_EQ(flac(streamInfo + comments + flacBlock(6, flacPicture(pic), true)), pic);
    EXPECT_EQ(flac(streamInfo + flacBlock(6, flacPicture(pic), false) + flacBlock(6, flacPicture(picture(9)), true)),
              pic);
    // A picture that claims more data than its block holds.
    EXPECT_FALSE(flac(streamInfo + flacBlock(6, flacPicture(pic, pic.size() + 1), true)));
    EXPECT_FALSE(flac(streamInfo + flacBlock(6, flacPicture(pic, 0xFFFFFFFF), true)));
    // No picture before the last block, and a zero-length block.
    EXPECT_FALSE(flac(flacBlock(0, QByteArray(34, 0), true) + flacBlock(6, flacPicture(pic), true)));
    // A valid picture follows the zero-length block, so the empty result shows that the walk ends
    // there instead of skipping it.
    EXPECT_FALSE(flac(streamInfo + flacBlock(4, QByteArray(), false) + flacBlock(6, flacPicture(pic), true)));
    EXPECT_FALSE(extract(&EmbeddedArtworkReader::extractFromFLAC, QByteArray("OggS") + flacPicture(pic)));

    // MIME and description lengths near 2^32 must not wrap around the checks.
    QByteArray lying = flacPicture(pic);
    // The MIME length follows the 4-byte picture type. 0xFFFFFFF0 is 16 short of 2^32, so a 32-bit
    // sum with the fixed fields could wrap to a small offset and pass a bounds check.
    lying.replace(4, 4, be32(0xFFFFFFF0));
    EXPECT_FALSE(EmbeddedArtworkReader::parseFLACPic(lying));
    lying = flacPicture(pic);
    // With a nine-byte MIME type the description length is at 4 + 4 + 9 = 17; this offset must
    // move if the fixture's MIME type changes length.
    lying.replace(17, 4, be32(0xFFFFFFF0));
    EXPECT_FALSE(EmbeddedArtworkReader::parseFLACPic(lying));
}

TEST(EmbeddedArtworkReader, Mp4CoverIsFoundThroughItsContainers) {
    const QByteArray pic = picture(700);
    const auto m4a = [](const QByteArray& bytes) { return extract(&EmbeddedArtworkReader::extractFromM4A, bytes); };
    EXPECT_EQ(m4a(mp4File(box("\xA9nam", QByteArray(20, 'n')) + covr(pic))), pic);
    EXPECT_FALSE(m4a(mp4File(box("\xA9nam", QByteArray(20, 'n')))));
    // A cover box too small for its data header.
    EXPECT_FALSE(m4a(mp4File(box("covr", QByteArray(15, 0)))));
    // The inner size of 16 covers just the data header (size, name, type and locale), leaving no
    // picture bytes.
    EXPECT_FALSE(m4a(mp4File(box("covr", be32(16) + "data" + be32(13) + be32(0)))));

    // A box larger than its parent, or with the 64-bit size form, is no picture.
    QByteArray oversized = mp4File(covr(pic));
    // A box stores its 4-byte size just before its name.
    const qsizetype at = oversized.indexOf("covr") - 4;
    // The true size is 8 + 16 + 700 = 724; the box now claims 824.
    oversized.replace(at, 4, be32(quint32(8 + 16 + pic.size() + 100)));
    EXPECT_FALSE(m4a(oversized));
    EXPECT_FALSE(m4a(be32(1) + "moov" + QByteArray(8, 0) + covr(pic)));

    // A chain of containers far deeper than any real file ends quietly.
    QByteArray deep = covr(pic);
    // Each pass adds an 8-byte header around the previous box. Unbounded recursion, one call per
    // level, could exhaust the stack here.
    for (int i = 0; i < 5000; ++i) {
        deep = box("moov", deep);
    }
    EXPECT_FALSE(m4a(deep));
}

TEST(EmbeddedArtworkReader, FileExtensionChoosesTheParser) {
    QTemporaryDir dir;
    const QByteArray pic = picture(256);
    // The file is closed, and so flushed, when the lambda returns, before the reader opens it by
    // name. EXPECT is used because a gtest ASSERT cannot return from a function that has a result.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const QByteArray mp3 = id3File(4, id3Frame("APIC", apicContent(pic), SizeForm::Synchsafe));
    const QByteArray m4a = mp4File(covr(pic));
    // The .ogg and .bak entries hold a valid MP3 tag, so they fail on their names alone; the
    // upper-case names show that case is ignored.
    const struct {
        QString name;
        QByteArray bytes;
        bool found;
    } cases[] = {
        {"a.mp3", mp3, true},
        {"B.MP3", mp3, true},
        {"c.M4A", m4a, true},
        {"d.mp4", m4a, true},
        {"e.flac", flacFile(flacBlock(6, flacPicture(pic), true)), true},
        {"f.aac", QByteArray("\xFF\xF1\x50\x80\x02\x1F\xFC", 7) + QByteArray(500, 0), false}, // ADTS
        {"g.ogg", mp3, false},
        {"h.mp3.bak", mp3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const auto found = EmbeddedArtworkReader::read(write(c.name, c.bytes));
        EXPECT_EQ(found.has_value(), c.found);
        if (found) {
            EXPECT_EQ(*found, pic);
        }
    }
    EXPECT_FALSE(EmbeddedArtworkReader::read(dir.filePath(QStringLiteral("missing.mp3"))));
    EXPECT_FALSE(EmbeddedArtworkReader::read(dir.path() + QStringLiteral("/")));
}

// Truncated and corrupted files of each kind: every outcome is a picture inside the input or
// nothing, never a read outside it (the sanitizer build checks the latter).
TEST(EmbeddedArtworkReader, SurvivesTruncatedAndCorruptedFiles) {
    const QByteArray pic = picture(400);
    const struct {
        const char* name;
        Extractor extractor;
        QByteArray seed;
    } formats[] = {
        {"mp3 v4", &EmbeddedArtworkReader::extractFromMP3,
         id3File(4, id3Frame("TIT2", QByteArray("\0T", 2), SizeForm::Synchsafe) + id3Frame("APIC", apicContent(pic, true), SizeForm::Synchsafe))},
        {"mp3 v3", &EmbeddedArtworkReader::extractFromMP3,
         id3File(3, id3Frame("APIC", apicContent(pic), SizeForm::Plain))},
        {"flac", &EmbeddedArtworkReader::extractFromFLAC,
         flacFile(flacBlock(0, QByteArray(34, 0), false) + flacBlock(6, flacPicture(pic), true))},
        {"mp4", &EmbeddedArtworkReader::extractFromM4A, mp4File(covr(pic))},
    };
    // The fixed seed makes a failing round repeatable.
    QRandomGenerator random(20240611);
    for (const auto& format : formats) {
        SCOPED_TRACE(format.name);
        // The undamaged seed must yield its picture first, or the rounds below could pass without
        // ever reaching the picture code.
        ASSERT_EQ(extract(format.extractor, format.seed), pic);
        for (int round = 0; round < 3000; ++round) {
            // The upper bound is exclusive, so the kept length runs from 0 to the whole seed.
            QByteArray bytes = format.seed.left(random.bounded(format.seed.size() + 1));
            // Even rounds only truncate; odd rounds also overwrite one to five bytes.
            const int flips = round % 2 ? random.bounded(1, 6) : 0;
            for (int i = 0; i < flips && !bytes.isEmpty(); ++i) {
                // Mostly into the headers, where the sizes live.
                const int limit = std::min<int>(bytes.size(), i % 2 ? int(bytes.size()) : 200);
                // Even values of i stay within the first 200 bytes and odd ones range over the
                // whole input. The loop's empty check matters because there would be no valid
                // index to write to.
                bytes[random.bounded(limit)] = char(random.bounded(256));
            }
            const auto found = extract(format.extractor, bytes);
            if (found) {
                ASSERT_LE(found->size(), bytes.size());
                // The search is in the damaged bytes, not the original picture, since an overwrite
                // may have changed the picture itself.
                ASSERT_TRUE(bytes.contains(*found));
            }
        }
    }
}
