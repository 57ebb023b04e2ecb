/*
 * Keeps the keyboard ring inside a 256-byte image of the BIOS data area and passes leftover keys
 * on when the program ends. The ring's position lives only in the four pointer words, so changing
 * them with setWord moves or empties it for store, take and pending alike.
 */
#include <dos/keyboard_buffer.hpp>

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace dos {

BiosDataArea::BiosDataArea() {
    setWord(kStart, 0x1E);
    setWord(kEnd, 0x3E);
    setWord(kHead, 0x1E);
    setWord(kTail, 0x1E);
}

uint16_t BiosDataArea::word(uint16_t offset) const {
    // Low byte first. The mask keeps any offset inside the array, since the pointer words can hold
    // any value.
    return static_cast<uint16_t>(bytes_[offset & 0xFF] | bytes_[(offset + 1) & 0xFF] << 8);
}

void BiosDataArea::setWord(uint16_t offset, uint16_t value) {
    bytes_[offset & 0xFF] = static_cast<uint8_t>(value);
    bytes_[(offset + 1) & 0xFF] = static_cast<uint8_t>(value >> 8);
}

bool BiosDataArea::store(uint8_t character, uint8_t scan) {
    uint16_t tail = word(kTail);
    uint16_t next = static_cast<uint16_t>(tail + 2);
    if (next >= word(kEnd)) next = word(kStart);
    // Equal pointers mean empty, so one slot stays free. From the power-on state the tail reaches
    // 0x3C after 15 keys; the next step wraps to 0x1E, the head, and the key is refused.
    if (next == word(kHead)) return false;
    setWord(tail, static_cast<uint16_t>(character | scan << 8));
    setWord(kTail, next);
    return true;
}

std::optional<uint16_t> BiosDataArea::take() {
    uint16_t head = word(kHead);
    if (head == word(kTail)) return std::nullopt;
    uint16_t key = word(head);
    uint16_t next = static_cast<uint16_t>(head + 2);
    if (next >= word(kEnd)) next = word(kStart);
    setWord(kHead, next);
    return key;
}

std::string BiosDataArea::pending() const {
    std::string out;
    uint16_t at = word(kHead), tail = word(kTail);
    // The guard ends the walk after 128 words, all the image holds, if the head can never meet the
    // tail, as when one is odd and the other even.
    for (int guard = 0; at != tail && guard < 128; ++guard) {
        out.push_back(static_cast<char>(word(at) & 0xFF));
        at = static_cast<uint16_t>(at + 2);
        if (at >= word(kEnd)) at = word(kStart);
    }
    return out;
}

HandOver HandOverToShell(const std::string& keys, const std::string& directory, int terminalFd) {
    if (keys.empty()) return HandOver::kNothing;
    if (const char* file = std::getenv("TIDINGS_KEYS_FILE"); file && *file) {
        std::FILE* out = std::fopen(file, "w");
        if (!out) return HandOver::kFailed;
        std::string line;
        for (char c : keys) {
            if (c == '\r') break;  // the command ends at Enter
            line.push_back(c);
        }
        bool ok = std::fprintf(out, "%s\n%s\n", directory.c_str(), line.c_str()) >= 0;
        // fclose stands first so that the file is closed even after a failed fprintf; its result
        // also reveals errors in writing buffered text.
        ok = std::fclose(out) == 0 && ok;
        return ok ? HandOver::kLauncher : HandOver::kFailed;
    }
    if (!isatty(terminalFd)) return HandOver::kFailed;
    for (char c : keys) {
        // DOS's Enter is a carriage return; the terminal's line ends in a line feed.
        char k = c == '\r' ? '\n' : c;
        if (ioctl(terminalFd, TIOCSTI, &k) != 0) return HandOver::kFailed;
    }
    return HandOver::kTerminal;
}

}  // namespace dos
