#pragma once

#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <optional>

class PreferenceStore;

// The files handed to the import that have not reached the library yet, kept in the store so an
// import cut short by the program's end can be finished at the next start. A path leaves the
// list once its file is in the library, once the DJ gives it up, and once the DJ deletes its
// track: the list never brings back a song the DJ removed.
class ImportJournal {
public:
    static constexpr const char* kKey = "import_journal";

    // Declares the key the program's own (PreferenceStore::declareInternal).
    explicit ImportJournal(PreferenceStore& prefs);

    // As stored, oldest first; read from the store when first needed.
    const QStringList& paths() const;
    // Appends the paths not listed yet; saves when the list changed.
    void add(const QStringList& paths);
    // Takes every listed path that is among `paths` off the list, in one pass; saves when the
    // list changed.
    void remove(const QStringList& paths);
    QCoro::Task<> clear();

private:
    void save();

    PreferenceStore& m_prefs;
    mutable std::optional<QStringList> m_paths;
};
