#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>

#include "generation_value.h"
#include "platform/sqlite_preference_store.h"
#include "platform/stored_text_token.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// The process that the crash test kills while it writes: opens the preference store at argv[1]
// and keeps rewriting "big" with values of argv[2] characters, one generation after the other
// (with "collection" as argv[3], the keyed collection "big_collection" of GenerationCollection
// with entries of argv[2] characters; with "restore", the same collection written as one text,
// as a restore from a backup writes it; with "tokens", the same collection as records whose texts the
// store holds as tokens once stored, each save handing on the tokens of the entries it leaves as
// they were, as the library's saves do). It prints "writing N" once generation N is queued and
// "committed N" once its task completed, and gives up after a minute in case nobody kills it.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool restore = argc == 4 && std::strcmp(argv[3], "restore") == 0;
    const bool tokens = argc == 4 && std::strcmp(argv[3], "tokens") == 0;
    const bool collection = restore || tokens || (argc == 4 && std::strcmp(argv[3], "collection") == 0);
    if (argc != 3 && !collection) {
        std::fprintf(stderr, "usage: preference_store_writer STORE_FILE CHARACTERS [collection|restore|tokens]\n");
        return 2;
    }
    const auto store = SqlitePreferenceStore::open(QString::fromLocal8Bit(argv[1]),
                                                   tokens ? GenerationCollection::tokenOptions()
                                                          : SqlitePreferenceStore::Options{});
    const qsizetype chars = QByteArray(argv[2]).toLongLong();
    const QString key = collection ? QStringLiteral("big_collection") : QStringLiteral("big");
    int generation = 0;
    if (collection) {
        store->declareCollection(key, {PreferenceCollection::Shape::object, {}});
        const std::optional<PreferenceCollection> stored =
            store->getCollection(key, PreferenceCollection::Shape::object);
        generation = stored ? GenerationCollection::generationOf(stored->entries(), chars).value_or(0) : 0;
        if (tokens) {
            store->keepTextsInFile(key);
        }
    } else {
        const std::optional<QString> stored = store->getString(key);
        generation = stored ? generationOf(*stored).value_or(0) : 0;
    }

    // The entries of a save: those as they were handed on as the tokens the store holds for them.
    const auto handedOn = [&](QList<PreferenceCollection::Entry> entries) {
        if (!tokens) {
            return entries;
        }
        QElapsedTimer waiting;
        waiting.start();
        std::optional<PreferenceCollection> held;
        for (;;) {
            held = store->getCollection(key, PreferenceCollection::Shape::object);
            const bool allTokens = held && std::all_of(held->entries().cbegin(), held->entries().cend(),
                                                      [](const PreferenceCollection::Entry& entry) {
                                                          return StoredTextToken::isToken(entry.text);
                                                      });
            if (allTokens || waiting.elapsed() > 10000) {
                break;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        QHash<QString, QByteArray> heldTexts;
        for (const PreferenceCollection::Entry& entry : held ? held->entries() : QList<PreferenceCollection::Entry>{}) {
            heldTexts.insert(entry.id, entry.text);
        }
        for (PreferenceCollection::Entry& entry : entries) {
            const auto token = heldTexts.constFind(entry.id);
            if (token != heldTexts.cend() && StoredTextToken::isToken(*token) &&
                StoredTextToken::sameText(*token, entry.text)) {
                entry.text = *token;
            }
        }
        return entries;
    };

    QElapsedTimer running;
    running.start();
    while (running.elapsed() < 60000) {
        ++generation;
        const PreferenceCollection value(PreferenceCollection::Shape::object,
                                         handedOn(GenerationCollection::of(generation, chars)));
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
