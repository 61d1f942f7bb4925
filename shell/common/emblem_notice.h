// The client's notice that items' emblems changed, from the client to the
// file-manager extension: a D-Bus signal on the user's session bus.
//
//   path       "/net/zembra/Emblems"
//   interface  "net.zembra.Emblems"
//   member     "Changed", arguments (as): the items' absolute local paths
//
// The client sends one signal per refresh tick of its icon queue, holding
// the items and the folders above them up to the sync folder. The extension
// takes it only from a connection of its own user (the bus answers the
// sender's user), has the file manager forget what it showed for each item
// it knows, and so is asked for the item's emblems again.
#pragma once

namespace shell {

inline constexpr char kEmblemNoticePath[] = "/net/zembra/Emblems";
inline constexpr char kEmblemNoticeInterface[] = "net.zembra.Emblems";
inline constexpr char kEmblemNoticeMember[] = "Changed";

}  // namespace shell
