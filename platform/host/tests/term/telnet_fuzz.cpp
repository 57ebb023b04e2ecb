// Fuzz target for the telnet and line-input path: bytes from a peer, cut
// into packets, through the codec, the normalizer and the line editor, with
// the password mode switched as a login would.  The property: nothing
// crashes, and no line carries a control byte or passes the length limit.
#include <tessera/telnet.hpp>
#include <tessera/terminal.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    constexpr size_t kLimit = 64;
    size_t packet = 1 + data[0] % 17;  // packet size from the first byte
    tessera::InputNormalizer normalize;
    tessera::LineEditor editor(kLimit);
    std::string sent;
    size_t lines = 0;
    auto onData = [&](std::string_view bytes) {
        std::string text = normalize(bytes);
        std::string_view rest = text;
        while (!rest.empty()) {
            std::string echo;
            auto line = editor.Feed(rest, echo);
            if (!line) break;
            if (line->size() > kLimit) abort();
            for (unsigned char c : *line)
                if (c < 0x20 || c == 0x7f) abort();
            editor.SetHidden(++lines % 2 == 1);
        }
    };
    tessera::TelnetCodec codec(tessera::TelnetCodec::Events{
        .data = onData,
        .send = [&](std::string_view b) { sent.append(b); },
        .windowSize =
            [](int w, int h) {
                if (w < 1 || w > 1000 || h < 1 || h > 1000) abort();
            },
        .terminalType =
            [](std::string_view t) {
                if (t.size() > 40) abort();
            },
        .command = nullptr,
    });
    codec.Start();
    for (size_t at = 1; at < size; at += packet) {
        size_t n = std::min(packet, size - at);
        codec.Receive(std::string_view(reinterpret_cast<const char*>(data + at), n));
        codec.Send(std::string_view(reinterpret_cast<const char*>(data + at), n));
    }
    // The host's answers never grow without bound: each option is refused once.
    if (sent.size() > 4 * size + 4096) abort();
    return 0;
}
