// The version number of a module. Every module carries the project's version
// (one number for the whole build, from the root CMakeLists.txt) and exports
// it as zembra_module_version, so that the module that implements an
// interface can be described with its version. A module gets the export by
// writing, once, in one of its own source files:
//
//   ZEMBRA_MODULE_VERSION_EXPORT()
//
// The version is given as the two 32-bit words of a file version: `ms` holds
// major << 16 | minor, `ls` build << 16 | revision.
#pragma once

#include "platform/com/com.h"

// The project version this copy of the shared code was built with.
void zembra_project_version(DWORD* ms, DWORD* ls);

typedef void (*zembra_module_version_fn)(DWORD* ms, DWORD* ls);

// The name of the export describe_interface_module_with_version reads.
constexpr char kModuleVersionExport[] = "zembra_module_version";

#define ZEMBRA_MODULE_VERSION_EXPORT()                             \
  ZEMBRA_EXPORT void zembra_module_version(DWORD* ms, DWORD* ls) { \
    ::zembra_project_version(ms, ls);                              \
  }
