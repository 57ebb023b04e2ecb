// How each archive member reaches the host directory: extracted as shipped,
// merged with the installed text block, merged into the installed module
// definition, kept as the operator has it but renamed, or left alone.  The
// decision looks at the member's name, the files of the destination (the
// current directory) and the rename list of the distribution.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tidings::flow {

// RENAME.LST: one "FORMER,NEW" pair a line, each name kept to 12 characters.
class RenameList {
public:
    // Reads `path`; a missing file gives an empty list.  Lines are taken in
    // pieces of 79 characters, each piece as a line.
    void Load(const std::string& path);
    // The former name of `newName` (compared without regard to case), or "".
    std::string FormerName(const std::string& newName) const;

    struct Entry {
        std::string former;
        std::string renamed;
    };
    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};

enum class MemberAction {
    MA_EXTRACT,
    MA_EXTRACT_RENAMED,
    MA_MERGE_TEXT,
    MA_MERGE_RENAMED_TEXT,
    MA_UPDATE_DEFINITION,
    MA_KEEP_RENAMED,
    MA_KEEP_AS_IS,
};

struct Decision {
    MemberAction action = MemberAction::MA_EXTRACT;
    std::string other;                 // the former name F, or the installed definition D
    std::vector<std::string> deletes;  // files removed before the action
};

// What the installer needs of its surroundings, so that the rules can be
// tried in a test folder.  `fatal` does not return.
struct MemberHooks {
    std::function<void(const std::string& text, unsigned position)> progress;
    std::function<void(const std::string& text)> fatal;
    // The caller-set context of a fatal error (empty to clear it).
    std::function<void(const std::string& text)> context;
    // A name made from a template with one "*" that no file has yet.
    std::function<std::string(const std::string& pattern)> uniqueName;
    // Extracts one member; the archiver's exit status, -1 when it cannot start.
    std::function<int(const std::string& archive, const std::string& member)> extract;
};

class MemberRules {
public:
    MemberRules(const RenameList& renames, MemberHooks hooks) : renames_(renames), hooks_(std::move(hooks)) {}

    // The decision for member `name` against the files of the current directory.
    Decision Decide(const std::string& name) const;
    // Decides and acts.  Errors go to hooks.fatal.
    void Apply(const std::string& name, const std::string& archive, const std::string& updateAll,
               unsigned position);

    // The first .RLN member extracted as a new file, "" while there is none.
    const std::string& releaseNotes() const { return releaseNotes_; }
    // The operator's files that UPDATE ALL replaced, kept beside the result
    // under these names (NAME.OLD, NAME.OLD2 ...), in the order they were made.
    const std::vector<std::string>& keptFiles() const { return kept_; }

    // Names as the rules see them.
    static std::string Extension(const std::string& name);    // ".MSG", upper case; "" under 4 characters
    static std::string BaseName(const std::string& name);     // without folder and extension, 8 at most
    static std::string DisplayName(const std::string& name);  // without folder, upper case, 12 at most
    // A normal file of the destination: not hidden, not a directory.
    static bool Exists(const std::string& name);

private:
    void Extract(const std::string& archive, const std::string& name, const char* errorText);
    // `installed` is the operator's file as it was named before the backup.
    void Merge(const std::string& backup, const std::string& installed, const std::string& name,
               const std::string& archive, const std::string& updateAll);
    void UpdateDefinition(const std::string& installed, const std::string& name, const std::string& archive);

    const RenameList& renames_;
    MemberHooks hooks_;
    std::string releaseNotes_;
    std::vector<std::string> kept_;
};

}  // namespace tidings::flow
