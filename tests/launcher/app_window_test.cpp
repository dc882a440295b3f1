/*
 * Checks how the launcher sizes its window, finds msedge.exe and builds the command line for it.
 * Sizing, path search and arguments run on literal inputs, with a lookup function over a map in
 * place of the real environment. The screen size alone is read from the running system, so its
 * expected value is picked at compile time. A geometry is written as width, height, x, y.
 */
#include "app_window.hpp"

#include <gtest/gtest.h>

#include <map>

#include "platform/system_metrics.hpp"

namespace {

using app_window::Geometry;
using app_window::ScreenSize;

struct GeometryCase {
  ScreenSize screen;
  Geometry expected;
};

class WindowGeometryTest : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(WindowGeometryTest, SizesAndCentres) {
  EXPECT_EQ(app_window::windowGeometry(GetParam().screen), GetParam().expected)
      << GetParam().screen.width << "x" << GetParam().screen.height;
}

// The expected width is the smaller of 1260 and the screen less 40, the height the smaller of 780
// and the screen less 60, centred with halves rounded down. So 1366x768 gives 1260x708 at x (1366
// - 1260) / 2 = 53, y 30, and 1301 leaves an odd 41, giving x 20. At 940x660 the window is
// 900x600; one pixel less each way and it fills the screen from 0,0.
INSTANTIATE_TEST_SUITE_P(
    Screens, WindowGeometryTest,
    ::testing::Values(GeometryCase{{1920, 1080}, {1260, 780, 330, 150}},
                      GeometryCase{{1366, 768}, {1260, 708, 53, 30}},
                      GeometryCase{{1280, 720}, {1240, 660, 20, 30}},
                      GeometryCase{{1024, 768}, {984, 708, 20, 30}},
                      GeometryCase{{940, 660}, {900, 600, 20, 30}},
                      GeometryCase{{939, 659}, {939, 659, 0, 0}},
                      GeometryCase{{800, 600}, {800, 600, 0, 0}},
                      GeometryCase{{1301, 841}, {1260, 780, 20, 30}},
                      GeometryCase{{1300, 840}, {1260, 780, 20, 30}},
                      GeometryCase{{1299, 839}, {1259, 779, 20, 30}}));

// The screen the tests run on: the Wine session's virtual display (Xvfb at
// 1920x1080, see tests/wine/wine_session.py) for the Windows build; none at all
// for the POSIX stand-in, which reports an unknown size (0).
#ifdef _WIN32
constexpr ScreenSize kTestScreen{1920, 1080};
#else
constexpr ScreenSize kTestScreen{0, 0};
#endif

TEST(ScreenSizeTest, ReportedSizeOrTheDefaultScreenWhenUnknown) {
  EXPECT_EQ(platform::systemMetric(0), kTestScreen.width);
  EXPECT_EQ(platform::systemMetric(1), kTestScreen.height);
  ScreenSize size = app_window::screenSize();
  // A width of 0 stands for an unknown size, and screenSize must then answer 1366x768 instead of
  // passing the zeros on.
  ScreenSize expected = kTestScreen.width == 0 ? ScreenSize{1366, 768} : kTestScreen;
  EXPECT_EQ(size.width, expected.width);
  EXPECT_EQ(size.height, expected.height);
}

TEST(EdgeCandidatesTest, OrderAndSkippedVariables) {
  std::map<std::string, std::string> env = {{"PROGRAMFILES(X86)", "C:\\Program Files (x86)"},
                                            {"PROGRAMFILES", ""},
                                            {"LOCALAPPDATA", "C:\\Users\\A\\AppData\\Local\\"}};
  // Holds env by reference, so the clear() below changes what this same lookup sees. An unset
  // variable gives nullopt and an empty one an empty string; neither may yield a candidate.
  auto lookup = [&](const std::string& name) -> std::optional<std::string> {
    auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
  // The backslash that ends LOCALAPPDATA must not be doubled when the rest of the path is joined
  // on.
  EXPECT_EQ(app_window::edgeCandidates(lookup, '\\'),
            (std::vector<std::string>{
                "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
                "C:\\Users\\A\\AppData\\Local\\Microsoft\\Edge\\Application\\msedge.exe"}));
  env.clear();
  EXPECT_TRUE(app_window::edgeCandidates(lookup, '\\').empty());
}

// A value that depends on the current directory would have Edge looked up
// wherever the launcher was started from; such a value is passed over.
TEST(EdgeCandidatesTest, ValuesThatAreNotFullPathsArePassedOver) {
  // "C:" and "C:Program Files" depend on the current directory of drive C, and "\Program Files" on
  // the current drive, so none of them is a full path.
  for (const char* relative : {"Program Files", ".\\Edge", "C:", "C:Program Files", "\\Program Files"}) {
    SCOPED_TRACE(relative);
    std::map<std::string, std::string> env = {{"PROGRAMFILES(X86)", relative},
                                              {"PROGRAMFILES", "\\\\server\\share\\Programs"},
                                              {"LOCALAPPDATA", relative}};
    // at() throws for a name missing from the map, so asking for a fourth variable would fail this
    // test.
    auto lookup = [&](const std::string& name) -> std::optional<std::string> { return env.at(name); };
    EXPECT_EQ(app_window::edgeCandidates(lookup, '\\'),
              (std::vector<std::string>{"\\\\server\\share\\Programs\\Microsoft\\Edge\\Application\\msedge.exe"}));
  }
}

TEST(EdgeArgumentsTest, SevenArgumentsInOrder) {
  std::vector<std::string> args = app_window::edgeArguments(
      "C:\\Edge\\msedge.exe", "http://127.0.0.1:18821/", {1260, 780, 330, 150}, "C:\\S\\EdgeProfile");
  EXPECT_EQ(args, (std::vector<std::string>{"C:\\Edge\\msedge.exe", "--app=http://127.0.0.1:18821/",
                                            "--window-size=1260,780", "--window-position=330,150",
                                            "--user-data-dir=C:\\S\\EdgeProfile", "--no-first-run",
                                            "--disable-background-mode"}));
}

}  // namespace
