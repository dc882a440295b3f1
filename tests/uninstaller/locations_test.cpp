#include "locations.hpp"

#include <gtest/gtest.h>

namespace {

using uninstall::Environment;
using uninstall::Locations;

constexpr const char* kInstall = "Programs\\Copperfinch-ORCHARDLEXICA-Clean";
constexpr const char* kDesktop = "Desktop\\Copperfinch ORCHARDLEXICA.exe";
constexpr const char* kStartMenu = "Microsoft\\Windows\\Start Menu\\Programs\\Copperfinch ORCHARDLEXICA";

std::optional<std::string> below(const char* base, const char* rest) { return std::string(base) + "\\" + rest; }

struct LocationCase {
  const char* name;
  Environment environment;
  Locations expected;
};

void PrintTo(const LocationCase& c, std::ostream* out) { *out << c.name; }

class LocationsTest : public testing::TestWithParam<LocationCase> {};

TEST_P(LocationsTest, EachLocationFromItsOwnVariable) {
  const LocationCase& c = GetParam();
  Locations at = uninstall::locationsFrom(c.environment, '\\');
  EXPECT_EQ(at.installDirectory, c.expected.installDirectory);
  EXPECT_EQ(at.desktopCopy, c.expected.desktopCopy);
  EXPECT_EQ(at.startMenuFolder, c.expected.startMenuFolder);
}

const std::optional<std::string> kNone;

INSTANTIATE_TEST_SUITE_P(
    Cases, LocationsTest,
    testing::Values(
        LocationCase{"all_set",
                     {"C:\\Users\\Ann\\AppData\\Local", "C:\\Users\\Ann\\AppData\\Roaming", "C:\\Users\\Ann"},
                     {below("C:\\Users\\Ann\\AppData\\Local", kInstall), below("C:\\Users\\Ann", kDesktop),
                      below("C:\\Users\\Ann\\AppData\\Roaming", kStartMenu)}},
        LocationCase{"forward_slashes_and_trailing_separator",
                     {"C:/Users/Ann/AppData/Local/", "C:/Users/Ann/AppData/Roaming//", "C:/Users/Ann/"},
                     {below("C:\\Users\\Ann\\AppData\\Local", kInstall), below("C:\\Users\\Ann", kDesktop),
                      below("C:\\Users\\Ann\\AppData\\Roaming", kStartMenu)}},
        LocationCase{"unc_profile",
                     {kNone, kNone, "\\\\server\\home\\ann"},
                     {kNone, below("\\\\server\\home\\ann", kDesktop), kNone}},
        LocationCase{"all_unset", {kNone, kNone, kNone}, {kNone, kNone, kNone}},
        LocationCase{"all_empty", {"", "", ""}, {kNone, kNone, kNone}},
        LocationCase{"local_app_data_missing",
                     {kNone, "C:\\R", "C:\\U"},
                     {kNone, below("C:\\U", kDesktop), below("C:\\R", kStartMenu)}},
        LocationCase{
            "app_data_empty", {"C:\\L", "", "C:\\U"}, {below("C:\\L", kInstall), below("C:\\U", kDesktop), kNone}},
        LocationCase{"user_profile_missing",
                     {"C:\\L", "C:\\R", kNone},
                     {below("C:\\L", kInstall), kNone, below("C:\\R", kStartMenu)}},
        LocationCase{"relative_values", {"AppData\\Local", ".\\Roaming", "..\\Ann"}, {kNone, kNone, kNone}},
        LocationCase{"drive_relative_values", {"C:", "C:Roaming", "D:Ann"}, {kNone, kNone, kNone}},
        LocationCase{"rooted_on_the_current_drive", {"\\Users\\L", "/Users/R", "\\\\\\U"}, {kNone, kNone, kNone}}),
    [](const testing::TestParamInfo<LocationCase>& info) { return std::string(info.param.name); });

}  // namespace
