// SPDX-License-Identifier: MIT
// Pelorun's main dialog: the thread count, the thread stride, the bitness, and the two runs.
#pragma once

#include <windows.h>

#include "dialog_framework.h"
#include "run_script.h"

class CPelorunDlg : public ui::Dialog {
 public:
  CPelorunDlg();
  ~CPelorunDlg() override;

  const ui::MessageMap* message_map() const override;
  void do_data_exchange(ui::DataExchange* exchange) override;
  BOOL on_init_dialog() override;

  // Checks the thread button of that count; "1 Thread" for a count that no button offers.
  void SelectThreadButton(int count);

 private:
  void on_sys_command(UINT command, LPARAM position);
  void on_paint();
  HCURSOR on_query_drag_icon();

  void on_one_thread();
  void on_two_threads();
  void on_four_threads();
  void on_eight_threads();
  void on_sixteen_threads();
  void on_thirty_two_threads();
  void on_every_core();
  void on_every_other_core();
  void on_every_fourth_core();
  void on_every_eighth_core();
  void on_run_multi_threaded();
  void on_run_single_threaded();
  void on_32_bit();
  void on_64_bit();

  HICON app_icon;
  int os_64bit;
  int thread_count;
  int thread_stride;
  int processor_count;
  SYSTEM_INFO host_info;
  char script_name[kScriptNameSize];
  ui::Button every_core_button;
  ui::Button one_thread_button;
  ui::Button every_other_core_button;
};
