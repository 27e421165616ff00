# SPDX-License-Identifier: MIT
# Run by cpack (CPACK_POST_BUILD_SCRIPTS) after it has made the packages.
# A .deb is an ar archive of debian-binary, control.tar.gz and
# data.tar.gz, and cpack gives each member the mode its file had, which
# the umask decided: this sets every member's mode to 100644 in place, as
# dpkg-deb writes it, so that the .deb does not depend on the umask.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${package}" end)
  file(READ "${package}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${package} is not an ar archive")
  endif()
  set(mode "${CMAKE_CURRENT_BINARY_DIR}/ar-member-mode")
  file(WRITE "${mode}" "100644  ")
  set(at 8)
  while(at LESS end)
    # A member's header: name (16 bytes), time (12), owner (6), group (6),
    # mode (8), size (10), "`\n"; then the data, padded to an even size.
    file(READ "${package}" header OFFSET ${at} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 size)
    string(STRIP "${size}" size)
    math(EXPR mode_at "${at} + 40")
    execute_process(COMMAND dd "of=${package}" bs=1 "seek=${mode_at}" conv=notrunc status=none
                    INPUT_FILE "${mode}" COMMAND_ERROR_IS_FATAL ANY)
    math(EXPR at "${at} + 60 + ${size} + ${size} % 2")
  endwhile()
  file(REMOVE "${mode}")
endforeach()
