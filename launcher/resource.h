// SPDX-License-Identifier: MIT
// Resource and control ids of Pelorun, shared by the resource script and the dialog code.
#pragma once

// The static id of controls that are never addressed (windres has no IDC_STATIC of its own).
#define IDC_STATIC (-1)

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_PELORUN_DIALOG 102
#define IDR_MAINFRAME 128

// System-menu command of the About entry; system commands keep their low four bits free.
#define IDM_ABOUTBOX 0x0010

// Thread buttons, in the order of their counts 1, 2, 4, 8, 16, 32 (1009 is their group box).
#define IDC_ONE_THREAD 1004
#define IDC_TWO_THREADS 1005
#define IDC_FOUR_THREADS 1006
#define IDC_EIGHT_THREADS 1007
#define IDC_SIXTEEN_THREADS 1008
#define IDC_THREADS_GROUP 1009
#define IDC_THIRTY_TWO_THREADS 1010

// Stride buttons, in the order of their strides 1, 2, 4, 8.
#define IDC_STRIDE_GROUP 1011
#define IDC_EVERY_CORE 1012
#define IDC_EVERY_OTHER_CORE 1013
#define IDC_EVERY_FOURTH_CORE 1014
#define IDC_EVERY_EIGHTH_CORE 1015

#define IDC_RUN_MULTI_THREADED 1016
#define IDC_RUN_SINGLE_THREADED 1019

// Bitness buttons.
#define IDC_32_BIT 1020
#define IDC_64_BIT 1021
