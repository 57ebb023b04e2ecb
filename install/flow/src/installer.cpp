#include <flow/installer.hpp>

#include <flow/archive.hpp>
#include <flow/leave.hpp>
#include <flow/member_rules.hpp>
#include <flow/old_directory.hpp>
#include <flow/release_notes.hpp>
#include <flow/text_block_question.hpp>

#include <support/fields.hpp>

#include <dos/fat_time.hpp>
#include <dos/find.hpp>
#include <dos/path.hpp>
#include <dos/process.hpp>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace tidings::flow {
namespace {

using support::Screen;
namespace box = support::box;
namespace key = support::key;
namespace fs = std::filesystem;

constexpr size_t kMaxPath = 44;
constexpr size_t kSaveBuffer = support::kImageSize;
// One name and its terminating zero. ListMembers cuts names to kMemberNameLength, so each fits its
// slot.
constexpr size_t kMemberSlot = kMemberNameLength + 1;
constexpr uint8_t kOnCyan = 0x3F, kOnRed = 0x4F, kOnBlue = 0x1F, kBar = 0x1A;
// Two halves per cell make the 48 half cells to which ProgressAt scales.
constexpr int kBarCells = 24;

// A name of the destination (the working directory), matched without
// regard to case; "" for one that would leave it.
std::string Local(const std::string& name) {
    auto resolved = dos::ResolveConfined(".", name);
    return resolved.ok() ? resolved->string() : std::string();
}

// An empty path is no file, so a name that Local refuses is treated like one that does not exist.
// The error_code form keeps a failed lookup from throwing.
bool IsFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

class Installer {
public:
    explicit Installer(InstallerSetup& setup)
        : s_(setup), screen_(setup.screen), sheets_(setup.sheets), errors_(setup.errors), memory_(setup.errors) {}

    int Run();

private:
    void Exit();
    void Sequence();
    void StartUp();
    std::string DefaultSource() const;
    void PromptSource();
    std::string DefaultDestination() const;
    bool PromptDestination(bool openBox, bool firstPass);
    // "" when accepted, else why not.
    std::string AcceptDestination(const std::string& typed);
    void ShowRefusal(const std::string& why);
    void ReadIdentity();
    bool EnoughSpace();
    std::FILE* RequireDisk(int disk, bool force);
    void DiskPrompt(int disk);
    void CopyDisk(int disk);
    void Extract();
    void CleanUpHost();
    void RegenerateHostTexts();
    void WriteRecord();
    void Finish();
    void ShowProgress(const std::string& text, unsigned position);

    fs::path SourceFile(const std::string& name) const;

    InstallerSetup& s_;
    Screen& screen_;
    support::Sheets& sheets_;
    support::Errors& errors_;
    support::Allocator memory_;

    // Run releases whatever these pointers and memberTable_ still hold, so a release anywhere else
    // must also set the pointer to null.
    uint8_t* promptSave_ = nullptr;
    uint8_t* renameSave_[2] = {nullptr, nullptr};
    char* memberTable_ = nullptr;

