# SPDX-License-Identifier: MIT
# Tests of the install tree and the Debian packages: the tree installed into a scratch
# DESTDIR and its programs run from there, where korvex finds the builds, the manual pages of
# korvex-compare and korvex-fleet against their --help, the completion, and in the native
# build without sanitizers (whose programs are what the packages hold) the packages: made
# once (the fixture), their contents and dependencies, lintian's verdict, and an install
# with apt-get where the test machine allows it.
if(NOT TARGET korvex)
  return()
endif()

set(kx_install_test ${Python3_EXECUTABLE} ${KX_E2E}/install_test.py)
set(kx_builds)
foreach(target korvex_omp64 korvex_omp64_sized korvex_omp32 korvex_single32)
  if(TARGET ${target})
    list(APPEND kx_builds $<TARGET_FILE_NAME:${target}>)
  endif()
endforeach()
set(kx_fleet)
set(kx_install_env)
if(TARGET korvex_fleet)
  set(kx_fleet --fleet $<TARGET_FILE:korvex_fleet>)
  if(KORVEX_SANITIZE)
    # As in the fleet's tests: Open MPI's unloaded components leave what LeakSanitizer
    # reports.
    set(kx_install_env ASAN_OPTIONS=detect_leaks=0)
  endif()
endif()

add_test(NAME install.tree
  COMMAND ${kx_install_test} tree --cmake ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR}
          --work ${CMAKE_CURRENT_BINARY_DIR}/install_tree --version ${PROJECT_VERSION}
          --builds ${kx_builds} ${kx_fleet})
add_test(NAME install.builds_directory
  COMMAND ${kx_install_test} builds-directory --korvex $<TARGET_FILE:korvex>
          --probe $<TARGET_FILE:cli_target_probe>
          --work ${CMAKE_CURRENT_BINARY_DIR}/install_builds_directory)
add_test(NAME install.completion
  COMMAND ${kx_install_test} completion --script ${PROJECT_SOURCE_DIR}/cli/completion.bash
          --korvex $<TARGET_FILE:korvex> --compare ${PROJECT_SOURCE_DIR}/cli/korvex-compare
          ${kx_fleet} --work ${CMAKE_CURRENT_BINARY_DIR}/install_completion)
add_test(NAME install.manual_page.korvex_compare
  COMMAND ${kx_cli_test} command-page --page ${PROJECT_SOURCE_DIR}/cli/korvex-compare.1
          ${PROJECT_SOURCE_DIR}/cli/korvex-compare)
set(kx_install_tests install.tree install.builds_directory install.completion
    install.manual_page.korvex_compare)
if(TARGET korvex_fleet)
  add_test(NAME install.manual_page.korvex_fleet
    COMMAND ${kx_cli_test} command-page --page ${PROJECT_SOURCE_DIR}/fleet/korvex-fleet.1
            $<TARGET_FILE:korvex_fleet>)
  list(APPEND kx_install_tests install.manual_page.korvex_fleet)
endif()
set_tests_properties(${kx_install_tests} PROPERTIES SKIP_RETURN_CODE 77
  ENVIRONMENT "${kx_install_env}")

if(KORVEX_SANITIZE)
  return()
endif()
set(kx_debs ${CMAKE_CURRENT_BINARY_DIR}/package_deb)
add_test(NAME package.deb.build
  COMMAND ${kx_install_test} deb-build --cpack ${CMAKE_CPACK_COMMAND}
          --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake --out ${kx_debs}
          --version ${PROJECT_VERSION} ${kx_fleet})
add_test(NAME package.deb.contents
  COMMAND ${kx_install_test} deb-contents --cmake ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR}
          --out ${kx_debs} --version ${PROJECT_VERSION} --builds ${kx_builds} ${kx_fleet})
add_test(NAME package.deb.lintian COMMAND ${kx_install_test} deb-lintian --out ${kx_debs})
add_test(NAME package.deb.apt
  COMMAND ${kx_install_test} deb-apt --out ${kx_debs} --version ${PROJECT_VERSION})
set_tests_properties(package.deb.build PROPERTIES FIXTURES_SETUP korvex_debs)
set_tests_properties(package.deb.contents package.deb.lintian package.deb.apt PROPERTIES
  FIXTURES_REQUIRED korvex_debs SKIP_RETURN_CODE 77 TIMEOUT 900)
