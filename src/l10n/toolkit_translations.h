#pragma once

#include <QString>

// Makes Qt's own texts (dialog buttons, file dialogs, text-field menus) follow the program's
// language. English needs nothing; for Spanish the translations Qt ships are loaded. Missing
// translation files are not an error: Qt's texts then simply stay English.
void applyToolkitLanguage(const QString& languageCode);
