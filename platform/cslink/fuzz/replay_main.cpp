// Replays the files of a corpus folder (or single files) through the fuzz
// entry point, for compilers without libFuzzer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// Defined by the fuzz target linked in with this program; extern "C" keeps the name unmangled so
// that the two match.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    int runs = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path p = argv[i];
        auto one = [&](const std::filesystem::path& file) {
            std::ifstream in(file, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), {});
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            ++runs;
        };
        // A folder is read one level deep: subfolders and other irregular entries are skipped.
        if (std::filesystem::is_directory(p)) {
            for (auto& e : std::filesystem::directory_iterator(p))
                if (e.is_regular_file()) one(e.path());
        } else {
            one(p);
        }
    }
    std::printf("replayed %d inputs\n", runs);
    // A run that replayed nothing, such as one over an empty folder, exits with 1 and so cannot
    // pass for a success.
    return runs > 0 ? 0 : 1;
}
