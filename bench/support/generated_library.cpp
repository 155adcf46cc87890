/*
 * Builds a repeatable music library by arithmetic on the track number alone, with no random
 * source, so track i has the same fields on every run and in a library of any size. Each field
 * steps through its values with its own multiplier and modulus, which keeps neighbouring tracks
 * unlike each other. Some fields are left unset at fixed intervals. The shared full-size list is
 * built on first use and then handed out by reference.
 */
#include "support/generated_library.h"

#include "constants/genre_families.h"

#include <array>

namespace {

// Titles and artists made of varied words, as in a real collection, where the first letters of
// two titles usually differ.
QString pickGeneratedWord(const QStringList& words, int i) {
    // The index wraps, so i may exceed the list, but the list must not be empty.
    return words.at(i % words.size());
}

} // namespace

QList<TrackMeta> makeGeneratedLibrary(int size) {
    const QStringList words =
        QStringLiteral(
            "Midnight Deep Echo Velvet Solar Pulse Neon Drift Horizon Shadow Crystal Motion Lost Signal "
            "Fever "
            "Ocean Gravity Silk Ember Orbit Phantom Rise Falling Golden Hollow Nova Static Wild Silent "
            "Electric "
            "Lunar Dream Acid Storm Paradise Vortex Mirage Cosmic Frozen Burning Night Dawn Sunset Rhythm "
            "Soul "
            "Machine Voyage Tide Spiral Prism Zero Aurora Temple Jungle Rain Desire Eclipse Harbor Circuit")
            .split(u' ');
    const QStringList names =
        QStringLiteral(
            "Ana Kai Lena Marco Nia Oskar Pia Rafael Sofia Tomas Uma Victor Yara Zane Elif Joon Mateo Ines "
            "Aiko Bruno Chloe Dario Emre Farah Gael Hana Ivo Jade")
            .split(u' ');
    const QStringList surnames = QStringLiteral("Moreno Berg Okafor Lindqvist Costa Novak Haddad Sato "
                                                "Kowalski Duarte Fischer Alvarez Nakamura Petrov "
                                                "Rossi Silva Yilmaz Dubois Jensen Kim Laurent Mendes Osei "
                                                "Quinn Reyes Varga Weiss Zhou Abebe Brandt "
                                                "Castillo")
                                     .split(u' ');
    const QStringList styles = getAllSubgenres();
    const std::array<const char*, 6> energies{"low", "medium", "high", "very_high", "Alta", "medium"};
    const std::array<const char*, 5> types{"opener", "warmup", "peak_time", "anthem", "closing"};
    QList<TrackMeta> tracks;
    tracks.reserve(size);
    for (int i = 0; i < size; ++i) {
        // The id is i in hexadecimal, padded with zeros to 32 digits: track 255 ends in "ff". The
        // first title word jumps with i while the second changes every 7 tracks, so track 1 is
        // "Signal Midnight (Original Mix)" and track 2 "Static Midnight (Original Mix)". Durations
        // run from 180,000 to 419,999 ms.
        TrackMeta t(QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')),
                    QStringLiteral("%1 - Track %2 (Original Mix).mp3").arg(i % 997).arg(i),
                    pickGeneratedWord(words, i * 7919 % 100'003) + u' ' + pickGeneratedWord(words, i / 7) +
                        (i % 3 ? QStringLiteral(" (Original Mix)") : QStringLiteral(" (Extended Mix)")),
                    styles.at(i % styles.size()), QString::fromLatin1(energies[i % energies.size()]),
                    QStringLiteral("88%"), std::chrono::milliseconds(180'000 + i * 37 % 240'000));
        // Track 0 misses every optional field below. A track without an artist also has no tempo,
        // since a multiple of 10 is a multiple of 5.
        if (i % 10 != 0) {
            t.artist = pickGeneratedWord(names, i * 31 % 4999) + u' ' + pickGeneratedWord(surnames, i * 17 % 1009);
        }
        if (i % 7 != 0) {
            t.trackType = QString::fromLatin1(types[i % types.size()]);
        }
        if (i % 5 != 0) {
            // Tempos run from 118.0 to 157.9 in tenths: track 31 gives 403 % 400 = 3, so 118.3.
            t.bpm = 118.0 + (i * 13 % 400) / 10.0;
        }
        if (i % 9 != 0) {
            // The number stays within 1 to 12: track 5 gives 25 % 12 = 1, so "2A".
            t.camelot = QStringLiteral("%1%2").arg(1 + i * 5 % 12).arg(i % 2 ? 'A' : 'B');
        }
        if (i % 4 != 0) {
            t.year = QString::number(1980 + i * 3 % 45);
        }
        // 7907 shares no factor with 50,000, so in the full library no two tracks get the same
        // time, and the order of adding differs from the list's order.
        t.addedAt = Timestamp{1'700'000'000'000'000 + qint64(i * 7907 % kGeneratedLibrarySize) * 1'000'000};
        tracks.append(t);
    }
    return tracks;
}

const QList<TrackMeta>& generatedLibrary() {
    static const QList<TrackMeta> tracks = makeGeneratedLibrary();
    return tracks;
}
