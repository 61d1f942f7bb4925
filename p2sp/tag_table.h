// The fixed data of the HTML link scanner: which tags carry links and in
// which attribute, the texts the scanner compares against, and the two
// content-type maps.
//
// When a download's answer turns out to be an HTML page, the scanner walks
// its tags; for each tag name it looks up the tag's record and takes the
// link from the attribute the record names. A few records name a handling
// word instead of an attribute ("step", "trace"), which the scanner's rules
// interpret.
//
//   tag_table tags;
//   const tag_record& r = tags.lookup("iframe");  // id 4, attribute "src"
//   tags.lookup("/a").id;                         // 24, the closing tag
//
// Thread-safety: the tag map is built once per process, under a once-flag,
// and only read afterwards; lookups may run on any thread. The content-type
// maps are filled once at start-up, before any reader.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace p2sp {

struct tag_record {
  std::string name;
  int32_t id = 0;
  std::string attribute;  // or a handling word
  std::string extra;
};

class tag_table {
 public:
  // Builds the process's tag map on first use.
  tag_table();

  // The empty name gives the unknown-tag record (id 28); a name beginning
  // with "/" the closing-tag record (id 24); any other the record stored
  // under the name (compared byte by byte), else the unknown-tag record.
  const tag_record& lookup(std::string_view name) const;

  // True once some tag_table has built the map in this process.
  static bool built();

 private:
  const tag_record* unknown_;
  const tag_record* closing_;
};

// The scanner's constant texts.
namespace scanner_text {
inline constexpr std::string_view kJavascriptPrefix = "javascript:";
inline constexpr std::string_view kMailtoPrefix = "mailto:";
inline constexpr std::string_view kEncodedPrefix = "vexal://";
inline constexpr std::string_view kBaseTag = "base";
inline constexpr std::string_view kStep = "step";
inline constexpr std::string_view kTrace = "trace";
inline constexpr std::string_view kDefault = "default";
inline constexpr std::string_view kNbsp = "&nbsp;";
inline constexpr std::string_view kAmp = "&amp;";
inline constexpr std::string_view kLt = "&lt;";
inline constexpr std::string_view kGt = "&gt;";
}  // namespace scanner_text

// True when `link` starts with "javascript:" or "mailto:", compared without
// regard to ASCII case over the prefix's length: such links are skipped.
bool is_skipped_link(std::string_view link);

// The content-type maps (type to extension with its dot, extension to
// type), empty until the download manager fills them.
struct content_type_maps {
  std::map<std::string, std::string> type_to_extension;
  std::map<std::string, std::string> extension_to_type;
};
content_type_maps& content_types();

}  // namespace p2sp