    bool autostart_ = true;
    std::string source_;
    std::string destination_;
    OldDirectory oldState_ = OldDirectory::kNone;
    DiskIdentity identity_;
    std::string updateAll_;
    std::vector<std::string> archives_;
    size_t archiveCapacity_ = 1;
    bool copying_ = true;
    unsigned files_ = 0;
    int barDrawn_ = 0;
    RenameList renames_;
    std::string releaseNotes_;
    std::vector<std::string> kept_;  // the operator's files UPDATE ALL replaced
    bool refusalShown_ = false;
};

int Installer::Run() {
    int status = kExitDone;
    try {
        Sequence();
    } catch (const Leave& l) {
        status = l.status;
    }
    Exit();
    for (uint8_t* b : {promptSave_, renameSave_[0], renameSave_[1]}) memory_.release(b);
    memory_.release(memberTable_);
    return status;
}

// Every way out: the cursor under the last row, its normal shape, plain
// text; the screen is left as it is.
void Installer::Exit() { support::ExitScreen(screen_); }

void Installer::StartUp() {
    screen_.initialise();
    // The exit routine and the recovery are set up before the first allocation, because memory_
    // was built on errors_.
    errors_.setExitRoutine([this] { Exit(); });
    errors_.armRecovery();
    promptSave_ = static_cast<uint8_t*>(memory_.allocate(kSaveBuffer));
    renameSave_[0] = static_cast<uint8_t*>(memory_.allocate(kSaveBuffer));
    renameSave_[1] = static_cast<uint8_t*>(memory_.allocate(kSaveBuffer));
    memberTable_ = static_cast<char*>(memory_.allocateZeroed(kMaxMembers * kMemberSlot));
}

// The program's own folder, upper case, without its final backslash.
std::string Installer::DefaultSource() const {
    std::string path = support::PathPart(support::PathPartKind::DriveAndDirectory, s_.programPath, 256);
    support::UpperCase(path);
    if (!path.empty()) path.pop_back();
    if (path.size() > kMaxPath) path.resize(kMaxPath);
    return path;
}

void Installer::Sequence() {
    StartUp();
    // With this argument Finish shows the completion box instead of queuing the start command.
    if (!s_.arguments.empty() && support::SameText(s_.arguments[0], "NOBBS")) autostart_ = false;
    source_ = DefaultSource();

    screen_.detectColour();
    sheets_.monochrome(screen_);
    screen_.showImage(sheets_[box::kBackground.sheet]);
    sheets_.open(screen_, box::kTitle);
    sheets_.open(screen_, box::kSource);
    sheets_.open(screen_, box::kHint);
    PromptSource();

    destination_ = DefaultDestination();
    // Each round asks for a destination, reads disk 1 and checks the space. Too little space
    // starts another round, in which only the hint is opened because the destination box is still
    // on the screen.
    bool firstPass = true;
    for (;;) {
        // A refused destination is edited again in the box as it stands.
        bool open = true;
        while (!PromptDestination(open, firstPass)) open = false;
        firstPass = false;
        // The hint goes: rows 15 to 18 of the background again.
        const int from = support::CellOffset(0, 15);
        // Four rows of kColumns cells at two bytes each, character and attribute: 640 bytes for 80
        // columns.
        screen_.showBytes(sheets_[box::kBackground.sheet].data() + from, from, 4 * 2 * support::kColumns);
        ReadIdentity();
        // The rename is offered only if the disk asks for the check and AcceptDestination found an
        // old directory.
        if (identity_.check() && oldState_ != OldDirectory::kNone)
            RenameOldDirectory(screen_, sheets_, errors_, s_.drives, oldState_, destination_, renameSave_);
        if (EnoughSpace()) break;
    }
    // The destination is final: the rename dialog's buffers are not needed
    // while archives are copied and children run.
    for (uint8_t*& b : renameSave_) {
        memory_.release(b);
        b = nullptr;
    }

    // The first word of the identity serves as the language here. If the question is not asked,
    // updateAll_ stays empty and is passed on to the member rules like that.
    if (!identity_.words[0].empty() && LanguageConfigured(fs::current_path().string(), identity_.words[0]))
        updateAll_ = AskTextBlockUpdate(screen_, sheets_, identity_.words[0]);

    sheets_.open(screen_, box::kProgress);
    files_ = static_cast<unsigned>(std::max(0L, identity_.files));
    renames_.Load(SourceFile("RENAME.LST").string());
    archiveCapacity_ = static_cast<size_t>(std::max(1L, identity_.disks));
    // ReadIdentity has already made sure of disk 1. For 3 disks the order is copy 1, require 2,
    // copy 2, require 3, copy 3. The file RequireDisk returns only proves that the disk is in, so
    // it is closed at once.
    for (int disk = 1; disk <= identity_.disks; ++disk) {
        CopyDisk(disk);
        if (disk < identity_.disks) std::fclose(RequireDisk(disk + 1, false));
    }
    // Must precede Extract, so that the progress counts the archives really copied.
    copying_ = false;
    fs::path pkunzip = SourceFile("pkunzip.exe");
    if (IsFile(pkunzip.string())) {
        // ExtractMember starts ./pkunzip.exe, so the copy and its mode have to be in place before
        // Extract.
        s_.files.copyFile(pkunzip, "pkunzip.exe");
        // On this system a program is a program by its mode, not its name.
        std::error_code ec;
        fs::permissions("pkunzip.exe", fs::status(pkunzip, ec).permissions(), ec);
    }
    Extract();
    CleanUpHost();
    if (!releaseNotes_.empty()) ShowReleaseNotes(screen_, sheets_, Local(releaseNotes_));
    memory_.release(memberTable_);
    memberTable_ = nullptr;
    archives_.clear();
    RegenerateHostTexts();
    WriteRecord();
    Finish();
}

void Installer::PromptSource() {
    std::string text = source_;
    screen_.setOrigin(box::kSource.column, box::kSource.row);
    if (!support::EditField(screen_, 2, 2, 45, text, support::PathFilter,
                            support::kFieldUpper | support::kFieldInWindow))
        throw Leave{kExitEscape};
    // An empty field stands for the current directory of the current drive.
    if (text.empty()) text = s_.drives.CurrentDirectory(s_.drives.CurrentDrive());
    // SourceFile appends names directly, so the text must end in a separator: C:\INST becomes
    // C:\INST\, while A: stays as it is and gives A:disk1.did.
    if (!text.empty() && text.back() != ':' && text.back() != '\\') text += '\\';
    source_ = text;
}

// Resolved anew on each call, because the drive may hold another folder after a disk change. An
// empty result means the path could not be resolved, and callers test for it.
fs::path Installer::SourceFile(const std::string& name) const {
    auto resolved = dos::ResolvePath(s_.drives, source_ + name);
    return resolved.ok() ? *resolved : fs::path();
}

std::string Installer::DefaultDestination() const {
    const std::string drive = support::PathPart(support::PathPartKind::Drive, s_.programPath, 3);
    struct Flag {
        const char* file;
        const char* destination;
    };
    const Flag flags[] = {{"NT.FLG", "C:\\VAVIVANT"}, {"TSDEV.FLG", "C:\\TSDEV"}, {"TSMAN.FLG", "C:\\TSMAN"}};
    // The first flag file found decides, so the order of the table matters if several exist.
    for (const Flag& f : flags) {
        auto resolved = dos::ResolvePath(s_.drives, drive + f.file);
        if (resolved.ok() && IsFile(resolved->string())) return f.destination;
    }
    return "C:\\VAVIVA";
}

bool Installer::PromptDestination(bool openBox, bool firstPass) {
    // After a space failure the destination box is part of the screen put
    // back, and only the hint comes again.
    if (openBox) sheets_.open(screen_, firstPass ? box::kDestination : box::kHint);
    screen_.setOrigin(box::kDestination.column, box::kDestination.row);
    std::string text = destination_;
    if (!support::EditField(screen_, 2, 2, 45, text, support::PathFilter,
                            support::kFieldUpper | support::kFieldInWindow))
        throw Leave{kExitEscape};
    destination_ = text;
    std::string why = AcceptDestination(text);
    ShowRefusal(why);
    if (why.empty()) return true;
    screen_.beep();
    return false;
}

// Why a destination was refused, on the row under the hint's shadow; the
// background again once there is nothing to say.
void Installer::ShowRefusal(const std::string& why) {
    const int row = box::kHint.row + 4;
    const int from = support::CellOffset(0, row);
    if (refusalShown_) screen_.showBytes(sheets_[box::kBackground.sheet].data() + from, from, 2 * support::kColumns);
    refusalShown_ = !why.empty();
    if (why.empty()) return;
    std::string line = " " + why + " ";
    if (line.size() > support::kColumns - 2) line.resize(support::kColumns - 2);
    screen_.setAttribute(kOnRed);
    screen_.printAt(static_cast<int>((support::kColumns - line.size()) / 2), row, "%s", line.c_str());
}

std::string Installer::AcceptDestination(const std::string& typed) {
    oldState_ = OldDirectory::kNone;
    if (support::EndsWith(typed, "\\RIZE6")) {
        oldState_ = OldDirectory::kDestination;
    } else if (typed.size() >= 2 && typed[1] == ':' && s_.drives.Has(typed[0])) {
        auto old = dos::ResolvePath(s_.drives, typed.substr(0, 2) + "\\RIZE6");
        std::error_code ec;
        if (old.ok() && fs::is_directory(*old, ec)) oldState_ = OldDirectory::kOnDrive;
    }
    std::string path = typed;
    if (path.empty()) path = s_.drives.CurrentDirectory(s_.drives.CurrentDrive());
    if (!path.empty() && path.back() != ':' && path.back() != '\\') path += '\\';
    if (!path.empty() && path.back() == '\\') path.pop_back();
    if (path.size() < 2 || path[1] != ':') return "A destination begins with a drive letter and a colon: C:\\VAVIVA";
    if (!s_.drives.Has(path[0]) || !s_.drives.SetCurrentDrive(path[0]).ok())
        return std::string("There is no drive ") + static_cast<char>(std::toupper(static_cast<unsigned char>(path[0]))) +
               ":";
    if (path.size() > 2 && !s_.drives.ChangeDirectory(path).ok()) {
        // A file of that name is the operator's: it is never replaced.
        auto there = dos::ResolvePath(s_.drives, path);
        std::error_code ec;
        if (there.ok() && fs::exists(*there, ec) && !fs::is_directory(*there, ec))
            return path + " is a file, not a directory; type another path";
        base::Status made = s_.drives.MakeDirectory(path);
        if (!made.ok()) {
            std::string reason = made.message();
            if (reason.rfind(path + ": ", 0) == 0) reason.erase(0, path.size() + 2);
            return path + " cannot be made: " + reason;
        }
        if (!s_.drives.ChangeDirectory(path).ok()) return path + " cannot be entered";
    }
    if (!EnterCurrentDirectory(s_.drives)) return path + " cannot be entered";
    destination_ = path;
    return {};
}

void Installer::ReadIdentity() {
    std::FILE* file = RequireDisk(1, false);
    for (;;) {
        std::string text;
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < 4096) text.append(buffer, n);
        std::fclose(file);
        identity_ = ReadDiskIdentity(text);
        // Four fields are the three numbers and at least one word.
        if (identity_.fields >= 4) return;
        // The file is there but says too little: the operator is shown the
        // prompt for disk 1 as if it were the wrong disk.
        screen_.beep();
        // Forced, because the file does exist: without the flag RequireDisk would return it again
        // at once and this loop would never reach the operator.
        file = RequireDisk(1, true);
    }
}

