// The old-directory rename: when the destination is, or its drive holds, the
// predecessor's \RIZE6 directory, the operator may rename that directory so
// that the installation upgrades it in place under a new name.
#pragma once

#include <support/errors.hpp>
#include <support/screen.hpp>
#include <support/sheets.hpp>

#include <dos/drives.hpp>

#include <cstdint>
#include <string>

namespace tidings::flow {

enum class OldDirectory { kNone = 0, kDestination = 1, kOnDrive = 2 };

// Asks and renames.  `destination` (a DOS path without a trailing "\") may
// change; the drive table's current directory and the process's working
// directory follow it.  ESC in the question or the name throws Leave{2},
// ESC in the not-empty box Leave{1}; file-system failures are fatal.
// `saves` are two screen-save buffers of 4000 bytes (the screen on entry,
// and the screen under an error box), owned by the caller.
void RenameOldDirectory(support::Screen& screen, const support::Sheets& sheets, support::Errors& errors,
                        dos::DriveTable& drives, OldDirectory state, std::string& destination,
                        uint8_t* const saves[2]);

// Makes the drive table's current directory the process's working directory
// too, so that relative names and child programs meet it.  False when the
// directory cannot be resolved or entered.
bool EnterCurrentDirectory(dos::DriveTable& drives);

}  // namespace tidings::flow
