# SPDX-License-Identifier: MIT
# The native build's install tree and its Debian packages (included by package.cmake).
#
# The usual Linux tree (GNUInstallDirs), under any prefix:
#   bin/                                korvex, korvex-compare, korvex-fleet
#   libexec/korvex/                     the builds that korvex runs, found from korvex's own
#                                       directory (cli/main.cpp), and korvex-sweep-plot
#   share/korvex/                       korvex_record.py and korvex_statistics.py, the modules
#                                       korvex-compare reads records and computes with, found
#                                       from its own directory
#   share/man/man1/                     the commands' manual pages
#   share/bash-completion/completions/  the commands' completion: one script, a copy under
#                                       each command's name, which bash-completion loads
#   share/doc/korvex/                   README.md, docs/ (the user's pages it links to and
#                                       their pictures), copyright
#   share/doc/korvex-fleet/             fleet.md (the fleet's guide), copyright
# in two components, korvex and fleet (korvex-fleet, its page, completion, guide and
# copyright), each a Debian package of its own (cpack -G DEB in the build tree), so that a
# user of korvex alone installs no Open MPI.

set(kx_pages "${CMAKE_INSTALL_MANDIR}/man1")
set(kx_completions "${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions")
set(kx_completion "${PROJECT_SOURCE_DIR}/cli/completion.bash")

# First of a component's rules: the directories its files go to, made 755 whatever the umask
# (cmake/install_directories.cmake).
function(kx_install_directories component)
  install(CODE "set(kx_directories \"${ARGN}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/install_directories.cmake\")" COMPONENT ${component})
endfunction()

# The documents, PACKAGE:SOURCE:DESTINATION, each written at install time as it reads where it
# is installed (packaging/installed_docs.py): the README and the user's pages it links to, the
# pictures they show; not internals.md (the developer's) nor windows.md (of the Windows
# programs, which the packages do not hold). The fleet's guide is in korvex-fleet, so that a
# node without korvex has it.
set(kx_fleet_doc "${CMAKE_INSTALL_DATAROOTDIR}/doc/korvex-fleet")
set(kx_documents
    korvex:README.md:${CMAKE_INSTALL_DOCDIR}/README.md
    korvex:docs/benchmark.md:${CMAKE_INSTALL_DOCDIR}/docs/benchmark.md
    korvex:docs/korvex.md:${CMAKE_INSTALL_DOCDIR}/docs/korvex.md
    korvex:docs/results-record.md:${CMAKE_INSTALL_DOCDIR}/docs/results-record.md
    korvex:docs/install.md:${CMAKE_INSTALL_DOCDIR}/docs/install.md
    korvex:docs/sweep-sizes.png:${CMAKE_INSTALL_DOCDIR}/docs/sweep-sizes.png
    korvex:docs/latency.png:${CMAKE_INSTALL_DOCDIR}/docs/latency.png
    korvex:docs/loaded-latency.png:${CMAKE_INSTALL_DOCDIR}/docs/loaded-latency.png
    korvex:bench/results/sweep-vm.png:${CMAKE_INSTALL_DOCDIR}/docs/sweep-vm.png
    korvex-fleet:docs/fleet.md:${kx_fleet_doc}/fleet.md)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# A package's documents: written for the prefix of this install into a directory of the build
