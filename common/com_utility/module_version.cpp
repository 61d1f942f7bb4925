#include "common/com_utility/module_version.h"

// The build defines the four numbers of the project version for this file.
#ifndef ZEMBRA_VERSION_MAJOR
#error "the build must define the project version"
#endif

void zembra_project_version(DWORD* ms, DWORD* ls) {
  if (ms)
    *ms = (DWORD(ZEMBRA_VERSION_MAJOR) << 16) | DWORD(ZEMBRA_VERSION_MINOR);
  if (ls)
    *ls = (DWORD(ZEMBRA_VERSION_PATCH) << 16) | DWORD(ZEMBRA_VERSION_TWEAK);
}
