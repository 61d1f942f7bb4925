/*
 * Tests the module functions on what the running test process already holds: its own program, the
 * C++ runtime library and memory it maps itself. Expected values come from a separate source, such
 * as /proc/self/exe for the program's path or a function's known address for a symbol lookup.
 */
#include "platform/module/module.h"

#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <exception>

#include <gtest/gtest.h>

namespace platform {
namespace {

std::string program_path() {
  char buf[PATH_MAX];
  // readlink does not end the text with a null, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

void local_function() {}

TEST(ModuleTest, RefusesPathsThatAreNotAbsolute) {
  // "libc.so.6" is a name the loader's own search would normally find, so a null result shows that
  // the search was not reached.
  for (const char* path : {"", "libc.so.6", "bin/plexa.so", "./x.so"}) {
    EXPECT_EQ(load_module(path), nullptr) << path;
    EXPECT_NE(last_module_error().find("not an absolute path"),
              std::string::npos)
        << path;
    EXPECT_EQ(find_loaded_module(path), nullptr) << path;
  }
}

TEST(ModuleTest, MissingFileFailsWithAReason) {
  EXPECT_EQ(load_module("/nonexistent/zembra/none.so"), nullptr);
  EXPECT_NE(last_module_error().find("none.so"), std::string::npos);
  EXPECT_EQ(find_loaded_module("/nonexistent/zembra/none.so"), nullptr);
}

TEST(ModuleTest, MainProgramIsNamedByItsAbsolutePath) {
  module_info info;
  ASSERT_TRUE(
      module_of_address(reinterpret_cast<const void*>(&local_function), &info));
  EXPECT_EQ(info.path, program_path());
  EXPECT_LE(info.base, reinterpret_cast<uintptr_t>(&local_function));
  EXPECT_EQ(module_path_of_address(nullptr), "");
  // A marker value shows that a failed lookup does not write to the result.
  module_info untouched;
  untouched.path = "kept";
  EXPECT_FALSE(module_of_address(nullptr, &untouched));
  EXPECT_EQ(untouched.path, "kept");
}

TEST(ModuleTest, LibraryFoundByAddressLoadsAndExportsThatAddress) {
  // The function's address leads to its library; loading that library by path and looking up
  // "_ZSt9terminatev", the mangled name of std::terminate(), must lead back to the same address.
  void* terminate_address = reinterpret_cast<void*>(&std::terminate);
  module_info info;
  ASSERT_TRUE(module_of_address(terminate_address, &info));
  ASSERT_EQ(info.path[0], '/');
  EXPECT_NE(info.path, program_path());
  // rfind with position 0 matches only at the start, so the version suffix after the library's
  // name does not matter.
  EXPECT_EQ(module_file_name(info.path).rfind("libstdc++", 0), 0u);

  module_handle h = load_module(info.path);
  ASSERT_NE(h, nullptr) << last_module_error();
  EXPECT_EQ(module_symbol(h, "_ZSt9terminatev"), terminate_address);
  EXPECT_EQ(module_symbol(h, "no_such_symbol_in_zembra"), nullptr);
  EXPECT_EQ(module_symbol(nullptr, "_ZSt9terminatev"), nullptr);
  // The loader keeps one handle for each loaded object, so both calls give the same value but hold
  // two references, hence the two frees.
  module_handle again = find_loaded_module(info.path);
  EXPECT_EQ(again, h);
  free_module(again);
  free_module(h);
  free_module(nullptr);
}

TEST(ModuleTest, FileNameIsThePartAfterTheLastSlash) {
  struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/opt/zembra/bin/plexa.so", "plexa.so"},
      {"plexa.so", "plexa.so"},
      {"/opt/zembra/", ""},
      {"", ""},
      {"/a\\b.so", "a\\b.so"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(module_file_name(c.path), c.name) << c.path;
}

TEST(ModuleTest, ReadableMemoryCheckNeverFaults) {
  long page = sysconf(_SC_PAGESIZE);
  // Two adjoining pages, the second made unreadable, give an exact border between good and bad
  // memory. The range starting 8 bytes before the border has 8 readable bytes and 8 unreadable
  // ones, so a check of its first byte alone would wrongly pass.
  void* guarded = mmap(nullptr, static_cast<size_t>(page) * 2, PROT_READ,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(guarded, MAP_FAILED);
  char* second = static_cast<char*>(guarded) + page;
  ASSERT_EQ(mprotect(second, static_cast<size_t>(page), PROT_NONE), 0);
  int local = 7;

  EXPECT_TRUE(is_readable_memory(&local, sizeof local));
  EXPECT_TRUE(
      is_readable_memory(reinterpret_cast<const void*>(&local_function), 16));
  EXPECT_TRUE(is_readable_memory(guarded, static_cast<size_t>(page)));
  EXPECT_FALSE(is_readable_memory(nullptr, 1));
  EXPECT_FALSE(is_readable_memory(second, 1));
  // A range that starts readable and runs into the protected page.
  EXPECT_FALSE(is_readable_memory(second - 8, 16));
  // Once unmapped, the address that passed above must fail.
  munmap(guarded, static_cast<size_t>(page) * 2);
  EXPECT_FALSE(is_readable_memory(guarded, 1));
}

}  // namespace
}  // namespace platform
