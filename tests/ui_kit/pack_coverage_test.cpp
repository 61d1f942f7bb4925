// What the client shows comes from the locale packs: every id the client's
// code asks for with a Chinese fallback (LocalizedStringOr and the views'
// own wrappers: Text, S, ItemText, ImportText, ...) is in every shipped
// pack, so that the fallback never reaches an English window; and no
// Chinese literal is shown without an id. The literals that must stay as
// they are (stored, compared with what others give, or sent) are listed
// below with the reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/utils/string_pack.h"

// Named: the unity build joins this file with the other pack tests.
namespace pack_coverage {

namespace fs = std::filesystem;

const char* const kLocales[] = {"en-US", "zh-CN", "zh-TW"};

// Chinese literals the client keeps as they are: file (below client/), a
// part of the literal, and why.
struct Kept {
  const char* file;
  const char* literal;
  const char* reason;
};
const Kept kKept[] = {
    {"qui/views/controls/list_view.cpp", "名称",
     "a column's report key (the Chinese title) matched for the statistics"},
    {"qui/views/controls/list_view.cpp", "文件名",
     "a column's report key matched for the statistics"},
    {"qui/views/controls/list_view.cpp", "修改时间",
     "a column's report key matched for the statistics"},
    {"qui/views/controls/list_view.cpp", "时间",
     "a column's report key matched for the statistics"},
    {"qui/views/controls/list_view.cpp", "类型",
     "a column's report key matched for the statistics"},
    {"qui/views/controls/list_view.cpp", "大小",
     "a column's report key matched for the statistics"},
    {"qui/views/controls/list_view.cpp", "状态",
     "a column's report key matched for the statistics"},
    {"qui/views/controls/list_view.cpp", "操作",
     "a column's report key matched for the statistics"},
    {"finder/views/finder_list_view.cpp", "所在文件夹",
     "the search column's report key (its title comes from the pack)"},
    {"finder/views/finder_context_menu_model.cpp", "新建",
     "the pending name of a shell new-document pick: matched against the "
     "name the shell gives the file"},
    {"qui/views/status_icon/status_tray_win.cpp", "收到共享文件夹",
     "the sample notice of --msgbox-test, a switch for trying boxes by hand"},
    {"qui/views/status_icon/status_tray_win.cpp", "朋友邀请您加入",
     "the sample notice of --msgbox-test"},
    {"qui/views/status_icon/status_tray_win.cpp", "/示例",
     "the sample notice's folder path (--msgbox-test)"},
    {"qui/views/account_active/account_panel_pieces.cpp", "正在登录...",
     "compared with the account model's own signing-in status text"},
    {"qui/views/forced_update_panels/update_progress_window.cpp",
     "升级过程中发生错误",
     "compared with the update module's error message, which is Chinese"},
    {"qui/views/detail_list/sync_history_list_item.cpp", "年",
     "the Chinese form of the history's times (other languages: QLocale)"},
    {"qui/views/detail_list/sync_history_list_item.cpp", "月",
     "the Chinese form of the history's times"},
    {"qui/views/detail_list/sync_history_list_item.cpp", "日",
     "the Chinese form of the history's times"},
};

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

// Any character of the CJK blocks or the full-width forms (UTF-8 lead
// bytes E3..E9 and EF BC..EF BD).
bool HasChinese(const std::string& s) {
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    const unsigned char c = s[i];
    if (c >= 0xE3 && c <= 0xE9)
      return true;
    if (c == 0xEF && (static_cast<unsigned char>(s[i + 1]) == 0xBC ||
                      static_cast<unsigned char>(s[i + 1]) == 0xBD))
      return true;
  }
  return false;
}

struct Literal {
  std::string text;    // as written between the quotes
  size_t begin = 0;    // offset of its prefix or opening quote
  size_t end = 0;      // offset after its closing quote
  int line = 0;
};

// The file with comments blanked out (offsets and lines kept) and its
// string literals.
std::vector<Literal> Literals(const std::string& src, std::string* code) {
  std::vector<Literal> out;
  *code = src;
  int line = 1;
  for (size_t i = 0; i < src.size(); ++i) {
    const char c = src[i];
    if (c == '\n') {
      ++line;
      continue;
    }
    if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
      while (i < src.size() && src[i] != '\n')
        (*code)[i++] = ' ';
      --i;
      continue;
    }
    if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
      const size_t stop = src.find("*/", i + 2);
      const size_t last = stop == std::string::npos ? src.size() : stop + 2;
      for (; i < last; ++i) {
        if (src[i] == '\n')
          ++line;
        else
          (*code)[i] = ' ';
      }
      --i;
      continue;
    }
    if (c == '\'') {  // a character literal
      for (++i; i < src.size() && src[i] != '\''; ++i) {
        if (src[i] == '\\')
          ++i;
      }
      continue;
    }
    if (c != '"')
      continue;
    Literal lit;
    lit.line = line;
    lit.begin = i;
    while (lit.begin > 0 && std::isalnum(static_cast<unsigned char>(
                                src[lit.begin - 1])))
      --lit.begin;
    const bool raw = lit.begin < i && src[i - 1] == 'R';
    if (raw) {
      const size_t open = src.find('(', i);
      const std::string close = ")" + src.substr(i + 1, open - i - 1) + "\"";
      const size_t stop = src.find(close, open);
      lit.text = src.substr(open + 1, stop - open - 1);
      for (size_t k = i; k < stop + close.size(); ++k) {
        if (src[k] == '\n')
          ++line;
      }
      i = stop + close.size() - 1;
    } else {
      size_t k = i + 1;
      for (; k < src.size() && src[k] != '"' && src[k] != '\n'; ++k) {
        if (src[k] == '\\')
          ++k;
      }
      lit.text = src.substr(i + 1, k - i - 1);
      i = k;
    }
    lit.end = i + 1;
    out.push_back(lit);
  }
  return out;
}

