// What the win32 files of the platform count as a link, from an entry as its
// directory lists it: the one rule both serving and removal go by.
#include <gtest/gtest.h>

#include "platform/win32_support.hpp"

namespace {

struct LinkCase {
  const char* name;
  DWORD attributes;
  DWORD tag;
  bool link;
};

TEST(Win32LinkTest, NameSurrogatesAndUnreadableTagsAreLinks) {
  constexpr DWORD kDirectoryReparse = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  const LinkCase cases[] = {
      {"plain directory", FILE_ATTRIBUTE_DIRECTORY, 0, false},
      {"plain file", FILE_ATTRIBUTE_ARCHIVE, 0, false},
      {"tag without the reparse attribute", FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_SYMLINK, false},
      {"symbolic link to a directory", kDirectoryReparse, IO_REPARSE_TAG_SYMLINK, true},
      {"symbolic link to a file", FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK, true},
      {"junction", kDirectoryReparse, IO_REPARSE_TAG_MOUNT_POINT, true},
      {"unreadable tag", kDirectoryReparse, 0, true},
      {"deduplicated file", FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_DEDUP, false},
      {"cloud-file placeholder", kDirectoryReparse, IO_REPARSE_TAG_CLOUD_1, false},
  };
  for (const LinkCase& c : cases) {
    WIN32_FIND_DATAW entry{};
    entry.dwFileAttributes = c.attributes;
    entry.dwReserved0 = c.tag;
    EXPECT_EQ(platform::win32::isLinkEntry(entry), c.link) << c.name;
  }
}

}  // namespace
