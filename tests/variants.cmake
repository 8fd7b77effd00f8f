# SPDX-License-Identifier: MIT
# Tests of the three deliverables, each against its own column: host report and pinning,
# the lines that differ between the builds, the sizes of a full-size run, what each program
# is linked from, the Windows version under Wine, and the release bundle.
#
# The deliverables themselves run full size once each (their goldens). Everything else runs
# on small test builds with the same switches, so that a run takes milliseconds.

set(KX_SMALL_SIZE 200000)
set(KX_SEPARATOR "[-]{61}")  # a leading "-" would read as an option

# Which columns this build tests: those of the deliverables it makes, and natively the 32-bit
# ones always, at native width where the 32-bit deliverables are not built (KORVEX_NATIVE_32
# off), so that the sanitizer build still runs their code paths.
set(kx_has_64 OFF)
set(kx_has_32 OFF)
set(kx_small_m32)
set(kx_mask_bits_32 32)
if(TARGET korvex_omp64)
  set(kx_has_64 ON)
endif()
if(TARGET korvex_omp32)
  set(kx_has_32 ON)
  set(kx_small_m32 ${KX_NATIVE_M32})
elseif(NOT WIN32)
  set(kx_has_32 ON)
  set(kx_mask_bits_32 64)
endif()

if(kx_has_64)
  korvex_variant(korvex_test_omp64 OUTPUT_NAME korvex_test_omp64 ARRAY_SIZE ${KX_SMALL_SIZE}
                 TEAM COPY_WITH_MEMCPY)
endif()
if(kx_has_32)
  korvex_variant(korvex_test_omp32 OUTPUT_NAME korvex_test_omp32 ARRAY_SIZE ${KX_SMALL_SIZE}
                 TEAM HOST_REPORT NEGATIVE_TIME_WARNING ${kx_small_m32})
  korvex_variant(korvex_test_single32 OUTPUT_NAME korvex_test_single32 ARRAY_SIZE ${KX_SMALL_SIZE}
                 HOST_REPORT PIN_PROCESS ${kx_small_m32})
endif()

# Host report and pinning modules, in the test program's own word size.
korvex_variant(korvex_test_host OUTPUT_NAME korvex_test_host ARRAY_SIZE 1000
               HOST_REPORT PIN_PROCESS NO_PROGRAM)
korvex_gtest(host_report_test SOURCES unit/host_report_test.cpp LINK korvex_test_host_lib)

# The report module compiled with the settings of each deliverable this build makes, copied
# from the deliverable's own library, so that the test sees exactly what the program does.
foreach(column omp32 omp64 single32)
  if(column STREQUAL "single32")
    set(deliverable korvex_single32)
  else()
    set(deliverable korvex_${column})
  endif()
  if(NOT TARGET ${deliverable}_lib)
    continue()
  endif()
  get_target_property(defs ${deliverable}_lib INTERFACE_COMPILE_DEFINITIONS)
  add_library(variants_report_${column} STATIC "${PROJECT_SOURCE_DIR}/benchmark/report.cpp")
  target_include_directories(variants_report_${column} PUBLIC "${PROJECT_SOURCE_DIR}/benchmark")
  target_compile_definitions(variants_report_${column} PUBLIC ${defs})
  string(TOUPPER ${column} upper)
  korvex_gtest(variants_${column}_test SOURCES unit/variants_test.cpp LINK variants_report_${column})
  target_compile_definitions(variants_${column}_test PRIVATE VARIANT_${upper})
endforeach()

# korvex_lines_test(<name> <program target> [ENV <VAR=value...>] [ARGS <checks...>])
# Runs tests/e2e/variants_lines.py with the given checks.
function(korvex_lines_test name target)
  cmake_parse_arguments(L "" "" "ENV;ARGS" ${ARGN})
  add_test(NAME ${name}
    COMMAND ${Python3_EXECUTABLE} ${KX_E2E}/variants_lines.py ${L_ARGS}
            -- ${KX_RUN} $<TARGET_FILE:${target}>)
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${KX_TEST_FIXTURE}"
    ENVIRONMENT "${L_ENV}" SKIP_RETURN_CODE 77)
endfunction()

