#pragma once

// How far below the UI thread work runs that no one waits on from one frame to the next.
inline constexpr int kBackgroundNiceSteps = 10;

// Puts the calling thread kBackgroundNiceSteps below the program's main (UI) thread in the
// scheduler's eyes; calling it again changes nothing. Meant for workers that fill every core for
// long stretches (the library's decode at start): at the same priority the UI thread had to share
// a core with one of them whenever it woke, and on a busy machine the window froze for tens of
// milliseconds at a time while it had work to do. A worker lowered this way still gets every core
// the UI thread leaves idle, and is never starved, only outweighed.
void runBehindUiThread();
