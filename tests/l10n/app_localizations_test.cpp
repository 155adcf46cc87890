/*
 * Checks the English and Spanish texts of the program and the way it settles on one of the two
 * languages. The text tests hold expected wording in tables and call each entry on an English and
 * a Spanish AppLocalizations object, so one row pins both languages at once. The notifier tests
 * run setLocale against a preference store, then compare the stored choice, the language in effect
 * and the number of change callbacks. They give the notifier its system languages before reading
 * language(), and they fetch it again from the new root after a restart. The last test works
 * differently: it builds its table from the text lists themselves and searches the wording for
 * spelling slips.
 */
#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "platform/preference_store.h"
#include "support/test_root.h"

#include <QCoro/QCoroTask>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <functional>

namespace {

// One text with its expected wording. The std::function takes both a plain pointer to a member
// without parameters and a lambda that supplies an argument, so both kinds fit in one table and
// are called the same way.
struct ReasonCase {
    std::function<QString(const AppLocalizations&)> member;
    const char* english;
    const char* spanish;
};

// Every reason the smart-suggest localiser asks for, with the texts users read.
TEST(AppLocalizations, SuggestionReasonsReadTheSameInBothLanguagesExactlyAsWritten) {
    using L = AppLocalizations;
    // Texts with a parameter need a lambda to pass a sample value, and the sample must come back
    // inside the expected wording: "+2" gives "BPM +2 (adjust)" and "BPM +2 (ajuste)". The others
    // are named directly by member pointer.
    const ReasonCase cases[] = {
        {&L::suggestReasonBpmIdentical, "BPM identical", "BPM idéntico"},
        {[](const L& l) { return l.suggestReasonBpmClose(QStringLiteral("128")); }, "BPM 128", "BPM 128"},
        {[](const L& l) { return l.suggestReasonBpmAdjust(QStringLiteral("+2")); }, "BPM +2 (adjust)",
         "BPM +2 (ajuste)"},
        {&L::suggestReasonBpmDoubleHalf, "Double/half tempo", "Doble/mitad tempo"},
        {&L::suggestReasonSameKey, "Same key", "Misma key"},
        {&L::suggestReasonKeyCompatible, "Key compatible", "Key compatible"},
        {&L::suggestReasonKeyUp, "Key up (+1)", "Subida tonal (+1)"},
        {&L::suggestReasonKeyDown, "Key down (-1)", "Bajada tonal (-1)"},
        {&L::suggestReasonMinorToMajor, "Minor \u2192 Major", "Menor \u2192 Mayor"},
        {&L::suggestReasonMajorToMinor, "Major \u2192 Minor", "Mayor \u2192 Menor"},
        {&L::suggestReasonEnergySame, "Same energy", "Misma energía"},
        {&L::suggestReasonEnergyUp, "Energy up", "Sube energía"},
        {&L::suggestReasonEnergyDown, "Energy down", "Baja energía"},
        {&L::suggestReasonEnergyUpStrong, "Energy up (strong)", "Sube energía (fuerte)"},
        {&L::suggestReasonEnergyDownStrong, "Energy down (strong)", "Baja energía (fuerte)"},
        {&L::suggestReasonSubgenre, "Subgenre", "Subgénero"},
        {&L::suggestReasonRelatedGenre, "Related genre", "Género afín"},
        {[](const L& l) { return l.suggestReasonFlowTo(QStringLiteral("Peak")); }, "Flow \u2192 Peak",
         "Flujo \u2192 Peak"},
        {&L::suggestReasonSameArtist, "Same artist", "Mismo artista"},
        {&L::suggestReasonCompatible, "Compatible", "Compatible"},
    };
    const AppLocalizations& en = lookupAppLocalizations(QStringLiteral("en"));
    const AppLocalizations& es = lookupAppLocalizations(QStringLiteral("es"));
    for (const ReasonCase& c : cases) {
        // The expected texts hold accents and arrows that take several bytes in UTF-8. Reading
        // them as Latin-1 would turn each such byte into a character of its own and no accented
        // row would match.
        EXPECT_EQ(c.member(en), QString::fromUtf8(c.english));
        EXPECT_EQ(c.member(es), QString::fromUtf8(c.spanish));
    }
    // The arrow is one character with one space on each side.
    EXPECT_EQ(en.suggestReasonFlowTo(QStringLiteral("X")).at(5), QChar(0x2192));
}

// Both separators are covered, the underscore of "en_GB" and the hyphen of "es-MX", and in each
// case the region is dropped: localeName() gives the bare "en" or "es".
TEST(AppLocalizations, LooksUpByLanguageCodeAloneAndRejectsOthers) {
    EXPECT_EQ(lookupAppLocalizations(QStringLiteral("en_GB")).localeName(), QStringLiteral("en"));
    EXPECT_EQ(lookupAppLocalizations(QStringLiteral("es-MX")).localeName(), QStringLiteral("es"));
    EXPECT_TRUE(lookupAppLocalizations(QStringLiteral("es")).isSpanish());
    // An unsupported language is reported by an exception, not by a fallback to Spanish as in
    // resolveAppLanguage. If the lookup returned normally, FAIL would end the test; an exception
    // of another type would not be caught here and would fail it too.
    try {
        lookupAppLocalizations(QStringLiteral("pt"));
        FAIL() << "pt has no texts";
    } catch (const UnsupportedLocaleError& e) {
        // Just the start of the message is fixed, including the quoted code that was asked for.
        // The wording after it may change without touching this test.
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(
            QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"pt\". ")));
    }
}

