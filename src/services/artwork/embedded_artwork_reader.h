#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

class QIODevice;

// Reads the cover picture embedded in an audio file: the APIC frame of an ID3v2 tag (MP3), the
// first PICTURE block (FLAC) or the "covr" item of an MP4 file. Only headers and the picture are
// read, never the audio. The files are outside input: every size in them is checked against
// the data around it before use, and anything that does not fit is "no picture".
//
// Pure functions without shared state; they run in background workers.
class EmbeddedArtworkReader {
public:
    // The picture of the file at `path`, chosen by its extension (.mp3, .flac, .m4a/.aac/.mp4,
    // any case); nothing for other files, missing files and on any error.
    static std::optional<QByteArray> read(const QString& path);

    static std::optional<QByteArray> extractFromMP3(QIODevice& file);
    static std::optional<QByteArray> extractFromFLAC(QIODevice& file);
    static std::optional<QByteArray> extractFromM4A(QIODevice& file);

    static quint32 synchsafe(const uchar* bytes);
    static bool validFrameId(QByteArrayView id);
    static std::optional<QByteArray> parseAPIC(QByteArrayView content);
    static std::optional<QByteArray> parseFLACPic(QByteArrayView block);
    static std::optional<QByteArray> findCovr(QIODevice& file, qint64 start, qint64 end, int depth = 0);

    // An ID3 tag larger than this is not read.
    static constexpr qint64 kMaxTagBytes = 10 * 1024 * 1024;
    // An MP4 picture larger than this is not read: its size comes from the file.
    static constexpr qint64 kMaxPictureBytes = 16 * 1024 * 1024;
    // Real files nest the picture four boxes deep; a deeper chain is a crafted file.
    static constexpr int kMaxBoxDepth = 16;
};
