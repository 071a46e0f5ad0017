# What a package installs, and the .deb and .rpm made of it by CPack
# (scripts/package.sh). Everything of the program lives in
# /usr/lib/palavero (PALAVERO_LIB_DIR): the executable finds its Node
# runtime, resources and update installer beside itself.
install(PROGRAMS $<TARGET_FILE:palavero> $<TARGET_FILE:palavero_install_update> ${NODE_RUNTIME}
  DESTINATION ${PALAVERO_LIB_DIR})
# What pkexec asks when the updater runs the installer.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/com.palavero.desktop.install-update.policy
  DESTINATION share/polkit-1/actions)
install(DIRECTORY ${STAGE_DIR}/resources/ DESTINATION ${PALAVERO_LIB_DIR}/resources USE_SOURCE_PERMISSIONS)
# /usr/bin/palavero, a relative link to the executable.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/package-links)
file(CREATE_LINK ../lib/palavero/palavero ${CMAKE_BINARY_DIR}/package-links/palavero SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/package-links/palavero DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/palavero.desktop DESTINATION share/applications)
install(DIRECTORY ${ICON_THEME_DIR}/ DESTINATION share/icons/hicolor)
# Debian wants the changelog and the manual page compressed, reproducibly.
foreach(_doc changelog palavero.1)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${_doc}.gz
    COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/${_doc} > ${CMAKE_BINARY_DIR}/${_doc}.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/${_doc})
endforeach()
add_custom_target(package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz ${CMAKE_BINARY_DIR}/palavero.1.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION share/doc/palavero)
install(FILES ${CMAKE_BINARY_DIR}/palavero.1.gz DESTINATION share/man/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides DESTINATION share/lintian/overrides RENAME palavero)

set(CPACK_GENERATOR DEB RPM)
set(CPACK_PACKAGE_NAME palavero)
set(CPACK_PACKAGE_VENDOR Palavero)
set(CPACK_PACKAGE_CONTACT "Palavero desktop team <desktop@palavero.com>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://palavero.com")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Online lessons on the Linux desktop")
set(CPACK_PACKAGE_DESCRIPTION "Palavero shows its lesson web application in a window of its own and adds\nwhat a browser tab cannot do: drawing on the screen over the lesson, a\nframeless picture-in-picture lesson window, sign-in through the system\nbrowser and palavero: links.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PALAVERO_STRIP ${CMAKE_STRIP})
set(CPACK_PALAVERO_UPDATE_INSTALLER ${PALAVERO_UPDATE_INSTALLER})
set(CPACK_OUTPUT_FILE_PREFIX packages)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/cpack_prepare.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/cpack_repository.cmake)

# A release that names its repository (scripts/package.sh with
# PALAVERO_REPOSITORY_URL) keeps itself current from it: its packages carry
# the key and source that scripts/repository.sh wrote into this folder.
# Empty, as in every development build: no source.
set(PALAVERO_REPOSITORY_FILES "" CACHE PATH "Folder made by scripts/repository.sh whose key and source the packages carry")
set(CPACK_PALAVERO_REPOSITORY_FILES ${PALAVERO_REPOSITORY_FILES})
set(CPACK_PALAVERO_APT_SOURCE_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/apt-source)
set(CPACK_PALAVERO_RPM_SOURCE /etc/yum.repos.d/palavero.repo)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The desktop tools the program starts at every start.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "desktop-file-utils, xdg-utils")
# Spelling dictionaries for the languages of the lessons; without them, no spell checking.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hunspell-en-us, hunspell-ru")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE "Proprietary")
set(CPACK_RPM_PACKAGE_GROUP "Applications/Education")
set(CPACK_RPM_PACKAGE_REQUIRES "desktop-file-utils, xdg-utils")
set(CPACK_RPM_COMPRESSION_TYPE xz)
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/applications /usr/share/icons /usr/share/icons/hicolor
  /usr/share/lintian /usr/share/lintian/overrides /usr/share/man /usr/share/man/man1 /usr/share/polkit-1
  /usr/share/polkit-1/actions /usr/lib/palavero /etc/yum.repos.d /etc/pki /etc/pki/rpm-gpg)

include(CPack)
