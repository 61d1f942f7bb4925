// Where a task was posted from: a function name, a source file and a line,
// kept with every posted task for diagnostics (the loop names the task it is
// running, and a log line can name the poster).
//
//   loop.task_runner()->post_task(FROM_HERE, [] { ... });
//   runner->post_task(FROM_HERE_NAMED("CPlexa::Login"), std::move(task));
//
// FROM_HERE names the enclosing function as the compiler knows it (without
// its class); code that wants "class::method" names itself with
// FROM_HERE_NAMED. The texts must outlive the task (string literals do).
#pragma once

#include <string>

namespace platform {

class location {
 public:
  constexpr location() = default;
  constexpr location(const char* function, const char* file, int line)
      : function_(function), file_(file), line_(line) {}

  const char* function_name() const { return function_; }
  const char* file_name() const { return file_; }
  int line_number() const { return line_; }

  // "function@file:line".
  std::string to_string() const {
    return std::string(function_) + "@" + file_ + ":" + std::to_string(line_);
  }

 private:
  const char* function_ = "";
  const char* file_ = "";
  int line_ = 0;
};

}  // namespace platform

#define FROM_HERE ::platform::location(__func__, __FILE__, __LINE__)
#define FROM_HERE_NAMED(name) ::platform::location((name), __FILE__, __LINE__)
