# The one way a target links the OpenMP run time: compiled with -fopenmp, the run time linked
# statically (on Windows so that no DLL ships; on Linux so that the team's start-up can take
# its variables before the run time reads them), and the link routes the run time's calls
# through the benchmark's hooks in benchmark/run_time/.

set(KORVEX_RUN_TIME_DIR "${CMAKE_CURRENT_LIST_DIR}/../benchmark/run_time")
cmake_path(NORMAL_PATH KORVEX_RUN_TIME_DIR)

# korvex_link_run_time(<target>)
# For a program, the hooks are compiled into it. For a library, the options are PUBLIC and the
# hooks INTERFACE sources, compiled into each program that links the library: --wrap is an
# option of the program's link and renames calls of every object in it, so each such program
# must carry the functions the renamed calls arrive at.
function(korvex_link_run_time target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(hooks PRIVATE)
  else()
    set(hooks INTERFACE)
  endif()
  target_compile_options(${target} PUBLIC -fopenmp)
  target_include_directories(${target} PUBLIC "${KORVEX_RUN_TIME_DIR}/..")
  # Thread creation: a worker that cannot be created ends the run with the team's message.
  target_sources(${target} ${hooks} "${KORVEX_RUN_TIME_DIR}/thread_creation_watch.cpp")
  target_link_options(${target} PUBLIC -Wl,--wrap=pthread_create)
  if(WIN32)
    # The waits poll before they sleep (winpthreads sleeps in the kernel at once).
    target_sources(${target} ${hooks} "${KORVEX_RUN_TIME_DIR}/waits_win32.cpp")
    target_link_options(${target} PUBLIC -fopenmp -Wl,--wrap=sem_wait,--wrap=pthread_mutex_lock)
  else()
    target_sources(${target} ${hooks} "${KORVEX_RUN_TIME_DIR}/waits_posix.cpp")
    target_link_libraries(${target} PUBLIC -Wl,-Bstatic gomp -Wl,-Bdynamic Threads::Threads)
  endif()
endfunction()
