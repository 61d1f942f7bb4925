// A stand-in for the client in the move tool's tests, copied into a program
// folder as "zembra": started with --glintsync_disk_startup (the tool's
// restart) it appends its arguments to the file named by ZEMBRA_MOVE_RECORD
// and ends; otherwise it takes the client's single-instance lock, says
// "running" in that file and waits to be ended.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tools/move_tool/move_tool_host.h"

int main(int argc, char** argv) {
  const char* record = ::getenv("ZEMBRA_MOVE_RECORD");
  FILE* out = record ? std::fopen(record, "a") : nullptr;
  if (!out)
    return 1;
  if (argc > 1 && std::string(argv[1]) == move_tool::kRestartSwitch) {
    for (int i = 1; i < argc; ++i)
      std::fprintf(out, "%s%s", i > 1 ? " " : "", argv[i]);
    std::fprintf(out, "\n");
    std::fclose(out);
    return 0;
  }
  const std::string lock = move_tool::ClientLockPath();
  std::error_code ec;
  std::filesystem::create_directories(
      std::filesystem::path(lock).parent_path(), ec);
  const int fd = ::open(lock.c_str(),
                        O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
    return 1;
  std::fprintf(out, "running %d\n", static_cast<int>(::getpid()));
  std::fclose(out);
  for (int i = 0; i < 600; ++i)
    ::sleep(1);
  return 0;
}
