// Logging with source file and line, and the process's fatal-stop path.
//
// Lines go to standard error and, once set_log_file() names one, to a log
// file as well. Thread-safe: each line is written whole under one lock.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class log_level { info, warning, error, fatal };

void log_write(log_level level, const char* file, int line,
               std::string_view text);

// Appends every later line to `path` too; an empty path stops that.
void set_log_file(const std::string& path);

// Writes a line to the log file alone (nothing when none is set): a note for
// whoever reads the log that is no concern of the user at a terminal.
void log_write_to_file(log_level level, const char* file, int line,
                       std::string_view text);

// Writes `text` to the log and to standard error, then aborts the process.
// This is where a failed consistency check of the system ends.
[[noreturn]] void fatal_stop(std::string_view text);

}  // namespace platform

#define ZLOG_INFO(text) \
  ::platform::log_write(::platform::log_level::info, __FILE__, __LINE__, (text))
#define ZLOG_WARNING(text)                                                 \
  ::platform::log_write(::platform::log_level::warning, __FILE__, __LINE__, \
                        (text))
#define ZLOG_ERROR(text)                                                 \
  ::platform::log_write(::platform::log_level::error, __FILE__, __LINE__, \
                        (text))
