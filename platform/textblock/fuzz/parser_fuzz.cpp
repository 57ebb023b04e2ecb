// The text-block parser over any bytes: every option read whole (versions
// loaded by offset), and written back; the walk ends at the first error.
#include <textblock/msg_source.hpp>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    std::FILE* again = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    std::FILE* out = std::fopen("/dev/null", "wb");
    if (!in || !again || !out || size == 0) {
        if (in) std::fclose(in);
        if (again) std::fclose(again);
        if (out) std::fclose(out);
        return 0;
    }
    tidings::msgsrc::Parser parser;
    parser.prepare(64);  // small, so that cutting is exercised
    parser.setFile(in);
    tidings::msgsrc::Writer writer(out);
    tidings::msgsrc::Option option;
    while (tidings::msgsrc::ReadOption(parser, again, option))
        writer.option(option.leading, option.name, option.versions, option.trailing);
    if (!parser.ok() && parser.nextOption()) __builtin_trap();  // a failed walk must stay failed
    std::fclose(in);
    std::fclose(again);
    std::fclose(out);
    return 0;
}