# korvex_binary_test(<name> <program target> yes|no memcpy|loop)
function(korvex_binary_test name target openmp copy)
  add_test(NAME ${name}
    COMMAND ${Python3_EXECUTABLE} ${KX_E2E}/variants_binary.py --nm ${CMAKE_NM}
            --objdump ${CMAKE_OBJDUMP} --openmp ${openmp} --copy ${copy} $<TARGET_FILE:${target}>)
endfunction()

set(kx_team_env OMP_NUM_THREADS=2 MP_BIND=no)
# Variables that would size and bind a team: the single-thread build must not notice them.
set(kx_ignored_env OMP_NUM_THREADS=4 NCPUS=8 MP_BIND=yes MP_BLIST=0,1,2,3)
set(kx_per_thread "Printing one line per active thread\\.\\.\\.\\.")
set(kx_no_windows_name
  --line 1 "OS Major-Minor Version not recognized (0.0)" --line 2 "OS Build number 0"
  --line 3 "Service Pack Level: {uname}")

# The time of day moved past 2038 for a native run (tests/e2e/late_clock.cpp, preloaded), in
# the word size of each build.
if(NOT CMAKE_CROSSCOMPILING)
  add_library(late_clock SHARED ${KX_E2E}/late_clock.cpp)
  target_link_libraries(late_clock PRIVATE ${CMAKE_DL_LIBS})
  set(kx_late_clock_32 late_clock)
  if(kx_small_m32)
    add_library(late_clock_m32 SHARED ${KX_E2E}/late_clock.cpp)
    target_compile_options(late_clock_m32 PRIVATE -m32)
    target_link_options(late_clock_m32 PRIVATE -m32)
    target_link_libraries(late_clock_m32 PRIVATE ${CMAKE_DL_LIBS})
    set(kx_late_clock_32 late_clock_m32)
  endif()
endif()

# A report that cannot be written (a full disk, a closed output) ends the run with the
# message and status 2 instead of success, in every build, and a broken pipe too, with the
# record appended all the same; every build's results record agrees with its report (also
# with a binding that fails), one that cannot be written ends the run with status 3, and
# natively a run after 2038 records its time.
foreach(target korvex_test_omp64 korvex_test_omp32 korvex_test_single32)
  if(NOT TARGET ${target})
    continue()
  endif()
  string(REPLACE "korvex_test_" "" column ${target})
  if(column STREQUAL "single32")
    set(team none)
    korvex_record_test(variants.${column}.record_agrees agree ${target} none)
    korvex_record_test(variants.${column}.record_unwritable unwritable ${target} none)
  else()
    set(team unbound)
    korvex_record_test(variants.${column}.record_agrees agree ${target} bound)
    korvex_record_test(variants.${column}.record_unwritable unwritable ${target} unbound)
    korvex_record_test(variants.${column}.record_unbound agree ${target} unbound)
    korvex_record_test(variants.${column}.record_binding_failed agree ${target} bind_fails)
  endif()
  korvex_record_test(variants.${column}.record_broken_pipe broken_pipe ${target} ${team})
  if(NOT CMAKE_CROSSCOMPILING)
    set(shim ${kx_late_clock_32})
    if(column STREQUAL "omp64")
      set(shim late_clock)
    endif()
    korvex_record_test(variants.${column}.record_after_2038 after_2038 ${target} ${team}
      CLOCK_SHIM ${shim})
  endif()
  foreach(output full closed)
    add_test(NAME variants.${column}.report_unwritable_${output}
      COMMAND ${Python3_EXECUTABLE} ${KX_E2E}/check_report.py --stdout-to ${output}
              --golden ${KX_E2E}/golden/team_no_output.txt
              --stderr ${KX_E2E}/golden/report_unwritable_${output}.txt --status 2
              -- ${KX_RUN} $<TARGET_FILE:${target}>)
    set_tests_properties(variants.${column}.report_unwritable_${output} PROPERTIES
      FIXTURES_REQUIRED "${KX_TEST_FIXTURE}" ENVIRONMENT "${kx_team_env}")
  endforeach()
endforeach()

