/*
 * Builds the table that ties each global key of the shell to a command value. It only describes
 * what a key asks for: a caller looks up the pressed keys and carries out the command itself.
 */
#include "ui/desktop/shell/shell_commands.h"

const QList<ShellKeyBinding>& shellKeyMap() {
    using K = ShellCommand::Kind;
    // Filled by the lambda on the first call and constant afterwards, so the returned reference
    // stays valid and every caller shares one list.
    static const QList<ShellKeyBinding> map = [] {
        QList<ShellKeyBinding> m;
        const Qt::Key digits[] = {Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4,
                                  Qt::Key_5, Qt::Key_6, Qt::Key_7};
        // Pages count from 0 and keys from 1: Ctrl+1 selects page 0, Ctrl+7 page 6.
        for (int page = 0; page < 7; ++page) {
            m.append({QKeySequence(Qt::CTRL | digits[page]), {K::navigate, page, {}}});
        }
        m.append({QKeySequence(Qt::CTRL | Qt::Key_K), {K::commandPalette, 0, {}}});
        m.append({QKeySequence(Qt::CTRL | Qt::Key_O), {K::import, 0, {}}});
        m.append({QKeySequence(Qt::CTRL | Qt::Key_N), {K::newSession, 0, {}}});
        m.append({QKeySequence(Qt::CTRL | Qt::Key_E), {K::exportLibrary, 0, {}}});
        m.append({QKeySequence(Qt::CTRL | Qt::Key_F), {K::search, 0, {}}});
        const char* templates[] = {"single", "dual", "dual_wide", "triple_right", "quad", "focus_3"};
        // The position in the array decides the key: Ctrl+Alt+1 applies "single", Ctrl+Alt+6
        // "focus_3". Reordering the names moves the shortcuts.
        for (int i = 0; i < 6; ++i) {
            m.append({QKeySequence(Qt::CTRL | Qt::ALT | digits[i]),
                      {K::layout, 0, QString::fromLatin1(templates[i])}});
        }
        m.append({QKeySequence(Qt::Key_Escape), {K::escape, 0, {}}});
        m.append({QKeySequence(Qt::CTRL | Qt::Key_Z), {K::undo, 0, {}}});
        m.append({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), {K::redo, 0, {}}});
        m.append({QKeySequence(Qt::Key_F1), {K::help, 0, {}}});
        m.append({QKeySequence(Qt::CTRL | Qt::Key_G), {K::toggleSmartSuggest, 0, {}}});
        // A plain letter: a text field takes it first as typing (see DesktopShell::dispatch).
        m.append({QKeySequence(Qt::Key_W), {K::toggleWaveform, 0, {}}});
        return m;
    }();
    return map;
}
