# An HTML page -> one brotli stream -> a C++ asset table whose
# `NAMESPACE::embedded_assets()` is declared in HEADER.
find_program(BROTLI_TOOL brotli REQUIRED)
function(embed_page PAGE OUTPUT HEADER NAMESPACE)
  get_filename_component(_name ${OUTPUT} NAME_WE)
  add_custom_command(
    OUTPUT ${OUTPUT}
    COMMAND ${BROTLI_TOOL} -f -q 11 -o ${GENERATED_DIR}/${_name}.br ${PAGE}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${GENERATED_DIR}/${_name}.br -DOUTPUT=${OUTPUT} -DHEADER=${HEADER}
            -DNAMESPACE=${NAMESPACE} -DSOURCE=${PAGE}
            -P ${CMAKE_SOURCE_DIR}/cmake/write_asset_table.cmake
    DEPENDS ${PAGE} ${CMAKE_SOURCE_DIR}/cmake/write_asset_table.cmake
    COMMENT "Compressing ${PAGE}"
    VERBATIM)
endfunction()
