// The engine's sources and tests take STRAND_ASAN from the public header,
// which the inline switches of strand.hpp need as well.
#pragma once

#include <strand/sanitizer.hpp>