# Full-size runs of the deliverables, whole report against the golden (numbers masked).
if(kx_has_64)
  korvex_report_test(variants.omp64.full korvex_omp64 omp64_full.txt ENV ${kx_team_env})
  korvex_binary_test(variants.omp64.linked korvex_omp64 yes memcpy)

  korvex_lines_test(variants.omp64.first_separator korvex_test_omp64 ENV ${kx_team_env}
    ARGS --first ${KX_SEPARATOR} 1 --count "OS Build number.*" 0 --count ".*Affinity Mask.*" 0)
  korvex_lines_test(variants.omp64.one_thread korvex_test_omp64 ENV OMP_NUM_THREADS=1 MP_BIND=no
    ARGS --count "Number of Threads requested = 1" 1 --count ${kx_per_thread} 1)
endif()

# The sized build: without KORVEX_ARRAY_SIZE the 64-bit build's report; small sizes by hand
# and through korvex, with N in the report and the record; the sizes it refuses; korvex
# --check-size on small arrays.
if(TARGET korvex_omp64_sized)
  korvex_report_test(variants.omp64_sized.default korvex_omp64_sized omp64_full.txt
    ENV ${kx_team_env})
  korvex_binary_test(variants.omp64_sized.linked korvex_omp64_sized yes memcpy)
  set(kx_sanitized)
  if(KORVEX_SANITIZE)
    set(kx_sanitized --sanitized)
  endif()
  korvex_driver_cases(kx_sized_cases sized_arrays.py)
  foreach(case IN LISTS kx_sized_cases)
    add_test(NAME variants.omp64_sized.${case}
      COMMAND ${Python3_EXECUTABLE} ${KX_E2E}/sized_arrays.py ${case}
              --program $<TARGET_FILE:korvex_omp64_sized> --korvex $<TARGET_FILE:korvex>
              --golden ${KX_E2E}/golden/omp64_full.txt
              --work ${CMAKE_CURRENT_BINARY_DIR}/sized_${case} ${kx_sanitized})
    set_tests_properties(variants.omp64_sized.${case} PROPERTIES SKIP_RETURN_CODE 77)
  endforeach()
endif()

if(kx_has_32)
  if(TARGET korvex_omp32)
    korvex_report_test(variants.omp32.full korvex_omp32 omp32_full.txt ENV ${kx_team_env})
    korvex_binary_test(variants.omp32.linked korvex_omp32 yes loop)
    # The whole run stays on processor 0: the system is asked while the kernels run.
    korvex_lines_test(variants.single32.full korvex_single32 ENV ${kx_ignored_env}
      ARGS --golden ${KX_E2E}/golden/single32_full.txt --ends-on-cpus 0)
    korvex_binary_test(variants.single32.linked korvex_single32 no loop)
  endif()
  korvex_binary_test(variants.single32_small.linked korvex_test_single32 no loop)

  korvex_lines_test(variants.omp32.first_separator korvex_test_omp32 ENV ${kx_team_env}
    ARGS --first ${KX_SEPARATOR} 4 --count ".*Affinity Mask.*" 0)
  korvex_lines_test(variants.omp32.one_thread korvex_test_omp32 ENV OMP_NUM_THREADS=1 MP_BIND=no
    ARGS --count "Number of Threads requested = 1" 1 --count ${kx_per_thread} 1)
  korvex_lines_test(variants.single32.first_separator korvex_test_single32
    ARGS --first ${KX_SEPARATOR} 6)
  korvex_lines_test(variants.single32.ignores_team_variables korvex_test_single32
    ENV ${kx_ignored_env}
    ARGS --count ${kx_per_thread} 1 --count "Number of Threads requested.*" 0 --first ${kx_per_thread} 16)
  korvex_lines_test(variants.single32.pin_unrestricted korvex_test_single32
    ARGS --mask-bits ${kx_mask_bits_32}
         --line-re 4 "Old Process Affinity Mask = 0x{affinity} System Affinity Mask = 0x[0-9a-f]+"
         --line 5 "New Process Affinity Mask = 0x1")
  korvex_lines_test(variants.single32.pin_from_processor_1 korvex_test_single32
    ARGS --cpus 1
         --line-re 4 "Old Process Affinity Mask = 0x2 System Affinity Mask = 0x[0-9a-f]+"
         --line 5 "New Process Affinity Mask = 0x1")
  if(NOT WIN32)
    # The native version query: no Windows version, the kernel in the text.
    korvex_lines_test(variants.omp32.native_host_report korvex_test_omp32 ENV ${kx_team_env}
      ARGS ${kx_no_windows_name})
    korvex_lines_test(variants.single32.native_host_report korvex_test_single32
      ARGS ${kx_no_windows_name})
  endif()
