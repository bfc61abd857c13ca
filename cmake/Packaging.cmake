# The Debian package of the tool: `cpack -G DEB` in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr gives torvatool_<version>_<arch>.deb.
#
# The package holds the component torvatool alone (the program, its manual page,
# its bash completion, and the library only when it is built shared); headers,
# the static library and the CMake and pkg-config files are development files
# and stay out of it.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME torvatool)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "torvatool maintainers")
set(CPACK_PACKAGE_CONTACT "torvatool maintainers <maintainers@users.noreply.c-seed-412298a0.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The long description, wrapped as the control file wants it.
set(CPACK_PACKAGE_DESCRIPTION
  "torvatool packs each file named on its command line into a TORVA container
(a 16-byte header followed by one zlib stream) and unpacks such containers
again. Outputs are written beside the inputs under a prefixed name, or to
standard output.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# One package, made of the install rules of the component torvatool alone.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};torvatool;/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps (from dpkg-dev) derives the run-time dependencies (libc6,
# libstdc++6, ...) from the binary itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# The package's copyright file, in Debian's machine-readable format: the
# program's licence, and the libraries it links with theirs.  That list
# follows the dependencies dpkg-shlibdeps finds; scripts/checks/package
# holds the two to each other.
if(NOT WIN32)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian-copyright.in copyright @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/torvatool COMPONENT torvatool)
endif()

include(CPack)
