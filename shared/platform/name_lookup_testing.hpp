#pragma once
// For tests only: a stand-in for the system's lookup of the name of an open
// entry that always fails, as GetFinalPathNameByHandleW does on file systems that
// do not support it (some network, virtual and shared-folder file systems).
// The product never calls this.
namespace platform::testing {

// While `fail` holds, resolvedName (file_reading.hpp) asks the stand-in and so
// reports every name unknown; false puts the system's lookup back.
void failNameLookups(bool fail);

}  // namespace platform::testing
