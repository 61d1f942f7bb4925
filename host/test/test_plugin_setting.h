// Where the loader's test plugin (test_plugin.cpp) and its tests meet in the
// host's settings: the plugin reads its instructions from one section and
// appends what it did to one text there.
#pragma once

#include <string_view>

namespace host {

inline constexpr std::string_view kTestPluginSection = "test_plugin";
inline constexpr std::string_view kTestPluginLog = "log";

}  // namespace host
