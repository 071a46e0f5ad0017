# Puts a repository's key and source into the package being made, from the
# folder scripts/repository.sh wrote (CPACK_PALAVERO_REPOSITORY_FILES), the
# keys where the source files say they are. Included by cpack_prepare.cmake
# with BUNDLE_DIR, BUNDLE_TYPE and the package's root in PACKAGE_ROOT.
set(_files ${CPACK_PALAVERO_REPOSITORY_FILES})

# Copies FROM to TO under the package's root, readable by all.
function(_ship from to)
  if(NOT EXISTS ${_files}/${from})
    message(FATAL_ERROR "no ${from} in ${_files}: run scripts/repository.sh with PALAVERO_REPOSITORY_URL")
  endif()
  get_filename_component(_dir ${PACKAGE_ROOT}${to} DIRECTORY)
  file(MAKE_DIRECTORY ${_dir})
  file(COPY_FILE ${_files}/${from} ${PACKAGE_ROOT}${to})
  file(CHMOD ${PACKAGE_ROOT}${to} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

# The absolute path after PREFIX on the line of FILE that starts with it.
function(_path_in file prefix out)
  file(STRINGS ${_files}/${file} _line REGEX "^${prefix}/")
  if(NOT _line)
    message(FATAL_ERROR "no line starting with ${prefix}/ in ${_files}/${file}")
  endif()
  string(REPLACE "${prefix}" "" _path "${_line}")
  set(${out} ${_path} PARENT_SCOPE)
endfunction()

if(BUNDLE_TYPE STREQUAL deb)
  _path_in(palavero.sources "Signed-By: " _keyring)
  _ship(palavero-archive-keyring.gpg ${_keyring})
  # Beside the program, for the maintainer scripts (packaging/apt-source) to write.
  file(RELATIVE_PATH _bundle ${PACKAGE_ROOT} ${BUNDLE_DIR})
  _ship(palavero.sources /${_bundle}/palavero.sources)
elseif(BUNDLE_TYPE STREQUAL rpm)
  _path_in(palavero.repo "gpgkey=file://" _key)
  _ship(palavero-archive-keyring.asc ${_key})
  _ship(palavero.repo ${CPACK_PALAVERO_RPM_SOURCE})
endif()