// The importing text keeps its "(s)" whatever the number, so a count of 1 still reads "Importando
// 1 archivo(s)...". It does not choose between two forms as the counted texts further down do.
TEST(AppLocalizations, ParameterisedShellTexts) {
    EXPECT_EQ(lookupAppLocalizations(QStringLiteral("en")).importingFiles(3),
              QStringLiteral("Importing 3 file(s)..."));
    EXPECT_EQ(lookupAppLocalizations(QStringLiteral("es")).importingFiles(1),
              QStringLiteral("Importando 1 archivo(s)..."));
    // The format name is inserted unchanged at the front in both languages; only the words after
    // it are translated.
    EXPECT_EQ(
        lookupAppLocalizations(QStringLiteral("en")).exportedSuccessfully(QStringLiteral("Rekordbox XML")),
        QStringLiteral("Rekordbox XML exported successfully"));
    EXPECT_EQ(
        lookupAppLocalizations(QStringLiteral("es")).exportedSuccessfully(QStringLiteral("Rekordbox XML")),
        QStringLiteral("Rekordbox XML exportado correctamente"));
}

// Wanted languages are tried in order and the unsupported ones are passed over: "de-DE" followed
// by "en-GB" gives "en", because German has no texts. When nothing in the list fits, or the list
// is empty, the answer is "es".
TEST(AppLocalizations, ResolvesTheFirstSupportedWantedLanguageElseSpanish) {
    const struct {
        QStringList wanted;
        const char* language;
    } cases[] = {
        {{QStringLiteral("es-ES")}, "es"}, {{QStringLiteral("en-US")}, "en"},
        {{QStringLiteral("de-DE")}, "es"}, {{QStringLiteral("de-DE"), QStringLiteral("en-GB")}, "en"},
        {{QStringLiteral("fr")}, "es"},    {{}, "es"},
    };
    for (const auto& c : cases) {
        // The language codes are plain ASCII, so Latin-1 is enough here. The joined list is added
        // to a failure so that the message tells which row broke.
        EXPECT_EQ(resolveAppLanguage(c.wanted), QString::fromLatin1(c.language))
            << c.wanted.join(QLatin1Char(',')).toStdString();
    }
}

TEST(LocaleNotifier, FollowsTheSystemUntilAChoiceIsStoredAndKeepsItAfterRestart) {
    TestRoot t;
    LocaleNotifier& locale = t.root().get<LocaleNotifier>();
    locale.setSystemLanguages({QStringLiteral("es-ES")});
    // state() is the stored choice and is empty until there is one, while language() is the
    // language in effect. Here the second comes from the system's "es-ES", reduced to "es".
    EXPECT_FALSE(locale.state().has_value());
    EXPECT_EQ(locale.language(), QStringLiteral("es"));

    // The callback writes to this counter by reference. Being declared before context, the counter
    // is destroyed after it.
    int changes = 0;
    QObject context;
    locale.watch(&context, [&] { ++changes; });
    // setLocale is a coroutine, and waitFor runs an event loop until it has finished and hands
    // back its result. The checks below therefore see the completed change, not one still under
    // way.
    EXPECT_TRUE(QCoro::waitFor(locale.setLocale(QStringLiteral("en"))));
    // One covers the registration and the change together: a callback already fired by watch, or a
    // second one for the same change, would make it 2.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(t.prefs().getString(QStringLiteral("app_locale")), QStringLiteral("en"));
    EXPECT_EQ(AppLocalizations::of(t.root()).windowClose(), QStringLiteral("Close"));

    // The notifier is taken anew from the root that restart returns, and the earlier reference is
    // not used again.
    AppRoot& restarted = t.restart();
    LocaleNotifier& again = restarted.get<LocaleNotifier>();
    // The system asks for Spanish once more, so English can only come from the stored choice. With
    // an English system the test would pass even if the choice had been lost.
    again.setSystemLanguages({QStringLiteral("es-ES")});
    // The optional is compared with a plain string, which also fails when the optional is empty,
    // so no separate has_value check is needed.
    EXPECT_EQ(again.state(), QStringLiteral("en"));
    EXPECT_EQ(again.language(), QStringLiteral("en"));
}

