#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>

// What a global key of the shell asks for.
struct ShellCommand {
    enum class Kind {
        navigate, // page selection of `page`
        layout,   // apply the template `templateId`
        commandPalette,
        import,
        newSession,
        exportLibrary,
        search,
        escape, // restore the maximised panel
        undo,
        redo,
        help,
        toggleSmartSuggest,
        toggleWaveform, // open or close the waveform editor under the pages
    };

    Kind kind;
    int page = 0;
    QString templateId;

    bool operator==(const ShellCommand&) const = default;
};

struct ShellKeyBinding {
    QKeySequence keys;
    ShellCommand command;
};

// The shell's key map: exactly these modifiers and no others; main-row digits.
const QList<ShellKeyBinding>& shellKeyMap();
