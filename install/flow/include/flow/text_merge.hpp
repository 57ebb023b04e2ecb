// The text-block merge: a shipped .MSG file whose texts are taken, language
// by language, from the installed copy wherever the installed copy has them.
//
// The output has the shipped file's options in the shipped order, with the
// shipped leading texts and trailing information.  The installed copy's
// texts win, except for the update-all language (whose shipped texts win
// where the shipped file has them) and for options whose trailing
// information holds "UNUSED*".  An option named LEVELn after a leading text
// "END_UPD" ends the update: the installed file is copied unchanged from
// that option's text to its end.
//
// Memory: the installed file's option names and offsets, and one text at a
// time; texts are re-read from the files by offset, so the files may be of
// any size.  Neither input is changed or deleted here.
#pragma once

#include <string>

namespace tidings::flow {

struct MergeFiles {
    std::string installed;  // the operator's copy (under its backup name)
    std::string shipped;    // the release's copy (under its temporary name)
    std::string output;     // created or truncated
};

// Returns 0, or -1 with the reason in *message (the texts of the merge and
// of the text-block parser; "Disk full!" when the output cannot be written).
// After a failure the output is incomplete; the inputs are untouched.
// `updateAll` is the update-all language, empty for none.
int ll_merge1(const MergeFiles& files, const std::string& updateAll, std::string* message);

}  // namespace tidings::flow
