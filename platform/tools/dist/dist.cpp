// tsdist: builds the distribution disks from a manifest (DIST.md gives both
// the manifest and what lands on the disks).
//
//   tsdist [--debug] MANIFEST OUTDIR
//
// --debug: the members the manifest marks `debug` go on the disks too.
//
// OUTDIR is replaced as a whole: DISK1 ... DISKn are written beside each other
// under a temporary name first, so a failed build never leaves a half set of
// disks that an installer would take for a whole one.
#include <zip.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Turns a manifest into directories of installable files. ReadManifest parses the text into plain
// value structs and checks it before anything is written; main then packs the archives through
// WriteArchive, copies the loose files and adds up the member count and the bytes needed as it
// goes. Those totals go into the small text files on the disks, so these are written after the
// packing. The finished tree is renamed into place last, and checks that fail on the way end the
// program through Die.
struct Member {
    std::string name;  // as stored in the archive
    fs::path source;
};

struct Archive {
    int disk = 1;
    std::string name;
    std::vector<Member> members;
};

struct PlainFile {
    int disk = 1;
    std::string name;
    fs::path source;
};

struct Manifest {
    // Stays 1 when the manifest has no disks line.
    int disks = 1;
    std::string language;
    std::vector<std::string> renames;
    std::vector<Archive> archives;
    std::vector<PlainFile> files;
};

// Exits at once and leaves the staging tree where it is; the next run into the same directory
// clears it.
[[noreturn]] void Die(const std::string& why) {
    std::cerr << "tsdist: " << why << "\n";
    std::exit(1);
}

Manifest ReadManifest(const fs::path& path, bool debug) {
    std::ifstream in(path);
    if (!in) Die("cannot read " + path.string());
    Manifest manifest;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Strips the CR of a DOS line end before the blank test, so a line holding just CR LF
        // counts as blank.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        auto where = [&] { return path.string() + ":" + std::to_string(number) + ": "; };
        if (verb == "disks") {
            words >> manifest.disks;
            // A word that is no number makes the extraction store 0, so this test catches it along
            // with 0 and negative counts.
            if (manifest.disks < 1) Die(where() + "disks wants a number from 1");
        } else if (verb == "language") {
            words >> manifest.language;
            if (manifest.language.size() > 15) Die(where() + "a language name has at most 15 characters");
        } else if (verb == "rename") {
            std::string pair;
            words >> pair;
            if (pair.find(',') == std::string::npos || pair.size() > 79) Die(where() + "rename wants FORMER,NEW");
            manifest.renames.push_back(pair);
        } else if (verb == "archive") {
            Archive archive;
            words >> archive.disk >> archive.name;
            // A disk that is no number puts the stream in a failed state and the name stays empty,
            // so this one test covers both fields.
            if (archive.name.empty()) Die(where() + "archive wants DISK NAME.ZIP");
            manifest.archives.push_back(archive);
        } else if (verb == "member" || verb == "debug") {
            Member member;
            std::string source;
            words >> member.name;
            std::getline(words >> std::ws, source);  // a source path may hold blanks
            member.source = source;
            // A member belongs to the archive line last read before it, so the order of manifest
            // lines matters here.
            if (manifest.archives.empty()) Die(where() + "member before any archive");
            if (source.empty()) Die(where() + verb + " wants NAME SOURCE");
            // A debug line is checked like a member line even when --debug is absent; it is just
            // not stored, so it counts neither in the archive nor in the totals.
            if (verb == "member" || debug) manifest.archives.back().members.push_back(member);
        } else if (verb == "file") {
            PlainFile file;
            std::string source;
            words >> file.disk >> file.name;
            std::getline(words >> std::ws, source);
            file.source = source;
            if (source.empty()) Die(where() + "file wants DISK NAME SOURCE");
            manifest.files.push_back(file);
        } else {
            Die(where() + "unknown line \"" + line + "\"");
        }
    }
    // Disk numbers are checked after the last line because a disks line may come later than the
    // archives that depend on it.
    for (const Archive& a : manifest.archives) {
        if (a.disk < 1 || a.disk > manifest.disks) Die(a.name + ": no disk " + std::to_string(a.disk));
    }
    for (const PlainFile& f : manifest.files) {
        if (f.disk < 1 || f.disk > manifest.disks) Die(f.name + ": no disk " + std::to_string(f.disk));
    }
    return manifest;
}

// Any one of the three execute bits is enough, and a file that stat cannot reach counts as not
// executable.
bool Executable(const fs::path& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & 0111);
}

