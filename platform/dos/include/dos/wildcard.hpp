// DOS wildcards in 8.3 style.  Pattern and name are each split at their last
// "." into a base and an extension, matched separately and without regard
// to case: "?" matches one character or, at the end of a part, none; "*"
// matches the rest of its part (characters after it in that part are
// ignored, as DOS does).  A pattern without "." wants names without an
// extension: "*" matches "README" but not "README.TXT"; "*.*" matches all.
#pragma once

#include <string_view>

namespace dos {

bool HasWildcards(std::string_view pattern);
bool MatchesWildcard(std::string_view pattern, std::string_view name);

}  // namespace dos
