/*
 * Builds small ELF images in memory, some of them damaged, writes them to a folder under HOME and
 * checks what the reader makes of each. A good image must yield its four numbers, and a failed
 * read must leave the caller's struct alone.
 */
#include "platform/fs/file_version.h"

#include "platform/fs/folders.h"

#include <elf.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

namespace platform {
namespace {

// A minimal ELF file laid out by hand: header, the section-name table, the
// version bytes, and three section headers (null, names, version).
std::string make_elf(const char* section_name, uint64_t version_offset_delta) {
  // The lengths are given because a string built from "\0" alone would be empty. The table holds a
  // NUL at 0, ".shstrtab" from 1 to 9, a NUL at 10 and the section's name from 11, hence the
  // sh_name values 1 and 11 below.
  const std::string names = std::string("\0", 1) + ".shstrtab" +
                            std::string("\0", 1) + section_name +
                            std::string("\0", 1);
  const uint16_t version[4] = {3, 14, 159, 2653};
  const uint64_t names_off = sizeof(Elf64_Ehdr);
  const uint64_t version_off = names_off + names.size();
  const uint64_t sh_off = version_off + sizeof(version);

  Elf64_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS64;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_DYN;
  eh.e_ehsize = sizeof(Elf64_Ehdr);
  eh.e_shoff = sh_off;
  eh.e_shentsize = sizeof(Elf64_Shdr);
  eh.e_shnum = 3;
  eh.e_shstrndx = 1;

  Elf64_Shdr sh[3]{};
  sh[1].sh_name = 1;
  sh[1].sh_type = SHT_STRTAB;
  sh[1].sh_offset = names_off;
  sh[1].sh_size = names.size();
  sh[2].sh_name = 11;
  sh[2].sh_type = SHT_PROGBITS;
  // A delta of 1 << 20 points far beyond the end of the file, while everything read before it
  // stays valid.
  sh[2].sh_offset = version_off + version_offset_delta;
  sh[2].sh_size = sizeof(version);

  std::string out(reinterpret_cast<char*>(&eh), sizeof(eh));
  out += names;
  out.append(reinterpret_cast<const char*>(version), sizeof(version));
  out.append(reinterpret_cast<char*>(sh), sizeof(sh));
  return out;
}

TEST(FileVersion, ReadsTheSectionOfAHandMadeFile) {
  const std::string dir = std::string(::getenv("HOME")) + "/file_version";
  ASSERT_TRUE(make_dir_chain(dir));
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
  };
  // With the real name the table is 27 bytes, so the version starts at 64 + 27 = 91 and the
  // section headers at 99. Cutting at 100 bytes keeps the file header whole but leaves one byte of
  // the 192 that the section headers need.
  const Case cases[] = {
      {"good.so", make_elf(".zembra_version", 0), true},
      {"other.so", make_elf(".zembra_versioX", 0), false},
      {"beyond.so", make_elf(".zembra_version", 1 << 20), false},
      {"text.txt", "not an ELF file at all, just text", false},
      {"empty.so", "", false},
      {"cut.so", make_elf(".zembra_version", 0).substr(0, 100), false},
  };
  for (const auto& c : cases) {
    const std::string path = dir + "/" + c.name;
    std::ofstream(path, std::ios::binary) << c.bytes;
    file_version v;
    v.major = 77;
    EXPECT_EQ(c.ok, read_file_version(path, &v)) << c.name;
    if (c.ok) {
      EXPECT_EQ(3, v.major);
      EXPECT_EQ(14, v.minor);
      EXPECT_EQ(159, v.build);
      EXPECT_EQ(2653, v.revision);
    } else {
      EXPECT_EQ(77, v.major) << c.name;  // untouched on failure
    }
  }
  file_version v;
  EXPECT_FALSE(read_file_version(dir + "/missing.so", &v));
  // Opening a folder for reading can succeed, so it is the check for a regular file that refuses
  // it.
  EXPECT_FALSE(read_file_version(dir, &v));  // a folder
}

}  // namespace
}  // namespace platform
