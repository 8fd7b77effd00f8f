# Tests of the launcher's settings, binding list, run scripts and run operations.

korvex_gtest(launcher_core_test
  SOURCES unit/launcher_settings_test.cpp unit/launcher_run_script_test.cpp
  LINK pelorun_core)
