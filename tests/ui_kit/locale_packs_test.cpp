// The shipped locale packs: every string id the sources name is in each
// pack, each pack holds the same ids with the same placeholders, the
// Chinese packs are written in Chinese (simplified and traditional), no
// placeholder marker reaches a user, and the texts the design quotes stay
// as quoted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "common/utils/string_pack.h"
#include "platform/text/utf.h"

namespace {

namespace fs = std::filesystem;

const char* const kLocales[] = {"en-US", "zh-CN", "zh-TW"};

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

std::string U8(const std::u16string& s) {
  return platform::utf16_to_utf8(s);
}

// The ids the code loads: literal arguments of the loaders and the
// constants named as texts, titles, messages or labels.
std::set<uint32_t> IdsInSources() {
  const std::regex call(
      R"((?:LocalizedString|LocalizedStringOr|LoadString|LocalePackString|GetLocalizedString|MoveToolText|ItemText|text)\(\s*(\d{4,5})\s*[,)])");
  const std::regex constant(
      R"(k\w*(?:Title|Text|String|Message|Label|Caption)\w*\s*=\s*(\d{4,5})\b)");
  std::set<uint32_t> ids;
  for (const char* area : {"client", "engine", "common", "p2sp", "dispatcher",
                           "update", "tools", "shell"}) {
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
        // A call broken after its parenthesis continues on the next line.
        for (std::string next; !line.empty() && line.back() == '(' &&
                               std::getline(lines, next);)
          line += next;
        // Only lines that can hold either form go through the expressions.
        if (line.find("String") == std::string::npos &&
            line.find("Text(") == std::string::npos &&
            line.find("text(") == std::string::npos &&
            line.find(" = ") == std::string::npos)
          continue;
        for (const std::regex* re : {&call, &constant}) {
          for (auto it = std::sregex_iterator(line.begin(), line.end(), *re);
               it != std::sregex_iterator(); ++it) {
            const uint32_t id = std::stoul((*it)[1]);
            // String ids of the packs; other constants of those names
            // (sizes, limits) lie outside.
            if (id >= 9000 && id < 18000)
              ids.insert(id);
          }
        }
      }
    }
  }
  return ids;
}

// The placeholders of a text, in order: %s, %d, %1.., $1...
std::multiset<std::string> Placeholders(const std::u16string& text) {
  static const std::regex mark(R"(%[sd]|%[1-9]|\$[1-9])");
  const std::string s = U8(text);
  std::multiset<std::string> out;
  for (auto it = std::sregex_iterator(s.begin(), s.end(), mark);
       it != std::sregex_iterator(); ++it)
    out.insert(it->str());
  return out;
}

TEST(LocalePacks, EveryIdTheSourcesNameIsInEveryPack) {
  ASSERT_FALSE(SourceDir().empty());
  const std::set<uint32_t> ids = IdsInSources();
  // The kit's own, the tools', the engine's tips and status at least.
  for (uint32_t id : {14903u, 14904u, 14905u, 15700u, 15809u, 10075u, 17600u,
                      17609u, 17630u, 17641u, 16400u, 17620u, 13631u, 10090u,
                      // the sign-in panels' and the browser's, some of them
                      // named by constants, some broken over two lines
                      17700u, 17717u, 17719u, 17725u, 17736u, 17750u, 17760u,
                      17773u, 17776u, 17782u,
                      // the tray's
                      17785u, 17786u, 17787u, 17788u})
    EXPECT_TRUE(ids.count(id)) << id;
  for (const char* locale : kLocales) {
    SCOPED_TRACE(locale);
    const auto pack = Pack(locale);
    for (uint32_t id : ids) {
      ASSERT_TRUE(pack.count(id)) << "missing " << id;
      EXPECT_FALSE(pack.at(id).empty()) << id;
    }
  }
}

TEST(LocalePacks, SameIdsAndPlaceholdersAndNoMarkerInAnyPack) {
  ASSERT_FALSE(SourceDir().empty());
  const auto english = Pack("en-US");
  ASSERT_GT(english.size(), 500u);
  for (const char* locale : kLocales) {
    SCOPED_TRACE(locale);
    const auto pack = Pack(locale);
    EXPECT_EQ(pack.size(), english.size());
    for (const auto& [id, text] : pack) {
      ASSERT_TRUE(english.count(id)) << id;
      EXPECT_FALSE(text.empty()) << id;
      // No translation marker of any kind reaches a user.
      EXPECT_EQ(text.find(u"[TR"), std::u16string::npos) << id;
      EXPECT_EQ(text.find(u"TODO"), std::u16string::npos) << id;
      // The code fills the same placeholders in every language.
      EXPECT_EQ(Placeholders(text), Placeholders(english.at(id))) << id;
    }
  }
}

