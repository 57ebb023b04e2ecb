// How a dialog ends the run early: it throws Leave with the exit status, and
// the installer's main sequence catches it and leaves through its one exit
// routine.  Nothing already done on disk is undone.
#pragma once

namespace tidings::flow {

struct Leave {
    int status;
};

inline constexpr int kExitDone = 0;
inline constexpr int kExitEscape = 1;
inline constexpr int kExitEscapeRename = 2;

}  // namespace tidings::flow
