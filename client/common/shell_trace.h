// The shell's step record: start-up and shut-down name each step they take,
// and the browser names each information panel it shows. While
// a ScopedShellTrace lives the names are kept, in order, for tests to
// compare with the documented sequence; otherwise nothing is kept.
//
// Thread-safety: any thread; the record is guarded by its own lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

void ShellStep(std::string_view name);

class ScopedShellTrace {
 public:
  ScopedShellTrace();
  ScopedShellTrace(const ScopedShellTrace&) = delete;
  ScopedShellTrace& operator=(const ScopedShellTrace&) = delete;
  ~ScopedShellTrace();

  std::vector<std::string> steps() const;
  // How many steps equal `name`.
  int Count(std::string_view name) const;
  void Clear();
};