endif()

# Each store width of the native builds' loops, and fastest's calibration, in a small build
# of each kind: the team builds (3 threads; korvex_test_team with arrays 16 bytes off each
# other's alignment), the 64-bit one whose classic Copy is the block copy, and the
# single-thread one.
if(NOT WIN32)
  foreach(program korvex_test_team korvex_test_omp64 korvex_test_omp32 korvex_test_single32)
    if(TARGET ${program})
      set(kx_block_copy)
      if(program STREQUAL "korvex_test_omp64")
        set(kx_block_copy --block-copy)
      endif()
      add_test(NAME vector.${program}
        COMMAND ${Python3_EXECUTABLE} ${KX_E2E}/vector_widths.py ${kx_block_copy}
                -- $<TARGET_FILE:${program}>)
      set_tests_properties(vector.${program} PROPERTIES SKIP_RETURN_CODE 77)
    endif()
  endforeach()
endif()

# Windows versions under Wine: each version in a copy of its own (see wine_version.py).
# <Wine's name> <version line> <build number> <service-pack text> [manifest]
if(CMAKE_CROSSCOMPILING AND WIN32 AND kx_has_32)
  set(kx_versions
    "nt40|Windows NT4 or 95 detected.|1381|Service Pack 6a"
    "win95|Windows NT4 or 95 detected.|67109814|"
    "win98|Windows 98 detected.|67766446| A "
    "winme|Windows Me detected.|73010104| "
    "win2k|Windows 2000 detected.|2195|Service Pack 4"
    "winxp|Windows XP detected.|2600|Service Pack 3"
    "win2003|Windows Server2003 or Server2003 R2 detected.|3790|Service Pack 2"
    "vista|Windows Vista or Server2008 detected.|6002|Service Pack 2"
    "win7|Unknown Minor OS Version (6.1)|7601|Service Pack 1"
    "win8|Unknown Minor OS Version (6.2)|9200|"
    "win10|Unknown Minor OS Version (6.2)|9200|"
    "win10|OS Major-Minor Version not recognized (10.0)|18362||manifest"
    "nt351|OS Major-Minor Version not recognized (3.51)|1057|Service Pack 5")
  foreach(entry IN LISTS kx_versions)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 version)
    list(GET fields 1 line)
    list(GET fields 2 build)
    list(GET fields 3 csd)
    list(LENGTH fields n)
    set(manifest)
    set(suffix)
    if(n GREATER 4)
      set(manifest --manifest)
      set(suffix _manifest)
    endif()
    foreach(target korvex_test_omp32 korvex_test_single32)
      string(REPLACE "korvex_test_" "" column ${target})
      add_test(NAME variants.${column}.wine_version.${version}${suffix}
        COMMAND ${Python3_EXECUTABLE} ${KX_E2E}/wine_version.py --version ${version} ${manifest}
                --expect ${line} --expect "OS Build number ${build}"
                --expect "Service Pack Level: ${csd}"
                -- ${KX_RUN} $<TARGET_FILE:${target}>)
      set_tests_properties(variants.${column}.wine_version.${version}${suffix} PROPERTIES
        FIXTURES_REQUIRED WINE ENVIRONMENT "${kx_team_env}")
    endforeach()
  endforeach()
endif()

# The release zip of this build: its programs, side by side with the text on how to run
# them, the licence and the threads library's notice (cmake/package.cmake).
if(WIN32)
  set(kx_bundle)
  foreach(target korvex_omp64 korvex_omp32 korvex_single32 Pelorun)
    if(NOT TARGET ${target})
      continue()
    endif()
    set(machine i386)
    if(target STREQUAL "korvex_omp64")
      set(machine x86-64)
    endif()
    list(APPEND kx_bundle --expect $<TARGET_FILE_NAME:${target}>:${machine})
  endforeach()
  add_test(NAME variants.package
    COMMAND ${Python3_EXECUTABLE} ${KX_E2E}/variants_package.py --cpack ${CMAKE_CPACK_COMMAND}
            --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
            --out ${CMAKE_CURRENT_BINARY_DIR}/package_test ${kx_bundle}
            --license ${PROJECT_SOURCE_DIR}/LICENSE
            --winpthreads-copyright ${KORVEX_WINPTHREADS_COPYRIGHT})
endif()
