/*
 * Formats each log line once and writes it to standard error, to the log file, or to both. The
 * public writers and fatal_stop all go through write_line, which holds one mutex while it writes;
 * set_log_file swaps the file under the same mutex, so no line can reach a stream that was just
 * closed.
 */
#include "platform/log/log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace platform {

namespace {

std::mutex& log_lock() {
  static std::mutex m;
  return m;
}

// Returns a reference so that set_log_file can replace the stream; read or change it only with
// log_lock() held.
FILE*& log_file() {
  static FILE* f = nullptr;
  return f;
}

const char* level_name(log_level l) {
  switch (l) {
    case log_level::info:
      return "INFO";
    case log_level::warning:
      return "WARNING";
    case log_level::error:
      return "ERROR";
    case log_level::fatal:
      return "FATAL";
  }
  return "?";
}

// Both separators count: "a/b\\c.cpp" gives "c.cpp", and a name without any is returned whole.
const char* base_name(const char* file) {
  const char* b = file;
  for (const char* p = file; *p; ++p)
    if (*p == '/' || *p == '\\')
      b = p + 1;
  return b;
}

void write_line(log_level level, const char* file, int line,
                std::string_view text, bool to_standard_error = true) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::lock_guard<std::mutex> g(log_lock());
  for (FILE* out : {to_standard_error ? stderr : nullptr, log_file()}) {
    if (!out)
      continue;
    // The precision bounds the text, since a string_view need not end in a null. The flush below
    // puts the line out before fatal_stop aborts.
    std::fprintf(out, "[%s %s %s:%d] %.*s\n", stamp, level_name(level),
                 base_name(file), line, static_cast<int>(text.size()),
                 text.data());
    std::fflush(out);
  }
}

}  // namespace

void log_write(log_level level, const char* file, int line,
               std::string_view text) {
  write_line(level, file, line, text);
}

void log_write_to_file(log_level level, const char* file, int line,
                       std::string_view text) {
  write_line(level, file, line, text, false);
}

void set_log_file(const std::string& path) {
  std::lock_guard<std::mutex> g(log_lock());
  if (log_file()) {
    std::fclose(log_file());
    log_file() = nullptr;
  }
  if (!path.empty())
    log_file() = std::fopen(path.c_str(), "a");
}

void fatal_stop(std::string_view text) {
  write_line(log_level::fatal, "fatal", 0, text);
  std::abort();
}

}  // namespace platform
