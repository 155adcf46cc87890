/*
 * Holds the chosen language as notifier state and derives the shown one from it on demand, so an
 * unsupported choice still ends at a language that has texts.
 */
#include "l10n/locale_notifier.h"

#include "l10n/app_localizations.h"
#include "platform/preference_store.h"

#include <QLocale>

LocaleNotifier::LocaleNotifier(PreferenceStore& prefs)
    : Notifier(std::nullopt), m_prefs(prefs), m_systemLanguages(QLocale::system().uiLanguages()) {
    loadLocale();
}

void LocaleNotifier::loadLocale() {
    // Reads are served from memory, so the stored choice applies before anything is drawn and no
    // later setLocale can be overtaken by it.
    if (const std::optional<QString> stored = m_prefs.getString(QString::fromLatin1(kPrefKey))) {
        setState(*stored);
    }
}

QCoro::Task<bool> LocaleNotifier::setLocale(QString languageCode) {
    // The object may be destroyed while the write is pending; the guarded pointer then turns null
    // and setState is skipped.
    QPointer<LocaleNotifier> self(this);
    bool stored = false;
    try {
        stored = co_await m_prefs.setString(QString::fromLatin1(kPrefKey), languageCode);
    } catch (const PreferenceStoreError&) {
        stored = false;
    }
    if (!stored || !self) {
        co_return false;
    }
    setState(languageCode);
    co_return true;
}

QString LocaleNotifier::language() const {
    // A choice stands alone: an unsupported one gives Spanish without trying the system's
    // languages.
    return resolveAppLanguage(state() ? QStringList{*state()} : m_systemLanguages);
}

const AppLocalizations& LocaleNotifier::localizations() const {
    return lookupAppLocalizations(language());
}

void LocaleNotifier::setSystemLanguages(QStringList languages) {
    m_systemLanguages = std::move(languages);
    setState(state());
}
