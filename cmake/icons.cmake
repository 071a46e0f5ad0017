# The program's icons, drawn once as assets/icons/palavero.svg: the sizes
# the windows use (<stage>/resources/icons, with .icns and .ico) and the
# desktop's hicolor theme (${ICON_THEME_DIR}).
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(PNG2ICNS png2icns REQUIRED)
find_program(ICOTOOL icotool REQUIRED)

set(ICON_SOURCE ${CMAKE_SOURCE_DIR}/assets/icons/palavero.svg)
set(ICON_DIR ${STAGE_DIR}/resources/icons)
set(ICON_THEME_DIR ${CMAKE_BINARY_DIR}/hicolor)
set(ICON_SIZES 16 24 32 48 64 128 256 512)

set(_commands COMMAND ${CMAKE_COMMAND} -E make_directory ${ICON_DIR} ${ICON_THEME_DIR}/scalable/apps)
set(_outputs)
foreach(size IN LISTS ICON_SIZES)
  set(_png ${ICON_THEME_DIR}/${size}x${size}/apps/palavero.png)
  list(APPEND _commands
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ICON_THEME_DIR}/${size}x${size}/apps
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} ${ICON_SOURCE} -o ${_png})
  list(APPEND _outputs ${_png})
endforeach()
set(_theme ${ICON_THEME_DIR})
list(APPEND _commands
  COMMAND ${CMAKE_COMMAND} -E copy ${ICON_SOURCE} ${_theme}/scalable/apps/palavero.svg
  COMMAND ${CMAKE_COMMAND} -E copy ${_theme}/32x32/apps/palavero.png ${ICON_DIR}/32x32.png
  COMMAND ${CMAKE_COMMAND} -E copy ${_theme}/128x128/apps/palavero.png ${ICON_DIR}/128x128.png
  COMMAND ${CMAKE_COMMAND} -E copy ${_theme}/256x256/apps/palavero.png ${ICON_DIR}/128x128@2x.png
  COMMAND ${PNG2ICNS} ${ICON_DIR}/icon.icns ${_theme}/16x16/apps/palavero.png ${_theme}/32x32/apps/palavero.png
    ${_theme}/48x48/apps/palavero.png ${_theme}/128x128/apps/palavero.png ${_theme}/256x256/apps/palavero.png
    ${_theme}/512x512/apps/palavero.png
  COMMAND ${ICOTOOL} -c -o ${ICON_DIR}/icon.ico ${_theme}/16x16/apps/palavero.png ${_theme}/24x24/apps/palavero.png
    ${_theme}/32x32/apps/palavero.png ${_theme}/48x48/apps/palavero.png ${_theme}/256x256/apps/palavero.png)
list(APPEND _outputs ${_theme}/scalable/apps/palavero.svg ${ICON_DIR}/32x32.png ${ICON_DIR}/128x128.png
  ${ICON_DIR}/128x128@2x.png ${ICON_DIR}/icon.icns ${ICON_DIR}/icon.ico)

add_custom_command(OUTPUT ${_outputs} ${_commands} DEPENDS ${ICON_SOURCE}
  COMMENT "Drawing the icons" VERBATIM)
add_custom_target(icons ALL DEPENDS ${_outputs})
