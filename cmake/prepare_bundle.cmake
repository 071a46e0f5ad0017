# Makes a folder holding the program (what /usr/lib/palavero holds) ready
# to ship: strips the executables as Debian does (no symbols, no .comment
# or .note sections), and records which kind of bundle this is, so the
# updater asks for the matching release.
# Given BUNDLE_DIR, BUNDLE_TYPE (deb, rpm or appimage), STRIP and the
# executables' names in BUNDLE_PROGRAMS; included by CPack's pre-build
# script, or run as
#   cmake -DBUNDLE_DIR=… -DBUNDLE_TYPE=… -DSTRIP=strip "-DBUNDLE_PROGRAMS=a;b" -P cmake/prepare_bundle.cmake
foreach(_name ${BUNDLE_PROGRAMS})
  set(_program ${BUNDLE_DIR}/${_name})
  execute_process(COMMAND ${STRIP} --remove-section=.comment --remove-section=.note ${_program}
    RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "cannot strip ${_program}")
  endif()
endforeach()
file(WRITE ${BUNDLE_DIR}/bundle-type "${BUNDLE_TYPE}\n")
