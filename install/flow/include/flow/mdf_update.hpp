// The module definition update: the shipped definition file with the two
// settings a system operator may have changed (the module's display name and
// its number of dynamic record files) carried over from the installed one.
#pragma once

#include <string>

namespace tidings::flow {

// Writes `output` from `shipped`, with the "Module name:" and "Dynamic
// Btrieve files:" values of `installed` where it has them, then deletes
// `installed` and `shipped`.  Returns 0, or -1 with the reason in *message
// ("updmdf: Can't read from \"%s\"!", "updmdf: Can't write to \"%s\"!");
// on a failure both inputs are left where they are.
int updmdf(const std::string& installed, const std::string& shipped, const std::string& output,
           std::string* message);

}  // namespace tidings::flow
