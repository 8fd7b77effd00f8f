// SPDX-License-Identifier: MIT
// The array size of a run sized at start-up: its bounds, its reading, and whether its three
// arrays fit in the memory the system has available. Shared by the sized build and korvex.
#pragma once

#include <cstdint>
#include <string>

#include "platform/memory_room.h"

// The variable that gives the sized build its array size (korvex sets it from --array-size).
constexpr char kArraySizeVariable[] = "KORVEX_ARRAY_SIZE";

// The bounds of the array size. The arrays lie end to end, so an even count keeps each on a
// 16-byte boundary, as the vector loops need. The loops index with int: team_block's
// products t * chunk and (T - 1) * chunk stay at most N, and a vector loop's last step ends
// on its block's end, so indices would hold up to 2147483646, the largest even int. The
// validation is the tighter limit: it sums each array element by element, and the rounding
// of a sum of more than about 1.09e9 equal elements (N = 1089390650 for b after 40 trials)
// drifts beyond its 1e-8 tolerance, so that correct arrays would fail. Up to 1e9 they pass.
constexpr int kMinArraySize = 2;
constexpr int kMaxArraySize = 1000000000;
// The rule a refused value breaks, for messages: "an even whole number from 2 to 1000000000".
std::string array_size_rule();

// Exit status of the sized build for an array size it refuses (korvex's status for a
// refused command line).
constexpr int kArraySizeRefusedStatus = 2;

// The array size that text gives: decimal digits only (no sign, blank or trailing text), an
// even number from kMinArraySize to kMaxArraySize. False for anything else.
bool read_array_size(const char* text, int* size);

// The bytes of three arrays of size elements, and the same in MB of 1,048,576 bytes as the
// report's "Total memory required" line shows them.
uint64_t arrays_bytes(int size);
double arrays_megabytes(int size);
// The smallest array size taken whose three arrays have at least bytes; 0 when even
// kMaxArraySize has fewer.
int array_size_holding(uint64_t bytes);

// The share of the memory room (platform/memory_room.h) that the arrays may take: the rest is
// for the program itself, its threads and page tables, and what else starts meanwhile.
constexpr double kArraysMemoryShare = 0.9;

// Empty when arrays of `bytes` fit in kArraysMemoryShare of the room; else the rest of a
// message after what needs them: "needs 915.5 MB for its three arrays, more than the 824.0
// MB it may take (90 % of the 915.5 MB available: MemAvailable in /proc/meminfo)".
std::string memory_shortfall(uint64_t bytes, const MemoryRoom& room);

// The same for arrays of `bytes` against this process's room, read under root ("" for the
// system itself); empty also when the room cannot be read (the build checks again).
std::string arrays_memory_shortfall(uint64_t bytes, const std::string& root);
