#pragma once

#include "models/track_cue.h"

#include <QString>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class AppRoot;
class QWidget;

// What the note dialog was closed with; none when cancelled.
struct NoteDialogOutcome {
    enum class Action { save, deleteNote };
    Action action = Action::save;
    QString text; // as typed, for save
};

// The custom cue dialog's fields when "Create" was pressed; none when cancelled.
struct CustomCueOutcome {
    QString name;
    QString note;
};

// The two small cue dialogs of the waveform editor and the cue list panel. The program shows
// real modal dialogs; tests install scripted answers, so nothing blocks headless.
class CueDialogs {
public:
    virtual ~CueDialogs() = default;
    // `exampleHint`: the editor's hint with an example line; the cue list's plain one.
    virtual QCoro::Task<std::optional<NoteDialogOutcome>> editNote(QWidget* parent, TrackCue cue,
                                                                   bool exampleHint) = 0;
    virtual QCoro::Task<std::optional<CustomCueOutcome>> createCustomCue(QWidget* parent) = 0;
};

// The root's slot for the dialogs; the real ones until something else is installed.
class CueDialogsSlot {
public:
    explicit CueDialogsSlot(AppRoot& root);
    ~CueDialogsSlot();
    void set(std::unique_ptr<CueDialogs> dialogs) { m_dialogs = std::move(dialogs); }
    CueDialogs& get() { return *m_dialogs; }

private:
    std::unique_ptr<CueDialogs> m_dialogs;
};

// The real dialogs on the root's language, for the program and for the test of the dialogs.
std::unique_ptr<CueDialogs> makeQtCueDialogs(AppRoot& root);

// Opens the note dialog of a cue (nothing opens for a cue no longer stored) and stores what it
// was closed with: "Save" with an empty field keeps the note (only the update time moves),
// "Delete note" removes it. The update is of the cue as it was when the dialog opened, so a cue
// removed meanwhile is not recreated.
QCoro::Task<> editCueNote(AppRoot& root, QWidget* parent, QString cueId, bool exampleHint);
// Opens the custom cue dialog and adds the cue at the given (already snapped) position; an empty
// name or note is left out.
QCoro::Task<> createCustomCue(AppRoot& root, QWidget* parent, QString trackId, qint64 positionMs,
                              CueSnapMode snapMode);
