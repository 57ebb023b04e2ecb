// Fuzz entry for the host's frame decoding: the bytes are fed to a
// FrameReader in uneven pieces, every whole frame is decoded, and every
// decoded message must encode to a frame that decodes to the same bytes.
#include <cslink/wire.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    cslink::FrameReader reader;
    size_t at = 0, step = 1;
    while (at < in.size() && !reader.failed()) {
        size_t n = std::min(step, in.size() - at);
        reader.Feed(in.substr(at, n));
        at += n;
        step = step * 3 % 17 + 1;
        while (auto frame = reader.Next()) {
            cslink::Decoded d = cslink::Decode(*frame);
            if (!d.message) {
                if (d.error.empty()) abort();
                continue;
            }
            std::string again = cslink::Encode(*d.message);
            cslink::FrameReader second;
            second.Feed(again);
            auto f2 = second.Next();
            if (!f2) abort();
            cslink::Decoded d2 = cslink::Decode(*f2);
            if (!d2.message || cslink::Encode(*d2.message) != again) abort();
        }
    }
    return 0;
}