bool Installer::EnoughSpace() {
    // Rounded up to whole kilobytes: 1025 bytes need 2. The message below therefore shows a
    // multiple of 1024.
    const int64_t needed = (identity_.bytes + 1023) / 1024;
    const int64_t free = s_.freeKilobytes ? s_.freeKilobytes(fs::current_path()) : support::FreeSpace(fs::current_path());
    if (free >= needed) return true;
    screen_.setCursorShape(0);
    // The saved picture includes the destination box, which is why PromptDestination need not draw
    // it again after a failure.
    screen_.saveBytes(promptSave_, 0, kSaveBuffer);
    sheets_.open(screen_, box::kNoSpace);
    screen_.setAttribute(kOnRed);
    screen_.printAt(18, 16, "%s bytes are needed, but only %s", std::to_string(needed * 1024).c_str(),
                    std::to_string(std::max<int64_t>(free, 0) * 1024).c_str());
    if (screen_.readKey() == key::kEsc) throw Leave{kExitEscape};
    screen_.showBytes(promptSave_, 0, kSaveBuffer);
    destination_.clear();
    screen_.setCursorShape(1);
    return false;
}

// Returns an open file that the caller must close, never null. The only way out without the disk
// is Esc, which DiskPrompt turns into a Leave. With force the prompt comes first even if the file
// can be opened.
std::FILE* Installer::RequireDisk(int disk, bool force) {
    const std::string name = "disk" + std::to_string(disk) + ".did";
    if (!force) {
        fs::path path = SourceFile(name);
        if (std::FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "r")) return f;
    }
    for (;;) {
        DiskPrompt(disk);
        fs::path path = SourceFile(name);
        if (std::FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "r")) return f;
    }
}

