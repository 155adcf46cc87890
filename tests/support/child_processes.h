#pragma once

class QProcess;

namespace mirevo::test {

// Every process a test starts ends with the test program, however that ends.
//
// A program a test starts itself (the engine, the backend, the program, a display) is given a
// parent-death signal: the kernel kills it when the test program ends, also when that is killed
// or crashes before the test could end it. What those programs start detached in turn (the
// program's engine, which outlives the program by design) cannot be given one: the test program
// adopts it (it is a child subreaper), so that it stays among its descendants, where a test
// runner that kills the test program's tree reaches it, and ends every descendant left when it
// exits or is ended by a signal.

// Call on a process before it is started, from the thread that lives as long as the tests (the
// signal follows the end of the thread that started the process).
void endWithTheTests(QProcess& process);

// Once, first thing in main.
void adoptDescendants();

// Kills every process still running below the test program: its children, those adopted, and the
// process groups they lead. Safe in a signal handler.
void endDescendants();

}  // namespace mirevo::test
