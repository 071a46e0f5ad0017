# Run by CPack before each package is made, on the files it will hold:
# strips the executables as Debian does (no symbols, no .comment or
# .note sections), and records which kind of package this is, so the
# updater asks for the matching release.
file(GLOB_RECURSE _exe "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/lib/palavero/palavero")
if(NOT _exe)
  message(FATAL_ERROR "no lib/palavero/palavero under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
list(GET _exe 0 _exe)
get_filename_component(_dir ${_exe} DIRECTORY)

foreach(_program ${_dir}/palavero ${_dir}/${CPACK_PALAVERO_UPDATE_INSTALLER} ${_dir}/node)
  execute_process(COMMAND ${CPACK_PALAVERO_STRIP} --remove-section=.comment --remove-section=.note ${_program}
    RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "cannot strip ${_program}")
  endif()
endforeach()

if(CPACK_GENERATOR STREQUAL "DEB")
  file(WRITE ${_dir}/bundle-type "deb\n")
elseif(CPACK_GENERATOR STREQUAL "RPM")
  file(WRITE ${_dir}/bundle-type "rpm\n")
endif()