void Installer::DiskPrompt(int disk) {
    screen_.setCursorShape(0);
    screen_.saveBytes(promptSave_, 0, kSaveBuffer);
    sheets_.open(screen_, box::kDiskPrompt);
    screen_.setAttribute(kOnCyan);
    screen_.printInWindow(25, 1, "%d", disk);
    screen_.printInWindow(19, 2, "%c", source_.empty() ? 'C' : source_[0]);
    if (screen_.readKey() == key::kEsc) throw Leave{kExitEscape};
    screen_.showBytes(promptSave_, 0, kSaveBuffer);
    screen_.refresh();
    // Called after the key and before RequireDisk tries again, so the callback can put the next
    // disk's folder on the drive in time.
    if (s_.diskInserted) s_.diskInserted(disk);
}

void Installer::CopyDisk(int disk) {
    fs::path folder = SourceFile("");
    support::Finder finder;
    if (folder.empty() || !finder.first(folder, "*.zip", 0)) return;
    do {
        const std::string name = finder.entry().name;
        // Later disks may show the same files, for instance when all disks were copied into one
        // folder; the second pass then copies nothing. The continue goes to finder.next(), not
        // past it.
        if (disk > 1 && std::find(archives_.begin(), archives_.end(), name) != archives_.end()) continue;
        // With more archives than disks the expected total grows by one at a time, so the position
        // never exceeds it.
        if (archives_.size() == archiveCapacity_) ++archiveCapacity_;
        ShowProgress("Copying " + name, static_cast<unsigned>(archives_.size()));
        archives_.push_back(name);
        s_.files.copyFile(folder / name, name);
    } while (finder.next());
}

