// DOS paths named by modules, resolved inside the host directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tessera {

// Resolves a DOS path (backslashes, optional drive letter, any case) against
// the host directory.  Existing components are matched without regard to
// case; the rest are kept as given, so a new file is created under the name
// the module wrote.  A path that would leave the host directory gives nothing.
std::optional<std::filesystem::path> ResolveHostPath(std::string_view dosPath);

}  // namespace tessera
