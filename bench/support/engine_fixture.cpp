/*
 * Builds track analyses for benchmarks out of what the analysis engine itself writes, so that the
 * records have its form and size. On first use six songs are synthesised with ffmpeg, imported
 * through a child engine process and stored as a library in the temporary folder; later runs read
 * that library back. Callers ask for a track by number: the number picks a song, whose analysis is
 * copied, varied by arithmetic on the number alone and checked against the song. A further step
 * replaces names and tags with more distinct ones. Failures found on the way end the program.
 */
#include "support/engine_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include "domain/camelot_wheel.h"
#include "platform/app_root.h"
#include "platform/sqlite_preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "services/import_controller.h"
#include "support/bench_application.h"
#include "support/generated_analyses.h"
#include "utils/api_config.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace {


// Chooses the drum pattern in songExpression. The switch there has no default, so a new value
// needs its own case, or the mix is left with an empty pair of brackets where the drums belong.
enum class Groove { fourOnTheFloor, breakbeat, backbeat };

// One generated song: its beat, length, key (a Camelot code) and the tags its file carries.
struct Song {
    const char* file;
    double bpm;
    double seconds;
    Groove groove;
    const char* camelot;
    // In hertz. The pads stand on it, the bass plays at half of it and the melody from twice it
    // upwards, each multiplied by the current chord's ratio.
    double rootHz;
    bool minor;
    const char* title;
    const char* artist;
    const char* album;
    const char* genre;
    const char* label;
    const char* year;
    const char* isrc;
    const char* comment;
    bool cover;
};

// Grooves and lengths as in a DJ's crate: house, melodic techno, peak-time techno, drum & bass,
// hip-hop and trance, from three and a half to nearly eight minutes.
constexpr std::array<Song, 6> kSongs{{
    {"Lena Moreno - Velvet Circuit (Original Mix).mp3", 124, 312, Groove::fourOnTheFloor, "8A", 110.0, true,
     "Velvet Circuit (Original Mix)", "Lena Moreno", "Velvet Circuit EP", "Tech House", "Nightshift Records",
     "2021", "GBKPL2100417", "Peak hour, rolling bass", true},
    {"Kai Lindqvist, Uma Sato - Solar Drift (Extended Mix).mp3", 122, 400, Groove::fourOnTheFloor, "5A", 130.8,
     true, "Solar Drift (Extended Mix)", "Kai Lindqvist, Uma Sato", "Horizons Vol. 3", "Melodic House & Techno",
     "Afterlight Music", "2023", "DEAR42300112", "Warm-up, long intro", true},
    {"Oskar Haddad - Hollow Signal.mp3", 132, 424, Groove::fourOnTheFloor, "4A", 87.3, true, "Hollow Signal",
     "Oskar Haddad", "Hollow Signal", "Techno (Peak Time / Driving)", "Grey Matter", "2019", "NLA321900088",
     "Driving, hypnotic loop", false},
    {"Pia Costa - Prism Runner (VIP).mp3", 174, 276, Groove::breakbeat, "10A", 98.0, true, "Prism Runner (VIP)",
     "Pia Costa", "Liquid Shapes LP", "Drum & Bass", "Hospital Lane", "2022", "GBEWA2200931", "", false},
    {"Marco Okafor - Golden Hour.mp3", 92, 208, Groove::backbeat, "8B", 130.8, false, "Golden Hour",
     "Marco Okafor", "Late Summer Tapes", "Hip-Hop", "Quiet Room", "2018", "USQX91800264", "Opener, vocal chops",
     false},
    {"Yara Novak - Aurora Theme (Extended Mix).mp3", 138, 465, Groove::fourOnTheFloor, "9B", 98.0, false,
     "Aurora Theme (Extended Mix)", "Yara Novak", "Aurora Theme", "Trance", "Skyline Audio", "2024",
     "NLF712400051", "Anthem, big breakdown", true},
}};

// Fixed notation with six decimals and a dot whatever the locale: a decimal comma would split an
// argument of the ffmpeg expression in two.
QString number(double value) {
    return QString::number(value, 'f', 6);
}

