/*
 * Checks the table that maps a file extension to its media type. Built-in rows come first, then
 * rows from the registry are filtered, given a charset where needed, and added or put in place of
 * built-in ones. Lookups ignore letter case and give nullopt for an unknown extension. The last
 * part checks that the table is built once and shared, using a registry read that counts its calls
 * and holds back the first caller while the other threads arrive.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "files/content_type_table.hpp"

namespace {

using files::ContentTypeRows;

TEST(ContentTypesTest, BuiltInRowsAreFoundExactlyAndFolded) {
  const ContentTypeRows expected = {
      {".avif", "image/avif"},         {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},           {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".jpeg", "image/jpeg"},         {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},  {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},     {".png", "image/png"},
      {".svg", "image/svg+xml"},       {".wasm", "application/wasm"},
      {".webp", "image/webp"},         {".xml", "text/xml; charset=utf-8"},
  };
  EXPECT_EQ(files::builtInContentTypes(), expected);
  files::ContentTypeTable table = files::buildContentTypeTable({});
  for (const auto& [extension, type] : expected) {
    EXPECT_EQ(files::lookupContentType(table, extension), type) << extension;
    std::string upper = extension;
    // toupper is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char first.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(files::lookupContentType(table, upper), type) << upper;
  }
  // An extension must match in full and with its dot: "html" and ".html5" find nothing although
  // ".html" is a row.
  for (const char* unknown : {"", ".", ".txt", ".ico", "html", ".html5"})
    EXPECT_EQ(files::lookupContentType(table, unknown), std::nullopt) << unknown;
}

TEST(ContentTypesTest, RegistryValuesAreFilteredAndGivenACharset) {
  struct Case {
    const char* extension;
    const char* value;
    std::optional<std::string> type;
  };
  // A nullopt means the row is dropped. Text types without a charset get utf-8, other types do
  // not. The type is lowered, as in "TEXT/X-VCard", but parameters keep their spelling. A
  // semicolon, space or equals sign inside quotes is plain text, so q="a;b" is one parameter,
  // while spaces around an equals sign outside quotes are refused. Parameter names are compared
  // without case, so a=1; A=2 is a duplicate. For .js, text/plain is dropped unless it names a
  // charset other than utf-8.
  const Case cases[] = {
      {".foo", "application/x-foo", "application/x-foo"},
      {".xls", "application/vnd.ms-excel", "application/vnd.ms-excel"},
      {".ico", "  image/x-icon\t ", "image/x-icon"},
      {".js", "text/plain", std::nullopt},
      {".js", "text/plain; charset=utf-8", std::nullopt},
      {".js", "text/plain; charset=latin1", "text/plain; charset=latin1"},
      {".js", "application/javascript", "application/javascript"},
      {".txt", "text/plain", "text/plain; charset=utf-8"},
      {".css", "text/css", "text/css; charset=utf-8"},
      {".vcf", "TEXT/X-VCard", "text/x-vcard; charset=utf-8"},
      {".csv", "text/csv; header=present", "text/csv; header=present; charset=utf-8"},
      {".csv", "text/csv;", "text/csv; charset=utf-8"},
      {".htm", "text/html; Charset=\"iso-8859-1\"", "text/html; Charset=\"iso-8859-1\""},
      {".rtf", "text/rtf ; q=\"a;b\"", "text/rtf; q=\"a;b\"; charset=utf-8"},
      {".bad", "", std::nullopt},
      {".bad", "text", std::nullopt},
      {".bad", "text/", std::nullopt},
      {".bad", "/plain", std::nullopt},
      {".bad", "text/pl ain", std::nullopt},
      {".bad", "image/png, image/gif", std::nullopt},
      {".bad", "text/plain; charset", std::nullopt},
      {".bad", "text/plain; =utf-8", std::nullopt},
      {".bad", "text/plain; a=\"open", std::nullopt},
      {".bad", "text/plain; a=1; A=2", std::nullopt},
      {".bad", "te(x)t/plain", std::nullopt},
      {".bad", "text/plain; a=\"\\\n\"", std::nullopt},
      {".bad", "text/plain; a=\"\\\x7F\"", std::nullopt},
      {".esc", "text/plain; a=\"\\\"\\\t\"", "text/plain; a=\"\\\"\\\t\"; charset=utf-8"},
      {".bad", "text/html; charset =utf-8", std::nullopt},
      {".bad", "text/html; charset=\tutf-8", std::nullopt},
      {".bad", "text/csv; header = present", std::nullopt},
      {".eq", "text/plain; a=\"x = y\"", "text/plain; a=\"x = y\"; charset=utf-8"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(files::registryMediaType(c.extension, c.value), c.type) << c.extension << " " << c.value;
}

TEST(ContentTypesTest, RegistryRowsAddToAndReplaceBuiltInRows) {
  // A refused row must leave the built-in one standing, as for .js and .png here. The mixed-case
  // .Bar has to be found in any case, and of two rows for .twice the later one wins.
  files::ContentTypeTable table = files::buildContentTypeTable({
      {".foo", "application/x-foo"},
      {".css", "text/css"},
      {".js", "text/plain"},
      {".png", "not a type"},
      {".Bar", "image/x-bar"},
      {".twice", "application/x-first"},
      {".twice", "application/x-second"},
  });
  const std::pair<const char*, std::optional<std::string>> lookups[] = {
      {".foo", "application/x-foo"},
      {".FOO", "application/x-foo"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".png", "image/png"},
      {".Bar", "image/x-bar"},
      {".bar", "image/x-bar"},
      {".BAR", "image/x-bar"},
      {".twice", "application/x-second"},
      {".other", std::nullopt},
  };
  for (const auto& [extension, type] : lookups) EXPECT_EQ(files::lookupContentType(table, extension), type) << extension;
}

// A leading dot counts too, so ".hidden" is all extension, and "trailing." gives just ".", which
// the table does not know.
TEST(ContentTypesTest, ExtensionIsFromTheLastDot) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.txt", ".txt"}, {"a.tar.gz", ".gz"}, {"noext", ""}, {".hidden", ".hidden"}, {"trailing.", "."}, {"", ""},
  };
  for (auto [name, extension] : cases) EXPECT_EQ(files::extensionOf(name), extension) << name;
}

// The registry read of the test below. It counts its calls and holds the first
// one until every caller has set out and then a little longer, or until a second
// read begins, which only a table built twice lets happen.
constexpr int kFirstCallers = 8;
std::atomic<int> callersSetOut{0};
// Atomic because a table built twice would have two threads in the registry read at once.
std::atomic<int> rowReads{0};

// Tests the condition before the clock, so one that already holds returns at once. Gives false
// when the limit has passed, and may overrun it by about one sleep. The condition is polled while
// other threads change what it reads, so it must read atomics or the like.
template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

ContentTypeRows countedRegistryRows() {
  // Counted before the waits, so that a second reader, if there is one, ends the first one's wait
  // below.
  rowReads.fetch_add(1);
  // Without this wait the first thread could finish the table before the others start, and a
  // missing lock would go unnoticed. A time-out is ignored and the read just goes on.
  waitFor([] { return callersSetOut.load() == kFirstCallers; }, std::chrono::seconds(10));
  // A caller that has set out may not have reached the table yet, so this leaves it 200 ms to get
  // there. A correct run spends that time in full.
  waitFor([] { return rowReads.load() > 1; }, std::chrono::milliseconds(200));
  return {{".copper", "application/x-copperfinch"}};
}

TEST(ContentTypesTest, TableIsBuiltOnceForConcurrentFirstCallers) {
  std::vector<const files::ContentTypeTable*> seen(kFirstCallers);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // The index is copied because the loop changes it. Each thread writes its own slot of a vector
    // sized beforehand, so no lock is needed, and the joins below make the writes visible.
    threads.emplace_back([&seen, i] {
      callersSetOut.fetch_add(1);
      seen[i] = &files::contentTypeTableOnce<countedRegistryRows>();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(rowReads.load(), 1);
  // Compares addresses, not contents: two equal tables would still count as two.
  EXPECT_EQ(std::set<const files::ContentTypeTable*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(files::lookupContentType(*seen[0], ".copper"), "application/x-copperfinch");
  EXPECT_EQ(files::lookupContentType(*seen[0], ".js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(&files::contentTypeTableOnce<countedRegistryRows>(), seen[0]);
  // The call just above came after the table was built, so it must not have read the registry
  // again.
  EXPECT_EQ(rowReads.load(), 1);
}

TEST(ContentTypesTest, ProcessTableIsBuiltFromTheBuiltInRowsAndTheRegistry) {
  const files::ContentTypeTable& table = files::contentTypeTable();
  // The same address shows that a second call returns the very same table, not an equal copy.
  EXPECT_EQ(&files::contentTypeTable(), &table);
  EXPECT_EQ(files::lookupContentType(table, ".js"), "text/javascript; charset=utf-8");
}

}  // namespace
