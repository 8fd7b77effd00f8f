// SPDX-License-Identifier: MIT
// Pelorun's binding lists for its worked settings: the table that the launcher's list and
// the korvex command's list are both checked against.
#pragma once

struct BindingListCase {
  int processors;
  int threads;
  int stride;
  const char* list;
};

inline constexpr BindingListCase kBindingListWorkedExamples[] = {
    {4, 4, 1, "0,1,2,3"},         {4, 4, 2, "0,2,0,2"}, {4, 2, 2, "0,2"},
    {4, 8, 1, "0,1,2,3,0,1,2,3"}, {4, 4, 8, "0,0,0,0"}, {8, 8, 2, "0,2,4,6,0,2,4,6"},
    {8, 4, 4, "0,4,0,4"},         {8, 2, 8, "0,0"},     {6, 4, 4, "0,4,2,0"},
    {3, 3, 1, "0,1,2"},           {1, 4, 1, "0,0,0,0"},
};
