# SPDX-License-Identifier: MIT
# The native build's install tree and its Debian packages (included by package.cmake).
#
# The usual Linux tree (GNUInstallDirs), under any prefix:
#   bin/                                korvex, korvex-compare, korvex-fleet
#   libexec/korvex/                     the builds that korvex runs, found from korvex's own
#                                       directory (cli/main.cpp)
#   share/man/man1/                     the commands' manual pages
#   share/bash-completion/completions/  the commands' completion: one script, a copy under
#                                       each command's name, which bash-completion loads
#   share/doc/korvex/                   README.md, results-record.md, copyright (the LICENSE)
#   share/doc/korvex-fleet/copyright
# in two components, korvex and fleet (korvex-fleet, its page, completion and copyright),
# each a Debian package of its own (cpack -G DEB in the build tree), so that a user of
# korvex alone installs no Open MPI.

set(kx_pages "${CMAKE_INSTALL_MANDIR}/man1")
set(kx_completions "${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions")
set(kx_completion "${PROJECT_SOURCE_DIR}/cli/completion.bash")

# kx_installed_programs: the builds (package.cmake).
install(TARGETS ${kx_installed_programs} RUNTIME DESTINATION ${KORVEX_INSTALL_BUILDS_DIR}
        COMPONENT korvex)
install(TARGETS korvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT korvex)
install(PROGRAMS "${PROJECT_SOURCE_DIR}/cli/korvex-compare" DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT korvex)
install(FILES "${PROJECT_SOURCE_DIR}/cli/korvex.1" "${PROJECT_SOURCE_DIR}/cli/korvex-compare.1"
        DESTINATION ${kx_pages} COMPONENT korvex)
foreach(command korvex korvex-compare)
  install(FILES ${kx_completion} DESTINATION ${kx_completions} RENAME ${command}
          COMPONENT korvex)
endforeach()
install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/docs/results-record.md"
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT korvex)
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION ${CMAKE_INSTALL_DOCDIR}
        RENAME copyright COMPONENT korvex)
set(kx_components korvex)

if(TARGET korvex_fleet)
  install(TARGETS korvex_fleet RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT fleet)
  install(FILES "${PROJECT_SOURCE_DIR}/fleet/korvex-fleet.1" DESTINATION ${kx_pages}
          COMPONENT fleet)
  install(FILES ${kx_completion} DESTINATION ${kx_completions} RENAME korvex-fleet
          COMPONENT fleet)
  install(FILES "${PROJECT_SOURCE_DIR}/LICENSE"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/korvex-fleet" RENAME copyright
          COMPONENT fleet)
  list(APPEND kx_components fleet)
endif()