void Installer::ShowProgress(const std::string& text, unsigned position) {
    screen_.setCursorShape(0);
    const int x = box::kProgress.column, y = box::kProgress.row;
    screen_.setAttribute(kOnBlue);
    // Padded and cut to 26 characters, so a short name wipes out a longer one before it.
    screen_.printAt(x + 3, y + 2, "%-26s", (text + "...").substr(0, 26).c_str());
    unsigned archives = static_cast<unsigned>(copying_ ? archiveCapacity_ : archives_.size());
    Progress p = ProgressAt(position, archives, files_);
    screen_.printAt(x + 11, y + 6, "%3u", p.percent);
    // The bar only ever grows, also when more members than announced make
    // the share of each one smaller.
    int half = std::min<int>(static_cast<int>(p.halfCells), 2 * kBarCells);
    if (half > barDrawn_) {
        screen_.setAttribute(kBar);
        // Drawn from the left each time: 27 half cells are 13 full blocks and one left half block.
        std::string cells(static_cast<size_t>(half / 2), '\xDB');
        if (half % 2) cells.push_back('\xDD');
        screen_.printAt(x + 4, y + 5, "%s", cells.c_str());
        barDrawn_ = half;
    }
    screen_.refresh();
}

void Installer::Extract() {
    MemberHooks hooks;
    hooks.progress = [this](const std::string& text, unsigned position) { ShowProgress(text, position); };
    hooks.fatal = [this](const std::string& text) { errors_.fatal("%s", text.c_str()); };
    hooks.context = [this](const std::string& text) { errors_.setContext(text); };
    hooks.uniqueName = [this](const std::string& pattern) { return support::UniqueName(pattern, true, &errors_); };
    hooks.extract = [](const std::string& archive, const std::string& member) { return ExtractMember(archive, member); };
    MemberRules rules(renames_, hooks);

    // Every archive is read before any member is touched: a disk that lacks
    // an archive, or one cut short, would otherwise leave a board half
    // upgraded that calls itself complete.
    std::vector<MemberList> lists;
    size_t found = 0;
    for (const std::string& archive : archives_) {
        lists.push_back(ListMembers(Local(archive), archive));
        if (!lists.back().error.empty()) errors_.fatal("%s", lists.back().error.c_str());
        found += lists.back().members.size();
    }
    if (identity_.files > 0 && found < static_cast<size_t>(identity_.files))
        errors_.fatal("The disks hold %zu of the %ld files of this release:\nan archive is missing or damaged.\n"
                      "Nothing has been unzipped.",
                      found, identity_.files);

    unsigned counter = 0;
    const unsigned archives = static_cast<unsigned>(archives_.size());
    for (size_t a = 0; a < archives_.size(); ++a) {
        const std::string& archive = archives_[a];
        const MemberList& list = lists[a];
        // The member table holds the names while the archive is worked on.
        for (size_t i = 0; i < list.members.size(); ++i)
            support::BoundedCopy(memberTable_ + i * kMemberSlot, list.members[i].c_str(), kMemberSlot);
        for (size_t i = 0; i < list.members.size(); ++i) {
            ++counter;
            files_ = std::max(files_, counter);
            rules.Apply(memberTable_ + i * kMemberSlot, archive, updateAll_, archives + counter);
        }
    }
    releaseNotes_ = rules.releaseNotes();
    kept_ = rules.keptFiles();
}

