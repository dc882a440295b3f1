#pragma once
// The uninstall sequence: one question, then every removal is tried in turn
// whatever fails, then one report.
namespace uninstall {

// The whole run; returns when the uninstaller is done.
void runUninstaller();

}  // namespace uninstall
