# SPDX-License-Identifier: MIT
# Installation (`cmake --install`) and packages (`cpack`: a .deb and a
# .tar.gz). Included from the top-level CMakeLists.txt.
include(GNUInstallDirs)

# The manual page names the directory of the sample word list. This copy,
# made at configure time for the configured prefix, is the one the tests
# read; the installed copy is made at install time, for the prefix then in
# force, and cpack's copies are remade by package-files.cmake for the
# prefix each package is for.
set(SKORVEL_DATADIR ${CMAKE_INSTALL_FULL_DATADIR})
string(REPLACE "/" "/\\:" SKORVEL_DATADIR_BREAKS "${SKORVEL_DATADIR}")
configure_file(doc/skorvel.1.in ${PROJECT_BINARY_DIR}/skorvel.1 @ONLY)

install(TARGETS skorvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(CODE "
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(SKORVEL_DATADIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}\")
  string(REPLACE \"/\" \"/\\\\:\" SKORVEL_DATADIR_BREAKS \"\${SKORVEL_DATADIR}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/doc/skorvel.1.in\"
                 \"${PROJECT_BINARY_DIR}/for-install/skorvel.1\" @ONLY)
")
install(FILES ${PROJECT_BINARY_DIR}/for-install/skorvel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES examples/words-en.txt examples/words-en.COPYING
        DESTINATION ${CMAKE_INSTALL_DATADIR}/skorvel)
install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME skorvel)
set(CPACK_PACKAGE_VENDOR "The skorvel developers")
set(CPACK_PACKAGE_CONTACT "skorvel developers <maintainers@skorvel.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "skorvel reads a word list once, from start to end, and prints the ten
words with the highest letter-value totals that can be spelled from a
given set of letters, best first. It reads words-en.txt in the current
directory: any list of words separated by white space will do, such as
the lists of the wamerican and wbritish packages. A sample list of about
5,400 common English words is included.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
# skorvel-<version>-linux-x86_64.tar.gz
string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" CPACK_SYSTEM_NAME)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Every Debian word-list package provides wordlist.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "wamerican | wordlist")

# cpack builds the program again with Debian's hardening flags and packs
# that build (package-build.cmake), so that the README's `cpack` and CI
# make the same packages. A cross build packs itself: dpkg-buildflags
# knows the flags of the machine it runs on.
if(NOT CMAKE_CROSSCOMPILING)
  set(SKORVEL_PACKAGE_BUILD ${PROJECT_BINARY_DIR}/package-build)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/package-build.cmake.in
                 ${PROJECT_BINARY_DIR}/package-build.cmake @ONLY)
  set(CPACK_INSTALL_SCRIPTS ${PROJECT_BINARY_DIR}/package-build.cmake)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${SKORVEL_PACKAGE_BUILD};skorvel;ALL;/")
endif()
# Reproducible packages: SOURCE_DATE_EPOCH from the newest CHANGELOG.md
# section's date.
configure_file(${CMAKE_CURRENT_LIST_DIR}/package-config.cmake.in
               ${PROJECT_BINARY_DIR}/package-config.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package-config.cmake)

# What package-files.cmake needs to know of the project.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package-files.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package-members.cmake)
set(CPACK_SKORVEL_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_SKORVEL_BINDIR ${CMAKE_INSTALL_BINDIR})
set(CPACK_SKORVEL_DATADIR ${CMAKE_INSTALL_DATADIR})
set(CPACK_SKORVEL_MANDIR ${CMAKE_INSTALL_MANDIR})
set(CPACK_SKORVEL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
# An archive has no prefix of its own; its manual page names this one.
set(CPACK_SKORVEL_ARCHIVE_PREFIX /usr/local)
set(CPACK_SKORVEL_STRIP ${CMAKE_STRIP})
find_program(SKORVEL_GZIP gzip)
set(CPACK_SKORVEL_GZIP ${SKORVEL_GZIP})
# No package_source target: CMake makes one only for a CPackSourceConfig.cmake
# in the build tree, and it would pack whatever lies in the source folder.
# The source tarball is `git archive`'s (README.md), the tracked files alone.
set(CPACK_SOURCE_OUTPUT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackSourceConfig.unused.cmake)
include(CPack)
