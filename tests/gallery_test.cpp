// The gallery's pieces that file names reach: text escaped for HTML, links
// percent-encoded and kept below the page's folder, and that folder found
// from the PATHs. The page itself is tested in a browser
// (tests/gallery/gallery_test.js).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch/gallery.h"
#include "tests/support/process.h"

namespace ulv {
namespace {

namespace fs = std::filesystem;

TEST(Gallery, HtmlTextLeavesNoMarkupAndOnlyUtf8) {
    const struct Case {
        std::string text, html;
    } cases[] = {
        {"chair.mod", "chair.mod"},
        {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
        {"a\" onerror=\"x", "a&quot; onerror=&quot;x"},
        {"&amp;", "&amp;amp;"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8f\xa0", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8f\xa0"},
        // Controls, C1 controls, lone and cut bytes, overlong forms and
        // surrogates: one replacement character each.
        {std::string("a\0b\x1b[2J\x7f", 8), "a&#xFFFD;b&#xFFFD;[2J&#xFFFD;"},
        {"\xc2\x85\xc2\x9f", "&#xFFFD;&#xFFFD;"},
        {"\xe9t\xe9", "&#xFFFD;t&#xFFFD;"},
        {"\xe2\x82", "&#xFFFD;&#xFFFD;"},
        {"\xc0\xbc", "&#xFFFD;&#xFFFD;"},
        {"\xed\xa0\x80", "&#xFFFD;&#xFFFD;&#xFFFD;"},
        {"\xf4\x90\x80\x80", "&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(htmlText(c.text), c.html) << c.text;
}

TEST(Gallery, LinksArePercentEncodedAndStayBelowThePage) {
    const fs::path top = fs::current_path() / "out";
    struct Case {
        fs::path file;
        std::string url;
    };
    std::vector<Case> cases = {
        {top / "a" / "Chair.png", "a/Chair.png"},
        {top / "x y" / "50%#&.png", "x%20y/50%25%23%26.png"},
        {top / fs::u8path(u8"h\u00e9.png"), "h%C3%A9.png"},
        {top / "a" / ".." / "b.png", "b.png"},
        {fs::current_path() / "elsewhere.png", ""},
        {top, ""},
    };
#ifndef _WIN32
    // A colon would start a scheme, a backslash a folder.
    cases.push_back({top / "c:d\\e?.png", "c%3Ad%5Ce%3F.png"});
#endif
    for (const Case& c : cases)
        EXPECT_EQ(relativeUrl(c.file, top), c.url) << c.file;
    EXPECT_EQ(relativeUrl(fs::path("out") / "a.png", "out"), "a.png");
}

TEST(Gallery, CommonFolderOfThePaths) {
    ScratchDir scratch;
    const fs::path dir = scratch.path;
    fs::create_directories(dir / "game" / "props");
    fs::create_directories(dir / "game" / "deep" / "er");
    spit(dir / "game" / "deep" / "er" / "t.mod", {});
    spit(dir / "game" / "a.mod", {});
    const fs::path here = fs::current_path();
    fs::current_path(dir);
    const struct Case {
        std::vector<std::string> paths;
        fs::path folder;
    } cases[] = {
        {{"game"}, "game"},
        {{"game/props", "game/deep/er/t.mod"}, "game"},
        {{"game/deep/er/t.mod"}, fs::path("game") / "deep" / "er"},
        {{"game/props/../deep", "game/deep/er"}, fs::path("game") / "deep"},
        {{"game/a.mod", "."}, "."},
        {{"a.mod"}, "."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(commonFolder(c.paths), c.folder) << c.paths[0];
    // Above the current folder: named whole.
    fs::current_path(dir / "game" / "props");
    EXPECT_EQ(commonFolder({"../deep", "."}), fs::absolute(dir / "game").lexically_normal());
    fs::current_path(here);
}

} // namespace
} // namespace ulv
