// SPDX-License-Identifier: MIT
// Standard error of one rank, every line prefixed with the rank's node.
#pragma once

// Replaces the C library's stderr by a stream that writes each line to file descriptor 2
// as "<node> (rank <rank>): <line>". The launcher gathers every rank's standard error into
// its own, so the prefix tells the user which node said what. Unbuffered: a line written
// just before the process ends (a fatal start-up error) is not lost.
void prefix_stderr_with_node(const char* node, int rank);
