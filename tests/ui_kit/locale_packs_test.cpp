// The shipped locale packs: every string id the sources name is in each
// pack, and the Chinese packs mark their entries for translation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "common/utils/string_pack.h"

namespace {

namespace fs = std::filesystem;

std::string SourceDir() {
  const char* dir = std::getenv("ZEMBRA_SOURCE_DIR");
  return dir ? dir : "";
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::map<uint32_t, std::u16string> Pack(const std::string& locale) {
  return parse_string_pack(
      Read(fs::path(SourceDir()) / "locales" / (locale + ".strings")));
}

// The ids the code loads: literal arguments of the loaders and the
// constants named as texts, titles, messages or labels.
std::set<uint32_t> IdsInSources() {
  const std::regex call(
      R"((?:LocalizedString|LoadString|LocalePackString)\(\s*(\d{4,5})\s*\))");
  const std::regex constant(
      R"(k\w*(?:Title|Text|String|Message|Label|Caption)\w*\s*=\s*(\d{4,5})\b)");
  std::set<uint32_t> ids;
  for (const char* area : {"client", "engine", "common", "p2sp", "dispatcher",
                           "update", "tools"}) {
    const fs::path root = fs::path(SourceDir()) / area;
    if (!fs::exists(root))
      continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || name.find("_test.") != std::string::npos)
        continue;
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h")
        continue;
      std::istringstream lines(Read(entry.path()));
      for (std::string line; std::getline(lines, line);) {
        // Only lines that can hold either form go through the expressions.
        if (line.find("String(") == std::string::npos &&
            line.find(" = ") == std::string::npos)
          continue;
        for (const std::regex* re : {&call, &constant}) {
          for (auto it = std::sregex_iterator(line.begin(), line.end(), *re);
               it != std::sregex_iterator(); ++it) {
            const uint32_t id = std::stoul((*it)[1]);
            // String ids of the packs; other constants of those names
            // (sizes, limits) lie outside.
            if (id >= 9000 && id < 17000)
              ids.insert(id);
          }
        }
      }
    }
  }
  return ids;
}

TEST(LocalePacks, EveryIdTheSourcesNameIsInEveryPack) {
  ASSERT_FALSE(SourceDir().empty());
  const std::set<uint32_t> ids = IdsInSources();
  // The kit's own and the engine's tips at least.
  for (uint32_t id : {14903u, 14904u, 14905u, 15700u, 15809u, 10075u})
    EXPECT_TRUE(ids.count(id)) << id;
  for (const char* locale : {"en-US", "zh-CN", "zh-TW"}) {
    SCOPED_TRACE(locale);
    const auto pack = Pack(locale);
    for (uint32_t id : ids)
      EXPECT_TRUE(pack.count(id)) << "missing " << id;
  }
}

TEST(LocalePacks, ChinesePacksHoldTheEnglishTextsMarkedForTranslation) {
  ASSERT_FALSE(SourceDir().empty());
  const auto english = Pack("en-US");
  ASSERT_GT(english.size(), 400u);
  for (const auto& [id, text] : english)
    EXPECT_NE(text.rfind(u"[TR] ", 0), 0u) << id;
  for (const char* locale : {"zh-CN", "zh-TW"}) {
    SCOPED_TRACE(locale);
    const auto pack = Pack(locale);
    EXPECT_EQ(pack.size(), english.size());
    for (const auto& [id, text] : pack) {
      ASSERT_TRUE(english.count(id)) << id;
      EXPECT_EQ(text, u"[TR] " + english.at(id)) << id;
    }
  }
}

}  // namespace
