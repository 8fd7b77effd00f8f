# SPDX-License-Identifier: MIT
# Makes a component's directories 755 whatever the installer's umask, run at install time
# before its files (install(CODE), cmake/package_linux.cmake) with kx_directories: each
# destination, below the prefix or absolute. CMake makes the directories it installs into
# with the installer's umask, CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS notwithstanding
# (mkdir's mode is masked), so under umask 077 libexec/korvex and share/korvex were 700 and
# another user could run nothing from the tree. Each directory of the way that is not there
# yet is made here and set to 755; those that are there (/usr/local/share, which Debian makes
# 2775) are left as they are.

foreach(kx_directory IN LISTS kx_directories)
  if(NOT IS_ABSOLUTE "${kx_directory}")
    set(kx_directory "${CMAKE_INSTALL_PREFIX}/${kx_directory}")
  endif()
  string(REPLACE "/" ";" kx_parts "${kx_directory}")
  set(kx_path "$ENV{DESTDIR}")
  foreach(kx_part IN LISTS kx_parts)
    if(kx_part STREQUAL "" OR kx_part STREQUAL ".")
      continue()
    endif()
    string(APPEND kx_path "/${kx_part}")
    if(NOT IS_DIRECTORY "${kx_path}")
      file(MAKE_DIRECTORY "${kx_path}")
      file(CHMOD "${kx_path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
           GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
endforeach()
