# SPDX-License-Identifier: MIT
# Tests of the install tree and the Debian packages: the tree installed into a scratch
# DESTDIR and its programs run from there, where korvex finds the builds, the manual pages of
# korvex-compare and korvex-fleet against their --help, the completion, and in the native
# build without sanitizers (whose programs are what the packages hold) the packages: made
# once (the fixture), their contents and dependencies, lintian's verdict, and an install
# with apt-get where the test machine allows it; and the release script, run twice.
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

# install.<case> for each case of tests/e2e/install_test.py, but package.deb.<name> for its
# cases deb_<name>, package.release for release and install.manual_page.<command> for its
# manual_page_<command>. The
# packages are made from the programs that ship, so not in the sanitizer build; the fleet's
# page is checked where the fleet is built. Every case gets the same options.
korvex_driver_cases(kx_install_cases install_test.py)
set(kx_debs ${CMAKE_CURRENT_BINARY_DIR}/package_deb)
set(kx_install_tests)
set(kx_release_test)
set(kx_package_tests)
foreach(case IN LISTS kx_install_cases)
  if(case MATCHES "^deb_(.*)$")
    if(KORVEX_SANITIZE)
      continue()
    endif()
    set(name package.deb.${CMAKE_MATCH_1})
    list(APPEND kx_package_tests ${name})
  elseif(case STREQUAL "release")
    # The whole release made twice from the checkout: the slowest test of the family.
    if(KORVEX_SANITIZE)
      continue()
    endif()
    set(name package.release)
    set(kx_release_test ${name})
  elseif(case MATCHES "^manual_page_(.*)$")
    if(case STREQUAL "manual_page_korvex_fleet" AND NOT TARGET korvex_fleet)
      continue()
    endif()
    set(name install.manual_page.${CMAKE_MATCH_1})
    list(APPEND kx_install_tests ${name})
  else()
    set(name install.${case})
    list(APPEND kx_install_tests ${name})
  endif()
  add_test(NAME ${name}
    COMMAND ${kx_install_test} ${case} --cmake ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR}
            --work ${CMAKE_CURRENT_BINARY_DIR}/install_${case} --version ${PROJECT_VERSION}
            --debian-version ${KORVEX_DEBIAN_VERSION}
            --builds ${kx_builds} ${kx_fleet} --korvex $<TARGET_FILE:korvex>
            --probe $<TARGET_FILE:cli_target_probe>
            --script ${PROJECT_SOURCE_DIR}/cli/completion.bash
            --compare ${PROJECT_SOURCE_DIR}/cli/korvex-compare
            --compare-page ${PROJECT_SOURCE_DIR}/cli/korvex-compare.1
            --fleet-page ${PROJECT_SOURCE_DIR}/fleet/korvex-fleet.1
            --cpack ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
            --out ${kx_debs})
endforeach()
set_tests_properties(${kx_install_tests} PROPERTIES SKIP_RETURN_CODE 77
  ENVIRONMENT "${kx_install_env}")

# The packages are made once (the fixture) for the tests that read them.
if(kx_package_tests)
  list(REMOVE_ITEM kx_package_tests package.deb.build)
  set_tests_properties(package.deb.build PROPERTIES FIXTURES_SETUP korvex_debs)
  set_tests_properties(${kx_package_tests} PROPERTIES FIXTURES_REQUIRED korvex_debs
    SKIP_RETURN_CODE 77 TIMEOUT 900)
endif()
if(kx_release_test)
  set_tests_properties(${kx_release_test} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1800)
endif()
