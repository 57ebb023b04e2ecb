// The download form: what each side reads from a request text, and that
// what the client builds reads back as it was meant.
#include <cslink/download_form.hpp>

#include <gtest/gtest.h>

using namespace cslink;

namespace {

TEST(DownloadForm, DecodesThePathUpToTheFirstClose) {
    struct Case {
        const char* text;
        std::optional<DownloadForm> want;
    };
    // The path ends at the first quote directly followed by a closing parenthesis. A quote alone
    // does not end it, and a backslash is an ordinary character, so one before the closing quote
    // belongs to the path. The opening must be at the very start and in lower case.
    const Case cases[] = {
        {"(f=\"C:\\TEMP\\A.RTF\")sauf:getarticlertf 7", DownloadForm{"C:\\TEMP\\A.RTF", "sauf:getarticlertf 7"}},
        {"(f=\"\")sauf:articledl 1", DownloadForm{"", "sauf:articledl 1"}},
        {"(f=\"a \"quoted\" name\")sauf:articledl 1", DownloadForm{"a \"quoted\" name", "sauf:articledl 1"}},
        {"(f=\"trailing\\\")x", DownloadForm{"trailing\\", "x"}},
        {"(f=\"first\")then\")more", DownloadForm{"first", "then\")more"}},
        {"(f=\"only.bin\")", DownloadForm{"only.bin", ""}},
        {"(f=\"unclosed", std::nullopt},
        {"(f=\"closed only by a quote\"", std::nullopt},
        {"(f=\"", std::nullopt},
        {"sauf:articledl 1", std::nullopt},
        {" (f=\"x\")sauf:articledl 1", std::nullopt},
        {"(F=\"x\")sauf:articledl 1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<DownloadForm> got = DecodeDownload(c.text);
        // Stops here on a mismatch, so the reads of both values below happen only when both exist.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        EXPECT_EQ(got->path, c.want->path);
        EXPECT_EQ(got->request, c.want->request);
    }
}

TEST(DownloadForm, EncodesOnlyPathsThatReadBackWhole) {
    // The last path ends in a quote, which gives two quotes before the parenthesis. The first is
    // not followed by one, so the path still reads back whole.
    for (const char* path : {"ARTICLE.RTF", "C:\\TEMP\\A.RTF", "/tmp/with \"quotes\"/and\\back", "x\""}) {
        SCOPED_TRACE(path);
        std::optional<std::string> text = EncodeDownload(path, "sauf:articledl 3");
        ASSERT_TRUE(text);
        std::optional<DownloadForm> back = DecodeDownload(*text);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->path, path);
        EXPECT_EQ(back->request, "sauf:articledl 3");
    }
    EXPECT_EQ(EncodeDownload("ARTICLE.RTF", "sauf:getarticlertf 7"), "(f=\"ARTICLE.RTF\")sauf:getarticlertf 7");
    // Refused on building, although a form with an empty path can be read.
    EXPECT_FALSE(EncodeDownload("", "sauf:articledl 3"));
    // Would read back as path a with the request beginning at b, so no text is built.
    EXPECT_FALSE(EncodeDownload("a\")b", "sauf:articledl 3"));
}

}  // namespace
