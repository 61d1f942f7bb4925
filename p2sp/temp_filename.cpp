/*
 * Picks the names under which finished downloads are stored, by probing the disk.
 * finish_partial_file strips the postfix and renames straight away when that path is free.
 * Otherwise it hands folder and name to unique_file_name, which puts numbered candidates through
 * taken until one is free. The extension helpers work on text alone and touch no file.
 */
#include "p2sp/temp_filename.h"

#include <stdexcept>
#include <string_view>

#include "common/utils/file_ex.h"
#include "platform/text/codepage.h"

namespace p2sp {

namespace {

constexpr std::u16string_view kPartialPostfix = u".qd";
constexpr std::u16string_view kStatePostfix = u".cfg";

// The known extensions, in list order.
const char16_t* const kKnownExtensions[] = {
    u"asf", u"avi",  u"mp3",   u"mpeg", u"mpga", u"rm",   u"rmvb",    u"wma",
    u"wmp", u"wmv",  u"gz",    u"ra",   u"rar",  u"tar",  u"zip",     u"arj",
    u"cab", u"msi",  u"exe",   u"iso",  u"pdf",  u"tdu",  u"bin",     u"lzh",
    u"swf", u"chm",  u"flv",   u"mov",  u"gif",  u"mpq",  u"csf",     u"mpg",
    u"zup", u"txt",  u"hlp",   u"wps",  u"htm",  u"z",    u"pic",     u"cpp",
    u"h",   u"wav",  u"aif",   u"au",   u"ram",  u"int",  u"torrent", u"xls",
    u"sys", u"dll",  u"adt",   u"com",  u"c",    u"asm",  u"for",     u"lib",
    u"lst", u"msg",  u"obj",   u"pas",  u"wki",  u"bas",  u"map",     u"bak",
    u"tmp", u"dot",  u"bat",   u"cal",  u"mac",  u"voc",  u"ppt",     u"ini",
    u"mht", u"html", u"shtml", u"js",   u"css",  u"db",   u"dat",     u"xml",
    u"box", u"ind",  u"dsw",   u"dsp",  u"pdb",  u"log",  u"php",     u"aspx",
    u"mp4", u"gho",  u"vss",   u"cod",  u"mdl",  u"bcf",  u"img",     u"drv",
    u"wri", u"wql",  u"wkl",   u"vqf",  u"viv",  u"vbs",  u"ttf",     u"tiff",
    u"tif", u"sit",  u"scr",   u"sch",  u"rsf",  u"qt",   u"pub",     u"ps",
    u"pm5", u"pcb",  u"njx",   u"m3u",  u"lnk",  u"jpeg", u"jiff",    u"ipx",
    u"ico", u"hqx",  u"eps",   u"dwg",  u"dbf",  u"cur",  u"cpx",     u"cdr",
    u"awd", u"ani",  u"aiff",  u"sav",  u"vcd",  u"vxd",  u"doc",     u"scm",
    u"jar", u"asp",  u"ipa",   u"jpg",
};
// Pins the length of the list, so adding or dropping an entry means changing this number too.
// Entries must be lower case, because only the text looked up is folded.
static_assert(sizeof(kKnownExtensions) / sizeof(kKnownExtensions[0]) == 140);

// Folds ASCII letters only and ignores the locale; other characters pass through unchanged.
std::u16string lower_az(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z')
      c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}

bool ends_with(const std::u16string& s, std::u16string_view tail) {
  // The size test comes first: with a shorter s the subtraction would wrap and substr would throw.
  return s.size() >= tail.size() &&
         std::u16string_view(s).substr(s.size() - tail.size()) == tail;
}

bool taken(const std::u16string& path, bool check_partial) {
  return path_exists(path) ||
         (check_partial &&
          path_exists(path + std::u16string(kPartialPostfix))) ||
         path_exists(path + std::u16string(kStatePostfix));
}

std::u16string numbered(const std::u16string& name, uint64_t n) {
  std::u16string number;
  // Decimal digits are ASCII, so widening each char gives the right UTF-16 unit.
  for (char c : std::to_string(n))
    number.push_back(static_cast<char16_t>(c));
  const size_t dot = name.rfind(u'.');
  // The number goes before the last dot, or at the end without one: with n = 1, "a.tar.gz" becomes
  // "a.tar(1).gz" and "readme" becomes "readme(1)".
  const size_t at = dot == std::u16string::npos ? name.size() : dot;
  return name.substr(0, at) + u"(" + number + u")" + name.substr(at);
}

}  // namespace

std::u16string temp_filename::finish_partial_file(
    const std::u16string& partial) {
  if (!ends_with(partial, kPartialPostfix)) {
    std::string shown;
    platform::utf16_to_code_page(platform::kCodePageAnsi, partial, &shown);
    throw std::logic_error(shown + " not have .qd postfix");
  }
  std::u16string final_path =
      partial.substr(0, partial.size() - kPartialPostfix.size());
  // Tests the bare path instead of calling taken: the partial file being finished still sits at
  // this path plus ".qd", so taken with check_partial would report every download's own name as
  // occupied.
  if (path_exists(final_path)) {
    const size_t slash = final_path.rfind(u'/');
    // The slash stays with the folder, since unique_file_name joins the two without adding one:
    // "/d/a.zip" gives cut 3, "/d/" and "a.zip". Without a slash the folder is empty.
    const size_t cut = slash == std::u16string::npos ? 0 : slash + 1;
    const std::u16string folder = final_path.substr(0, cut);
    final_path =
        folder + unique_file_name(folder, final_path.substr(cut), true);
  }
  rename_file(partial, final_path);
  return final_path;
}

std::u16string temp_filename::unique_file_name(const std::u16string& folder,
                                               const std::u16string& name,
                                               bool check_partial) {
  if (!taken(folder + name, check_partial))
    return name;
  // There is no upper limit; the loop ends only at a free name, and each round probes the disk up
  // to three times.
  for (uint64_t n = 1;; ++n) {
    std::u16string candidate = numbered(name, n);
    if (!taken(folder + candidate, check_partial))
      return candidate;
  }
}

std::u16string temp_filename::file_extension(const std::u16string& name) {
  const size_t dot = name.rfind(u'.');
  // A name ending in "." also gives an empty result, as substr accepts a start equal to the
  // length.
  return dot == std::u16string::npos ? std::u16string()
                                     : lower_az(name.substr(dot + 1));
}

std::u16string temp_filename::strip_file_extension(const std::u16string& name) {
  const size_t dot = name.rfind(u'.');
  return dot == std::u16string::npos ? name : name.substr(0, dot);
}

bool temp_filename::is_known_file_extension(const std::u16string& ext) {
  const std::u16string lower = lower_az(ext);
  // Compares whole strings without a dot, so "ZIP" matches but ".zip" and an empty text do not;
  // the result of file_extension fits as it is.
  for (const char16_t* e : kKnownExtensions)
    if (lower == e)
      return true;
  return false;
}

}  // namespace p2sp
