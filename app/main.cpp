/*
 * Creates the Qt application and returns what runMirevo returns as exit code.
 */
#include "app/program_entry.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    return runMirevo(app);
}
