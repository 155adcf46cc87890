/*
 * Swaps the single translator kept as a named child of the application, so a later call finds the
 * earlier one and replaces it instead of stacking another. Without an application object it does
 * nothing.
 */
#include "l10n/toolkit_translations.h"

#include "platform/debug_console.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace {
const char* const kTranslatorName = "mirevoToolkitTranslator";
}

void applyToolkitLanguage(const QString& languageCode) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        return;
    }
    auto* current =
        app->findChild<QTranslator*>(QString::fromLatin1(kTranslatorName), Qt::FindDirectChildrenOnly);
    // Compares the start only, so a translator reporting es_ES counts as the one for es.
    if (current && current->language().startsWith(languageCode)) {
        return;
    }
    if (current) {
        QCoreApplication::removeTranslator(current);
        delete current;
    }
    if (languageCode == QLatin1String("en")) {
        return;
    }
    // Qt keeps just a pointer to an installed translator; the application as parent keeps it
    // alive.
    auto* translator = new QTranslator(app);
    translator->setObjectName(QString::fromLatin1(kTranslatorName));
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QStringLiteral("qtbase_") + languageCode, dir)) {
        debugLog(QStringLiteral("[L10n] Qt translations for \"%1\" not found in %2").arg(languageCode, dir));
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
}