void WriteArchive(const Archive& archive, const fs::path& to) {
    int error = 0;
    // ZIP_EXCL makes a second archive of the same name on the same disk an error instead of adding
    // to the first.
    zip_t* zip = zip_open(to.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
    if (!zip) Die("cannot create " + to.string());
    for (const Member& m : archive.members) {
        if (!fs::is_regular_file(m.source)) Die(archive.name + ": member source missing: " + m.source.string());
        zip_source_t* source = zip_source_file(zip, m.source.c_str(), 0, -1);
        if (!source) Die(m.source.string() + ": " + zip_strerror(zip));
        // The archive owns the source once this succeeds. No overwrite flag is given, so a member
        // name used twice in one archive fails here.
        zip_int64_t index = zip_file_add(zip, m.name.c_str(), source, ZIP_FL_ENC_CP437);
        if (index < 0) Die(archive.name + ": " + m.name + ": " + zip_strerror(zip));
        // The programs are large and are packed at every build of the disks,
        // the suite's included: the quickest deflate costs a little room and
        // saves most of the time.
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
        // The installer's member rules look at DOS names; the mode only keeps
        // the programs runnable once extracted.
        zip_uint32_t mode = (Executable(m.source) ? 0100755u : 0100644u) << 16;
        // The Unix mode sits in the upper 16 bits of the attributes. pkunzip.exe shifts it down
        // again and tests 0111 to choose between 0755 and 0644.
        zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, mode);
    }
    // libzip reads the sources and writes the archive here, so a source that fails while being
    // read is reported at this point and not when it was added.
    if (zip_close(zip) != 0) Die(to.string() + ": " + zip_strerror(zip));
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) Die("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
    // True only for four arguments with the flag first, which lets the next test accept either
    // form of the command line.
    const bool debug = argc == 4 && std::string(argv[1]) == "--debug";
    if (argc != 3 && !debug) {
        std::cerr << "usage: tsdist [--debug] MANIFEST OUTDIR\n";
        return 2;
    }
    Manifest manifest = ReadManifest(argv[debug ? 2 : 1], debug);
    fs::path out = fs::absolute(argv[debug ? 3 : 2]);
    fs::path staging = out.string() + ".new";
    std::error_code ec;
    fs::remove_all(staging, ec);
    for (int d = 1; d <= manifest.disks; ++d) fs::create_directories(staging / ("DISK" + std::to_string(d)));

    uintmax_t bytes = 0;
    int members = 0;
    for (const Archive& archive : manifest.archives) {
        fs::path to = staging / ("DISK" + std::to_string(archive.disk)) / archive.name;
        // Must finish before the size is taken below, as the archive's bytes reach the disk when
        // it is closed. An archive of 400 bytes with members of 1000 and 500 adds 1900 to the
        // total.
        WriteArchive(archive, to);
        // The destination holds the copied archive and every member.
        bytes += fs::file_size(to);
        for (const Member& m : archive.members) bytes += fs::file_size(m.source);
        members += static_cast<int>(archive.members.size());
    }
    for (const PlainFile& file : manifest.files) {
        if (!fs::is_regular_file(file.source)) Die(file.name + ": source missing: " + file.source.string());
        fs::path to = staging / ("DISK" + std::to_string(file.disk)) / file.name;
        // A later file line with the same disk and name replaces the earlier copy.
        fs::copy_file(file.source, to, fs::copy_options::overwrite_existing, ec);
        if (ec) Die(to.string() + ": " + ec.message());
        // Of the plain files, only one with exactly this name adds to the space needed.
        if (file.name == "pkunzip.exe") bytes += fs::file_size(file.source);
    }
    if (bytes > INT32_MAX) Die("the distribution is larger than a disk count can say");

    // Three disks, 12 members and 1900 bytes give "3 12 1900"; a language follows as a fourth
    // field and is left out when the manifest names none.
    std::string did = std::to_string(manifest.disks) + " " + std::to_string(members) + " " +
                      std::to_string(bytes);
    if (!manifest.language.empty()) did += " " + manifest.language;
    WriteText(staging / "DISK1" / "disk1.did", did + "\r\n");
    for (int d = 2; d <= manifest.disks; ++d) {
        WriteText(staging / ("DISK" + std::to_string(d)) / ("disk" + std::to_string(d) + ".did"),
                  "disk " + std::to_string(d) + " of " + std::to_string(manifest.disks) + "\r\n");
    }
    std::string renames;
    for (const std::string& pair : manifest.renames) renames += pair + "\r\n";
    // Written even without rename lines, as an empty file.
    WriteText(staging / "DISK1" / "RENAME.LST", renames);

    // The old tree has to go first because a directory cannot be renamed over one that still holds
    // entries. The rename sets ec anew, so leftovers of a failed removal show up as its error.
    fs::remove_all(out, ec);
    fs::rename(staging, out, ec);
    if (ec) Die("cannot put " + out.string() + " in place: " + ec.message());
    std::cout << "tsdist: " << manifest.disks << " disks, " << manifest.archives.size() << " archives, " << members
              << " members, " << bytes << " bytes needed, in " << out.string() << "\n";
    return 0;
}
