/*
 * Decides whether a file extension is a media one by comparing it, case and all, with a fixed
 * table.
 */
#include "p2sp/p2sp_utility.h"

namespace p2sp {

namespace {

// In table order; "dat", "ra" and "wav" stand twice.
const char16_t* const kMediaExtensions[] = {
    u"asf", u"mp3",  u"mpeg", u"mpg", u"mpga", u"rm",  u"rmvb", u"wma",
    u"wmv", u"flv",  u"vob",  u"dat", u"dat",  u"vbs", u"avi",  u"rmm",
    u"mov", u"qt",   u"xvid", u"m1v", u"m2v",  u"mp4", u"midi", u"ra",
    u"wav", u"ra",   u"wav",  u"au",  u"mp2",  u"mp1", u"mka",  u"ogg",
    u"ac3", u"aiff", u"asx",  u"qta", u"rmi",  u"wm",  u"ram",
};
// The count includes the repeated entries, so adding or dropping one means changing this number
// too.
static_assert(sizeof(kMediaExtensions) / sizeof(kMediaExtensions[0]) == 39);

}  // namespace

bool p2sp_utility::is_media_extension(const std::u16string& ext) {
  for (const char16_t* e : kMediaExtensions)
    if (ext == e)
      return true;
  return false;
}

}  // namespace p2sp
