#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "platform/preference_store.h"
#include "support/test_root.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <functional>

namespace {

struct ReasonCase {
    std::function<QString(const AppLocalizations&)> member;
    const char* english;
    const char* spanish;
};

// Every reason the smart-suggest localiser asks for, with the texts users read.
TEST(AppLocalizations, SuggestionReasonsReadTheSameInBothLanguagesExactlyAsWritten) {
    using L = AppLocalizations;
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
        EXPECT_EQ(c.member(en), QString::fromUtf8(c.english));
        EXPECT_EQ(c.member(es), QString::fromUtf8(c.spanish));
    }
    // The arrow is one character with one space on each side.
    EXPECT_EQ(en.suggestReasonFlowTo(QStringLiteral("X")).at(5), QChar(0x2192));
}

TEST(AppLocalizations, LooksUpByLanguageCodeAloneAndRejectsOthers) {
    EXPECT_EQ(lookupAppLocalizations(QStringLiteral("en_GB")).localeName(), QStringLiteral("en"));
    EXPECT_EQ(lookupAppLocalizations(QStringLiteral("es-MX")).localeName(), QStringLiteral("es"));
    EXPECT_TRUE(lookupAppLocalizations(QStringLiteral("es")).isSpanish());
    try {
        lookupAppLocalizations(QStringLiteral("pt"));
        FAIL() << "pt has no texts";
    } catch (const UnsupportedLocaleError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(
            QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"pt\". ")));
    }
}

TEST(AppLocalizations, ParameterisedShellTexts) {
    EXPECT_EQ(lookupAppLocalizations(QStringLiteral("en")).importingFiles(3),
              QStringLiteral("Importing 3 file(s)..."));
    EXPECT_EQ(lookupAppLocalizations(QStringLiteral("es")).importingFiles(1),
              QStringLiteral("Importando 1 archivo(s)..."));
    // The export notice is Spanish in both languages.
    EXPECT_EQ(
        lookupAppLocalizations(QStringLiteral("en")).exportedSuccessfully(QStringLiteral("Rekordbox XML")),
        QStringLiteral("Rekordbox XML exportado correctamente"));
}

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
        EXPECT_EQ(resolveAppLanguage(c.wanted), QString::fromLatin1(c.language))
            << c.wanted.join(QLatin1Char(',')).toStdString();
    }
}

TEST(LocaleNotifier, FollowsTheSystemUntilAChoiceIsStoredAndKeepsItAfterRestart) {
    TestRoot t;
    LocaleNotifier& locale = t.root().get<LocaleNotifier>();
    locale.setSystemLanguages({QStringLiteral("es-ES")});
    EXPECT_FALSE(locale.state().has_value());
    EXPECT_EQ(locale.language(), QStringLiteral("es"));

    int changes = 0;
    QObject context;
    locale.watch(&context, [&] { ++changes; });
    EXPECT_TRUE(QCoro::waitFor(locale.setLocale(QStringLiteral("en"))));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(t.prefs().getString(QStringLiteral("app_locale")), QStringLiteral("en"));
    EXPECT_EQ(AppLocalizations::of(t.root()).windowClose(), QStringLiteral("Close"));

    AppRoot& restarted = t.restart();
    LocaleNotifier& again = restarted.get<LocaleNotifier>();
    again.setSystemLanguages({QStringLiteral("es-ES")});
    EXPECT_EQ(again.state(), QStringLiteral("en"));
    EXPECT_EQ(again.language(), QStringLiteral("en"));
}

TEST(LocaleNotifier, AStoredUnsupportedCodeIsKeptButShowsSpanish) {
    TestRoot t;
    QCoro::waitFor(t.prefs().setString(QStringLiteral("app_locale"), QStringLiteral("fr")));
    AppRoot& root = t.restart();
    LocaleNotifier& locale = root.get<LocaleNotifier>();
    locale.setSystemLanguages({QStringLiteral("en-US")});
    EXPECT_EQ(locale.state(), QStringLiteral("fr"));
    EXPECT_EQ(locale.language(), QStringLiteral("es"));
}

// A store whose writes fail: the language must not switch before the choice is stored.
class FailingStore : public PreferenceStore {
public:
    std::optional<QString> getString(const QString&) const override { return std::nullopt; }
    std::optional<QStringList> getStringList(const QString&) const override { return std::nullopt; }
    std::optional<bool> getBool(const QString&) const override { return std::nullopt; }
    bool containsKey(const QString&) const override { return false; }
    QStringList keys() const override { return {}; }
    QCoro::Task<bool> setString(const QString&, QString) override {
        throw PreferenceStoreError("disk full");
        co_return false;
    }
    QCoro::Task<bool> setStringList(const QString&, QStringList) override { co_return false; }
    QCoro::Task<bool> setBool(const QString&, bool) override { co_return false; }
    QCoro::Task<bool> remove(const QString&) override { co_return false; }
    void flush() override {}
};

TEST(LocaleNotifier, AFailedWriteLeavesTheLanguageUnchanged) {
    AppRoot root(std::make_unique<FailingStore>());
    LocaleNotifier& locale = root.get<LocaleNotifier>();
    locale.setSystemLanguages({QStringLiteral("es")});
    int changes = 0;
    QObject context;
    locale.watch(&context, [&] { ++changes; });
    EXPECT_FALSE(QCoro::waitFor(locale.setLocale(QStringLiteral("en"))));
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(locale.state().has_value());
    EXPECT_EQ(locale.language(), QStringLiteral("es"));
}

} // namespace
