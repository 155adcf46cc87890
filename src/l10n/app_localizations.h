#pragma once

#include <QString>

#include "platform/write_failure.h"

#include <optional>
#include <stdexcept>

class AppRoot;

// The texts of one language. Every user-visible text of the program is one accessor, so a
// missing translation is a compile error rather than an English word in a Spanish window.
// Fixed texts are rows of the texts_*.inc tables (both languages side by side); texts that
// take a value are written out by hand below.
//
// A subsystem adds its texts as a new texts_<area>.inc table included here and in both
// implementations, so subsystems never edit each other's rows.
class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;

    // "en" or "es".
    virtual QString localeName() const = 0;
    bool isSpanish() const { return localeName() == QLatin1String("es"); }

#define L10N_TEXT(name, en, es) virtual QString name() const = 0;
#include "l10n/texts_shell.inc"
#include "l10n/texts_suggest_reasons.inc"
#include "l10n/texts_player.inc"
#include "l10n/texts_import.inc"
#include "l10n/texts_library.inc"
#include "l10n/texts_settings.inc"
#include "l10n/texts_shortcuts.inc"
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

    // `one` for a count of 1, else `other` with the count for "%1": the plural rule of both languages.
    static QString counted(int count, const QString& one, const QString& other) {
        return count == 1 ? one : other.arg(count);
    }

    // "1 track" or "N tracks", "1 cue" or "N cues".
    QString tracksCount(qsizetype count) const { return counted(int(count), tracksOne(), tracksOther()); }
    QString cuesCount(qsizetype count) const { return counted(int(count), cuesOne(), cuesOther()); }
    // "Batch Edit (3 tracks)": the menu entry, the dialog's title and the undo step.
    QString batchEditCaption(qsizetype count) const {
        return counted(int(count), undoStepBatchEditOne(), undoStepBatchEditOther());
    }

    // Why a write failed, in plain words, to follow a colon.
    QString writeFailure(WriteFailure reason) const;
    // The store refused at start: its cause when it has one, else the error's own words.
    QString storeRefused(const QString& error, std::optional<WriteFailure> cause) const;

    virtual QString importingFiles(int count) const = 0;
    // The success notice of an export.
    QString exportedSuccessfully(const QString& formatLabel) const {
        return formatLabel + (isSpanish() ? QStringLiteral(" exportado correctamente")
                                          : QStringLiteral(" exported successfully"));
    }

    virtual QString suggestReasonBpmClose(const QString& value) const = 0;
    virtual QString suggestReasonBpmAdjust(const QString& value) const = 0;
    virtual QString suggestReasonFlowTo(const QString& value) const = 0;

    // The import progress overlay.
    virtual QString importAnalyzingTitle(int processed, int total) const = 0;
    virtual QString importPausedTitle(int processed, int total) const = 0;
    virtual QString importCompletedTitle(int succeeded) const = 0;
    virtual QString importPausedRemaining(int remaining) const = 0;
    virtual QString importCompletedBar(int succeeded) const = 0;
    virtual QString importCancelledBar(int succeeded, int pending) const = 0;
    virtual QString importCancelDialogContent(int processed, int total) const = 0;
    virtual QString backgroundOptimizing(int processed, int total) const = 0;
    virtual QString backgroundEnhanced(int updated) const = 0;

    // The localisation of the language the program currently shows (the chosen one, else the
    // system's, else Spanish).
    static const AppLocalizations& of(AppRoot& root);
};

class AppLocalizationsEn final : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("en"); }
#define L10N_TEXT(name, en, es)                                                                              \
    QString name() const override {                                                                          \
        return QStringLiteral(en);                                                                           \
    }
