// SPDX-License-Identifier: MIT
// Pelorun's main dialog. The radio buttons store their values in the settings fields and do
// nothing else; the run buttons start the runs, which block the dialog until their console
// window has been closed.
#include "pelorun_dlg.h"

#include <string>

#include "about_dlg.h"
#include "resource.h"
#include "run_ops.h"
#include "thread_buttons.h"

CPelorunDlg::CPelorunDlg()
    : ui::Dialog(IDD_PELORUN_DIALOG, nullptr),
      app_icon(LoadIconA(ui::resource_module(), MAKEINTRESOURCEA(IDR_MAINFRAME))),
      os_64bit(0),
      thread_count(0),
      thread_stride(1),
      processor_count(0),
      host_info(),
      script_name() {}

CPelorunDlg::~CPelorunDlg() = default;

const ui::MessageMap* CPelorunDlg::message_map() const {
  static const ui::MessageMapEntry entries[] = {
      ui::on_wm_sys_command(&CPelorunDlg::on_sys_command),
      ui::on_wm_paint(&CPelorunDlg::on_paint),
      ui::on_wm_query_drag_icon(&CPelorunDlg::on_query_drag_icon),
      ui::on_bn_clicked(IDC_ONE_THREAD, &CPelorunDlg::on_one_thread),
      ui::on_bn_clicked(IDC_TWO_THREADS, &CPelorunDlg::on_two_threads),
      ui::on_bn_clicked(IDC_FOUR_THREADS, &CPelorunDlg::on_four_threads),
      ui::on_bn_clicked(IDC_EIGHT_THREADS, &CPelorunDlg::on_eight_threads),
      ui::on_bn_clicked(IDC_SIXTEEN_THREADS, &CPelorunDlg::on_sixteen_threads),
      ui::on_bn_clicked(IDC_THIRTY_TWO_THREADS, &CPelorunDlg::on_thirty_two_threads),
      ui::on_bn_clicked(IDC_EVERY_CORE, &CPelorunDlg::on_every_core),
      ui::on_bn_clicked(IDC_EVERY_OTHER_CORE, &CPelorunDlg::on_every_other_core),
      ui::on_bn_clicked(IDC_EVERY_FOURTH_CORE, &CPelorunDlg::on_every_fourth_core),
      ui::on_bn_clicked(IDC_EVERY_EIGHTH_CORE, &CPelorunDlg::on_every_eighth_core),
      ui::on_bn_clicked(IDC_RUN_MULTI_THREADED, &CPelorunDlg::on_run_multi_threaded),
      ui::on_bn_clicked(IDC_RUN_SINGLE_THREADED, &CPelorunDlg::on_run_single_threaded),
      ui::on_bn_clicked(IDC_32_BIT, &CPelorunDlg::on_32_bit),
      ui::on_bn_clicked(IDC_64_BIT, &CPelorunDlg::on_64_bit),
  };
  // "Close" (IDOK) is the framework's OK processing, found in the base map.
  static const ui::MessageMap map = ui::make_message_map(ui::Dialog::message_map(), entries);
  return &map;
}

void CPelorunDlg::do_data_exchange(ui::DataExchange* exchange) {
  ui::Dialog::do_data_exchange(exchange);
  ui::ddx_control(exchange, IDC_EVERY_CORE, every_core_button);
  ui::ddx_control(exchange, IDC_ONE_THREAD, one_thread_button);
  ui::ddx_control(exchange, IDC_EVERY_OTHER_CORE, every_other_core_button);
}

BOOL CPelorunDlg::on_init_dialog() {
  ui::Dialog::on_init_dialog();

  // The About entry at the end of the system menu.
  HMENU system_menu = GetSystemMenu(hwnd(), FALSE);
  if (system_menu != nullptr) {
    std::string about = ui::load_string(IDS_ABOUTBOX);
    if (!about.empty()) {
      AppendMenuA(system_menu, MF_SEPARATOR, 0, nullptr);
      AppendMenuA(system_menu, MF_STRING, IDM_ABOUTBOX, about.c_str());
    }
  }

  SendMessageA(hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(app_icon));
  SendMessageA(hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(app_icon));

  os_64bit = 0;
  init_host_settings(&host_info, &processor_count, &thread_count);

  every_core_button.set_check(BST_CHECKED);  // thread_stride is 1 already
  SelectThreadButton(thread_count);
  CheckRadioButton(hwnd(), IDC_32_BIT, IDC_64_BIT, IDC_32_BIT);

  os_64bit = is_64bit_windows();
  if (os_64bit) CheckRadioButton(hwnd(), IDC_32_BIT, IDC_64_BIT, IDC_64_BIT);

  return TRUE;  // the default focus: "Close", the first control with a tab stop
}

void CPelorunDlg::SelectThreadButton(int count) {
  // First, last and checked button are the one button, so no other button is touched.
  const int id = thread_button_for(count);
  CheckRadioButton(hwnd(), id, id, id);
}

void CPelorunDlg::on_sys_command(UINT command, LPARAM position) {
  if ((command & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about;
    about.do_modal();
  } else {
    ui::Dialog::on_sys_command(command, position);
  }
}

void CPelorunDlg::on_paint() {
  if (!IsIconic(hwnd())) {
    ui::Dialog::on_paint();
    return;
  }
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(hwnd(), &paint);
  SendMessageA(hwnd(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  const int cx = GetSystemMetrics(SM_CXICON);
  const int cy = GetSystemMetrics(SM_CYICON);
  RECT client;
  GetClientRect(hwnd(), &client);
  // Integer division truncates toward zero, also for a client smaller than the icon.
  const int x = (client.right - client.left - cx + 1) / 2;
  const int y = (client.bottom - client.top - cy + 1) / 2;
  DrawIcon(dc, x, y, app_icon);
  EndPaint(hwnd(), &paint);
}

HCURSOR CPelorunDlg::on_query_drag_icon() { return static_cast<HCURSOR>(app_icon); }

void CPelorunDlg::on_one_thread() { thread_count = 1; }
void CPelorunDlg::on_two_threads() { thread_count = 2; }
void CPelorunDlg::on_four_threads() { thread_count = 4; }
void CPelorunDlg::on_eight_threads() { thread_count = 8; }
void CPelorunDlg::on_sixteen_threads() { thread_count = 16; }
void CPelorunDlg::on_thirty_two_threads() { thread_count = 32; }

void CPelorunDlg::on_every_core() { thread_stride = 1; }
void CPelorunDlg::on_every_other_core() { thread_stride = 2; }
void CPelorunDlg::on_every_fourth_core() { thread_stride = 4; }
void CPelorunDlg::on_every_eighth_core() { thread_stride = 8; }

// Neither run reads the bitness: both start the same 32-bit builds for either value.
void CPelorunDlg::on_32_bit() { os_64bit = 0; }
void CPelorunDlg::on_64_bit() { os_64bit = 1; }

void CPelorunDlg::on_run_multi_threaded() {
  run_multi_threaded(thread_count, thread_stride, processor_count, script_name);
}

void CPelorunDlg::on_run_single_threaded() { run_single_threaded(); }
