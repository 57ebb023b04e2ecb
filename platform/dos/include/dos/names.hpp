// Names one DOS directory entry can hold.
#pragma once

#include <string_view>

namespace dos {

// An 8.3 name of the DOS characters (letters, digits and !#$%&'()-@^_`{}~),
// with no path sign, wildcard, blank or second full stop, and no device
// name (CON, PRN, AUX, NUL, CLOCK$, COM1-9, LPT1-9), with or without an
// extension: a name that can never reach a path, a wildcard or a device on
// any host.
bool IsShortFileName(std::string_view name);

}  // namespace dos
