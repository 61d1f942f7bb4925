# Writes the extensions' text table: one C++ initializer per id of IDS with
# its texts from LOCALES/{en-US,zh-CN,zh-TW}.strings, as UTF-8 raw string
# literals. A missing text fails the build.
#
#   cmake -DOUT=shell_texts.inc -DLOCALES=locales "-DIDS=1 2 3" -P this
separate_arguments(IDS)
foreach(locale en-US zh-CN zh-TW)
  file(READ ${LOCALES}/${locale}.strings _pack)
  string(PREPEND _pack "\n")
  foreach(id ${IDS})
    if(NOT _pack MATCHES "\n${id}=([^\n]*)")
      message(FATAL_ERROR "locales/${locale}.strings has no text ${id}")
    endif()
    set(_text_${locale}_${id} "${CMAKE_MATCH_1}")
  endforeach()
endforeach()
set(_out "// Generated from locales/*.strings: do not edit.\n")
foreach(id ${IDS})
  string(APPEND _out "{${id}, R\"zt(${_text_en-US_${id}})zt\", "
                     "R\"zt(${_text_zh-CN_${id}})zt\", "
                     "R\"zt(${_text_zh-TW_${id}})zt\"},\n")
endforeach()
file(WRITE ${OUT}.tmp "${_out}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