// The song's audio as one ffmpeg expression (the commas escaped for its filter graph): a kick
// on the groove's beats, hats and snares, an off-beat bass and a melody on the key's chords
// (i, iv, V, i, two bars each), in sections a DJ would mix by: 32 bars of quiet drums, 16 bars
// of the groove without its melody, the drop, a 16-bar breakdown of pads alone at the middle, the
// drop again and 32 bars of quiet drums to end.
QString songExpression(const Song& song) {
    // Section edges are whole numbers of bars, so the changes fall on a downbeat. At 124 BPM and
    // 312 s a beat is 0.483871 s and a bar 1.935484 s; the quiet start lasts 32 bars (61.94 s),
    // the break begins at bar floor(80.6) = 80 (154.84 s) and ends at bar 96 (185.81 s), and the
    // quiet end starts at bar floor(129.2) = 129 (249.68 s).
    const double p = 60.0 / song.bpm;
    const double bar = 4 * p;
    const double introEnd = 32 * bar;
    const double breakStart = std::floor(song.seconds / 2 / bar) * bar;
    const double breakEnd = breakStart + 16 * bar;
    const double outroStart = std::floor((song.seconds - 32 * bar) / bar) * bar;
    const QString P = number(p);
    // The argument is the time since the hit, itself an expression. The loudness dies away while
    // the frequency term falls from 150 towards 50. The text is pasted in three times, in brackets
    // so that a sum stays one operand.
    const auto kick = [](const QString& x) {
        return QStringLiteral("0.8*exp(-(%1)*25)*sin(2*PI*(50+100*exp(-(%1)*30))*(%1))").arg(x);
    };
    // Noise and a 185 Hz tone under one decay. random gives 0 to 1, so doubling it and taking 1
    // off centres the noise on zero. Index 1 keeps this noise's state apart from that of the hats,
    // which use index 0.
    const auto snare = [](const QString& x) {
        return QStringLiteral("0.35*exp(-(%1)*22)*((random(1)*2-1)*0.7+0.5*sin(2*PI*185*(%1)))").arg(x);
    };
    const QString beat = QStringLiteral("mod(t,%1)").arg(P);
    QString drums;
    switch (song.groove) {
    // The hat sounds while the time since the beat is within 15 ms of half a beat, so midway
    // between two kicks. The snare's clock, mod(t + p, 2p), is zero at p, 3p and so on, which are
    // beats 2 and 4.
    case Groove::fourOnTheFloor:
        drums = kick(beat) + QStringLiteral("+0.15*lt(abs(%1-%2/2),0.015)*(random(0)*2-1)").arg(beat, P) +
                QStringLiteral("+") + snare(QStringLiteral("mod(t+%1,%2)").arg(P, number(2 * p)));
        break;
    // A hit at time h in the bar is written as mod(t + bar - h, bar), which is zero at t = h and
    // never takes a negative argument. For the second kick h is 1.5 beats, 0.517 s into the bar at
    // 174 BPM.
    case Groove::breakbeat:
        // Kick on 1 and the "and" of 2, snare on 2 and 4, hats on every eighth.
        drums = kick(QStringLiteral("mod(t,%1)").arg(number(bar))) + QStringLiteral("+") +
                kick(QStringLiteral("mod(t+%1,%2)").arg(number(bar - 1.5 * p), number(bar))) +
                QStringLiteral("+") + snare(QStringLiteral("mod(t+%1,%2)").arg(P, number(2 * p))) +
                QStringLiteral("+0.12*lt(mod(t,%1),0.012)*(random(0)*2-1)").arg(number(p / 2));
        break;
    // The kick's clock restarts every two beats (1 and 3), the snare's one beat later (2 and 4),
    // and a 12 ms hat opens every half beat.
    case Groove::backbeat:
        drums = kick(QStringLiteral("mod(t,%1)").arg(number(2 * p))) + QStringLiteral("+") +
                snare(QStringLiteral("mod(t+%1,%2)").arg(P, number(2 * p))) +
                QStringLiteral("+0.12*lt(mod(t,%1),0.012)*(random(0)*2-1)").arg(number(p / 2));
        break;
    }
    // Ratios of equal temperament: three semitones (2 to the power 3/12) for a minor third, four
    // for a major one. The 1.498307 used below is seven semitones, the fifth, and 1.334840 is
    // five, the fourth.
    const QString third = number(song.minor ? 1.189207 : 1.259921);
    // The two-bar block number modulo 4 picks the ratio: 0 and 3 give 1, 1 the fourth, 2 the
    // fifth. At 124 BPM a block lasts 3.87 s, so t = 5 s is in block 1 and a root of 110 Hz
    // becomes 146.8 Hz.
    const QString chord = QStringLiteral("if(eq(mod(floor(t/%1),4),1),1.334840,if(eq(mod(floor(t/%1),4),2),1.498307,1))")
                              .arg(number(2 * bar));
    // A bare product without brackets, which is enough as long as it is only multiplied or divided
    // where it is pasted in. Adding to it there would need brackets.
    const QString root = QStringLiteral("%1*%2").arg(number(song.rootHz), chord);
    const QString pads = QStringLiteral("(sin(2*PI*t*%1)+sin(2*PI*t*%1*%2)+sin(2*PI*t*%1*1.498307))").arg(root, third);
    // The decay's clock is zero half a beat after each beat, so the bass speaks between the beats.
    const QString bass = QStringLiteral("sin(2*PI*t*%1/2)*exp(-mod(t+%2/2,%2)*6)").arg(root, P);
    // floor(t*4/p) counts sixteenth notes. Times 3 modulo 7 gives 0, 3, 6, 2, 5, 1, 4 and round
    // again, so all seven steps are heard before one repeats. The frequency runs from 2 to 2*13/7
    // times the root.
    const QString melody = QStringLiteral("sin(2*PI*t*%1*2*(1+mod(floor(t*4/%2)*3,7)/7))").arg(root, P);
    const QString inBreak = QStringLiteral("between(t,%1,%2)").arg(number(breakStart), number(breakEnd));
    const QString drumLevel = QStringLiteral("if(lt(t,%1),0.35,if(%2,0,if(gt(t,%3),0.35,1)))")
                                  .arg(number(introEnd), inBreak, number(outroStart));
    // The comparisons yield 0 or 1, so their product is a gate: open between the quiet start and
    // the quiet end, shut during the break. The bass is multiplied by it.
    const QString grooveOn = QStringLiteral("gte(t,%1)*lt(t,%2)*(1-%3)").arg(number(introEnd), number(outroStart), inBreak);
    // The melody's gate opens 16 bars after the quiet start, which leaves the groove alone first.
    // In the 124 BPM song it is open from bar 48 to bar 80 and from bar 96 to bar 129.
    const QString dropOn = QStringLiteral("(between(t,%1,%2)+between(t,%3,%4))")
                               .arg(number(introEnd + 16 * bar), number(breakStart), number(breakEnd),
                                    number(outroStart));
    // The pads have no gate and sound through the whole song, which is why they alone remain in
    // the break, where the drum level and both gates are 0. All seven texts go in with one arg
    // call, so none is searched for placeholders of another.
    QString expression = QStringLiteral("0.55*((%1)*(%2)+0.3*%3*%4+0.14*%5*%6+0.05*%7)")
                             .arg(drums, drumLevel, grooveOn, bass, melody, dropOn, pads);
    // Escaped once, when the text is complete. Escaping the parts as they are built would add a
    // further backslash to their commas each time one is pasted into another.
    return expression.replace(u',', QStringLiteral("\\,"));
}