TEST(LocaleNotifier, AStoredUnsupportedCodeIsKeptButShowsSpanish) {
    TestRoot t;
    // The code is written straight to the store, not through setLocale, and before the restart, so
    // that the new root finds it there.
    QCoro::waitFor(t.prefs().setString(QStringLiteral("app_locale"), QStringLiteral("fr")));
    AppRoot& root = t.restart();
    LocaleNotifier& locale = root.get<LocaleNotifier>();
    // English as the system language is what gives this test its meaning. The result is still
    // Spanish, so a stored "fr" does not fall through to the system languages; the stored choice
    // decides, and having no texts of its own it ends at the default.
    locale.setSystemLanguages({QStringLiteral("en-US")});
    EXPECT_EQ(locale.state(), QStringLiteral("fr"));
    EXPECT_EQ(locale.language(), QStringLiteral("es"));
}

// A store whose writes fail: the language must not switch before the choice is stored.
class FailingStore : public PreferenceStore {
public:
    // The reading side behaves like an empty store, so a notifier built on it starts without a
    // choice, as on a first run.
    std::optional<QString> getString(const QString&) const override { return std::nullopt; }
    std::optional<QStringList> getStringList(const QString&) const override { return std::nullopt; }
    std::optional<bool> getBool(const QString&) const override { return std::nullopt; }
    bool containsKey(const QString&) const override { return false; }
    QStringList keys() const override { return {}; }
    // The co_return is never reached, yet it is what makes this function a coroutine. The
    // exception is then kept in the task and thrown again where the task is awaited. Without that
    // line it would leave directly from the call, before any task existed, and the test would
    // exercise another path.
    QCoro::Task<bool> setString(const QString&, QString) override {
        throw PreferenceStoreError("disk full");
        co_return false;
    }
    // The remaining writers report failure by returning false and do not throw. Only setString,
    // which stores the locale code, takes the exception path.
    QCoro::Task<bool> setStringList(const QString&, QStringList) override { co_return false; }
    QCoro::Task<bool> setBool(const QString&, bool) override { co_return false; }
    QCoro::Task<bool> remove(const QString&) override { co_return false; }
    void flush() override {}
};

// The root is built directly so that it can be given this store, and it takes ownership of it
// through the unique_ptr.
TEST(LocaleNotifier, AFailedWriteLeavesTheLanguageUnchanged) {
    AppRoot root(std::make_unique<FailingStore>());
    LocaleNotifier& locale = root.get<LocaleNotifier>();
    // The system language must differ from the "en" requested below; otherwise a switch made in
    // spite of the failed write would not show in language().
    locale.setSystemLanguages({QStringLiteral("es")});
    int changes = 0;
    QObject context;
    locale.watch(&context, [&] { ++changes; });
    // The store's exception must be turned into a false result inside setLocale. If it escaped,
    // waitFor would throw it here and the test would fail before reaching the checks below.
    EXPECT_FALSE(QCoro::waitFor(locale.setLocale(QStringLiteral("en"))));
    // Three things must hold together after the failure: no watcher was told, no choice is
    // recorded, and the language in effect is still the system's.
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(locale.state().has_value());
    EXPECT_EQ(locale.language(), QStringLiteral("es"));
}

} // namespace

