/*
 * Looks up the file extension for a content type in a fixed table. The one public function,
 * mime_type_to_extension, asks table() for a shared constant map and searches it by exact key; it
 * changes nothing, so calls need no order. The map goes one way, from type to a single extension,
 * so a type with several usual extensions yields just the one listed here: "image/jpeg" gives
 * ".jpg".
 */
#include "p2sp/mime_types.h"

#include <map>

namespace p2sp {

namespace {

// Hands out the map by reference, so a lookup copies nothing but the extension it returns. The
// reference stays good until the program's static objects are destroyed.
const std::map<std::string, std::string>& table() {
  // A std::map keeps the first of two entries with the same key and drops the second silently, so
  // a new line for a type that is already listed would have no effect; change the existing line
  // instead.
  static const std::map<std::string, std::string> t = {
      {"application/andrew-inset", ".ez"},
      {"application/mac-binhex40", ".hqx"},
      {"application/mac-compactpro", ".cpt"},
      {"application/msword", ".doc"},
      {"application/oda", ".oda"},
      {"application/pdf", ".pdf"},
      {"application/smil", ".smi"},
      {"application/vnd.mif", ".mif"},
      {"application/vnd.ms-excel", ".xls"},
      {"application/vnd.ms-powerpoint", ".ppt"},
      {"application/vnd.wap.wbxml", ".wbxml"},
      {"application/vnd.wap.wmlc", ".wmlc"},
      {"application/vnd.wap.wmlscriptc", ".wmlsc"},
      {"application/x-bcpio", ".bcpio"},
      {"application/x-cdlink", ".vcd"},
      {"application/x-chess-pgn", ".pgn"},
      {"application/x-cpio", ".cpio"},
      {"application/x-csh", ".csh"},
      {"application/x-dvi", ".dvi"},
      {"application/x-futuresplash", ".spl"},
      {"application/x-gtar", ".gtar"},
      {"application/x-hdf", ".hdf"},
      {"application/x-javascript", ".js"},
      {"application/x-latex", ".latex"},
      {"application/x-sh", ".sh"},
      {"application/x-shar", ".shar"},
      {"application/x-shockwave-flash", ".swf"},
      {"application/x-stuffit", ".sit"},
      {"application/x-sv4cpio", ".sv4cpio"},
      {"application/x-sv4crc", ".sv4crc"},
      {"application/x-tar", ".tar"},
      {"application/x-tcl", ".tcl"},
      {"application/x-tex", ".tex"},
      {"application/x-texinfo", ".texi"},
      {"application/x-troff-man", ".man"},
      {"application/x-troff-me", ".me"},
      {"application/x-troff-ms", ".ms"},
      {"application/x-ustar", ".ustar"},
      {"application/x-wais-source", ".src"},
      {"application/xhtml+xml", ".xhtml"},
      {"application/zip", ".zip"},
      {"audio/midi", ".midi"},
      {"audio/mpeg", ".mp3"},
      {"audio/x-aiff", ".aif"},
      {"audio/x-mpegurl", ".m3u"},
      {"audio/x-pn-realaudio", ".rm"},
      {"audio/x-pn-realaudio-plugin", ".arpm"},
      {"audio/x-realaudio", ".ra"},
      {"audio/x-wav", ".wav"},
      {"chemical/x-pdb", ".pdb"},
      {"chemical/x-xyz", ".xyz"},
      {"image/bmp", ".bmp"},
      {"image/gif", ".gif"},
      {"image/ief", ".ief"},
      {"image/jpeg", ".jpg"},
      {"image/png", ".png"},
      {"image/tiff", ".tiff"},
      {"image/vnd.djvu", ".djv"},
      {"image/vnd.wap.wbmp", ".wbmp"},
      {"image/x-cmu-raster", ".ras"},
      {"image/x-portable-anymap", ".pnm"},
      {"image/x-portable-bitmap", ".pbm"},
      {"image/x-portable-graymap", ".bgm"},
      {"image/x-portable-pixmap", ".ppm"},
      {"image/x-rgb", ".rgb"},
      {"image/x-xbitmap", ".xbm"},
      {"image/x-xpixmap", ".xpm"},
      {"image/x-xwindowdump", ".xwd"},
      {"model/iges", ".igs"},
      {"model/mesh", ".msh"},
      {"text/css", ".css"},
      {"text/html", ".html"},
      {"text/plain", ".txt"},
      {"text/richtext", ".rtx"},
      {"text/rtf", ".rtf"},
      {"text/sgml", ".sgm"},
      {"text/tab-separated-values", ".tsv"},
      {"text/vnd.wap.wml", ".wml"},
      {"text/vnd.wap.wmlscript", ".wmls"},
      {"text/x-setext", ".etx"},
      {"text/xml", ".xml"},
      {"video/mpeg", ".mpg"},
      {"video/quicktime", ".qt"},
      {"video/vnd.mpegurl", ".mxu"},
      {"video/x-msvideo", ".avi"},
      {"video/x-sgi-movie", ".movie"},
      {"x-conference/x-cooltalk", ".ice"},
  };
  return t;
}

}  // namespace

std::string mime_type_to_extension(const std::string& type) {
  // The iterator is compared with the end() of a second table() call. That is valid because both
  // calls return the same map.
  auto it = table().find(type);
  // A type that is not listed gives an empty string, which can't be mistaken for an entry, as the
  // listed extensions start with a dot.
  return it == table().end() ? std::string() : it->second;
}

}  // namespace p2sp