#include "l10n/texts_shell.inc"
#include "l10n/texts_suggest_reasons.inc"
#include "l10n/texts_player.inc"
#include "l10n/texts_import.inc"
#include "l10n/texts_library.inc"
#include "l10n/texts_settings.inc"
#include "l10n/texts_shortcuts.inc"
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
    QString importingFiles(int count) const override {
        return QStringLiteral("Importing %1 file(s)...").arg(count);
    }
    QString suggestReasonBpmClose(const QString& value) const override {
        return QStringLiteral("BPM ") + value;
    }
    QString suggestReasonBpmAdjust(const QString& value) const override {
        return QStringLiteral("BPM ") + value + QStringLiteral(" (adjust)");
    }
    QString suggestReasonFlowTo(const QString& value) const override {
        return QStringLiteral("Flow \u2192 ") + value;
    }
    QString importAnalyzingTitle(int processed, int total) const override {
        return QStringLiteral("Analyzing %1/%2").arg(processed).arg(total);
    }
    QString importPausedTitle(int processed, int total) const override {
        return QStringLiteral("Paused \u2013 %1/%2").arg(processed).arg(total);
    }
    QString importCompletedTitle(int succeeded) const override {
        return counted(succeeded, QStringLiteral("Completed \u2013 1 track"),
                       QStringLiteral("Completed \u2013 %1 tracks"));
    }
    QString importPausedRemaining(int remaining) const override {
        return counted(remaining, QStringLiteral("Paused \u2013 1 track remaining"),
                       QStringLiteral("Paused \u2013 %1 tracks remaining"));
    }
    QString importCompletedBar(int succeeded) const override {
        return counted(succeeded, QStringLiteral("1 track analyzed successfully"),
                       QStringLiteral("%1 tracks analyzed successfully"));
    }
    QString importCancelledBar(int succeeded, int pending) const override {
        return QStringLiteral("Cancelled \u2013 %1 completed, %2 pending").arg(succeeded).arg(pending);
    }
    QString importCancelDialogContent(int processed, int total) const override {
        return QStringLiteral("%1 of %2 tracks completed.\nAnalyzed tracks will be preserved.")
            .arg(processed)
            .arg(total);
    }
    QString backgroundOptimizing(int processed, int total) const override {
        return QStringLiteral("Optimizing %1/%2").arg(processed).arg(total);
    }
    QString backgroundEnhanced(int updated) const override {
        return counted(updated, QStringLiteral("1 track enhanced"), QStringLiteral("%1 tracks enhanced"));
    }
};

class AppLocalizationsEs final : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("es"); }
#define L10N_TEXT(name, en, es)                                                                              \
    QString name() const override {                                                                          \
        return QStringLiteral(es);                                                                           \
    }
#include "l10n/texts_shell.inc"
#include "l10n/texts_suggest_reasons.inc"
#include "l10n/texts_player.inc"
#include "l10n/texts_import.inc"
#include "l10n/texts_library.inc"
#include "l10n/texts_settings.inc"
#include "l10n/texts_shortcuts.inc"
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
    QString importingFiles(int count) const override {
        return QStringLiteral("Importando %1 archivo(s)...").arg(count);
    }
    QString suggestReasonBpmClose(const QString& value) const override {
        return QStringLiteral("BPM ") + value;
    }
    QString suggestReasonBpmAdjust(const QString& value) const override {
        return QStringLiteral("BPM ") + value + QStringLiteral(" (ajuste)");
    }
    QString suggestReasonFlowTo(const QString& value) const override {
        return QStringLiteral("Flujo \u2192 ") + value;
    }
    QString importAnalyzingTitle(int processed, int total) const override {
        return QStringLiteral("Analizando %1/%2").arg(processed).arg(total);
    }
    QString importPausedTitle(int processed, int total) const override {
        return QStringLiteral("En pausa \u2013 %1/%2").arg(processed).arg(total);
    }
    QString importCompletedTitle(int succeeded) const override {
        return counted(succeeded, QStringLiteral("Completado \u2013 1 track"),
                       QStringLiteral("Completado \u2013 %1 tracks"));
    }
    QString importPausedRemaining(int remaining) const override {
        return counted(remaining, QStringLiteral("En pausa \u2013 1 track restante"),
                       QStringLiteral("En pausa \u2013 %1 tracks restantes"));
    }
    QString importCompletedBar(int succeeded) const override {
        return counted(succeeded, QStringLiteral("1 track analizado correctamente"),
                       QStringLiteral("%1 tracks analizados correctamente"));
    }
    QString importCancelledBar(int succeeded, int pending) const override {
        return QStringLiteral("Cancelado \u2013 %1, %2")
            .arg(counted(succeeded, QStringLiteral("1 completado"), QStringLiteral("%1 completados")),
                 counted(pending, QStringLiteral("1 pendiente"), QStringLiteral("%1 pendientes")));
    }
    QString importCancelDialogContent(int processed, int total) const override {
        return QStringLiteral("Se han completado %1 de %2 tracks.\nLos tracks ya analizados se conservarán.")
            .arg(processed)
            .arg(total);
    }
    QString backgroundOptimizing(int processed, int total) const override {
        return QStringLiteral("Optimizando %1/%2").arg(processed).arg(total);
    }
    QString backgroundEnhanced(int updated) const override {
        return counted(updated, QStringLiteral("1 track mejorado"), QStringLiteral("%1 tracks mejorados"));
    }
};

// Thrown for a language the program has no texts for.
class UnsupportedLocaleError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The texts of a language by its code alone ("en_GB" is English); any other language throws
// UnsupportedLocaleError. The objects live for the whole process.
const AppLocalizations& lookupAppLocalizations(const QString& locale);

// The language shown: the first wanted language (the chosen one, else the system's preferred
// ones in order) whose code is supported; Spanish when none is.
QString resolveAppLanguage(const QStringList& wanted);
