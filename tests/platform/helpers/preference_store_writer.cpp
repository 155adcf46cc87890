#include <QCoreApplication>
#include <QElapsedTimer>

#include "generation_value.h"
#include "platform/sqlite_preference_store.h"

#include <cstdio>
#include <cstring>

// The process that the crash test kills while it writes: opens the preference store at argv[1]
// and keeps rewriting "big" with values of argv[2] characters, one generation after the other
// (with "collection" as argv[3], the keyed collection "big_collection" of GenerationCollection
// with entries of argv[2] characters; with "restore", the same collection written as one text,
// as a restore from a backup writes it). It prints "writing N" once generation N is queued and
// "committed N" once its task completed, and gives up after a minute in case nobody kills it.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool restore = argc == 4 && std::strcmp(argv[3], "restore") == 0;
    const bool collection = restore || (argc == 4 && std::strcmp(argv[3], "collection") == 0);
    if (argc != 3 && !collection) {
        std::fprintf(stderr, "usage: preference_store_writer STORE_FILE CHARACTERS [collection|restore]\n");
        return 2;
    }
    const auto store = SqlitePreferenceStore::open(QString::fromLocal8Bit(argv[1]));
    const qsizetype chars = QByteArray(argv[2]).toLongLong();
    const QString key = collection ? QStringLiteral("big_collection") : QStringLiteral("big");
    int generation = 0;
    if (collection) {
        store->declareCollection(key, {PreferenceCollection::Shape::object, {}});
        const std::optional<PreferenceCollection> stored =
            store->getCollection(key, PreferenceCollection::Shape::object);
        generation = stored ? GenerationCollection::generationOf(stored->entries(), chars).value_or(0) : 0;
    } else {
        const std::optional<QString> stored = store->getString(key);
        generation = stored ? generationOf(*stored).value_or(0) : 0;
    }

    QElapsedTimer running;
    running.start();
    while (running.elapsed() < 60000) {
        ++generation;
        const PreferenceCollection value(PreferenceCollection::Shape::object,
                                         GenerationCollection::of(generation, chars));
        QCoro::Task<bool> written = restore      ? store->setStringUtf8(key, value.toText())
                                    : collection ? store->setCollection(key, value)
                                                 : store->setString(key, generationValue(generation, chars));
        std::printf("writing %d\n", generation);
        std::fflush(stdout);
        QCoro::waitFor(written);
        std::printf("committed %d\n", generation);
        std::fflush(stdout);
    }
    return 1;
}
