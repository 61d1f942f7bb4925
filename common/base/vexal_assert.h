// The failed-check raiser every module uses instead of a debug-only assertion.
// A failed check is a programming error: the text
//   <expression> not true, detail: <detail> file: <file> line: <line>
// goes to the log and standard error, and the process stops. No code handles
// it, so code after a check may assume the condition holds.
#pragma once

#include <string>

[[noreturn]] void vexal_assert_fail(const char* expression,
                                    const std::string& detail,
                                    const char* file,
                                    int line);

// Builds the text a failed check reports (exposed for the fatal path's tests).
std::string vexal_assert_text(const char* expression,
                              const std::string& detail,
                              const char* file,
                              int line);

#define VEXAL_ASSERT(cond)                                                  \
  do {                                                                      \
    if (!(cond))                                                            \
      ::vexal_assert_fail(#cond, std::string("vexal_assert"), __FILE__,     \
                          __LINE__);                                        \
  } while (0)
