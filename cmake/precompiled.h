// The outside headers nearly every unit of a large target reads, parsed once
// per target as its precompiled header (`_zembra_precompiled` in
// cmake/zembra.cmake, docs/build.md): the standard library's; GoogleTest's
// and GoogleMock's in a target that builds with them; Qt's most used ones in
// a target that builds with Qt Widgets (and QtTest's in one with QtTest).
// The build puts it before each unit's first line, so it holds outside
// headers only, never one of this project's: a unit still includes what it
// uses, and compiles the same without it (ZEMBRA_PCH=OFF).
#pragma once

#ifdef __cplusplus

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(QT_WIDGETS_LIB)
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#endif
#if defined(QT_TESTLIB_LIB)
#include <QTest>
#endif

#if defined(GTEST_HAS_PTHREAD)
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#endif

#endif  // __cplusplus
