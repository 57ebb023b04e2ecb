// A local file read whole, for tslink's commands that send one.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace tslink {

inline bool ReadFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

}  // namespace tslink
