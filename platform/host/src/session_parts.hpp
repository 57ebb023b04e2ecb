// What the channel table, the module registry and the event rounds share
// inside the host library and show nobody else.
#pragma once

#include <tessera/session.hpp>

#include <set>
#include <string_view>

namespace tessera {

// Gives the channel one area of the declared size for every module.
void EnsureAreas(Channel& c);
// Modules declared their areas: channels already in use get them.
void EnsureEveryChannelsAreas();
// The channels with statuses queued, in channel order.  An entry may be
// stale (its queue emptied since); the channel table never lists a channel
// that has none queued without listing it here.
std::set<int>& QueuedChannels();
// Puts the line into the host's input buffer, parsed into words and left
// whole, as a module reads it.
void SetInputLine(std::string_view line);
// The module whose start-up code is running (an index), or -1.
int ModuleInInit();

void ResetChannels();        // every channel, account and class gone
void ResetModuleRegistry();  // every module gone

}  // namespace tessera
