#pragma once

#include <QProcessEnvironment>

// The environment of the programs this one starts (the engine, ffmpeg): this program's own, less
// the cloud's signing key and address, which may carry a user name and password. Neither child
// needs them, and a child's environment is readable by other programs of the same user for as
// long as it runs.
QProcessEnvironment childProcessEnvironment();