std::string TrimmedTail(const std::string& code, size_t end, size_t length) {
  size_t stop = end;
  while (stop > 0 && std::isspace(static_cast<unsigned char>(code[stop - 1])))
    --stop;
  const size_t start = stop > length ? stop - length : 0;
  return code.substr(start, stop - start);
}

// The client's code files, tests left out.
std::vector<fs::path> ClientSources() {
  std::vector<fs::path> files;
  for (const auto& entry :
       fs::recursive_directory_iterator(fs::path(SourceDir()) / "client")) {
    const std::string name = entry.path().filename().string();
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h") &&
        name.find("_test") == std::string::npos &&
        entry.path().string().find("/test/") == std::string::npos)
      files.push_back(entry.path());
  }
  return files;
}

std::string Relative(const fs::path& path) {
  return fs::relative(path, fs::path(SourceDir()) / "client").string();
}

// The fallback's id when the literal is one: the argument before it in a
// call or a table row (a number or a named constant), a `case` of a named
// id that answers it, or a named constant or array that the file passes
// as a fallback.
struct Verdict {
  bool fallback = false;
  std::string id;  // the number or the constant's name; empty: not known
};

// Whether `code` passes `name` (or one of its elements, "name[i]") as the
// last argument of a call: ", name)".
bool PassedAsFallback(const std::string& code, const std::string& name) {
  auto word = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  };
  for (size_t at = code.find(name); at != std::string::npos;
       at = code.find(name, at + 1)) {
    size_t after = at + name.size();
    if ((at > 0 && word(code[at - 1])) ||
        (after < code.size() && word(code[after])))
      continue;
    size_t before = at;
    while (before > 0 && std::isspace(static_cast<unsigned char>(code[before - 1])))
      --before;
    if (before == 0 || code[before - 1] != ',')
      continue;
    if (after < code.size() && code[after] == '[') {
      after = code.find(']', after);
      if (after == std::string::npos)
        continue;
      ++after;
    }
    while (after < code.size() && std::isspace(static_cast<unsigned char>(code[after])))
      ++after;
    if (after < code.size() && code[after] == ')')
      return true;
  }
  return false;
}

Verdict Judge(const std::string& code,
              const Literal& lit,
              const std::string& companion = {}) {
  static const std::regex argument(
      R"([({]\s*((?:[\w:]*::)?\d{4,5}|(?:[\w:]*::)?k[A-Z]\w*|\w+\.\w+|\w+\[\w+\]|\w*_id)\s*,\s*$)");
  static const std::regex case_return(
      R"(case\s+((?:[\w:]*::)?k[A-Z]\w*)\s*:\s*return\s*$)");
  static const std::regex named(
      R"((\w+)\s*(?:\[\w*\])?\s*(?:=\s*\{?|\{)[^;=]*$)");
  const std::string tail = TrimmedTail(code, lit.begin, 160);
  std::smatch m;
  if (std::regex_search(tail, m, argument) ||
      std::regex_search(tail, m, case_return)) {
    std::string id = m[1];
    if (const size_t colons = id.rfind("::"); colons != std::string::npos)
      id = id.substr(colons + 2);
    return {true, id};
  }
  // Inside an initialiser: the statement since the last ';' or '}'.
  const size_t stop = code.find_last_of(";}", lit.begin);
  const size_t from = stop == std::string::npos ? 0 : stop + 1;
  const std::string statement = code.substr(from, lit.begin - from);
  if (std::regex_search(statement, m, named)) {
    const std::string name = m[1];
    // Passed in this file or, for a header's constant, in its .cpp.
    if (PassedAsFallback(code, name) || PassedAsFallback(companion, name))
      return {true, ""};
  }
  return {};
}

std::map<std::string, int> IdConstants(const std::string& code) {
  static const std::regex constant(R"(\b(k\w+)\s*=\s*(\d{4,5})\b)");
  std::map<std::string, int> ids;
  for (auto it = std::sregex_iterator(code.begin(), code.end(), constant);
       it != std::sregex_iterator(); ++it)
    ids[(*it)[1]] = std::stoi((*it)[2]);
  return ids;
}

std::map<uint32_t, std::u16string> Pack(const std::string& locale) {
  return parse_string_pack(
      Read(fs::path(SourceDir()) / "locales" / (locale + ".strings")));
}

