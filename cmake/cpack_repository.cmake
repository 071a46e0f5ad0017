# Read by CPack for each package it makes. A release that names its
# repository carries the key and source of it (cpack_prepare.cmake puts
# them in): the .deb writes its source from maintainer scripts, the .rpm
# ships its source as a configuration file that stays as the administrator
# leaves it, deleted included.
if(CPACK_PALAVERO_REPOSITORY_FILES)
  if(CPACK_GENERATOR STREQUAL DEB)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
      ${CPACK_PALAVERO_APT_SOURCE_SCRIPTS}/postinst ${CPACK_PALAVERO_APT_SOURCE_SCRIPTS}/postrm)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  elseif(CPACK_GENERATOR STREQUAL RPM)
    set(CPACK_RPM_USER_FILELIST "%config(noreplace,missingok) ${CPACK_PALAVERO_RPM_SOURCE}")
    # Files in /etc cannot move with a prefix.
    set(CPACK_PACKAGE_RELOCATABLE OFF)
  endif()
endif()
