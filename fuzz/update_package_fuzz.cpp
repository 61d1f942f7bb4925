// An update package as the install step unpacks it
// (update/package_install.h): the package file lies in the destination
// folder, as the downloaded one does, and is unpacked into it. The first
// byte chooses what the rest is:
//   even: the package's bytes themselves;
//   odd:  up to four entries (a name of up to 255 bytes, a length byte and
//         that much data each), made into a package here, stored.
// Whatever the bytes: nothing appears outside the destination, every path
// reported lies in it, no link is made, the package stays as it was, and the
// bytes written stay within kMaxUnpackFactor times the package's size (its
// listed size, as the install step passes it) and the ceiling. A made
// package whose entries are plain files of distinct plain names other than
// the package's unpacks whole, each file holding its data.
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/fs/whole_file.h"
#include "update/package_install.h"

namespace fs = std::filesystem;

namespace {

constexpr char kPackageName[] = "zembra_upgrade.zip";
constexpr uint64_t kCeiling = 8 << 20;

fs::path work_folder() {
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/tmp") / "update_package_fuzz";
}

struct entry {
  std::string name;
  std::string data;
};

// The archive of `entries` (stored) written at `path`; false when minizip
// will not make it (a name it cannot hold).
bool write_zip(const fs::path& path, const std::vector<entry>& entries) {
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zf)
    return false;
  bool ok = true;
  for (const entry& e : entries) {
    zip_fileinfo info = {};
    ok = ok &&
         zipOpenNewFileInZip64(zf, e.name.c_str(), &info, nullptr, 0, nullptr,
                               0, nullptr, 0, 0, 0) == ZIP_OK &&
         (e.data.empty() ||
          zipWriteInFileInZip(zf, e.data.data(),
                              static_cast<unsigned>(e.data.size())) ==
              ZIP_OK) &&
         zipCloseFileInZip(zf) == ZIP_OK;
  }
  return zipClose(zf, nullptr) == ZIP_OK && ok;
}

// Whether every entry is a plain file of one part, the parts distinct and
// none the package's: a package that must unpack whole.
bool plain_files(const std::vector<entry>& entries,
                 std::map<std::string, std::string>* files) {
  for (const entry& e : entries) {
    std::vector<std::string> parts;
    bool folder = false;
    if (e.name.find('\0') != std::string::npos ||
        !zembra_update::split_entry_name(e.name, &parts, &folder) || folder ||
        parts.size() != 1 || parts[0] == kPackageName ||
        !files->emplace(parts[0], e.data).second)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const bool made = in.byte() & 1;
  const fs::path root = work_folder();
  fs::remove_all(root);
  const fs::path dest = root / "dest";
  fs::create_directories(dest);
  const fs::path package = dest / kPackageName;
  std::vector<entry> entries;
  std::map<std::string, std::string> files;
  bool must_unpack = false;
  if (made) {
    for (int i = 0; i < 4 && !in.empty(); ++i) {
      entry e;
      e.name = in.text();
      e.data = in.text();
      entries.push_back(std::move(e));
    }
    // Names minizip cannot write (a NUL ends its C text) are not made.
    for (const entry& e : entries)
      if (e.name.find('\0') != std::string::npos)
        return 0;
    if (!write_zip(package, entries))
      return 0;
    must_unpack = !entries.empty() && plain_files(entries, &files);
  } else if (!platform::write_file_atomic(package.string(), in.rest())) {
    return 0;
  }
  std::string package_bytes;
  FUZZ_CHECK(platform::read_whole_file(package.string(), &package_bytes));
  const uint64_t package_size = package_bytes.size();

  std::vector<std::string> paths;
  bool unpacked = false;
  {
    zembra_update::package_file file(package.string());
    unpacked = zembra_update::unzip_package(file, dest.string(), package_size,
                                            kCeiling, &paths);
  }
  std::string after;
  FUZZ_CHECK(platform::read_whole_file(package.string(), &after));
  FUZZ_CHECK(after == package_bytes);
  uintmax_t written = 0;
  for (const auto& e : fs::recursive_directory_iterator(dest)) {
    FUZZ_CHECK(!e.is_symlink());
    if (e.is_regular_file() && e.path() != package)
      written += e.file_size();
  }
  FUZZ_CHECK(written <= zembra_update::kMaxUnpackFactor * package_size);
  FUZZ_CHECK(written <= kCeiling);
  const std::string prefix = dest.string() + "/";
  for (const std::string& p : paths) {
    FUZZ_CHECK(p.rfind(prefix, 0) == 0);
    FUZZ_CHECK(p.find("/../") == std::string::npos);
    FUZZ_CHECK(p.find('\\') == std::string::npos);
  }
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(root))
    beside.push_back(e.path().filename().string());
  FUZZ_CHECK(beside == std::vector<std::string>{"dest"});
  if (must_unpack) {
    FUZZ_CHECK(unpacked);
    FUZZ_CHECK(paths.size() == entries.size());
    for (const auto& [name, bytes] : files) {
      std::string got;
      FUZZ_CHECK(platform::read_whole_file((dest / name).string(), &got));
      FUZZ_CHECK(got == bytes);
    }
  }
  fs::remove_all(root);
  return 0;
}
