// The client's two kinds of check.
//
// A debug check reports a broken expectation and lets the operation go on
// with a neutral result (false, 0, empty text, null):
//
//   if (!ZDCHECK(pref))                 // "Check failed: pref. "
//     return false;
//   ZNOTREACHED("Tried to register duplicate pref " + key);
//                                       // "Check failed: false. Tried to ..."
//
// Its line ("Check failed: " + condition + ". " + message) is written to the
// log with the source file and line while debug checks are enabled (the
// default in Debug builds; SetDebugChecksEnabled switches them). A fatal
// check (ZCHECK) guards programming errors only and ends the process with
// the same text.
//
// Tests read the reported lines through a ScopedCheckCapture, which collects
// every line while it lives, whether or not the log gets them.
//
// Thread-safety: checks may fail on any thread; the capture is guarded by its
// own lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace client_check {

bool DebugChecksEnabled();
void SetDebugChecksEnabled(bool enabled);

// Reports "Check failed: " + condition + ". " + message.
void Report(const char* file,
            int line,
            std::string_view condition,
            std::string_view message);
[[noreturn]] void Fatal(const char* file,
                        int line,
                        std::string_view condition,
                        std::string_view message);

class ScopedCheckCapture {
 public:
  ScopedCheckCapture();
  ScopedCheckCapture(const ScopedCheckCapture&) = delete;
  ScopedCheckCapture& operator=(const ScopedCheckCapture&) = delete;
  ~ScopedCheckCapture();

  std::vector<std::string> lines() const;
  // How many reported lines contain `fragment`.
  int Count(std::string_view fragment) const;
  void Clear();
};

}  // namespace client_check

#define ZDCHECK(cond) \
  ((cond) ? true      \
          : (::client_check::Report(__FILE__, __LINE__, #cond, ""), false))
#define ZDCHECK_MSG(cond, message)                                         \
  ((cond) ? true                                                           \
          : (::client_check::Report(__FILE__, __LINE__, #cond, (message)), \
             false))
#define ZNOTREACHED(message) \
  ::client_check::Report(__FILE__, __LINE__, "false", (message))
#define ZCHECK(cond)                                        \
  do {                                                      \
    if (!(cond))                                            \
      ::client_check::Fatal(__FILE__, __LINE__, #cond, ""); \
  } while (0)
#define ZCHECK_MSG(cond, message)                                  \
  do {                                                             \
    if (!(cond))                                                   \
      ::client_check::Fatal(__FILE__, __LINE__, #cond, (message)); \
  } while (0)
