# SPDX-License-Identifier: MIT
# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) for each package, after the project
# has been installed into the staging directory and before the package is
# made from it.
#
# Every package: the manual page is remade for the prefix the package is
# for (the install made it for the staging directory when there is no
# DESTDIR), and the binary loses the sections strip leaves in.
# The .deb also gets what Debian asks of a package: a gzipped manual page,
# changelog.gz, a machine-readable copyright file in place of LICENSE, and
# the lintian overrides.

if(CPACK_PACKAGING_INSTALL_PREFIX AND NOT CPACK_PACKAGING_INSTALL_PREFIX STREQUAL "/")
  set(prefix "${CPACK_PACKAGING_INSTALL_PREFIX}")
  set(root "${CPACK_TEMPORARY_DIRECTORY}${prefix}")
else()
  set(prefix "${CPACK_SKORVEL_ARCHIVE_PREFIX}")
  set(root "${CPACK_TEMPORARY_DIRECTORY}")
endif()
set(source "${CPACK_SKORVEL_SOURCE_DIR}")

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGV}")
  endif()
endfunction()

# Permissions that do not depend on the umask of whoever built the package:
# 0755 for folders and the program, 0644 for every other file (and
# package-members.cmake sets the modes of the .deb's own members).
function(fix_permissions)
  set(top "${CPACK_TEMPORARY_DIRECTORY}")
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${top}/*")
  foreach(entry IN LISTS entries)
    if(IS_SYMLINK "${entry}")
      continue()
    elseif(IS_DIRECTORY "${entry}" OR entry STREQUAL "${root}/${CPACK_SKORVEL_BINDIR}/skorvel")
      file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
           GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    else()
      file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  endforeach()
endfunction()

set(PROJECT_VERSION "${CPACK_PACKAGE_VERSION}")
set(SKORVEL_DATADIR "${prefix}/${CPACK_SKORVEL_DATADIR}")
string(REPLACE "/" "/\\:" SKORVEL_DATADIR_BREAKS "${SKORVEL_DATADIR}")
set(page "${root}/${CPACK_SKORVEL_MANDIR}/man1/skorvel.1")
configure_file("${source}/doc/skorvel.1.in" "${page}" @ONLY)

if(CPACK_SKORVEL_STRIP)
  run("${CPACK_SKORVEL_STRIP}" --remove-section=.comment --remove-section=.note
      "${root}/${CPACK_SKORVEL_BINDIR}/skorvel")
endif()

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  fix_permissions()
  return()
endif()

if(NOT CPACK_SKORVEL_GZIP)
  message(FATAL_ERROR "the .deb needs gzip")
endif()
set(doc "${root}/${CPACK_SKORVEL_DOCDIR}")
run("${CPACK_SKORVEL_GZIP}" -9nf "${page}")

# changelog.gz: CHANGELOG.md in the format of a Debian changelog, which is
# how lintian reads it in a package without a Debian revision. Each
# "## VERSION (YYYY-MM-DD)" section is an entry, its list items become "*"
# items, and what comes before the first section is left out.
file(READ "${source}/CHANGELOG.md" rest)
string(REGEX REPLACE "[ \t]+\n" "\n" rest "\n${rest}")
string(FIND "${rest}" "\n## " start)
if(start EQUAL -1)
  message(FATAL_ERROR "CHANGELOG.md has no \"## VERSION (YYYY-MM-DD)\" section")
endif()
string(SUBSTRING "${rest}" ${start} -1 rest)
set(changelog "")
while(NOT rest STREQUAL "")
  string(SUBSTRING "${rest}" 1 -1 rest)
  string(FIND "${rest}" "\n## " next)
  if(next EQUAL -1)
    set(section "${rest}\n")
    set(rest "")
  else()
    string(SUBSTRING "${rest}" 0 ${next} section)
    string(SUBSTRING "${rest}" ${next} -1 rest)
    string(APPEND section "\n")
  endif()
  string(FIND "${section}" "\n" eol)
  string(SUBSTRING "${section}" 0 ${eol} heading)
  string(SUBSTRING "${section}" ${eol} -1 body)
  if(NOT heading MATCHES "^## ([^ ]+) \\(([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\\)$")
    message(FATAL_ERROR "CHANGELOG.md: \"${heading}\" is not \"## VERSION (YYYY-MM-DD)\"")
  endif()
  set(version "${CMAKE_MATCH_1}")
  if(changelog STREQUAL "" AND NOT version STREQUAL CPACK_PACKAGE_VERSION)
    message(FATAL_ERROR "CHANGELOG.md: the newest section is ${version}, "
                        "not ${CPACK_PACKAGE_VERSION}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C date -u -R -d "${CMAKE_MATCH_2}"
                  OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n  " "\n    " body "${body}")
  string(REPLACE "\n- " "\n  * " body "${body}")
  string(REGEX REPLACE "\n([^ \n])" "\n  \\1" body "${body}")
  string(REGEX REPLACE "^\n+" "" body "${body}")
  string(REGEX REPLACE "\n+$" "" body "${body}")
  if(NOT changelog STREQUAL "")
    string(APPEND changelog "\n")
  endif()
  string(APPEND changelog "skorvel (${version}) unstable; urgency=medium\n\n${body}\n\n"
                          " -- ${CPACK_PACKAGE_CONTACT}  ${date}\n")
endwhile()
file(WRITE "${doc}/changelog" "${changelog}")
run("${CPACK_SKORVEL_GZIP}" -9nf "${doc}/changelog")
file(REMOVE "${doc}/CHANGELOG.md")
file(REMOVE "${doc}/LICENSE")

# A text file as the body of a copyright-file field: each line indented by
# one space, empty lines written as " .".
function(field_body out text)
  string(REGEX REPLACE "[ \t]+\n" "\n" text "${text}")
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  set(${out} " ${text}" PARENT_SCOPE)
endfunction()

file(READ "${source}/LICENSE" licence)
if(NOT licence MATCHES "Copyright \\(c\\) ([^\n]*)\n\n(.*)$")
  message(FATAL_ERROR "LICENSE has no copyright line")
endif()
set(SKORVEL_COPYRIGHT "${CMAKE_MATCH_1}")
field_body(SKORVEL_LICENCE "${CMAKE_MATCH_2}")
file(READ "${source}/examples/words-en.COPYING" notice)
field_body(SKORVEL_WORDLIST_NOTICE "${notice}")
set(SKORVEL_CONTACT "${CPACK_PACKAGE_CONTACT}")
set(SKORVEL_HOMEPAGE "${CPACK_PACKAGE_HOMEPAGE_URL}")
configure_file("${source}/cmake/debian/copyright.in" "${doc}/copyright" @ONLY)

configure_file("${source}/cmake/debian/lintian-overrides"
               "${root}/share/lintian/overrides/skorvel" COPYONLY)

fix_permissions()
