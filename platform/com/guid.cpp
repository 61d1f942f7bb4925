/*
 * Prints a GUID field by field in upper-case registry form.
 */
#include "platform/com/com.h"

#include <cstdio>

namespace platform {

std::string guid_to_string(const GUID& g) {
  // The text takes 38 characters and a terminator, so 39 bytes are used.
  char buf[40];
  std::snprintf(buf, sizeof buf,
                "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

}  // namespace platform
