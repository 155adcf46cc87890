/*
 * Picks the text object for a language and words write failures with it. A locale is cut down to
 * its lower-case language code first, so region and letter case play no part. Resolving a list of
 * wishes falls back to Spanish, while looking up a single locale throws when it has no texts, so a
 * caller with unchecked languages resolves first and looks up second.
 */
#include "l10n/app_localizations.h"

#include "l10n/locale_notifier.h"
#include "platform/app_root.h"

#include <QStringList>

namespace {
// The supported languages in order of preference: Spanish wins when nothing else matches.
const QStringList kSupportedLanguages = {QStringLiteral("es"), QStringLiteral("en")};

QString languageCode(const QString& locale) {
    // "en_GB", "en-GB" and "en" all name English.
    QString code = locale.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0);
    return code.toLower();
}
} // namespace

const AppLocalizations& lookupAppLocalizations(const QString& locale) {
    // Both objects are built on the first call, which C++ makes safe across threads, and the
    // returned references stay valid afterwards.
    static const AppLocalizationsEn en;
    static const AppLocalizationsEs es;
    const QString code = languageCode(locale);
    if (code == QLatin1String("en")) {
        return en;
    }
    if (code == QLatin1String("es")) {
        return es;
    }
    throw UnsupportedLocaleError(
        QStringLiteral(
            "AppLocalizations.delegate failed to load unsupported locale \"%1\". This is likely an "
            "issue with the localizations generation tool; please file an issue with a reproducible "
            "sample and the generation settings that were used.")
            .arg(locale)
            .toStdString());
}

QString resolveAppLanguage(const QStringList& wanted) {
    for (const QString& locale : wanted) {
        const QString code = languageCode(locale);
        if (kSupportedLanguages.contains(code)) {
            return code;
        }
    }
    return kSupportedLanguages.first();
}

const AppLocalizations& AppLocalizations::of(AppRoot& root) {
    return lookupAppLocalizations(root.get<LocaleNotifier>().language());
}

QString AppLocalizations::writeFailure(WriteFailure reason) const {
    switch (reason) {
    case WriteFailure::diskFull:
        return writeFailureDiskFull();
    case WriteFailure::noPermission:
        return writeFailureNoPermission();
    case WriteFailure::readOnly:
        return writeFailureReadOnly();
    case WriteFailure::readOnlyFile:
        return writeFailureReadOnlyFile();
    case WriteFailure::ioError:
        return writeFailureIoError();
    // Leaves the switch for the general text; without a default label the compiler can warn about
    // a newly added reason.
    case WriteFailure::other:
        break;
    }
    return writeFailureOther();
}

QString AppLocalizations::storeRefused(const QString& error, std::optional<WriteFailure> cause) const {
    // A cause of other would say less than the error's own words, so those are shown then too.
    return storeCannotOpen().arg(cause && *cause != WriteFailure::other ? writeFailure(*cause) : error);
}