namespace counts_and_accents {

// A count of one reads singular and any other count plural, in both languages, with the accents
// Spanish writes.
TEST(AppLocalizations, CountsReadSingularForOneAndPluralOtherwiseInBothLanguages) {
    // The count is handed to the function, so texts that take a number, texts made of two forms
    // and texts without any number can share a table.
    struct Case {
        std::function<QString(const AppLocalizations&, int)> text;
        int count;
        const char* english;
        const char* spanish;
    };
    const auto counted = [](QString (AppLocalizations::*one)() const,
                            QString (AppLocalizations::*other)() const) {
        // The two pointers are captured by value because the returned lambda outlives this call;
        // references to the parameters would dangle by the time the table is read.
        return [one, other](const AppLocalizations& l, int n) {
            return AppLocalizations::counted(n, (l.*one)(), (l.*other)());
        };
    };
    // Zero counts as plural: importCompletedTitle(0) reads "0 tracks". In importCancelledBar the
    // count is the completed part and the pending part is fixed at 1. The last rows ignore the
    // count and are there for their wording and accents, so their 0 has no effect.
    const Case cases[] = {
        {[](const AppLocalizations& l, int n) { return l.importCompletedTitle(n); }, 1,
         "Completed \u2013 1 track", "Completado \u2013 1 track"},
        {[](const AppLocalizations& l, int n) { return l.importCompletedTitle(n); }, 0,
         "Completed \u2013 0 tracks", "Completado \u2013 0 tracks"},
        {[](const AppLocalizations& l, int n) { return l.importCompletedBar(n); }, 1,
         "1 track analyzed successfully", "1 track analizado correctamente"},
        {[](const AppLocalizations& l, int n) { return l.importCompletedBar(n); }, 12,
         "12 tracks analyzed successfully", "12 tracks analizados correctamente"},
        {[](const AppLocalizations& l, int n) { return l.importPausedRemaining(n); }, 1,
         "Paused \u2013 1 track remaining", "En pausa \u2013 1 track restante"},
        {[](const AppLocalizations& l, int n) { return l.importCancelledBar(n, 1); }, 1,
         "Cancelled \u2013 1 completed, 1 pending", "Cancelado \u2013 1 completado, 1 pendiente"},
        {[](const AppLocalizations& l, int n) { return l.backgroundEnhanced(n); }, 1, "1 track enhanced",
         "1 track mejorado"},
        {counted(&AppLocalizations::importFailedTitleOne, &AppLocalizations::importFailedTitleOther), 1,
         "Failed \u2013 1 file refused", "Fallido \u2013 1 archivo rechazado"},
        {counted(&AppLocalizations::importFailedTitleOne, &AppLocalizations::importFailedTitleOther), 3,
         "Failed \u2013 3 files refused", "Fallido \u2013 3 archivos rechazados"},
        {counted(&AppLocalizations::statusTracksOne, &AppLocalizations::statusTracksOther), 1, "1 track",
         "1 track"},
        {counted(&AppLocalizations::statusSelectedOne, &AppLocalizations::statusSelectedOther), 1,
         "1 selected", "1 seleccionado"},
        {counted(&AppLocalizations::statusSelectedOne, &AppLocalizations::statusSelectedOther), 7,
         "7 selected", "7 seleccionados"},
        {[](const AppLocalizations& l, int n) { return l.statusOfTotal().arg(n); }, 7, "of 7 total",
         "de 7 total"},
        {counted(&AppLocalizations::flowPickerSelectedOne, &AppLocalizations::flowPickerSelectedOther), 1,
         "1 selected", "1 seleccionado"},
        {counted(&AppLocalizations::collectionEditorRulesConfiguredOne,
                 &AppLocalizations::collectionEditorRulesConfiguredOther),
         1, "1 rule configured", "1 regla configurada"},
        {counted(&AppLocalizations::collectionEditorRulesConfiguredOne,
                 &AppLocalizations::collectionEditorRulesConfiguredOther),
         2, "2 rules configured", "2 reglas configuradas"},
        {counted(&AppLocalizations::assignTracksSelectedOne, &AppLocalizations::assignTracksSelectedOther), 1,
         "1 track selected", "1 track seleccionado"},
        {counted(&AppLocalizations::addRuleGenresSelectedOne, &AppLocalizations::addRuleGenresSelectedOther),
         1, "1 genre selected", "1 género seleccionado"},
        {counted(&AppLocalizations::addRuleKeysSelectedOne, &AppLocalizations::addRuleKeysSelectedOther), 1,
         "1 key selected", "1 key seleccionada"},
        {counted(&AppLocalizations::libImportProcessedOne, &AppLocalizations::libImportProcessedOther), 1,
         "1 track processed", "1 track procesado"},
        {counted(&AppLocalizations::libImportGridsAdjustedOne,
                 &AppLocalizations::libImportGridsAdjustedOther),
         1, "1 beat grid adjusted", "1 grid de beat ajustado"},
        {counted(&AppLocalizations::libImportWarningsOne, &AppLocalizations::libImportWarningsOther), 2,
         "2 warnings during the analysis", "2 advertencias durante el análisis"},
        {counted(&AppLocalizations::analyticsTracksAnalyzedOne,
                 &AppLocalizations::analyticsTracksAnalyzedOther),
         1, "1 track analyzed", "1 track analizado"},
        {[](const AppLocalizations& l, int) { return l.libImportCompleted(); }, 0, "Import completed",
         "Importación completada"},
        {[](const AppLocalizations& l, int) { return l.libImportGenreTitle(); }, 0, "Import Genre",
         "Importar Género"},
        {[](const AppLocalizations& l, int) { return l.libImportBpmText(); }, 0,
         "Use BPM from file if different from local analysis",
         "Usar el BPM del archivo si difiere del análisis local"},
        {[](const AppLocalizations& l, int) { return l.suggestAddedToSet().arg(QStringLiteral("Tide")); }, 0,
         "Tide added to the set", "Tide añadido al set"},
    };
    // The two language classes are built directly, so these rows depend on the texts alone and not
    // on the lookup by language code.
    const AppLocalizationsEn en;
    const AppLocalizationsEs es;
    for (const Case& c : cases) {
        EXPECT_EQ(c.text(en, c.count), QString::fromUtf8(c.english));
        EXPECT_EQ(c.text(es, c.count), QString::fromUtf8(c.spanish));
    }
}

// Every text that carries a count, at 1 and at 2, in both languages: singular words for one, no
// "(s)" hedges, and no word of the other language.
TEST(AppLocalizations, EveryCountedTextReadsSingularForOneAndPluralForTwo) {
    // Each row holds four expected texts, so it also carries a name to tell the rows apart in a
    // failure.
    struct Case {
        const char* name;
        std::function<QString(const AppLocalizations&, int)> text;
        const char* english1;
        const char* english2;
        const char* spanish1;
        const char* spanish2;
    };
    // Same helper as in the test above, repeated because that one is local to its function.
    const auto counted = [](QString (AppLocalizations::*one)() const, QString (AppLocalizations::*other)() const) {
        return [one, other](const AppLocalizations& l, int n) {
            return AppLocalizations::counted(n, (l.*one)(), (l.*other)());
        };
    };
    using L = AppLocalizations;
    const Case cases[] = {
        {"tracks", [](const L& l, int n) { return l.tracksCount(n); }, "1 track", "2 tracks", "1 track", "2 tracks"},
        {"cues", [](const L& l, int n) { return l.cuesCount(n); }, "1 cue", "2 cues", "1 cue", "2 cues"},
        {"export cue summary",
         [](const L& l, int n) { return l.exportCueSummary().arg(l.cuesCount(n), l.tracksCount(n)); },
         "1 cue in 1 track (Hot Cues, Mix In/Out, Drops...)", "2 cues in 2 tracks (Hot Cues, Mix In/Out, Drops...)",
         "1 cue en 1 track (Hot Cues, Mix In/Out, Drops...)", "2 cues en 2 tracks (Hot Cues, Mix In/Out, Drops...)"},
        {"sessions", counted(&L::sessionsOne, &L::sessionsOther), "1 session", "2 sessions", "1 sesión",
         "2 sesiones"},
        {"missing chip", counted(&L::chipMissingOne, &L::chipMissingOther), "1 missing", "2 missing", "1 perdido",
         "2 perdidos"},
        {"remove missing", counted(&L::chipRemoveMissingTextOne, &L::chipRemoveMissingTextOther),
         "This will permanently remove 1 track from the library. The audio files will NOT be deleted from "
         "disk.",
         "This will permanently remove 2 tracks from the library. The audio files will NOT be deleted from "
         "disk.",
         "Se eliminará 1 track de la biblioteca. Los archivos de audio NO se borrarán del disco.",
         "Se eliminarán 2 tracks de la biblioteca. Los archivos de audio NO se borrarán del disco."},
        {"missing removed", counted(&L::chipMissingRemovedOne, &L::chipMissingRemovedOther),
         "1 missing track removed from library.", "2 missing tracks removed from library.",
         "1 track perdido eliminado de la biblioteca.", "2 tracks perdidos eliminados de la biblioteca."},
        {"batch updated", counted(&L::actionBatchUpdatedOne, &L::actionBatchUpdatedOther), "Updated 1 track",
         "Updated 2 tracks", "1 track actualizado", "2 tracks actualizados"},
        {"batch undo step", counted(&L::undoStepBatchEditOne, &L::undoStepBatchEditOther), "Batch Edit (1 track)",
         "Batch Edit (2 tracks)", "Edición en lote (1 track)", "Edición en lote (2 tracks)"},
        {"assigned", counted(&L::assignAssignedToOne, &L::assignAssignedToOther), "Assigned to 1 folder",
         "Assigned to 2 folders", "Asignado a 1 carpeta", "Asignado a 2 carpetas"},
        {"saved sessions", counted(&L::flowSavedSessionsOne, &L::flowSavedSessionsOther), "1 saved session",
         "2 saved sessions", "1 sesión guardada", "2 sesiones guardadas"},
        {"detections", counted(&L::historyDetectionsOne, &L::historyDetectionsOther), "1 detection",
         "2 detections", "1 detección", "2 detecciones"},
        {"new detections", counted(&L::historyNewDetectionsOne, &L::historyNewDetectionsOther),
         "1 new detection synced", "2 new detections synced", "1 nueva detección sincronizada",
         "2 nuevas detecciones sincronizadas"},
        {"camelot empty", counted(&L::camelotEmptyOne, &L::camelotEmptyOther), "1 empty", "2 empty", "1 vacía",
         "2 vacías"},
        {"collection rules", counted(&L::collectionsRulesAutoUpdatedOne, &L::collectionsRulesAutoUpdatedOther),
         "1 rule · Auto-updated", "2 rules · Auto-updated", "1 regla · Auto-actualizada",
         "2 reglas · Auto-actualizada"},
        {"quit question",
         [](const L& l, int n) {
             // Filled in two steps: counted picks the form and puts in the number, then arg puts
             // the reason in the place that is left. For 1 and diskFull this gives "1 change could
             // not be saved: the disk is full."
             return L::counted(n, l.unsavedCloseTextOne(), l.unsavedCloseTextOther())
                 .arg(l.writeFailure(WriteFailure::diskFull));
         },
         "1 change could not be saved: the disk is full. If you quit now, it is lost.",
         "2 changes could not be saved: the disk is full. If you quit now, they are lost.",
         "No se pudo guardar 1 cambio: el disco está lleno. Si sales ahora, se perderá.",
         "No se pudieron guardar 2 cambios: el disco está lleno. Si sales ahora, se perderán."},
        {"cues shared", counted(&L::communityCuesSharedOne, &L::communityCuesSharedOther),
         "Cues of 1 track shared with the community", "Cues of 2 tracks shared with the community",
         "Cues de 1 track compartidos con la comunidad", "Cues de 2 tracks compartidos con la comunidad"},
        {"finish importing", counted(&L::importFinishPromptOne, &L::importFinishPromptOther),
         "Finish importing 1 file?", "Finish importing 2 files?", "¿Terminar de importar 1 archivo?",
         "¿Terminar de importar 2 archivos?"},
        {"metadata", counted(&L::libImportMetadataOne, &L::libImportMetadataOther), "1 metadata updated",
         "2 metadata updated", "1 metadato actualizado", "2 metadatos actualizados"},
        {"matches", counted(&L::libImportMatchOne, &L::libImportMatchOther), "1 matches your library",
         "2 match your library", "1 coincide con tu biblioteca", "2 coinciden con tu biblioteca"},
        {"ambiguous", counted(&L::libImportAmbiguousOne, &L::libImportAmbiguousOther), "1 ambiguous",
         "2 ambiguous", "1 ambiguo", "2 ambiguos"},
        {"damaged", counted(&L::libImportDamagedOne, &L::libImportDamagedOther),
         "Read 1 entry — the file is damaged after entry 1", "Read 2 entries — the file is damaged after entry 2",
         "Leída 1 entrada — el archivo está dañado tras la entrada 1",
         "Leídas 2 entradas — el archivo está dañado tras la entrada 2"},
        {"collection tile", counted(&L::collectionTileTracksOne, &L::collectionTileTracksOther), "1 track · ",
         "2 tracks · ", "1 track · ", "2 tracks · "},
        {"active rules", counted(&L::collectionActiveRulesOne, &L::collectionActiveRulesOther),
         "1 active rule", "2 active rules", "1 regla activa", "2 reglas activas"},
        {"updates available", counted(&L::settingsUpdateAvailable, &L::settingsUpdatesAvailable),
         "1 update available", "2 updates available", "1 novedad disponible", "2 novedades disponibles"},
    };
    const AppLocalizationsEn en;
    const AppLocalizationsEs es;
    for (const Case& c : cases) {
        // Adds the row's name to each failure raised in this turn of the loop, since the four
        // checks below look alike in the output.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text(en, 1), QString::fromUtf8(c.english1));
        EXPECT_EQ(c.text(en, 2), QString::fromUtf8(c.english2));
        EXPECT_EQ(c.text(es, 1), QString::fromUtf8(c.spanish1));
        EXPECT_EQ(c.text(es, 2), QString::fromUtf8(c.spanish2));
    }
}

// One entry of the text lists: the identifier as written there, for failure messages, and the raw
// wording in both languages with markers such as %1 still in it.
struct Row {
    const char* name;
    QString english;
    QString spanish;
};

// Each L10N_TEXT entry in the included lists expands to one row, with #name turning the identifier
// into a string and the trailing comma separating the rows. The macro must be defined before the
// first include and is removed after the last. A list that is not included here is not checked by
// the test below, so a new one has to be added.
const Row kRows[] = {
#define L10N_TEXT(name, en, es) {#name, QStringLiteral(en), QStringLiteral(es)},
#include "l10n/texts_shell.inc"
#include "l10n/texts_suggest_reasons.inc"
#include "l10n/texts_player.inc"
#include "l10n/texts_import.inc"
#include "l10n/texts_library.inc"
#include "l10n/texts_settings.inc"
#include "l10n/texts_palette.inc"
#include "l10n/texts_session_sort.inc"
#include "l10n/texts_mixing.inc"
#include "l10n/texts_flow_canvas.inc"
#include "l10n/texts_flow_session.inc"
#include "l10n/texts_export.inc"
#include "l10n/texts_library_import.inc"
#include "l10n/texts_track_dialogs.inc"
#include "l10n/texts_library_actions.inc"
#include "l10n/texts_collections.inc"
#include "l10n/texts_waveform.inc"
#include "l10n/texts_analytics.inc"
#include "l10n/texts_history.inc"
#include "l10n/texts_outcomes.inc"
#include "l10n/texts_sync.inc"
#include "l10n/texts_onboarding.inc"
#undef L10N_TEXT
};

// Spanish words that are only ever written with their accent (or ñ), as they slip in when a text is
// typed on a keyboard without them; and letters no English text has.
TEST(AppLocalizations, SpanishTextsKeepTheirAccentsAndEnglishTextsHaveNoSpanish) {
    static const QRegularExpression unaccented(
        QStringLiteral("\\b(\\w+cion|[Ss]esion|[Vv]ersion|[Cc]onexion|[Ee]xtension|[Aa]nalisis|[Gg]enero|[Gg]"
                       "eneros|[Mm]usica|[Ll]eid[ao]s?|[Dd]anad[oa]|"
                       "[Aa]nadid[oa]s?|[Aa]nadir|[Uu]ltim[oa]s?|[Pp]agina|[Nn]umero|[Tt]itulo|[Tt]ambien|"
                       "[Dd]espues|[Aa]qui|[Mm]inimo|[Mm]aximo|[Ee]nergia|[Cc]ategoria|[Aa]utomatic\\w*|"
                       "[Rr]apid[oa]|[Tt]odavia|[Vv]aci[oa]|[Ee]sta vac|[Oo]mitel[oa]|y %1 mas)\\b"));
    static const QRegularExpression spanishLetters(QStringLiteral("[áéíóúñ¿¡]"));
    for (const Row& row : kRows) {
        // EXPECT lets the loop go on after a failure, so one run reports all offending entries,
        // each with its identifier and full wording.
        EXPECT_FALSE(unaccented.match(row.spanish).hasMatch())
            << row.name << ": " << row.spanish.toStdString();
        // This catches Spanish only by its letters: a Spanish word without an accent in the
        // English column passes.
        EXPECT_FALSE(spanishLetters.match(row.english).hasMatch())
            << row.name << ": " << row.english.toStdString();
    }
}

} // namespace counts_and_accents
