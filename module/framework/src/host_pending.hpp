// Host operations the dispatcher needs that the host does not declare yet.
// Weak, so a host without them still links; the dispatcher then reads the
// incoming item as its NUL-terminated text.
#pragma once

extern "C" const char* HostPacketText(const void* item) __attribute__((weak));
