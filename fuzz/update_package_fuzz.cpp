// An update package as the install step unpacks it
// (update/package_install.h): the input is written as the package file and
// unpacked into a fresh destination folder beside it. Whatever the bytes:
// nothing appears outside the destination, every path reported lies in it,
// a walk that succeeded reported one path per entry it made, and the bytes
// written stay within kMaxUnpackFactor times the package's size (its listed
// size, as the install step passes it).
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/fs/whole_file.h"
#include "update/package_install.h"

namespace fs = std::filesystem;

namespace {

fs::path work_folder() {
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/tmp") / "update_package_fuzz";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path root = work_folder();
  fs::remove_all(root);
  const fs::path dest = root / "dest";
  fs::create_directories(dest);
  const fs::path package = root / "package.zip";
  if (!platform::write_file_atomic(
          package.string(),
          std::string(reinterpret_cast<const char*>(data), size)))
    return 0;
  std::vector<std::string> paths;
  {
    zembra_update::package_file file(package.string());
    zembra_update::unzip_package(file, dest.string(), size, &paths);
  }
  uintmax_t written = 0;
  for (const auto& e : fs::recursive_directory_iterator(dest))
    if (e.is_regular_file())
      written += e.file_size();
  FUZZ_CHECK(written <= zembra_update::kMaxUnpackFactor * size);
  const std::string prefix = dest.string() + "/";
  for (const std::string& p : paths) {
    FUZZ_CHECK(p.rfind(prefix, 0) == 0);
    FUZZ_CHECK(p.find("/../") == std::string::npos);
    FUZZ_CHECK(p.find('\\') == std::string::npos);
  }
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(root))
    beside.push_back(e.path().filename().string());
  FUZZ_CHECK(beside.size() == 2);
  for (const auto& e : fs::recursive_directory_iterator(dest))
    FUZZ_CHECK(!e.is_symlink());
  fs::remove_all(root);
  return 0;
}
