# The UI kit qui_kit: the client's generic window pieces on Qt Widgets (theme
# images and the skin, the panel base, buttons, styled frames, the message
# box, tips, layout metrics). It knows no account model: the client installs
# hooks (client/qui/views/kit.h). The debug checks and the locale pack live
# here so that every program linking the kit has them.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui Widgets Test)
find_package(PkgConfig REQUIRED)
pkg_check_modules(QUI_MINIZIP REQUIRED IMPORTED_TARGET minizip)

# The numbered theme images: drawn at build time from the table, compiled in
# as Qt resources.
add_executable(qui_make_images resources/images/make_images.cpp)
target_link_libraries(qui_make_images PRIVATE Qt6::Gui)
set_target_properties(qui_make_images PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
set(_qui_images_dir ${CMAKE_CURRENT_BINARY_DIR}/qui_images)
file(MAKE_DIRECTORY ${_qui_images_dir})
add_custom_command(
  OUTPUT ${_qui_images_dir}/qrc_qui_images.cpp
  # A build tool: the sanitizers of the tree report nothing of Qt's own.
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
          TSAN_OPTIONS=report_bugs=0 ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:qui_make_images>
          ${CMAKE_CURRENT_SOURCE_DIR}/resources/images/images.txt
          ${_qui_images_dir}
  COMMAND Qt6::rcc --name qui_images -o ${_qui_images_dir}/qrc_qui_images.cpp
          ${_qui_images_dir}/images.qrc
  DEPENDS qui_make_images
          ${CMAKE_CURRENT_SOURCE_DIR}/resources/images/images.txt
  COMMENT "Drawing the theme images"
  VERBATIM)

add_library(qui_kit STATIC
  common/check.cpp
  common/locale_pack.cpp
  common/menu_model.cpp
  qui/qdgui/layout_reader.cpp
  qui/qdgui/qd_resource_bundle.cpp
  qui/qdgui/sel_sync_ctrl.cpp
  qui/qdgui/window_impl_base.cpp
  qui/views/controls/buttons.cpp
  qui/views/controls/checkbox.cpp
  qui/views/controls/combox.cpp
  qui/views/controls/edit.cpp
  qui/views/controls/file_name_editor.cpp
  qui/views/controls/list_view.cpp
  qui/views/controls/status_controls.cpp
  qui/views/frame/clipboard_viewer_window.cpp
  qui/views/frame/sync_details_frame.cpp
  qui/views/frame_geometry.cpp
  qui/views/kit.cpp
  qui/views/kit_style.cpp
  qui/views/layout_metrics.cpp
  qui/views/menu_fill.cpp
  qui/views/message_box.cpp
  qui/views/styled_frames.cpp
  qui/views/styled_tips.cpp
  qui/views/view_base.cpp
  qui/views/widget.cpp
  ${_qui_images_dir}/qrc_qui_images.cpp
)
target_link_libraries(qui_kit PUBLIC common platform Qt6::Gui Qt6::Widgets
  PRIVATE PkgConfig::QUI_MINIZIP)
target_link_libraries(tavsync_core PUBLIC qui_kit)

# The skin archive beside the client library, zipped from the sources.
file(GLOB_RECURSE _qui_skin_files CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/resources/skin/*)
add_custom_command(
  OUTPUT ${ZEMBRA_BIN_DIR}/skin/default.zip
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZEMBRA_BIN_DIR}/skin
  COMMAND ${CMAKE_COMMAND} -E rm -f ${ZEMBRA_BIN_DIR}/skin/default.zip
  COMMAND ${CMAKE_COMMAND} -E tar cf ${ZEMBRA_BIN_DIR}/skin/default.zip
          --format=zip .
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/resources/skin
  DEPENDS ${_qui_skin_files}
  COMMENT "Zipping the skin"
  VERBATIM)
# The locale packs beside the client library.
file(GLOB _qui_locale_files CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/locales/*.strings)
set(_qui_locale_outputs)
foreach(_f ${_qui_locale_files})
  get_filename_component(_n ${_f} NAME)
  add_custom_command(
    OUTPUT ${ZEMBRA_BIN_DIR}/locales/${_n}
    COMMAND ${CMAKE_COMMAND} -E copy ${_f} ${ZEMBRA_BIN_DIR}/locales/${_n}
    DEPENDS ${_f}
    VERBATIM)
  list(APPEND _qui_locale_outputs ${ZEMBRA_BIN_DIR}/locales/${_n})
endforeach()
add_custom_target(qui_assets ALL
  DEPENDS ${ZEMBRA_BIN_DIR}/skin/default.zip ${_qui_locale_outputs})

# Pure geometry and the image cache, then the windows offscreen.
zembra_test(ui_kit_test
  SOURCES
    ../tests/ui_kit/resource_bundle_test.cpp
    ../tests/ui_kit/geometry_test.cpp
    ../tests/ui_kit/locale_packs_test.cpp
    ../tests/ui_kit/pack_coverage_test.cpp
  LIBS qui_kit PkgConfig::QUI_MINIZIP
  ENV QT_QPA_PLATFORM=offscreen)
zembra_test(ui_kit_windows_test
  SOURCES
    ../tests/ui_kit/windows_test.cpp
    ../tests/ui_kit/text_fits_test.cpp
  LIBS qui_kit
  ENV QT_QPA_PLATFORM=offscreen)
# The controls offscreen, driven by real key and mouse events (QTest) and
# the manual clock.
# A program of its own: the whole program runs a second time at scale 2.
zembra_test(ui_kit_controls_test OWN_PROGRAM
  SOURCES
    ../tests/ui_kit/controls_test.cpp
    ../tests/ui_kit/list_view_test.cpp
    ../tests/ui_kit/combox_test.cpp
    ../tests/ui_kit/file_name_editor_test.cpp
  LIBS qui_kit Qt6::Test
  ENV QT_QPA_PLATFORM=offscreen)
if(ZEMBRA_TESTS)
  # The same controls on a high-DPI screen (scale 2: the 2x images, sizes
  # in logical pixels), as one test of the whole program.
  set(_scale2_home ${CMAKE_BINARY_DIR}/test-home/ui_kit_controls_test_scale2)
  file(MAKE_DIRECTORY ${_scale2_home})
  add_test(NAME ui_kit_controls_test.at_scale_2
    COMMAND env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS
            HOME=${_scale2_home} XDG_CONFIG_HOME=${_scale2_home}/config
            XDG_DATA_HOME=${_scale2_home}/data
            XDG_RUNTIME_DIR=${_scale2_home}/run
            ZEMBRA_SOURCE_DIR=${CMAKE_SOURCE_DIR} QT_QPA_PLATFORM=offscreen
            QT_SCALE_FACTOR=2 $<TARGET_FILE:ui_kit_controls_test>)
  set_tests_properties(ui_kit_controls_test.at_scale_2 PROPERTIES TIMEOUT 300)
endif()
