# The fonts the views draw with are compiled into the application as Qt resources under
# ":/tidewarden/fonts", so that they are registered from a location nobody can change after the
# build: never from the working directory or a folder the user can write.
set(TW_INTER_DIR "/usr/share/fonts/opentype/inter" CACHE PATH
  "Folder of the Inter font files (Debian package fonts-inter)")
set(TW_MATERIAL_ICONS_FONT
  "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf" CACHE FILEPATH
  "The Material Icons font (Debian package fonts-material-design-icons-iconfont)")

set(tw_font_files "")
foreach(face Regular Medium SemiBold Bold)
  set(file "${TW_INTER_DIR}/Inter-${face}.otf")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "The Inter face ${file} is missing: run scripts/setup to install fonts-inter.")
  endif()
  set_source_files_properties("${file}" PROPERTIES QT_RESOURCE_ALIAS "Inter-${face}.otf")
  list(APPEND tw_font_files "${file}")
endforeach()
if(NOT EXISTS "${TW_MATERIAL_ICONS_FONT}")
  message(FATAL_ERROR "The symbol font ${TW_MATERIAL_ICONS_FONT} is missing: run scripts/setup to "
    "install fonts-material-design-icons-iconfont.")
endif()
set_source_files_properties("${TW_MATERIAL_ICONS_FONT}" PROPERTIES
  QT_RESOURCE_ALIAS "symbols/MaterialIcons-Regular.ttf")
list(APPEND tw_font_files "${TW_MATERIAL_ICONS_FONT}")

# Stored uncompressed, so that they are read where they lie in the program instead of being
# unpacked to memory (see registerFont in Typography.cpp).
qt_add_resources(tw_app tw_fonts PREFIX "/tidewarden/fonts" OPTIONS --no-compress
  FILES ${tw_font_files})

# The font list is told to leave the system's copies of the symbol font out (Typography.cpp).
find_package(Fontconfig REQUIRED)
target_link_libraries(tw_app PUBLIC Fontconfig::Fontconfig)
