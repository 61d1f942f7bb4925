/*
 * Formats a failed check's text apart from stopping the process, so that tests can compare the
 * text without dying.
 */
#include "common/base/vexal_assert.h"

#include "platform/log/log.h"

std::string vexal_assert_text(const char* expression,
                              const std::string& detail,
                              const char* file,
                              int line) {
  // A std::string must not be built from a null pointer, so a null expression or file becomes
  // empty text.
  std::string text = expression ? expression : "";
  text += " not true, detail: ";
  text += detail;
  text += " file: ";
  text += file ? file : "";
  text += " line: ";
  text += std::to_string(line);
  return text;
}

void vexal_assert_fail(const char* expression,
                       const std::string& detail,
                       const char* file,
                       int line) {
  platform::fatal_stop(vexal_assert_text(expression, detail, file, line));
}