QStringList encoderArguments(const Song& song, const QString& path) {
    // ffmpeg applies options to the next file named, so the order counts: global switches, the
    // inputs, the output options, the output path. Without -nostdin the child could read the
    // terminal's input, and without -y it could stop to ask about an existing file.
    QStringList arguments{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                          QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("aevalsrc='%1':s=22050:d=%2").arg(songExpression(song), number(song.seconds))};
    // The cover is one frame of a plain colour, a second input mapped by hand next to the audio
    // and marked as an attached picture, not a film. The colour is the low 24 bits of the title's
    // hash, padded to six hex digits: abc becomes 000abc.
    if (song.cover) {
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                  << QStringLiteral("color=c=0x%1:s=600x600:d=1")
                         .arg(QString::number(qHash(QLatin1String(song.title)) & 0xffffff, 16).rightJustified(6, u'0'))
                  << QStringLiteral("-map") << QStringLiteral("0:a") << QStringLiteral("-map") << QStringLiteral("1:v")
                  << QStringLiteral("-frames:v") << QStringLiteral("1") << QStringLiteral("-c:v")
                  << QStringLiteral("mjpeg") << QStringLiteral("-disposition:v") << QStringLiteral("attached_pic");
    }
    arguments << QStringLiteral("-ar") << QStringLiteral("44100") << QStringLiteral("-ac") << QStringLiteral("2")
              << QStringLiteral("-b:a") << QStringLiteral("320k") << QStringLiteral("-id3v2_version")
              << QStringLiteral("3");
    // Names as ffmpeg takes them for its metadata option. TSRC is the ID3 frame for the ISRC.
    const std::array<std::pair<const char*, const char*>, 8> tags{{{"title", song.title},
                                                                    {"artist", song.artist},
                                                                    {"album", song.album},
                                                                    {"genre", song.genre},
                                                                    {"publisher", song.label},
                                                                    {"date", song.year},
                                                                    {"TSRC", song.isrc},
                                                                    {"comment", song.comment}}};
    for (const auto& [key, value] : tags) {
        // An empty text writes no tag at all, so the file lacks it as an untagged one would. In
        // the table this concerns the comment of "Prism Runner".
        if (*value) {
            arguments << QStringLiteral("-metadata") << QStringLiteral("%1=%2").arg(QLatin1String(key), QString::fromUtf8(value));
        }
    }
    arguments << path;
    return arguments;
}

// qFatal aborts the process, so code after a call can rely on the condition it tested. The text
// goes through %s because a percent sign in a file name would otherwise be read as a format.
[[noreturn]] void fail(const QString& why) {
    qFatal("engine fixture: %s", qPrintable(why));
}

