/*
 * Fixes the exact places where the launcher and the uninstaller look for the installed program,
 * its state and its shortcuts. The paths are computed from a base folder and a separator passed
 * in, so the Windows layout is checked as plain text.
 */
#include "install_layout.hpp"

#include <gtest/gtest.h>

namespace {

TEST(InstallLayoutTest, LauncherPathsHangBelowLocalAppData) {
  // The base ends in a backslash on purpose: the expected paths show it must not be doubled.
  install_layout::LauncherPaths p = install_layout::launcherPaths("C:\\Users\\Ann\\AppData\\Local\\", '\\');
  EXPECT_EQ(p.installDirectory, "C:\\Users\\Ann\\AppData\\Local\\Programs\\Copperfinch-ORCHARDLEXICA-Clean");
  EXPECT_EQ(p.webRoot, p.installDirectory + "\\web");
  EXPECT_EQ(p.startPage, p.installDirectory + "\\web\\index.html");
  EXPECT_EQ(p.stateDirectory, "C:\\Users\\Ann\\AppData\\Local\\Copperfinch-ORCHARDLEXICA-Clean-State");
  EXPECT_EQ(p.portFile, p.stateDirectory + "\\server-port.txt");
  EXPECT_EQ(p.healthKey, p.stateDirectory + "\\health-key");
  EXPECT_EQ(p.browserProfile, p.stateDirectory + "\\EdgeProfile");
}

TEST(InstallLayoutTest, UninstallerPaths) {
  EXPECT_EQ(install_layout::desktopCopy("C:\\Users\\Ann", '\\'),
            "C:\\Users\\Ann\\Desktop\\Copperfinch ORCHARDLEXICA.exe");
  EXPECT_EQ(install_layout::startMenuFolder("C:\\Users\\Ann\\AppData\\Roaming", '\\'),
            "C:\\Users\\Ann\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Copperfinch ORCHARDLEXICA");
  // The product name with a space, as in both paths above, has 11 + 1 + 13 = 25 characters.
  EXPECT_EQ(install_layout::productCaption.size(), 25u);
}

}  // namespace
