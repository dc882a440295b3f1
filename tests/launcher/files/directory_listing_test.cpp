#include <gtest/gtest.h>

#include "files/directory_listing.hpp"

namespace {

constexpr std::string_view kHead = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";

TEST(DirectoryListingTest, EscapesDisplayNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain.txt", "plain.txt"},
      {"a&b", "a&amp;b"},
      {"<script>", "&lt;script&gt;"},
      {"say \"hi\"", "say &#34;hi&#34;"},
      {"it's", "it&#39;s"},
      {"&amp;", "&amp;amp;"},
  };
  for (auto [name, escaped] : cases) EXPECT_EQ(files::escapeHtml(name), escaped) << name;
}

TEST(DirectoryListingTest, SortsByBytesAndLinksEncodedNames) {
  std::vector<platform::DirectoryEntry> entries = {
      {"b.txt", false},
      {"\xC3\xB1.txt", false},  // ñ sorts after every ASCII name
      {"a dir", true},
      {"Zed", false},
      {"<x> & \"y\" 'z'.html", false},
      {"100%?#.txt", false},
      {"keep-_.~$&+,;=@:.txt", false},
      {".hidden", false},
  };
  std::string expected = std::string(kHead) +
                         "<a href=\".hidden\">.hidden</a>\n"
                         "<a href=\"100%25%3F%23.txt\">100%?#.txt</a>\n"
                         "<a href=\"%3Cx%3E%20&amp;%20%22y%22%20%27z%27.html\">&lt;x&gt; &amp; &#34;y&#34; &#39;z&#39;.html</a>\n"
                         "<a href=\"Zed\">Zed</a>\n"
                         "<a href=\"a%20dir/\">a dir/</a>\n"
                         "<a href=\"b.txt\">b.txt</a>\n"
                         "<a href=\"keep-_.~$&amp;+,;=@:.txt\">keep-_.~$&amp;+,;=@:.txt</a>\n"
                         "<a href=\"%C3%B1.txt\">\xC3\xB1.txt</a>\n"
                         "</pre>\n";
  EXPECT_EQ(files::directoryListingPage(entries), expected);
}

// The link is percent-encoded first, and "&" is the one byte that encoding keeps
// which HTML would read as the start of a character reference inside the
// attribute; quotes, "<" and ">" are encoded. The href an HTML parser hands the
// browser must be exactly the encoded name.
TEST(DirectoryListingTest, LinksSurviveTheHtmlParserAsEncoded) {
  const std::pair<const char*, const char*> cases[] = {
      {"javascript&colon;alert&lpar;1&rpar;", "javascript&amp;colon;alert&amp;lpar;1&amp;rpar;"},
      {"a&lt;b", "a&amp;lt;b"},
      {"a&b", "a&amp;b"},
      {"&amp;", "&amp;amp;"},
      {"x&quot", "x&amp;quot"},         // legacy references end without ";"
      {"&#34;x", "&amp;%2334;x"},       // "#" is encoded, the "&" still escaped
      {"&#x3C;&NewLine;", "&amp;%23x3C;&amp;NewLine;"},
      {"<q>\"it's\"", "%3Cq%3E%22it%27s%22"},
  };
  for (auto [name, href] : cases) {
    std::string line = "<a href=\"" + std::string(href) + "\">" + files::escapeHtml(name) + "</a>\n";
    EXPECT_EQ(files::directoryListingPage({{name, false}}), std::string(kHead) + line + "</pre>\n") << name;
  }
  EXPECT_EQ(files::directoryListingPage({{"d&e", true}}),
            std::string(kHead) + "<a href=\"d&amp;e/\">d&amp;e/</a>\n</pre>\n");
}

TEST(DirectoryListingTest, EmptyDirectoryHasAnEmptyList) {
  EXPECT_EQ(files::directoryListingPage({}), std::string(kHead) + "</pre>\n");
}

}  // namespace
