/*
 * Finds the version section of a 64-bit ELF file by reading only the headers, the section-name
 * table and eight bytes of content. Control runs from the file header to the section headers, then
 * to the name table, which is searched for the section. Any failed check ends in false.
 */
#include "platform/fs/file_version.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace platform {

namespace {

// The file is outside input: every offset and size is checked against the
// file's length before it is read.
class reader {
 public:
  explicit reader(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    // size_ stays 0 when the file cannot be opened or is not a regular file, so the first header
    // read is refused.
    struct stat st;
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
      size_ = static_cast<uint64_t>(st.st_size);
  }
  ~reader() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  bool read(uint64_t offset, void* out, uint64_t count) const {
    // Written as a subtraction because offset + count could wrap around 64 bits and pass as a
    // small number.
    if (offset > size_ || count > size_ - offset)
      return false;
    return ::pread(fd_, out, count, static_cast<off_t>(offset)) ==
           static_cast<ssize_t>(count);
  }

 private:
  int fd_;
  uint64_t size_ = 0;
};

constexpr char kSection[] = ".zembra_version";

}  // namespace

bool read_file_version(const std::string& path, file_version* out) {
  reader r(path);
  Elf64_Ehdr eh;
  if (!r.read(0, &eh, sizeof(eh)) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) ||
      eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 ||
      eh.e_shstrndx >= eh.e_shnum)
    return false;
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  if (!r.read(eh.e_shoff, sections.data(),
              sections.size() * sizeof(Elf64_Shdr)))
    return false;
  const Elf64_Shdr& names = sections[eh.e_shstrndx];
  // Limits the allocation to 1 MiB, whatever size the header claims.
  if (names.sh_size > (1u << 20))
    return false;
  std::vector<char> table(names.sh_size);
  if (!r.read(names.sh_offset, table.data(), table.size()))
    return false;
  for (const Elf64_Shdr& s : sections) {
    // The comparison takes in the closing NUL, 16 bytes in all, so a longer name that merely
    // starts the same does not match.
    if (s.sh_name >= table.size() ||
        table.size() - s.sh_name < sizeof(kSection) ||
        std::memcmp(&table[s.sh_name], kSection, sizeof(kSection)) != 0)
      continue;
    uint16_t parts[4];
    if (s.sh_type != SHT_PROGBITS || s.sh_size < sizeof(parts) ||
        !r.read(s.sh_offset, parts, sizeof(parts)))
      return false;
    out->major = parts[0];
    out->minor = parts[1];
    out->build = parts[2];
    out->revision = parts[3];
    return true;
  }
  return false;
}

}  // namespace platform
