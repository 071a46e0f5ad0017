# assets/index.html -> one brotli stream -> a C++ asset table.
find_program(BROTLI_TOOL brotli REQUIRED)
set(EMBEDDED_ASSETS_CPP ${GENERATED_DIR}/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${EMBEDDED_ASSETS_CPP}
  COMMAND ${BROTLI_TOOL} -f -q 11 -o ${GENERATED_DIR}/index.html.br ${CMAKE_SOURCE_DIR}/assets/index.html
  COMMAND ${CMAKE_COMMAND} -DINPUT=${GENERATED_DIR}/index.html.br -DOUTPUT=${EMBEDDED_ASSETS_CPP}
          -P ${CMAKE_SOURCE_DIR}/cmake/write_asset_table.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/assets/index.html ${CMAKE_SOURCE_DIR}/cmake/write_asset_table.cmake
  COMMENT "Compressing the splash page"
  VERBATIM)
