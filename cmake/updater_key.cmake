# The update signature public key, as the base64 form of a minisign public
# key file. Release builds pass PALAVERO_UPDATER_PUBKEY_FILE; development
# builds get a key of their own, generated once per build tree. The secret
# half stays in the build tree and never enters the repository.
if(PALAVERO_UPDATER_PUBKEY_FILE)
  set(_pubkey_file ${PALAVERO_UPDATER_PUBKEY_FILE})
else()
  set(_pubkey_file ${CMAKE_BINARY_DIR}/dev-updater-key/minisign.pub)
  if(NOT EXISTS ${_pubkey_file})
    find_program(MINISIGN minisign REQUIRED)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/dev-updater-key)
    execute_process(
      COMMAND ${MINISIGN} -G -W -p ${_pubkey_file} -s ${CMAKE_BINARY_DIR}/dev-updater-key/minisign.key
      RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "cannot generate the development update key: ${_err}")
    endif()
  endif()
endif()
execute_process(COMMAND base64 -w0 ${_pubkey_file} OUTPUT_VARIABLE PALAVERO_UPDATER_PUBKEY RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "cannot read the update public key ${_pubkey_file}")
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_info.hpp.in ${GENERATED_DIR}/build_info.hpp @ONLY)
