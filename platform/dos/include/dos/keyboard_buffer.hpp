// The BIOS keyboard buffer in the BIOS data area (segment 0x40): the head
// at 0x1A, the tail at 0x1C, the buffer's start at 0x80 and its end at 0x82
// (offsets in the segment, as the words hold them).  A key is stored at the
// tail as a word (character, then scan code); the tail advances by two and
// wraps from the end to the start.  The buffer is full when one more key
// would make the tail meet the head.
//
// What is left in the buffer when the installer ends is read by the command
// line.  On DOS the command line also shares the program's current
// directory; a Linux shell does not, so HandOverToShell prefers the
// launcher: when TIDINGS_KEYS_FILE names a file (platform/dos/run_with_keys.sh
// sets it), the program's current directory and the command line are
// written there, one a line, and the launcher runs the command in that
// directory once the program has ended.  Without a launcher the keys go to
// the terminal's input queue (TIOCSTI), where the system allows it, and the
// shell reads them in its own directory.
#pragma once

#include <base/status.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace dos {

class BiosDataArea {
public:
    static constexpr uint16_t kHead = 0x1A, kTail = 0x1C, kStart = 0x80, kEnd = 0x82;

    // The power-on state: an empty buffer from 0x1E to 0x3E (16 keys).
    BiosDataArea();

    uint16_t word(uint16_t offset) const;
    void setWord(uint16_t offset, uint16_t value);

    // Stores a key at the tail; false when the buffer is full.
    bool store(uint8_t character, uint8_t scan = 0);
    // The key at the head, taken out.
    std::optional<uint16_t> take();
    // The characters waiting, in order (scan codes dropped).
    std::string pending() const;

private:
    std::array<uint8_t, 256> bytes_{};
};

enum class HandOver { kNothing, kTerminal, kLauncher, kFailed };

// Gives the waiting keys to whatever reads the command line after the
// program; which way was taken.  `directory` is the program's current
// directory (a Linux path); `terminalFd` the terminal to type into.
HandOver HandOverToShell(const std::string& keys, const std::string& directory, int terminalFd = 0);

}  // namespace dos