struct Finding {
  std::string file;
  int line;
  std::string literal;
  Verdict verdict;
};

const std::vector<Finding>& ChineseLiterals() {
  static const std::vector<Finding> findings = [] {
    std::vector<Finding> out;
    for (const fs::path& path : ClientSources()) {
      const std::string src = Read(path);
      if (!HasChinese(src))
        continue;
      std::string code;
      const std::vector<Literal> literals = Literals(src, &code);
      std::string companion;
      if (path.extension() == ".h") {
        fs::path cpp = path;
        cpp.replace_extension(".cpp");
        if (fs::exists(cpp))
          Literals(Read(cpp), &companion);
      }
      const Literal* previous = nullptr;
      Verdict previous_verdict;
      for (const Literal& lit : literals) {
        // A literal continuing the one before it shares its verdict.
        const bool continued =
            previous &&
            code.find_first_not_of(" \t\r\n", previous->end) == lit.begin;
        const Verdict verdict =
            continued ? previous_verdict : Judge(code, lit, companion);
        previous = &lit;
        previous_verdict = verdict;
        if (HasChinese(lit.text) && !continued)
          out.push_back({Relative(path), lit.line, lit.text, verdict});
      }
    }
    return out;
  }();
  return findings;
}

TEST(PackCoverage, EveryIdAskedForWithAFallbackIsInEveryShippedPack) {
  std::map<std::string, std::map<std::string, int>> constants;
  for (const fs::path& path : ClientSources()) {
    std::string code;
    Literals(Read(path), &code);
    constants[Relative(path)] = IdConstants(code);
  }
  int checked = 0;
  for (const char* locale : kLocales) {
    const auto pack = Pack(locale);
    ASSERT_FALSE(pack.empty()) << locale;
    for (const Finding& f : ChineseLiterals()) {
      if (!f.verdict.fallback || f.verdict.id.empty())
        continue;
      int id = 0;
      if (std::isdigit(static_cast<unsigned char>(f.verdict.id[0]))) {
        id = std::stoi(f.verdict.id);
      } else {
        const auto& known = constants[f.file];
        const auto it = known.find(f.verdict.id);
        if (it == known.end())
          continue;  // an id from elsewhere (a table, another header)
        id = it->second;
      }
      ++checked;
      EXPECT_TRUE(pack.count(id))
          << locale << " lacks " << id << ", asked for at " << f.file << ":"
          << f.line << " with the fallback \"" << f.literal << "\"";
    }
  }
  // The scan finds the client's fallbacks (hundreds of them).
  EXPECT_GT(checked, 300);
}

TEST(PackCoverage, NoChineseLiteralIsShownWithoutAnId) {
  std::set<const Kept*> used;
  int fallbacks = 0;
  for (const Finding& f : ChineseLiterals()) {
    if (f.verdict.fallback) {
      ++fallbacks;
      continue;
    }
    const Kept* kept = nullptr;
    for (const Kept& k : kKept) {
      if (f.file == k.file && f.literal.find(k.literal) != std::string::npos) {
        kept = &k;
        break;
      }
    }
    if (kept) {
      used.insert(kept);
      continue;
    }
    ADD_FAILURE() << f.file << ":" << f.line << ": \"" << f.literal
                  << "\" is shown without a string id (give it one in every "
                     "pack, or name it in kKept with the reason it stays)";
  }
  for (const Kept& k : kKept) {
    EXPECT_TRUE(used.count(&k))
        << "kKept names \"" << k.literal << "\" in " << k.file
        << ", which no longer holds it";
  }
  EXPECT_GT(fallbacks, 300);
}

// The scan itself: what it takes for a fallback and what not.
TEST(PackCoverage, TheScanTellsFallbacksFromShownLiterals) {
  const std::string src =
      "constexpr int kTitleText = 17909;\n"
      "const char16_t kChinese[] = u\"提示\";\n"
      "void F() {\n"
      "  a = LocalizedStringOr(12508, u\"新建文件夹\");\n"
      "  b = Text(kTitleText, u\"提示\"\n"
      "           u\"续\");\n"
      "  c = LocalizedStringOr(kTitleText, kChinese);\n"
      "  // u\"注释\"\n"
      "  d = u\"显示\";\n"
      "  e = Show(name, u\"显示二\");\n"
      "}\n";
  std::string code;
  const std::vector<Literal> literals = Literals(src, &code);
  ASSERT_EQ(literals.size(), 6u);
  EXPECT_EQ(Judge(code, literals[0]).fallback, true);  // the named constant
  EXPECT_EQ(Judge(code, literals[1]).id, "12508");
  EXPECT_EQ(Judge(code, literals[2]).id, "kTitleText");
  EXPECT_EQ(literals[3].text, "续");
  EXPECT_EQ(literals[4].text, "显示");
  EXPECT_FALSE(Judge(code, literals[4]).fallback);
  EXPECT_FALSE(Judge(code, literals[5]).fallback);
  EXPECT_EQ(IdConstants(code).at("kTitleText"), 17909);
}

}  // namespace pack_coverage