void Installer::CleanUpHost() {
    for (const char* name : {"tssint.ref", "tssintcs.ref", "tssmdf.ref", "bbs.bat"}) {
        std::string local = Local(name);
        if (IsFile(local)) std::remove(local.c_str());
    }
    // A new name is made as DOS writes names, in upper case: the host and
    // its start command look for VAVIVA.CFG.
    std::string from = Local("prmbbs.cfg"), to = Local("VAVIVA.CFG");
    // RENAME_NOREPLACE keeps an existing VAVIVA.CFG, so the operator's settings survive;
    // prmbbs.cfg then stays under its own name.
    if (IsFile(from) && !to.empty())
        renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

void Installer::RegenerateHostTexts() {
    std::string msg = Local("tssprime.msg"), mcv = Local("tssprime.mcv");
    if (!IsFile(msg)) return;
    if (IsFile(mcv)) {
        auto a = dos::FileTimestamp(msg), b = dos::FileTimestamp(mcv);
        if (a.ok() && b.ok() && *a == *b) return;
        std::remove(mcv.c_str());
    }
    std::string compiler = Local("ZOVADA.EXE");
    if (dos::RunProgram("./" + compiler.substr(compiler.rfind('/') + 1), {"tssprime"}, {}, dos::Streams::kQuiet) < 0)
        errors_.fatal("Error generating TSSPRIME.MCV!");
}

// Writes the source with its final separator and the destination without one. If the file cannot
// be opened, the installation goes on without a record.
void Installer::WriteRecord() {
    std::string path = Local("PAXIREC.TXT");
    std::FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "w");
    if (!f) return;
    std::fprintf(f, "%s\n%s\n", source_.c_str(), destination_.c_str());
    std::fclose(f);
}

void Installer::Finish() {
    const bool start = autostart_ && !identity_.nobbs();
    // Files UPDATE ALL replaced are named before the board starts, so the
    // operator learns where his own texts went.
    if (!start || !kept_.empty()) {
        screen_.showImage(sheets_[box::kBackground.sheet]);
        sheets_.open(screen_, box::kTitle);
        sheets_.open(screen_, box::kCompletion);
        screen_.setAttribute(kOnBlue);
        int row = box::kCompletion.row + 7;
        for (const std::string& kept : kept_) {
            if (row > 22) break;
            std::string name = kept.substr(0, kept.rfind(".OLD"));
            std::string line = " Your old " + name + " is kept as " + kept + " ";
            if (line.size() > 78) line.resize(78);
            screen_.printAt(static_cast<int>((support::kColumns - line.size()) / 2), row++, "%s", line.c_str());
        }
        screen_.readKey();
    }
    if (start) for (char c : {'T', 'S', '\r'}) s_.bios.store(static_cast<uint8_t>(c));
}

}  // namespace

// Looks at the last word read: with 5 fields that is words[1].
bool DiskIdentity::check() const {
    return fields >= 4 && support::SameText(words[fields - 4], "CHECK");
}

// A lone word may be NOBBS itself; with two or more words it has to be the second. In "3 120
// 900000 ENGLISH NOBBS CHECK" both this and check() hold.
bool DiskIdentity::nobbs() const {
    if (fields == 4) return support::SameText(words[0], "NOBBS");
    return fields >= 5 && support::SameText(words[1], "NOBBS");
}

// Expects three numbers and then up to three words. Reading stops at the first number that is
// missing or malformed, and fields tells how many values were taken, so callers must look at it
// first.
DiskIdentity ReadDiskIdentity(const std::string& text) {
    DiskIdentity id;
    std::istringstream in(text);
    std::string token;
    auto number = [&](int64_t& value) {
        if (!(in >> token)) return false;
        char* end = nullptr;
        // strtoll reports overflow only through errno, which must be cleared first. Testing *end
        // refuses a token such as 12x.
        errno = 0;
        long long v = std::strtoll(token.c_str(), &end, 10);
        if (end == token.c_str() || *end || errno) return false;
        value = v;
        return true;
    };
    int64_t disks = 0, files = 0, bytes = 0;
    if (!number(disks)) return id;
    id.disks = static_cast<long>(disks), id.fields = 1;
    if (!number(files)) return id;
    id.files = static_cast<long>(files), id.fields = 2;
    if (!number(bytes)) return id;
    id.bytes = bytes, id.fields = 3;
    // Longer words are cut, not refused; NOBBS and CHECK just fit the limit of 5.
    const size_t limits[] = {15, 5, 5};
    for (int i = 0; i < 3 && (in >> token); ++i) {
        if (token.size() > limits[i]) token.resize(limits[i]);
        id.words[i] = token;
        id.fields = 4 + i;
    }
    return id;
}

int RunInstaller(InstallerSetup& setup) {
    Installer installer(setup);
    return installer.Run();
}

}  // namespace tidings::flow
