// The host's own C++ side: what the server, the harness and the host's
// subsystems share beyond the C operations of host/host.h.
#pragma once

#include <base/log_safe.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tessera {

// Every DOS path a module names is relative to this folder.
const std::filesystem::path& HostDirectory();
void SetHostDirectory(const std::filesystem::path& directory);

// Where a fatal stop goes.  The server logs it and exits non-zero; the
// harness records the text and unwinds to the event it was delivering.
using FatalHandler = std::function<void(const std::string& text)>;
void SetFatalHandler(FatalHandler handler);

// The host's log (the console of the server; captured by the harness).
// Each call is one line: control characters in it are written as \xNN.
void Log(std::string_view line);
// The text as Log writes it.
using base::LogSafe;
using LogSink = std::function<void(std::string_view)>;
void SetLogSink(LogSink sink);

}  // namespace tessera
