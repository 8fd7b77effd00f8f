# SPDX-License-Identifier: MIT
# Tests of the launcher.
include(launcher_runs.cmake)
include(launcher_dialog.cmake)
