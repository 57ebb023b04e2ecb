// The texts the board keeps, against its code page (TextCodePage=): which
// record fields are texts comes from the "Record text:" lines of the
// definition files.  `tessera check` reports fields that are not valid in
// the code page, and those that hold UTF-8 from a build that stored a
// terminal's bytes as they came; `tessera convert-text --from utf-8`
// rewrites the latter once, after a backup of each file it changes.
#pragma once

#include <string>
#include <vector>

namespace tessera::server {

// Pre: the current directory is the host directory.  Prints one line for
// each record file whose texts do not all read in the code page; returns
// how many such files there are.
int ReportTexts();

bool IsConvertTextCommand(const std::string& word);
// Pre: as above; args[0] is "convert-text".  The exit status.
int RunConvertText(const std::vector<std::string>& args);

}  // namespace tessera::server
