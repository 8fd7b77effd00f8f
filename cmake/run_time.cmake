# SPDX-License-Identifier: MIT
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
    # The semaphores are the waits' own and poll before they sleep; the mutexes' lock polls
    # first (winpthreads sleeps in the kernel at once). The timed and named semaphore
    # functions have no wrapper, so a call of one fails the link.
    set(kx_semaphore_functions sem_init sem_destroy sem_trywait sem_wait sem_post
        sem_post_multiple sem_getvalue sem_timedwait sem_open sem_close sem_unlink)
    list(TRANSFORM kx_semaphore_functions PREPEND "-Wl,--wrap=")
    # The kernel semaphores under them are an object of their own, so that a test's link
    # can wrap those calls too (tests/team.cmake).
    target_sources(${target} ${hooks} "${KORVEX_RUN_TIME_DIR}/waits_win32.cpp"
                   "${KORVEX_RUN_TIME_DIR}/kernel_semaphore_win32.cpp")
    target_link_options(${target} PUBLIC -fopenmp ${kx_semaphore_functions}
                        -Wl,--wrap=pthread_mutex_lock)
  else()
    target_sources(${target} ${hooks} "${KORVEX_RUN_TIME_DIR}/waits_posix.cpp")
    target_link_libraries(${target} PUBLIC -Wl,-Bstatic gomp -Wl,-Bdynamic Threads::Threads)
  endif()
endfunction()
