// The exit statuses of a dialog that ends the run early (it throws Leave,
// as a fatal error does).
#pragma once

#include <support/errors.hpp>

namespace tidings::flow {

using support::Leave;

inline constexpr int kExitDone = 0;
inline constexpr int kExitEscape = 1;
inline constexpr int kExitEscapeRename = 2;

}  // namespace tidings::flow