// The songs written into `folder`, two encoders at a time.
QStringList writeSongs(const QString& folder) {
    // The folder must exist, since ffmpeg does not make it. The paths come back in the order of
    // kSongs. Each pair is waited for before the next starts, and a failed encoder ends the
    // program, so a returned list means that all the files were written.
    QStringList paths;
    for (std::size_t next = 0; next < kSongs.size(); next += 2) {
        std::array<QProcess, 2> encoders;
        // The second bound matters for an odd number of songs: the last pass then starts one
        // encoder and leaves the other untouched.
        for (std::size_t k = 0; k < 2 && next + k < kSongs.size(); ++k) {
            const Song& song = kSongs.at(next + k);
            paths.append(QDir(folder).filePath(QString::fromUtf8(song.file)));
            // Set before the start, as it takes effect only then. ffmpeg's error lines go straight
            // to this program's own error output.
            encoders[k].setProcessChannelMode(QProcess::ForwardedErrorChannel);
            encoders[k].start(QStringLiteral("ffmpeg"), encoderArguments(song, paths.last()));
        }
        for (QProcess& encoder : encoders) {
            // An encoder never started has no program name and is passed over. One that failed to
            // start is not running either, but has its name, so it goes on to the wait below and
            // is reported.
            if (encoder.state() == QProcess::NotRunning && encoder.program().isEmpty()) {
                continue;
            }
            // Up to ten minutes for each encoder. The exit status is tested beside the code
            // because the code means nothing after a crash.
            if (!encoder.waitForFinished(600'000) || encoder.exitStatus() != QProcess::NormalExit ||
                encoder.exitCode() != 0) {
                fail(QStringLiteral("ffmpeg could not write a song (%1)").arg(encoder.errorString()));
            }
        }
    }
    return paths;
}

// The songs made, imported through the engine by the program's import, and the library it
// stored left at `path` (the points in each record).
void importSongs(const QString& path) {
    benchApplication();
    QElapsedTimer took;
    took.start();
    std::fprintf(stderr, "engine fixture: making and analysing %d songs (once per machine)...\n", int(kSongs.size()));
    // Holds the songs and the engine's data, and is deleted on return. The engine lives in the
    // inner block below, so its process has ended by then.
    QTemporaryDir work;
    QDir().mkpath(work.filePath(QStringLiteral("music")));
    const QStringList files = writeSongs(work.filePath(QStringLiteral("music")));
    // The library grows under another name, because engineSongAnalyses takes a file at the final
    // path as finished. A run stopped midway leaves only the .building name, and the next run
    // starts again.
    const QString building = path + QStringLiteral(".building");
    QFile::remove(building);
    {
        // The root is declared after the engine and so destroyed before it, while the engine still
        // answers. The block ends before the files are renamed, so neither is alive during the
        // move.
        FixtureEngine engine(work.filePath(QStringLiteral("engine")));
        AppRoot root(SqlitePreferenceStore::open(building));
        // Only now is the address known, as the engine chose its port while starting. It is set
        // before the import begins.
        root.get<ApiConfig>().setBackend(engine.url());
        ImportController& import = root.get<ImportController>();
        import.setTiming({.completedHold = std::chrono::milliseconds(10), .cancelledHold = std::chrono::milliseconds(10)});
        QCoro::waitFor(import.importFiles(files));
        const ImportState& done = root.get<ImportStateHolder>().get();
        // One song that failed stops everything here, before the rename, so a partial library
        // never reaches the final path.
        for (const ImportLogEntry& entry : done.log) {
            if (!entry.success) {
                fail(QStringLiteral("%1 was not imported: %2").arg(entry.fileName, entry.error.value_or(QString())));
            }
        }
        AnalysisCacheNotifier& cache = root.get<AnalysisCacheNotifier>();
        // Both saves are waited for before the store is flushed, and the flush comes before the
        // block closes and the files move.
        QCoro::waitFor(cache.flushPendingSave());
        QCoro::waitFor(cache.saveToDisk());
        // Checked besides the log because the library is a map: two songs under one key would
        // leave five entries.
        if (cache.state().size() != qsizetype(kSongs.size())) {
            fail(QStringLiteral("%1 of %2 songs reached the library").arg(cache.state().size()).arg(kSongs.size()));
        }
        root.prefs().flush();
    }
    const QDir dir = QFileInfo(building).dir();
    // The pattern also takes the files SQLite may keep beside a database, named after it with a
    // suffix: songs-v2.sqlite.building-wal becomes songs-v2.sqlite-wal. Moving the database
    // without them could lose what they still hold.
    for (const QString& name : dir.entryList({QFileInfo(building).fileName() + QLatin1Char('*')}, QDir::Files)) {
        const QString target = dir.filePath(name).replace(QStringLiteral(".building"), QString());
        // QFile::rename does not replace an existing file, so an old target has to go first.
        QFile::remove(target);
        if (!QFile::rename(dir.filePath(name), target)) {
            fail(QStringLiteral("could not move %1 into place").arg(name));
        }
    }
    std::fprintf(stderr, "engine fixture: done in %.0f s\n", double(took.elapsed()) / 1e3);
}

// The list is returned after the root and its cache are gone, so the pointers in it must keep the
// analyses alive themselves.
QList<AnalysisPtr> readSongs(const QString& path) {
    benchApplication();
    AppRoot root(SqlitePreferenceStore::open(path));
    AnalysisCacheNotifier& cache = root.get<AnalysisCacheNotifier>();
    QCoro::waitFor(cache.loadFromDisk());
    QList<AnalysisPtr> songs;
    for (qsizetype i = 0; i < cache.state().size(); ++i) {
        songs.append(cache.state().valueAt(i));
    }
    // In the order of the songs' files, whatever order the store keeps.
    std::sort(songs.begin(), songs.end(), [](const AnalysisPtr& a, const AnalysisPtr& b) {
        // makeEngineFixtureAnalysis finds a song by its place in this list, so another order would
        // give every track number another song.
        return a->track.fileName < b->track.fileName;
    });
    return songs;
}

// The points of `text` (a compact list of flat objects, as the engine writes and the record
// keeps them), each object's own text.
QList<QByteArrayView> pointTexts(const QByteArray& text) {
    // The views point into the text, which must outlive them. An object ends at the first closing
    // brace, so nested objects or braces inside strings would cut it short, and each opening brace
    // needs a closing one. In [{"a":1},{"b":2}] the first point is the seven characters from index
    // 1 to 7, the next starts at 9.
    QList<QByteArrayView> points;
    qsizetype at = text.indexOf('{');
    while (at >= 0) {
        const qsizetype end = text.indexOf('}', at);
        points.append(QByteArrayView(text).sliced(at, end + 1 - at));
        at = text.indexOf('{', end);
    }
    return points;
}

// The song's points stretched over `count` points: each new point the song's point at the same
// share of its length, its text as the engine wrote it.
WaveformData stretchedPoints(const WaveformData& points, qsizetype count) {
    // A named copy, because the views in the list below point into it until the loop ends.
    const QByteArray text = points.json();
    const QList<QByteArrayView> source = pointTexts(text);
    if (source.isEmpty()) {
        return WaveformData();
    }
    QByteArray stretched;
    stretched.reserve(text.size() * count / source.size() + 64);
    stretched.append('[');
    for (qsizetype p = 0; p < count; ++p) {
        if (p > 0) {
            stretched.append(',');
        }
        // Points are repeated or left out, not blended. Four points stretched to six come from 0,
        // 0, 1, 2, 2, 3; shrunk to two, from 0 and 2. A count of zero skips the loop and gives an
        // empty list.
        stretched.append(source.at(std::min(source.size() - 1, p * source.size() / count)));
    }
    stretched.append(']');
    return WaveformData::fromJsonText(stretched);
}

// Words, names and tags a DJ's library is made of; each track picks its own by its number.
const QStringList& words() {
    // Each piece of the literal but the last ends in a space, or two words would fuse at the seam.
    // makeDistinctLibraryAnalysis uses the length, 59, as a number base, so adding or removing a
    // word changes its titles and albums.
    static const QStringList list =
        QStringLiteral("Midnight Deep Echo Velvet Solar Pulse Neon Drift Horizon Shadow Crystal Motion Lost Signal "
                       "Fever Ocean Gravity Silk Ember Orbit Phantom Rise Falling Golden Hollow Nova Static Wild "
                       "Silent Electric Lunar Dream Acid Storm Paradise Vortex Mirage Cosmic Frozen Burning Night "
                       "Dawn Sunset Rhythm Soul Machine Voyage Tide Spiral Prism Zero Aurora Temple Jungle Rain "
                       "Desire Eclipse Harbor Circuit")
            .split(u' ');
    return list;
}

const QStringList& names() {
    static const QStringList list = QStringLiteral("Ana Kai Lena Marco Nia Oskar Pia Rafael Sofia Tomas Uma Victor "
                                                   "Yara Zane Elif Joon Mateo Ines Aiko Bruno Chloe Dario Emre Farah "
                                                   "Gael Hana Ivo Jade")
                                        .split(u' ');
    return list;
}

const QStringList& surnames() {
    static const QStringList list =
        QStringLiteral("Moreno Berg Okafor Lindqvist Costa Novak Haddad Sato Kowalski Duarte Fischer Alvarez "
                       "Nakamura Petrov Rossi Silva Yilmaz Dubois Jensen Kim Laurent Mendes Osei Quinn Reyes "
                       "Varga Weiss Zhou Abebe Brandt Castillo")
            .split(u' ');
    return list;
}

// Genres as tagged by the stores DJs buy from, with a tempo range each.
struct Genre {
    const char* name;
    // varyEngineAnalysis places the tempo between these two, the upper end itself left out before
    // rounding.
    double slowest;
    double fastest;
};
constexpr std::array<Genre, 16> kGenres{{{"Tech House", 122, 128},
                                         {"House", 118, 126},
                                         {"Deep House", 115, 124},
                                         {"Melodic House & Techno", 118, 126},
                                         {"Techno (Peak Time / Driving)", 126, 138},
                                         {"Techno (Raw / Deep / Hypnotic)", 124, 134},
                                         {"Minimal / Deep Tech", 122, 128},
                                         {"Afro House", 118, 124},
                                         {"Progressive House", 120, 126},
                                         {"Trance", 134, 142},
                                         {"Drum & Bass", 170, 176},
                                         {"Breaks / Breakbeat / UK Bass", 128, 140},
                                         {"Hip-Hop", 84, 100},
                                         {"Nu Disco / Disco", 112, 122},
                                         {"Electronica", 100, 124},
                                         {"Dubstep", 138, 142}}};

const QStringList& labels() {
    static const QStringList list = [] {
        QStringList made;
        const QStringList first = QStringLiteral("Nightshift Afterlight Grey Hospital Quiet Skyline Lowfrequency "
                                                 "Kinetic Parallel Drumcode Outer Copper Northern Velvet Analogue")
                                      .split(u' ');
        const QStringList second = QStringLiteral("Records Music Audio Recordings Matter Lane Room Tapes").split(u' ');
        for (int i = 0; i < 240; ++i) {
            made.append(first.at(i % first.size()) + u' ' + second.at((i / first.size() + i) % second.size()));
        }
        return made;
    }();
    return list;
}

// Wraps any index that is not negative; a negative one would keep its sign through the modulo and
// miss the list. The list must not be empty.
QString pick(const QStringList& list, qint64 i) {
    return list.at(int(i % list.size()));
}

} // namespace

