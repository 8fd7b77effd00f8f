# Tests of the launcher.
include(launcher_runs.cmake OPTIONAL)
include(launcher_dialog.cmake OPTIONAL)
