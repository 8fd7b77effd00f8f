// SPDX-License-Identifier: MIT
// The rising lists that korvex's options take: team sizes and array sizes, each a value or a
// range FROM-TO of them.
#pragma once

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

// Two sizes per doubling from `from` up to `to` (from < to, both even): from * 2^(k/2),
// each rounded to the nearest even number, without repeats, and to itself as the last.
std::vector<int> sweep_size_range(int from, int to);

// from, from + 1, ..., to.
std::vector<int> whole_range(int from, int to);
