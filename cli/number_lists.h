// SPDX-License-Identifier: MIT
// The rising lists that korvex's options take: team sizes and array sizes, each a value or a
// range FROM-TO of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The most points a list may give.
constexpr int kMaxSweepPoints = 200;

// A rising list of team sizes, "1-4,8,15": counts from 1 to the largest team and ranges
// FROM-TO of them. False, with the rest of a message after the option's name in *why
// ("must rise: 4 comes after 8 in '8,4'"), for anything else: an empty entry, a range that
// does not rise, a count out of bounds, a list that does not rise, more than
// kMaxSweepPoints counts.
bool read_thread_list(const char* text, std::vector<int>* counts, std::string* why);

// A rising list of array sizes, "1000,4000-64000": sizes as --array-size takes them and
// ranges FROM-TO, which give sweep_size_range's sizes. False with the rule in *why, as for
// read_thread_list.
bool read_size_list(const char* text, std::vector<int>* sizes, std::string* why);

// The bounds of the sizes of korvex latency, in bytes: two cache lines, the fewest a chase can
// go round, and the most lines a chase's cycle can link (chase.h), each of 64 bytes.
constexpr uint64_t kLineBytes = 64;
constexpr uint64_t kMinLatencyBytes = 2 * kLineBytes;
constexpr uint64_t kMaxLatencyBytes = (uint64_t{1} << 32) * kLineBytes;
// The longest pause of korvex loaded-latency, in processor cycles.
constexpr uint32_t kMaxPauseCycles = 1000000;

// A rising list of sizes in bytes, "4K-64M,100000": numbers with K, M or G after them (1024,
// 1024^2, 1024^3) or none, from kMinLatencyBytes to kMaxLatencyBytes, and ranges FROM-TO of
// them, which give byte_size_range's sizes. False with the rule in *why, as for
// read_thread_list.
bool read_byte_list(const char* text, std::vector<uint64_t>* sizes, std::string* why);

// Two sizes per doubling from `from` up to `to` (from < to): from, then from * 2^(k/2) rounded
// to whole 64-byte lines, without repeats, and to itself as the last.
std::vector<uint64_t> byte_size_range(uint64_t from, uint64_t to);

// A rising list of pauses in cycles, "0,16-1024": whole numbers from 0 to kMaxPauseCycles and
// ranges FROM-TO of them, which give pause_range's pauses. False with the rule in *why.
bool read_pause_list(const char* text, std::vector<uint32_t>* pauses, std::string* why);

// Two pauses per doubling from `from` up to `to` (from < to): 0 first when from is 0, then
// from (at least 1) * 2^(k/2) rounded, without repeats, and to itself as the last.
std::vector<uint32_t> pause_range(uint32_t from, uint32_t to);

// Two sizes per doubling from `from` up to `to` (from < to, both even): from * 2^(k/2),
// each rounded to the nearest even number, without repeats, and to itself as the last.
std::vector<int> sweep_size_range(int from, int to);

// from, from + 1, ..., to.
std::vector<int> whole_range(int from, int to);
