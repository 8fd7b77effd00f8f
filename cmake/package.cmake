# SPDX-License-Identifier: MIT
# Install rules and the packages.
#
# A Windows build installs the deliverables it makes side by side in one folder: a 32-bit
# build the two 32-bit programs and Pelorun (when the launcher is built), a 64-bit build
# korvex5.8_omp-64. The launcher starts the benchmark by file name from its current
# directory, so the programs must stay together.
#
# A Windows build's package (cpack -G ZIP) holds this build's programs, README.txt, the
# licence (LICENSE.txt) and the threads library's notice (LICENSE-winpthreads.txt), and the
# programs of the build trees named in KORVEX_PACKAGE_WITH: CPack runs the install rules of
# each tree into the same archive. scripts/make-release.sh builds the 64-bit tree, then the
# 32-bit one with the first named there, so that one zip holds all of them.
#
# A native build installs the usual Linux tree and makes Debian packages: package_linux.cmake.
set(KORVEX_PACKAGE_WITH "" CACHE STRING
    "Further configured and built trees whose programs join this build's package")

set(kx_installed_programs)
foreach(target korvex_omp32 korvex_single32 korvex_omp64 korvex_omp64_sized Pelorun)
  if(TARGET ${target})
    list(APPEND kx_installed_programs ${target})
  endif()
endforeach()

if(NOT WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/package_linux.cmake)
  return()
endif()

if(kx_installed_programs)
  install(TARGETS ${kx_installed_programs} RUNTIME DESTINATION .)
endif()

# Windows line ends, for Notepad on older Windows.
configure_file("${PROJECT_SOURCE_DIR}/packaging/README-windows.txt"
               "${CMAKE_BINARY_DIR}/packaging/README.txt" NEWLINE_STYLE CRLF)
# The licence asks for its notice in every copy.
configure_file("${PROJECT_SOURCE_DIR}/LICENSE" "${CMAKE_BINARY_DIR}/packaging/LICENSE.txt"
               NEWLINE_STYLE CRLF @ONLY)
# The MinGW-w64 threads library, which every program links statically (-static), has a notice
# of its own: taken, when the tree is built, from the copyright file of the toolchain's package
# that holds the library (packaging/winpthreads_notice.py).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread.a
                OUTPUT_VARIABLE kx_winpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(kx_winpthread "${kx_winpthread}" REALPATH)
execute_process(COMMAND dpkg-query -S "${kx_winpthread}" OUTPUT_VARIABLE kx_owner
                RESULT_VARIABLE kx_status ERROR_QUIET)
string(REGEX REPLACE ":.*" "" kx_owner "${kx_owner}")
set(kx_copyright "")
if(kx_status EQUAL 0 AND EXISTS "/usr/share/doc/${kx_owner}/copyright")
  set(kx_copyright "/usr/share/doc/${kx_owner}/copyright")
endif()
set(KORVEX_WINPTHREADS_COPYRIGHT "${kx_copyright}" CACHE FILEPATH
    "The copyright file of the package that holds the toolchain's libwinpthread.a")
if(NOT EXISTS "${KORVEX_WINPTHREADS_COPYRIGHT}")
  message(FATAL_ERROR "No copyright file of ${kx_winpthread} (the threads library the programs "
                      "link) was found: set KORVEX_WINPTHREADS_COPYRIGHT to it")
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(kx_notice "${CMAKE_BINARY_DIR}/packaging/LICENSE-winpthreads.txt")
add_custom_command(
  OUTPUT "${kx_notice}"
  COMMAND ${Python3_EXECUTABLE} "${PROJECT_SOURCE_DIR}/packaging/winpthreads_notice.py"
          "${KORVEX_WINPTHREADS_COPYRIGHT}" "${kx_notice}"
  DEPENDS "${PROJECT_SOURCE_DIR}/packaging/winpthreads_notice.py" "${KORVEX_WINPTHREADS_COPYRIGHT}"
  COMMENT "The threads library's notice from ${KORVEX_WINPTHREADS_COPYRIGHT}")
add_custom_target(korvex_windows_notice ALL DEPENDS "${kx_notice}")
install(FILES "${CMAKE_BINARY_DIR}/packaging/README.txt"
              "${CMAKE_BINARY_DIR}/packaging/LICENSE.txt" "${kx_notice}" DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME korvex)
set(CPACK_PACKAGE_VENDOR korvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME "korvex-${PROJECT_VERSION}-windows")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "KORVEX memory-bandwidth benchmark and the Pelorun launcher")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
set(CPACK_STRIP_FILES TRUE)  # the symbols serve the tests of the build tree, not the user
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};korvex;ALL;/")
foreach(tree IN LISTS KORVEX_PACKAGE_WITH)
  # A relative path is taken from this build tree.
  get_filename_component(tree "${tree}" ABSOLUTE BASE_DIR "${CMAKE_BINARY_DIR}")
  if(NOT EXISTS "${tree}/cmake_install.cmake")
    message(FATAL_ERROR "KORVEX_PACKAGE_WITH: ${tree} is not a configured build tree "
                        "(no cmake_install.cmake there); configure and build it first")
  endif()
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${tree};korvex;ALL;/")
endforeach()
include(CPack)