# tree of its own (installs run at once, the tests' and CPack's: the destination and a random
# word name it), installed from there.
function(kx_install_documents component package)
  set(staged "${CMAKE_BINARY_DIR}/installed-docs/${package}-\${kx_tag}")
  install(CODE "string(RANDOM LENGTH 16 kx_tag)
string(SHA1 kx_tag \"\$ENV{DESTDIR}|\${CMAKE_INSTALL_PREFIX}|\${kx_tag}\")
set(kx_builds \"${KORVEX_INSTALL_BUILDS_DIR}\")
if(NOT IS_ABSOLUTE \"\${kx_builds}\")
  set(kx_builds \"\${CMAKE_INSTALL_PREFIX}/\${kx_builds}\")
endif()
execute_process(COMMAND \"${Python3_EXECUTABLE}\" \"${PROJECT_SOURCE_DIR}/packaging/installed_docs.py\"
                --root \"${PROJECT_SOURCE_DIR}\" --prefix \"\${CMAKE_INSTALL_PREFIX}\"
                --builds \"\${kx_builds}\" --package ${package} --out \"${staged}\"
                ${kx_documents} RESULT_VARIABLE kx_status)
if(NOT kx_status EQUAL 0)
  message(FATAL_ERROR \"packaging/installed_docs.py: status \${kx_status}\")
endif()
file(INSTALL \"${staged}/\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}\"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                           WORLD_READ WORLD_EXECUTE)
file(REMOVE_RECURSE \"${staged}\")" COMPONENT ${component})
endfunction()

kx_install_directories(korvex ${CMAKE_INSTALL_BINDIR} ${KORVEX_INSTALL_BUILDS_DIR}
                       ${CMAKE_INSTALL_DATAROOTDIR}/korvex ${kx_pages} ${kx_completions}
                       ${CMAKE_INSTALL_DOCDIR}/docs)
# kx_installed_programs: the builds (package.cmake).
install(TARGETS ${kx_installed_programs} RUNTIME DESTINATION ${KORVEX_INSTALL_BUILDS_DIR}
        COMPONENT korvex)
install(TARGETS korvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT korvex)
install(PROGRAMS "${PROJECT_SOURCE_DIR}/cli/korvex-sweep-plot"
        DESTINATION ${KORVEX_INSTALL_BUILDS_DIR} COMPONENT korvex)
install(PROGRAMS "${PROJECT_SOURCE_DIR}/cli/korvex-compare" DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT korvex)
# korvex-compare looks for its modules in ../share/korvex from its own directory.
file(RELATIVE_PATH kx_modules_from_bin "${CMAKE_INSTALL_FULL_BINDIR}"
     "${CMAKE_INSTALL_FULL_DATAROOTDIR}/korvex")
if(NOT kx_modules_from_bin STREQUAL "../share/korvex")
  message(FATAL_ERROR "korvex-compare finds its module in ../share/korvex, not in "
                      "${kx_modules_from_bin}: keep CMAKE_INSTALL_DATAROOTDIR beside the BINDIR")
endif()
install(FILES "${PROJECT_SOURCE_DIR}/cli/korvex_record.py"
              "${PROJECT_SOURCE_DIR}/cli/korvex_statistics.py"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/korvex" COMPONENT korvex)
install(FILES "${PROJECT_SOURCE_DIR}/cli/korvex.1" "${PROJECT_SOURCE_DIR}/cli/korvex-compare.1"
        DESTINATION ${kx_pages} COMPONENT korvex)
foreach(command korvex korvex-compare)
  install(FILES ${kx_completion} DESTINATION ${kx_completions} RENAME ${command}
          COMPONENT korvex)
endforeach()
kx_install_documents(korvex korvex)
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION ${CMAKE_INSTALL_DOCDIR}
        RENAME copyright COMPONENT korvex)
set(kx_components korvex)

if(TARGET korvex_fleet)
  kx_install_directories(fleet ${CMAKE_INSTALL_BINDIR} ${kx_pages} ${kx_completions}
                         ${kx_fleet_doc})
  install(TARGETS korvex_fleet RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT fleet)
  install(FILES "${PROJECT_SOURCE_DIR}/fleet/korvex-fleet.1" DESTINATION ${kx_pages}
          COMPONENT fleet)
  install(FILES ${kx_completion} DESTINATION ${kx_completions} RENAME korvex-fleet
          COMPONENT fleet)
  install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION ${kx_fleet_doc} RENAME copyright
          COMPONENT fleet)
  kx_install_documents(fleet korvex-fleet)
  list(APPEND kx_components fleet)
endif()

# The Debian packages: korvex_<version>_amd64.deb and korvex-fleet_<version>_amd64.deb in
# <build>/package. CPack installs each component into a staging tree under /usr, where
# packaging/debian_files.cmake adds what Debian asks of every package; dpkg-shlibdeps gives
# the libraries' packages, the 32-bit builds' from the 32-bit libraries that g++-multilib
# links (lib32stdc++6, lib32gcc-s1, libc6-i386). The OpenMP run time is linked statically
# (cmake/run_time.cmake), so no package of it is needed. Open MPI's orted, which even a
# korvex-fleet started without mpirun runs, is in openmpi-bin.
set(KORVEX_PACKAGE_MAINTAINER "KORVEX developers <korvex@example.org>" CACHE STRING
    "The Maintainer of the Debian packages")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvex)
set(CPACK_PACKAGE_VENDOR "KORVEX developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The packages before 1.0.0 carried the benchmark's revision, 5.8, as their version; the epoch
# puts every release after them, so that apt upgrades a 5.8. The files' names leave it out,
# as Debian's do.
set(CPACK_DEBIAN_PACKAGE_EPOCH 1)
set(KORVEX_DEBIAN_VERSION "${CPACK_DEBIAN_PACKAGE_EPOCH}:${PROJECT_VERSION}")
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE kx_architecture
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE kx_status ERROR_QUIET)
if(NOT kx_status EQUAL 0 OR kx_architecture STREQUAL "")
  set(kx_architecture amd64)  # no dpkg here: the packages cannot be made, the name is moot
endif()
# The changelog is written by hand at each release; its newest entry must be this version's.
set(kx_changelog "${PROJECT_SOURCE_DIR}/packaging/changelog")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${kx_changelog}")
file(STRINGS "${kx_changelog}" kx_newest LIMIT_COUNT 1)
string(FIND "${kx_newest}" "korvex (${KORVEX_DEBIAN_VERSION}) " kx_at)
if(NOT kx_at EQUAL 0)
  message(FATAL_ERROR "packaging/changelog begins with \"${kx_newest}\", not with the entry "
                      "of korvex (${KORVEX_DEBIAN_VERSION}): add it (docs/install.md#release)")
endif()
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)  # the symbols serve the tests of the build tree, not the user
set(CPACK_COMPONENTS_ALL ${kx_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KORVEX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE korvex)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS /usr/lib32 /lib32)
set(CPACK_DEBIAN_KORVEX_PACKAGE_NAME korvex)
set(CPACK_DEBIAN_KORVEX_FILE_NAME "korvex_${PROJECT_VERSION}_${kx_architecture}.deb")
set(CPACK_DEBIAN_KORVEX_PACKAGE_DEPENDS python3)
# matplotlib draws only the pictures of --plot, whose refusal names the package; it would
# bring 165 packages and 900 MB more, so it is suggested (docs/install.md).
set(CPACK_DEBIAN_KORVEX_PACKAGE_SUGGESTS python3-matplotlib)
set(CPACK_DEBIAN_KORVEX_DESCRIPTION "memory-bandwidth benchmark with thread placement
KORVEX measures the sustainable main-memory bandwidth with four vector
kernels (Copy, Scale, Add, Triad) over three large arrays, timed 40 times,
and validates the results.
.
The korvex command runs one of three builds (64-bit and 32-bit thread teams,
and a single 32-bit thread), or the 64-bit team over arrays of a size given,
with the team bound to chosen processors, and can
append a JSON Lines record of each run; korvex-compare compares such records
as tables, or as plots with python3-matplotlib.")
set(CPACK_DEBIAN_FLEET_PACKAGE_NAME korvex-fleet)
set(CPACK_DEBIAN_FLEET_FILE_NAME "korvex-fleet_${PROJECT_VERSION}_${kx_architecture}.deb")
set(CPACK_DEBIAN_FLEET_PACKAGE_DEPENDS openmpi-bin)
# korvex-compare compares the fleet's records; a node that runs only the fleet needs none.
set(CPACK_DEBIAN_FLEET_PACKAGE_SUGGESTS korvex)
set(CPACK_DEBIAN_FLEET_DESCRIPTION "memory-bandwidth benchmark on every rank of an MPI job
korvex-fleet runs the KORVEX memory-bandwidth benchmark (Copy, Scale, Add,
Triad) on every rank of an Open MPI job, one bound thread team per rank, and
prints one table for the whole fleet: each node's figures alone and all
together, the spread over the nodes with the slow ones named, and every
rank's validation. It finds the node with a bad memory module or a wrong
memory setting. Its results records are compared by korvex-compare, in the
package korvex.")
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/debian_files.cmake")
# Read by debian_files.cmake (CPack passes on every CPACK_ variable).
set(CPACK_KORVEX_CHANGELOG "${kx_changelog}")
include(CPack)
