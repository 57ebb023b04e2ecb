#include <flow/member_rules.hpp>

#include <flow/mdf_update.hpp>
#include <flow/text_merge.hpp>

#include <dos/find.hpp>
#include <dos/letter_case.hpp>
#include <dos/path.hpp>

#include <textblock/message_compiler.hpp>

#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace tidings::flow {
namespace {

// Names from the rename list are cut to this length, that of a full 8.3 name: 8 + 1 + 3.
constexpr size_t kRenameField = 12;
constexpr const char* kUnzipping = "An error was encountered unzipping %s:\nPKUNZIP error number: %d";
constexpr const char* kUpdating = "An error was encountered updating %s:\nPKUNZIP error number: %d";
// Members that stay as installed when they are present; a missing one is treated like an ordinary
// member.
const char* const kKeepList[] = {"PAXAIC.TXT", "PAXGIC.TXT", "PAXSIC.TXT", "TSMCMP.BAT", "TSMCMT.TXT"};

bool Same(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

using dos::Upper;

std::string FilePart(const std::string& name) {
    size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The destination's file for a DOS name (folders in it matched without
// regard to case); "" when the name could leave the destination.
std::string Local(const std::string& name) {
    auto resolved = dos::ResolveConfined(".", name);
    return resolved ? resolved->string() : std::string();
}

// Renames and deletes of files that are not there fail silently, and a
// rename never replaces a file.
void Remove(const std::string& name) {
    std::string local = Local(name);
    if (!local.empty()) std::remove(local.c_str());
}
bool Rename(const std::string& from, const std::string& to) {
    std::string a = Local(from), b = Local(to);
    return !a.empty() && !b.empty() && renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0;
}

// Whether the file `name` would compile as the host compiles text blocks at
// its start; "" when it would, else why not.  A text block the host cannot
// compile leaves a board that does not start.
std::string CompileCheck(const std::string& name) {
    std::string local = Local(name);
    if (local.empty()) return name + ": not in the destination";
    auto checked = compiler::Compile(local, std::nullopt);
    if (checked.ok()) return {};
    std::string why = checked.status().message();
    // The message names the file as the operator sees it.
    if (why.rfind(local, 0) == 0) why = Upper(FilePart(name)) + why.substr(local.size());
    return why;
}

bool SameBytes(const std::string& a, const std::string& b) {
    std::FILE* fa = std::fopen(Local(a).c_str(), "rb");
    std::FILE* fb = fa ? std::fopen(Local(b).c_str(), "rb") : nullptr;
    bool same = fa && fb;
    while (same) {
        char x[4096], y[4096];
        size_t n = std::fread(x, 1, sizeof x, fa), m = std::fread(y, 1, sizeof y, fb);
        if (n != m || std::memcmp(x, y, n) != 0) same = false;
        if (n == 0) break;
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return same;
}

// The first free name of NAME.OLD, NAME.OLD2, NAME.OLD3 ...
std::string KeptName(const std::string& name) {
    std::string kept = name + ".OLD";
    for (int n = 2; Local(kept).empty() || std::filesystem::exists(Local(kept)); ++n)
        kept = name + ".OLD" + std::to_string(n);
    return kept;
}

// The backup of the operator's file could not be made (a file of that name
// is left from an earlier run): nothing is touched.
std::string InTheWay(const std::string& name, const std::string& backup) {
    return "Cannot keep " + Upper(FilePart(name)) + " as " + Upper(FilePart(backup)) + ":\n" +
           (std::filesystem::exists(Local(backup)) ? "a file of that name is in the way; move it and install again."
                                                    : "the file cannot be renamed.");
}

std::string Printf(const char* format, const std::string& name, int number) {
    // snprintf ends the text within the buffer, so a very long name shortens the message instead
    // of overrunning it.
    char text[512];
    std::snprintf(text, sizeof text, format, name.c_str(), number);
    return text;
}

}  // namespace

void RenameList::Load(const std::string& path) {
    // Cleared before the file is opened, so a list that cannot be read leaves no entries and
    // FormerName then answers "" for whatever it is asked.
    entries_.clear();
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return;
    char piece[80];
    while (std::fgets(piece, sizeof piece, f)) {
        std::string line(piece);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        size_t comma = line.find(',');
        Entry e;
        // Without a comma find gives npos, and min turns that into the whole line; the entry then
        // has a former name but no new one.
        e.former = line.substr(0, std::min(comma, line.size()));
        if (comma != std::string::npos) {
            size_t second = line.find(',', comma + 1);
            // The new name ends at a second comma, if there is one, and the rest of the line is
            // dropped. For "A.MSG,B.MSG,note" the commas are at 5 and 11, so 11 - 5 - 1 = 5
            // characters are taken: "B.MSG".
            e.renamed = line.substr(comma + 1, second == std::string::npos ? std::string::npos : second - comma - 1);
        }
        if (e.former.size() > kRenameField) e.former.resize(kRenameField);
        if (e.renamed.size() > kRenameField) e.renamed.resize(kRenameField);
        entries_.push_back(e);
    }
    std::fclose(f);
}

std::string RenameList::FormerName(const std::string& newName) const {
    if (newName.empty()) return {};
    for (const Entry& e : entries_) {
        // Entries without a new name are skipped. The first match wins, so the order of lines in
        // the list matters when a new name occurs twice.
        if (!e.renamed.empty() && Same(e.renamed, newName)) return e.former;
    }
    return {};
}

// Takes the last four characters whatever they are, dot included, so a three letter extension
// compares as ".MSG". "README" gives "ADME", which matches none of the rules, and a name shorter
// than four characters gives "".
std::string MemberRules::Extension(const std::string& name) {
    return name.size() < 4 ? std::string() : Upper(name.substr(name.size() - 4));
}

// Drops the folder, then what follows the last dot, then cuts to the eight characters of a DOS
// name: "SUB\LONGNAMES.MSG" gives "LONGNAME". Case is kept, as the comparisons and the file lookup
// do not depend on it.
std::string MemberRules::BaseName(const std::string& name) {
    std::string file = FilePart(name);
    size_t dot = file.rfind('.');
    if (dot != std::string::npos) file.resize(dot);
    if (file.size() > 8) file.resize(8);
    return file;
}

std::string MemberRules::DisplayName(const std::string& name) {
    std::string file = Upper(FilePart(name));
    if (file.size() > 12) file.resize(12);
    return file;
}

// Hidden files, system files and directories count as absent, and so does a name that would leave
// the destination. The rules therefore treat such a member as not installed.
bool MemberRules::Exists(const std::string& name) {
    std::string local = Local(name);
    if (local.empty()) return false;
    auto entry = dos::DescribeEntry(local);
    if (!entry) return false;
    return !(entry->attribute & (dos::kAttributeHidden | dos::kAttributeSystem | dos::kAttributeDirectory));
}

// Looks at the disk but changes nothing, so Apply must take the whole decision before it moves or
// deletes a file. The order of the tests matters: the extension groups at the top return before
// the general rename rule is reached, and that rule comes before the keep rules.
Decision MemberRules::Decide(const std::string& n) const {
    using A = MemberAction;
    const std::string ext = Extension(n);
    const std::string base = BaseName(n);
    Decision d;
    if (ext == ".MSG") {
        std::string f = renames_.FormerName(n);
        if (f.empty()) {
            d.action = Exists(n) ? A::MA_MERGE_TEXT : A::MA_EXTRACT;
        } else if (Exists(f) && Exists(n)) {
            // Both names are installed. The text under the new name is the one merged; the file
            // under the former name is superseded and goes.
            d.deletes = {f};
            d.action = A::MA_MERGE_TEXT;
        } else if (Exists(n)) {
            d.action = A::MA_MERGE_TEXT;
        } else if (!Exists(f)) {
            d.action = A::MA_EXTRACT;
        } else {
            // The texts exist under the former name alone, so they are taken from there and merged
            // into the member's new name.
            d = {A::MA_MERGE_RENAMED_TEXT, f, {}};
        }
        return d;
    }
    if (ext == ".MDF" || ext == ".DMD") {
        // The list is asked for the .MDF name even when the member is a .DMD, so one entry covers
        // both forms of a definition.
        std::string f = renames_.FormerName(base + ".MDF");
        const std::string mdf = base + ".MDF", dmd = base + ".DMD";
        if (f.empty()) {
            // The .MDF is preferred when both forms are installed. The file named here is the one
            // whose settings are carried over, and it may differ in extension from the member
            // itself.
            if (Exists(mdf)) return {A::MA_UPDATE_DEFINITION, mdf, {}};
            if (Exists(dmd)) return {A::MA_UPDATE_DEFINITION, dmd, {}};
            return d;
        }
        const std::string b = BaseName(f);
        const std::string oldMdf = b + ".MDF", oldDmd = b + ".DMD";
        bool oldThere = Exists(oldMdf) || Exists(oldDmd);
        bool newThere = Exists(mdf) || Exists(dmd);
        // Both former forms are listed without testing which exists, since removing a missing file
        // is silent.
        if (oldThere && newThere) return {A::MA_UPDATE_DEFINITION, Exists(mdf) ? mdf : dmd, {oldMdf, oldDmd}};
        if (newThere) return {A::MA_UPDATE_DEFINITION, Exists(mdf) ? mdf : dmd, {}};
        if (!oldThere) return d;
        return {A::MA_UPDATE_DEFINITION, Exists(oldMdf) ? oldMdf : oldDmd, {}};
    }
    if (ext == ".DOC" || ext == ".CFG" || ext == ".REF" || ext == ".DAT") {
        std::string f = renames_.FormerName(n);
        // The installed file moves to its new name and the member is not unpacked, so its contents
        // survive the update.
        if (!f.empty() && Exists(f)) return {A::MA_KEEP_RENAMED, f, {}};
        return d;
    }
    std::string f = renames_.FormerName(n);
    // The former file is not tested for here, unlike in the groups above: the member is unpacked
    // either way, and removing a missing former file does nothing.
    if (!f.empty()) return {A::MA_EXTRACT_RENAMED, f, {}};
    for (const char* keep : kKeepList) {
        if (Same(n, keep) && Exists(n)) return {A::MA_KEEP_AS_IS, {}, {}};
    }
    if (Same(n, "PAXGSBL.DLL") && Exists("PAXNEWG.SBL") && Exists(n)) return {A::MA_KEEP_AS_IS, {}, {}};
    if (ext == ".CVT") {
        if (Exists(n)) return {A::MA_KEEP_AS_IS, {}, {}};
        // The packed form beside it: the member's folder and base + ".CV_".
        std::string folder = n.substr(0, n.size() - FilePart(n).size());
        while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
        // For "SUB\CONV.CVT" this is "SUB\CONV.CV_"; without a folder it is just "CONV.CV_".
        std::string packed = (folder.empty() ? "" : folder + "\\") + base + ".CV_";
        if (Exists(packed)) return {A::MA_KEEP_AS_IS, {}, {}};
    }
    return d;
}

void MemberRules::Extract(const std::string& archive, const std::string& name, const char* errorText) {
    int result = hooks_.extract(archive, name);
    if (result != 0) hooks_.fatal(Printf(errorText, name, result));
}

void MemberRules::Merge(const std::string& backup, const std::string& installed, const std::string& name,
                        const std::string& archive, const std::string& updateAll) {
    // Whatever stops the merge, the operator's file goes back under its own
    // name as it was, and nothing half-made or temporary stays behind.
    std::string fresh;
    auto fail = [&](const std::string& why) {
        Remove(name);
        if (!fresh.empty()) Remove(fresh);
        Rename(backup, installed);
        hooks_.fatal(why + "\n" + Upper(FilePart(installed)) + " is left as it was.");
    };
    int result = hooks_.extract(archive, name);
    if (result != 0) fail(Printf(kUpdating, name, result));
    fresh = hooks_.uniqueName("nmsg*.new");
    Rename(name, fresh);
    std::string message;
    if (ll_merge1({Local(backup), Local(fresh), Local(name)}, updateAll, &message) != 0) fail(message);
    if (std::string why = CompileCheck(name); !why.empty()) fail(why);
    // A file that is the shipped one byte for byte holds nothing of his.
    const bool asShipped = SameBytes(backup, fresh);
    Remove(fresh);
    if (updateAll.empty() || asShipped) {
        Remove(backup);
        return;
    }
    // UPDATE ALL replaced his texts of that language; his file stays beside
    // the result all the same.
    std::string kept = KeptName(name);
    Rename(backup, kept);
    kept_.push_back(kept);
}

void MemberRules::UpdateDefinition(const std::string& installed, const std::string& name,
                                   const std::string& archive) {
    std::string old = hooks_.uniqueName("nmdf*.old");
    Rename(installed, old);
    std::string fresh;
    auto fail = [&](const std::string& why) {
        Remove(name);
        if (!fresh.empty()) Remove(fresh);
        Rename(old, installed);
        hooks_.fatal(why);
    };
    int result = hooks_.extract(archive, name);
    if (result != 0) fail(Printf(kUpdating, name, result));
    fresh = hooks_.uniqueName("nmdf*.new");
    Rename(name, fresh);
    std::string message;
    if (updmdf(Local(old), Local(fresh), Local(name), &message) != 0) fail(message);
}

void MemberRules::Apply(const std::string& n, const std::string& archive, const std::string& updateAll,
                        unsigned position) {
    using A = MemberAction;
    Decision d = Decide(n);
    for (const std::string& gone : d.deletes) Remove(gone);
    const std::string display = DisplayName(n);
    switch (d.action) {
        case A::MA_EXTRACT: {
            hooks_.progress("Unzipping " + display, position);
            if (Extension(n) == ".RLN" && releaseNotes_.empty()) releaseNotes_ = n;
            if (Same(n, "ZOVADA.EXE") && Exists(n)) {
                struct stat st;
                std::string local = Local(n);
                if (stat(local.c_str(), &st) == 0) chmod(local.c_str(), st.st_mode | S_IRUSR | S_IWUSR);
            }
            Extract(archive, n, kUnzipping);
            // A text block the host could not compile would leave a board
            // that does not start: the installation stops here instead.
            if (Extension(n) == ".MSG") {
                if (std::string why = CompileCheck(n); !why.empty()) {
                    Remove(n);
                    hooks_.fatal(why + "\nThe copy on the disks is damaged; it was not installed.");
                }
            }
            break;
        }
        case A::MA_EXTRACT_RENAMED:
            hooks_.progress("Unzipping " + display, position);
            Extract(archive, n, kUnzipping);
            Remove(d.other);
            break;
        case A::MA_MERGE_TEXT: {
            hooks_.progress("Updating " + display, position);
            size_t dot = n.find('.');
            std::string backup = n.substr(0, dot) + ".TTT";
            if (!Rename(n, backup)) hooks_.fatal(InTheWay(n, backup));
            Merge(backup, n, n, archive, updateAll);
            break;
        }
        case A::MA_MERGE_RENAMED_TEXT: {
            hooks_.progress("Updating " + display, position);
            std::string backup = BaseName(d.other) + ".TTT";
            if (!Rename(d.other, backup)) hooks_.fatal(InTheWay(d.other, backup));
            Merge(backup, d.other, n, archive, updateAll);
            break;
        }
        case A::MA_UPDATE_DEFINITION:
            hooks_.progress("Updating " + display, position);
            UpdateDefinition(d.other, n, archive);
            break;
        case A::MA_KEEP_RENAMED:
            hooks_.progress("Updating " + display, position);
            Rename(d.other, display);
            break;
        case A::MA_KEEP_AS_IS:
            hooks_.progress(display + " ok as is", position);
            break;
    }
}

}  // namespace tidings::flow
