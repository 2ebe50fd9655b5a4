# The Debian package: cpack -G DEB in the build directory makes drive-filler_VERSION_ARCH.deb of
# what `cmake --install` installs, under /usr, with the shared libraries' packages as its
# dependencies (dpkg-shlibdeps). Configure with -DCMAKE_BUILD_TYPE=Release (or RelWithDebInfo);
# the program is stripped in the package as Debian strips it (doc/strip_package.cmake).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${FILLER_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${FILLER_PACKAGE_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES OFF)
set(CPACK_STRIP "${CMAKE_STRIP}")  # the target's strip, for doc/strip_package.cmake
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/strip_package.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "fill a drive with data until it can take no more")
# Each line becomes a line of the extended description; an empty one separates paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "filler asks for a DOS drive letter, mapped to a directory such as the mount
point of a USB stick, and writes one 512-byte pseudo-random block again and
again into FILE1.RND in the root of that drive until the file system is
full, showing the megabytes written on a PC screen of 25 rows drawn in the
terminal. It can read the file back to tell whether the drive kept what it
was given, and a script can drive a whole fill and read how it ended.

The package holds FILLER.COM as well, the same program for DOS.")
include(CPack)
