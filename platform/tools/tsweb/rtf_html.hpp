// An article's rich text as HTML a browser may show: read by the project's
// RTF reader, then written out element by element from the document, so
// that only paragraphs, emphasis, lists and tables come through; links,
// pictures, fonts, colours and anything else the RTF may carry do not.
// Uses Qt Gui: call it on the thread of the QGuiApplication.
#pragma once

#include <optional>
#include <string>

namespace tsweb {

// nullopt when the reader refuses the bytes.
std::optional<std::string> RtfToHtml(const std::string& rtf);

}  // namespace tsweb
