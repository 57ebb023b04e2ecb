/*
 * Puts the client's local path in front of a download request and takes the two apart again: path
 * a.txt and request get 5 become (f="a.txt")get 5.
 */
#include <cslink/download_form.hpp>

namespace cslink {
namespace {

constexpr std::string_view kOpen = "(f=\"";
constexpr std::string_view kClose = "\")";

}  // namespace

std::optional<std::string> EncodeDownload(std::string_view localPath, std::string_view request) {
    // Decoding ends the path at the first closing mark, so a path containing one would be cut
    // short.
    if (localPath.empty() || localPath.find(kClose) != std::string_view::npos) return std::nullopt;
    std::string text;
    text.reserve(kOpen.size() + localPath.size() + kClose.size() + request.size());
    text.append(kOpen).append(localPath).append(kClose).append(request);
    return text;
}

std::optional<DownloadForm> DecodeDownload(std::string_view text) {
    if (!text.starts_with(kOpen)) return std::nullopt;
    size_t close = text.find(kClose, kOpen.size());
    if (close == std::string_view::npos) return std::nullopt;
    return DownloadForm{std::string(text.substr(kOpen.size(), close - kOpen.size())),
                        std::string(text.substr(close + kClose.size()))};
}

}  // namespace cslink
