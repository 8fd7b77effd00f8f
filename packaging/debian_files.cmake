# SPDX-License-Identifier: MIT
# What Debian asks of every package, added to CPack's staging trees before the packages are
# made (CPACK_PRE_BUILD_SCRIPTS, cmake/package_linux.cmake): manual pages compressed with
# gzip -9n, a changelog.gz beside each package's copyright (packaging/changelog, written by
# hand at each release), and every directory 755, also the usr/ that CPack makes with the
# packager's umask. The install tree itself keeps its pages as they are.

file(GLOB_RECURSE kx_entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(entry IN LISTS kx_entries)
  if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
    file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()

file(GLOB_RECURSE kx_pages "${CPACK_TEMPORARY_DIRECTORY}/*.1")
list(FILTER kx_pages INCLUDE REGEX "/share/man/man1/[^/]+\\.1$")
file(GLOB_RECURSE kx_copyrights "${CPACK_TEMPORARY_DIRECTORY}/copyright")
list(FILTER kx_copyrights INCLUDE REGEX "/share/doc/[^/]+/copyright$")
foreach(copyright IN LISTS kx_copyrights)
  get_filename_component(doc "${copyright}" DIRECTORY)
  file(COPY_FILE "${CPACK_KORVEX_CHANGELOG}" "${doc}/changelog")
  list(APPEND kx_pages "${doc}/changelog")
endforeach()
foreach(file IN LISTS kx_pages)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -9nf ${file}: status ${status}")
  endif()
endforeach()