// Whether a text is the same in every language: names, units, formats and
// signs, nothing to translate.
bool LanguageNeutral(std::u16string text) {
  for (const char16_t* keep :
       {u"Zembra", u"KB/s", u"MB/s", u"GB/s", u"TB/s", u"PB/s", u"B/s",
        u"HTTPS", u"HTTP", u"SOCKS5", u"VIP", u"Word", u"Excel", u"PowerPoint",
        u"docx", u"xlsx", u"pptx", u"MB"}) {
    for (size_t at = text.find(keep); at != std::u16string::npos;
         at = text.find(keep))
      text.erase(at, std::char_traits<char16_t>::length(keep));
  }
  // What is left holds no word of two or more letters.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    auto letter = [](char16_t c) {
      return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    };
    if (letter(text[i]) && letter(text[i + 1]))
      return false;
  }
  return true;
}

TEST(LocalePacks, TheChinesePacksAreWrittenInChinese) {
  const auto english = Pack("en-US");
  const auto simplified = Pack("zh-CN");
  const auto traditional = Pack("zh-TW");
  // Characters written one way in simplified and another in traditional
  // Chinese, as they occur in the packs.
  const std::u16string simplified_only =
      u"们这个为说对时会过发开关连载传网络设线务图选择删复账号户码间级显"
      u"启动册录态请输邮档夹进据获续应该";
  const std::u16string traditional_only =
      u"們這個為說對時會過發開關連載傳網絡設線務圖選擇刪複製帳號戶碼間級顯"
      u"啟動冊錄態請輸郵檔夾進據獲續應該";
  size_t differ = 0;
  for (const auto& [id, text] : english) {
    SCOPED_TRACE(id);
    const std::u16string& cn = simplified.at(id);
    const std::u16string& tw = traditional.at(id);
    // A text the same as the English one is a name, a unit or a format.
    if (cn == text) {
      EXPECT_TRUE(LanguageNeutral(cn)) << U8(cn);
    }
    if (tw == text) {
      EXPECT_TRUE(LanguageNeutral(tw)) << U8(tw);
    }
    for (char16_t c : tw)
      EXPECT_EQ(simplified_only.find(c), std::u16string::npos)
          << "simplified " << U8(std::u16string(1, c)) << " in " << U8(tw);
    for (char16_t c : cn)
      EXPECT_EQ(traditional_only.find(c), std::u16string::npos)
          << "traditional " << U8(std::u16string(1, c)) << " in " << U8(cn);
    if (cn != tw)
      ++differ;
  }
  EXPECT_GT(differ, english.size() / 2);
}

TEST(LocalePacks, TheTextsTheDesignQuotesStayAsQuoted) {
  const auto simplified = Pack("zh-CN");
  const std::pair<uint32_t, const char*> quoted[] = {
      {15700, "Zembra提示"},
      {17600, "确定"},
      {17601, "取消"},
      {17609, "Zembra提示"},
      {17611, "选择性下载"},
      {17612, "我的Zembra"},
      {17620, "Zembra消息"},
      {17621, "查看"},
      {17630, "移动Zembra目录"},
      {17631, "正在关闭Zembra..."},
      {17632, "准备数据..."},
      {17633, "正在移动..."},
      {17634, "移动完成，即将重启Zembra..."},
      {17640, "目标磁盘空间已满，更改Zembra同步目录失败！"},
      {17641,
       "其他程序正占用Zembra内的文件，更改Zembra同步目录失败！"
       "请关闭相关程序后重试。"},
      {16400, "强制升级"},
      {17651, "确定要退出升级吗？"},
      {17652, "网络或其他未知错误，请稍后再试。"},
      {17653, "升级过程中发生错误，请重试。"},
      {17660, "常规"},
      {17661, "Zembra账号："},
      {17662, "已用空间："},
      {17663, "可用空间："},
      {17664, "Zembra总容量："},
      {17665, "已用比例："},
      {17666, "Zembra同步目录："},
      {17667, "Zembra未启动"},
      {17670, "在Zembra网站上查看"},
      {17672, "获取外链"},
      {17673, "共享此文件夹"},
      {17675, "上传到Zembra"},
      {17654, "，剩余时间："},
      {17690, "设置同步文件夹数据库失败"},
      {17691, "通讯失败，请重试。"},
      {17700, "登录"},
      {17704, "注册账号"},
      {17707, "手机号/Lumora会员号/邮箱"},
      {17713, "已有账号，请点此 "},
      {17725,
       "您的Zembra账号密码已更改，请您输入新密码后点击登录，如果您希望更换账号"
       "登录，请点击更换账号。"},
      {17733, "验证码输入错误，请重试"},
      {17759, "文件名不允许使用以下字符 \\ / : * ? <>  |"},
      {17760, "操作提示(%1)"},
      {17776, "取消下载"},
      {17786, "退出 "},
      {17787, "未登录"},
      {17788, "空"},
  };
  for (const auto& [id, text] : quoted)
    EXPECT_EQ(U8(simplified.at(id)), text) << id;
}

}  // namespace
