// The target that owns the precompiled header (see CMakeLists.txt) needs a source of its own.
