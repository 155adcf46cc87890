#include "support/bench_application.h"

QCoreApplication& benchApplication() {
    static int argc = 1;
    static char name[] = "mirevo_bench";
    static char* argv[] = {name, nullptr};
    // A benchmark program that made its own (GUI) application keeps it.
    static QCoreApplication* instance =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *instance;
}
