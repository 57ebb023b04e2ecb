// A small file system mounted over a test's host directory, so that a test
// can fill it to the last byte and see what the board does on a full disk.
// Mounting needs root; without it mounted() is false and why() says so.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace board_test {

class SmallDisk {
public:
    // The files already at the top of `dir` are carried over onto the new
    // file system (subfolders are not).
    SmallDisk(const std::filesystem::path& dir, const std::string& size) : dir_(dir) {
        std::vector<std::pair<std::filesystem::path, std::string>> kept;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec)) {
                std::ifstream in(it->path(), std::ios::binary);
                std::ostringstream bytes;
                bytes << in.rdbuf();
                kept.emplace_back(it->path().filename(), bytes.str());
            }
        std::string options = "size=" + size + ",mode=0700";
        if (mount("tidings-test", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            why_ = "cannot mount a small tmpfs over the host directory (" + std::string(strerror(errno)) +
                   "); the full-disk tests need root";
            return;
        }
        mounted_ = true;
        for (auto& [name, bytes] : kept) std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    // Detached lazily: the harness still has files open on it and closes
    // them when it goes.
    ~SmallDisk() {
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

    // Writes a filler until the disk takes not one byte more; true when it
    // is full.
    bool Fill() {
        std::FILE* f = std::fopen((dir_ / "FILLER.BIN").c_str(), "ab");
        if (!f) return errno == ENOSPC;
        std::setvbuf(f, nullptr, _IONBF, 0);
        std::vector<char> block(64 * 1024, 'x');
        for (size_t size = block.size(); size > 0; size /= 2)
            while (std::fwrite(block.data(), 1, size, f) == size) {
            }
        bool full = errno == ENOSPC;
        std::fclose(f);
        return full;
    }
    void Free() { std::filesystem::remove(dir_ / "FILLER.BIN"); }

private:
    std::filesystem::path dir_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace board_test
