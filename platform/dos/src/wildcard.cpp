/*
 * Matches names against DOS patterns by splitting both at the last dot and comparing base with
 * base and extension with extension.
 */
#include <dos/wildcard.hpp>

#include <dos/letter_case.hpp>

namespace dos {
namespace {

bool MatchPart(std::string_view pattern, std::string_view name) {
    size_t n = 0;
    for (char p : pattern) {
        // Whatever follows a star in the same part is ignored, so "A*B" matches "AXC".
        if (p == '*') return true;
        if (p == '?') {
            if (n < name.size()) ++n;
            continue;
        }
        if (n >= name.size() || Upper(name[n]) != Upper(p)) return false;
        ++n;
    }
    return n == name.size();
}

void Split(std::string_view text, std::string_view& base, std::string_view& extension) {
    // Without a dot the extension is empty, which "*" accepts, so "*.*" matches "README".
    size_t dot = text.rfind('.');
    if (dot == std::string_view::npos) {
        base = text;
        extension = {};
    } else {
        base = text.substr(0, dot);
        extension = text.substr(dot + 1);
    }
}

}  // namespace

bool HasWildcards(std::string_view pattern) { return pattern.find_first_of("*?") != std::string_view::npos; }

bool MatchesWildcard(std::string_view pattern, std::string_view name) {
    std::string_view patternBase, patternExtension, nameBase, nameExtension;
    Split(pattern, patternBase, patternExtension);
    Split(name, nameBase, nameExtension);
    return MatchPart(patternBase, nameBase) && MatchPart(patternExtension, nameExtension);
}

}  // namespace dos
