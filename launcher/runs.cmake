# SPDX-License-Identifier: MIT
# Binding list, run script, command lines and the two run operations.
# pelorun_core: everything that needs no window (binding list, script name and text, command
# lines, bounded copy); built and unit-tested on every platform, and linked by native programs.
add_library(pelorun_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/binding_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bounded_copy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_script.cpp)
target_include_directories(pelorun_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(pelorun_core PUBLIC korvex_builds)

# pelorun_runs: the Windows operations (host settings, script file, interpreter start) of
# the 32-bit launcher.
if(KORVEX_WINDOWS_LAUNCHER)
  add_library(pelorun_runs STATIC ${CMAKE_CURRENT_LIST_DIR}/run_ops_win32.cpp)
  target_link_libraries(pelorun_runs PUBLIC pelorun_core)
endif()
