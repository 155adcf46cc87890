#pragma once

#include "platform/state.h"

#include <QString>

class AppRoot;

// The settings only the settings page reads and writes. Every settings page of the process
// shares them; the two stored ones are read again each time a page is created.
class AutoAnalyzeHolder : public StateHolder<bool> {
public:
    static constexpr const char* kKey = "auto_analyze_on_import";
    explicit AutoAnalyzeHolder(AppRoot&) : StateHolder<bool>(true) {}
};

class DefaultExportFormatHolder : public StateHolder<QString> {
public:
    static constexpr const char* kKey = "default_export_format";
    static constexpr const char* kDefault = "rekordbox";
    explicit DefaultExportFormatHolder(AppRoot&) : StateHolder<QString>(QString::fromLatin1(kDefault)) {}
};

// In memory only: every run starts with developer mode off.
class DevModeHolder : public StateHolder<bool> {
public:
    explicit DevModeHolder(AppRoot&) : StateHolder<bool>(false) {}
};

// Reads both stored settings into their holders; an absent one gives its default.
void loadSettingsPrefs(AppRoot& root);
// The holder changes at once; the write follows unawaited, and a failed write keeps the value in
// memory without a word (the store keeps the old one).
void setAutoAnalyze(AppRoot& root, bool enabled);
void setDefaultExportFormat(AppRoot& root, const QString& formatId);
