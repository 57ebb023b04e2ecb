// A request that downloads: (f="LOCALPATH")REQUEST.  The link stores the
// file the module's reply designates under LOCALPATH; the host runs REQUEST.
// The form has no escapes: the path runs to the first `")`, and quotes and
// backslashes inside it are its own characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cslink {

struct DownloadForm {
    std::string path;     // empty when the form names no place to store the file
    std::string request;
};

// Nothing when the path cannot travel in the form: an empty path names no
// place, and one holding `")` would end early and send the rest as the
// request.
std::optional<std::string> EncodeDownload(std::string_view localPath, std::string_view request);

// Nothing when text is a plain request: it does not begin with `(f="` or
// never closes the path.  A form with an empty path is still a download
// (one with nowhere to go), not a request to run as it stands.
std::optional<DownloadForm> DecodeDownload(std::string_view text);

}  // namespace cslink
