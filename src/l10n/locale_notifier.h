#pragma once

#include "platform/state.h"

#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <optional>

class AppLocalizations;
class PreferenceStore;

// The user's choice of language: none while the system language is followed, else the code
// stored under "app_locale". The whole interface re-texts when it changes. It keeps the choice
// in the preference store it is given and needs nothing else.
class LocaleNotifier : public Notifier<std::optional<QString>> {
    Q_OBJECT
public:
    explicit LocaleNotifier(PreferenceStore& prefs);

    static constexpr const char* kPrefKey = "app_locale";

    // Stores the language first; the interface switches only once the choice is stored, so a
    // failed write leaves everything as it was. Returns whether it switched.
    QCoro::Task<bool> setLocale(QString languageCode);

    // The code of the language shown ("en" or "es").
    QString language() const;
    const AppLocalizations& localizations() const;

    // The operating system's preferred languages, in order; tests replace them.
    void setSystemLanguages(QStringList languages);

private:
    void loadLocale();

    PreferenceStore& m_prefs;
    QStringList m_systemLanguages;
};