// Port 0 lets the system choose a free port, which the engine then reports in its log. Both output
// channels are merged so that the line is found on either. The constructor returns once the port
// is known, so url can be used right away.
FixtureEngine::FixtureEngine(const QString& dataFolder) {
    m_process.setProgram(QStringLiteral(MIREVO_ENGINE_BINARY));
    m_process.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"), dataFolder});
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start();
    const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    QByteArray output;
    // The minute is for each wait, not for the whole start. The wait also fails when the process
    // ends or never began. The output is collected over the reads, since a line can be spread over
    // two, and it goes into the error message.
    while (m_port <= 0 && m_process.waitForReadyRead(60'000)) {
        output += m_process.readAll();
        if (const QRegularExpressionMatch match = listening.match(QString::fromUtf8(output)); match.hasMatch()) {
            m_port = match.captured(1).toInt();
        }
    }
    if (m_port <= 0) {
        fail(QStringLiteral("%1 did not start: %2").arg(QStringLiteral(MIREVO_ENGINE_BINARY), QString::fromUtf8(output)));
    }
    // Its log read away, so a full pipe never stops it.
    QObject::connect(&m_process, &QProcess::readyRead, &m_process, [this] { m_process.readAll(); });
}

// Asks first and kills after ten seconds. Waiting for the end matters because the caller may
// delete the data folder next.
FixtureEngine::~FixtureEngine() {
    m_process.terminate();
    if (!m_process.waitForFinished(10'000)) {
        m_process.kill();
        m_process.waitForFinished(5'000);
    }
}

QString FixtureEngine::url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

// Part of the stored library's file name. A finished file is reused as long as its name matches,
// so a change to the songs or to what is stored for them needs a new value here to take effect on
// machines that already have one.
QString engineFixtureVersion() {
    return QStringLiteral("v2");
}

// Made once per process by the static's initialiser, so the reference stays good until exit. The
// first call on a machine encodes and analyses the songs and can take minutes; it belongs outside
// timed code.
const QList<AnalysisPtr>& engineSongAnalyses() {
    static const QList<AnalysisPtr> songs = [] {
        const QString folder = QDir::temp().filePath(QStringLiteral("mirevo-bench-engine-fixture"));
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(QStringLiteral("songs-%1.sqlite").arg(engineFixtureVersion()));
        if (!QFileInfo::exists(path)) {
            importSongs(path);
        }
        QList<AnalysisPtr> read = readSongs(path);
        // A library with another number of songs is not remade silently: the program ends and
        // names the file to remove.
        if (read.size() != qsizetype(kSongs.size())) {
            fail(QStringLiteral("%1 holds %2 songs; remove it to make them again").arg(path).arg(read.size()));
        }
        return read;
    }();
    return songs;
}

// Uses no random source: the same song and number give the same track in every run. What is not
// assigned below stays as the engine wrote it.
AudioAnalysis varyEngineAnalysis(const AudioAnalysis& song, int i) {
    AudioAnalysis a = song;
    // In 64 bits, because the products below leave the range of int: 300,000 * 7919 is already
    // over two thousand million.
    const qint64 n = i;
    const QString id = generatedTrackId(i);
    // A length of 3 to 8 minutes with the song's points, sections and cues stretched to it.
    const double length = 180.0 + double((n * 7919) % 30'000) / 100.0;
    // Number 1 gets 180 + 79.19 = 259.19 s; from a song of 312 s the scale is 0.8307, and a cue at
    // 100 s moves to 83.074 s. A song without a length keeps its times.
    const double scale = song.duration > 0 ? length / song.duration : 1.0;
    const auto at = [scale](double seconds) { return std::round(seconds * scale * 1000) / 1000; };
    a.duration = length;
    a.track.duration = length;
    if (!song.waveformData.isEmpty()) {
        // The count grows with the length, so the points per second stay those of the engine.
        // checkVariation tests this.
        a.waveformData = stretchedPoints(song.waveformData,
                                         qsizetype(std::llround(double(song.waveformData.size()) * scale)));
    }
    for (TrackSection& section : a.structure.sections) {
        section.start = at(section.start);
        section.end = at(section.end);
    }
    for (CuePoint& cue : a.cuePoints) {
        cue.timestamp = at(cue.timestamp);
    }
    a.dropTimestamp = at(song.dropTimestamp);

    // The tempo of its genre, the grid moved with it.
    const Genre& genre = kGenres.at(std::size_t((n * 31 + n / 7) % qint64(kGenres.size())));
    // Number 1 takes genre (31 + 0) % 16 = 15, Dubstep: 138 + 0.037 * 4 = 138.148, rounded to
    // 138.15 BPM. The half and double tempo, the beat interval and the first beat are all derived
    // from this value and have to change with it.
    const double bpm = std::round((genre.slowest + double((n * 37) % 1000) / 1000.0 * (genre.fastest - genre.slowest)) * 100) / 100;
    a.tempo.bpm = bpm;
    a.tempo.bpmHalf = bpm / 2;
    a.tempo.bpmDouble = bpm * 2;
    a.tempo.bpmConfidence = std::round((0.55 + double((n * 13) % 45) / 100.0) * 10000) / 10000;
    a.beatInterval = 60.0 / bpm;
    a.firstBeat = std::round(double((n * 17) % 1000) / 1000.0 * a.beatInterval * 1000) / 1000;

    // A key of the whole wheel, a share with none (audio without a pitch).
    if (n % 23 == 0) {
        // The key, its code and the minor flag are cleared together so that they do not contradict
        // each other. The confidence stays the song's.
        a.key.key = std::nullopt;
        a.key.camelot = std::nullopt;
        a.key.isMinor = false;
    } else {
        // The name and the minor flag are both derived from this code, so the three agree. Number
        // 1 gives 6A, number 3 gives 4B.
        const QString code = QStringLiteral("%1%2").arg(1 + (n * 5) % 12).arg(QLatin1Char(n % 3 ? 'A' : 'B'));
        a.key.camelot = code;
        a.key.key = camelotKeyName(code);
        a.key.isMinor = isMinorCamelotCode(code);
        a.key.confidence = std::round((0.4 + double((n * 29) % 55) / 100.0) * 10000) / 10000;
    }
    a.energy.energyDJ = int(1 + (n * 3 + n / 11) % 10);

    // The file and its tags: a share of files without a title, artist, album, label, year or ISRC.
    const QString title = pick(words(), n * 7919 % 100'003) + u' ' + pick(words(), n / 7) +
                          (n % 3 ? QStringLiteral(" (Original Mix)") : QStringLiteral(" (Extended Mix)"));
    const QString artist = pick(names(), n * 31 % 4999) + u' ' + pick(surnames(), n * 17 % 1009) +
                           (n % 6 == 0 ? QStringLiteral(", ") + pick(names(), n) + u' ' + pick(surnames(), n / 3)
                                       : QString());
    // The folder takes only the first word of the genre, so "Drum & Bass" is filed under Drum.
    const QString folder = QStringLiteral("/home/dj/Music/%1/%2/").arg(QString::fromLatin1(genre.name).section(u' ', 0, 0),
                                                                      pick(labels(), n * 3));
    // The test for 5 comes first, so number 20 is flac and not wav. Of twenty tracks in a row four
    // are flac, four wav and twelve mp3.
    a.track.fileName = QStringLiteral("%1 - %2.%3").arg(artist, title, n % 5 == 0 ? QStringLiteral("flac")
                                                                      : n % 4 == 0 ? QStringLiteral("wav")
                                                                                   : QStringLiteral("mp3"));
    a.track.filePath = folder + a.track.fileName;
    a.track.title = n % 10 == 9 ? std::nullopt : std::optional<QString>(title);
    a.track.artist = n % 10 == 9 ? std::nullopt : std::optional<QString>(artist);
    a.track.album = n % 4 == 3 ? std::nullopt : std::optional<QString>(pick(words(), n / 3) + QStringLiteral(" EP"));
    a.album = a.track.album;
    a.genre = QString::fromLatin1(genre.name);
    a.genreSource = QStringLiteral("id3");
    a.label = n % 8 == 7 ? std::nullopt : std::optional<QString>(pick(labels(), n * 3));
    a.year = n % 4 == 0 ? std::nullopt : std::optional<QString>(QString::number(1985 + (n * 3) % 41));
    // Number 1 gives GB, XX1, 11 and 00001, joined to GBXX11100001.
    a.isrc = n % 3 == 2 ? std::nullopt
                        : std::optional<QString>(QStringLiteral("GB%1%2%3")
                                                     .arg(QString::number(n % 1000, 36).toUpper().rightJustified(3, u'X'))
                                                     .arg(10 + n % 15)
                                                     .arg(n, 5, 10, QLatin1Char('0')));
    if (a.artworkUrl) {
        // What stands up to the last slash is kept and the track's own id put after it. Without a
        // slash the index is -1 and the id alone remains.
        const qsizetype slash = a.artworkUrl->lastIndexOf(u'/');
        a.artworkUrl = a.artworkUrl->left(slash + 1) + id;
    }
    // Another recording: a fingerprint of the engine's form, its own.
    if (a.fingerprint) {
        // The number in hex overwrites the end, so the length stays the same: 255 replaces the
        // last two characters with ff. A fingerprint shorter than the number is replaced whole.
        const QString own = QString::number(n, 16);
        a.fingerprint = a.fingerprint->left(std::max<qsizetype>(0, a.fingerprint->size() - own.size())) + own;
    }
    // Not the time of generation: two libraries generated apart agree on every entry.
    a.analyzedAt = Timestamp{1'767'225'600'000'000 + n * 1'000'000};
    return a;
}

namespace {

// What the variation must keep of the engine's record: its points' density (within one point of
// the song's per track), the sections and cues within the track, and every field the song had.
void checkVariation(const AudioAnalysis& song, const AudioAnalysis& track, int i) {
    // A song of 1000 points in 312 s, varied to 259.19 s, is expected to have 830.74 points and
    // gets 831. Rounding is off by half a point at most, so a difference above one means that
    // points were lost.
    const double expected = double(song.waveformData.size()) / song.duration * track.duration;
    const bool dense = std::abs(double(track.waveformData.size()) - expected) <= 1.0;
    const bool within = std::all_of(track.structure.sections.cbegin(), track.structure.sections.cend(),
                                    [&](const TrackSection& s) { return s.end <= track.duration + 0.001; }) &&
                        std::all_of(track.cuePoints.cbegin(), track.cuePoints.cend(),
                                    [&](const CuePoint& c) { return c.timestamp <= track.duration; });
    // Counts and presence are compared, not values, since the variation changes those. Only the
    // analysis source must be equal.
    const bool fields = track.structure.sections.size() == song.structure.sections.size() &&
                        track.cuePoints.size() == song.cuePoints.size() &&
                        track.fingerprint.has_value() == song.fingerprint.has_value() &&
                        track.artworkUrl.has_value() == song.artworkUrl.has_value() &&
                        track.analysisSource == song.analysisSource;
    if (!dense || !within || !fields) {
        fail(QStringLiteral("track %1 lost what the engine wrote (density %2, times %3, fields %4)")
                 .arg(i)
                 .arg(dense)
                 .arg(within)
                 .arg(fields));
    }
}

} // namespace

// The number must not be negative. With six songs number 7 takes the second in file name order, so
// tracks six apart share a song and differ by the variation alone.
AudioAnalysis makeEngineFixtureAnalysis(int i) {
    const QList<AnalysisPtr>& songs = engineSongAnalyses();
    const AudioAnalysis& song = *songs.at(i % songs.size());
    AudioAnalysis track = varyEngineAnalysis(song, i);
    checkVariation(song, track, i);
    return track;
}

QByteArray engineFixtureLibraryText(int tracks, const char* fingerprintPrefix) {
    AnalysisMap map;
    map.reserve(tracks);
    for (int i = 0; i < tracks; ++i) {
        AudioAnalysis analysis = makeEngineFixtureAnalysis(i);
        const QString prefix = QString::fromLatin1(fingerprintPrefix);
        // The prefix overwrites the start and leaves the length alone: "x1-" over "abcdef" gives
        // "x1-def". Two prefixes thus make libraries that differ in their fingerprints only. A
        // track without a fingerprint gets the bare prefix.
        analysis.fingerprint = prefix + analysis.fingerprint.value_or(QString()).mid(prefix.size());
        map.insert(generatedTrackId(i), makeAnalysisPtr(std::move(analysis)));
    }
    return AnalysisCacheNotifier::encode(map, {});
}

namespace {

// A made-up word of three syllables, one of 64,000: `k` below that gives each its own.
QString syllableWord(qint64 k) {
    static const std::array<const char*, 40> syllables{
        {"ka", "lo", "mi", "ra", "ven", "to", "sa", "ri", "no", "el", "dor", "an", "vi", "su", "ma",
         "te", "zu", "qu", "ber", "lin", "o", "fa", "ny", "gu", "sol", "ke", "da", "pe", "ir", "has",
         "ul", "mo", "ze", "tra", "cin", "bo", "ju", "ley", "wa", "xi"}};
    QString word;
    // Reads the number as three digits in base 40, the lowest first: 41 is 1, 1, 0 and gives
    // Loloka. Anything from 64,000 up repeats, as higher digits are dropped.
    for (int s = 0; s < 3; ++s) {
        word += QLatin1String(syllables.at(std::size_t(k % 40)));
        k /= 40;
    }
    word[0] = word.at(0).toUpper();
    return word;
}

// `i` spread over [0, size) one to one (for i < size): `factor` shares no divisor with `size`.
qint64 spread(qint64 i, qint64 factor, qint64 size) {
    // Neighbouring numbers land far apart, so tracks in a row do not look alike. From i = size on
    // the results repeat.
    return (i * factor + 17) % size;
}

} // namespace

AudioAnalysis makeDistinctLibraryAnalysis(int i) {
    // Points, times, tempo, key and genre stay those of the fixture track; the names and tags are
    // replaced below.
    AudioAnalysis a = makeEngineFixtureAnalysis(i);
    const qint64 n = i;
    const QStringList& w = words();
    // Three words of the list's 59: 205,379 titles, one per track.
    const qint64 ws = w.size();
    // The result is read as three digits in base 59, one word each. Number 1 gives 7936, with the
    // digits 30, 16 and 2: Lunar Gravity Echo, then (Extended Mix).
    const qint64 t = spread(n, 7919, ws * ws * ws);
    static const std::array<const char*, 8> versions{{" (Original Mix)", " (Extended Mix)", "", " (Radio Edit)",
                                                      " (Dub Mix)", " (Club Mix)", "", " (VIP)"}};
    QString title = w.at(int(t % ws)) + u' ' + w.at(int(t / ws % ws)) + u' ' + w.at(int(t / (ws * ws) % ws));
    if (n % 9 == 4) {
        title += QStringLiteral(" (%1 Remix)").arg(syllableWord(spread(n, 4999, 64'000)));
    } else {
        title += QLatin1String(versions.at(std::size_t(n % 8)));
    }
    // A first name and a made-up surname: 64,000 artists, one per track, a share with a guest.
    QString artist = pick(names(), n * 7 % 29) + u' ' + syllableWord(spread(n, 7577, 64'000));
    if (n % 7 == 3) {
        artist += QStringLiteral(", ") + pick(names(), n / 5) + u' ' + syllableWord(spread(n, 8191, 64'000));
    }
    // An EP, LP or single of its own; its label one of about 5,000, ten tracks to a label.
    const qint64 al = spread(n, 6007, ws * ws * ws);
    // Every fifth track is a single named after its own title, version included. The others take
    // their three digits in another order than the title does.
    const QString album = n % 5 == 0 ? title
                                     : w.at(int(al / (ws * ws) % ws)) + u' ' + w.at(int(al % ws)) + u' ' + w.at(int(al / ws % ws)) +
                                           (n % 5 == 1 ? QStringLiteral(" LP") : QStringLiteral(" EP"));
    const QString label =
        pick(labels(), n * 13) + (n % 5 ? QStringLiteral(" ") + syllableWord(spread(n / 10, 4001, 64'000)) : QString());
    // 8 % of files carry no tags: downloads, rips and bootlegs named by hand, their titles the
    // program's own from the names.
    const bool untagged = n % 25 == 7 || n % 25 == 19;
    const QString extension = n % 5 == 0 ? QStringLiteral("flac") : n % 4 == 0 ? QStringLiteral("wav") : QStringLiteral("mp3");
    // The replacements work on copies because QString::replace edits in place, and the tags below
    // still need the texts with their spaces and commas.
    a.track.fileName = untagged ? QStringLiteral("%1_%2_%3.%4")
                                      .arg(n % 2 ? QStringLiteral("bootleg") : QStringLiteral("rip"),
                                           QString(artist).replace(u' ', u'_').replace(u',', QString()),
                                           QString(title).replace(u' ', u'_'), extension)
                                : QStringLiteral("%1 - %2.%3").arg(artist, title, extension);
    // Built anew because the path from the fixture track still ends in its old file name.
    a.track.filePath = QStringLiteral("/home/dj/Music/%1/%2/").arg(a.genre.section(u' ', 0, 0),
                                                                   label) +
                       a.track.fileName;
    a.track.title = untagged ? std::nullopt : std::optional<QString>(title);
    a.track.artist = untagged ? std::nullopt : std::optional<QString>(artist);
    a.track.album = untagged ? std::nullopt : std::optional<QString>(album);
    // Copied after the track's album is set, so the two fields agree, also when there is none.
    a.album = a.track.album;
    a.label = untagged ? std::nullopt : std::optional<QString>(label);
    // Tagged tracks keep the year and ISRC of the fixture track, with the gaps it has.
    if (untagged) {
        a.year = std::nullopt;
        a.isrc = std::nullopt;
    }
    return a;
}
