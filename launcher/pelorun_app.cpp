// SPDX-License-Identifier: MIT
// Pelorun's start-up: the common-control classes, then the main dialog, run modally. The
// program ends when the dialog closes.
#include "pelorun_app.h"

#include <commctrl.h>

#include "pelorun_dlg.h"
#include "run_ops.h"

CPelorunApp the_app;

CPelorunApp::CPelorunApp() = default;

CPelorunApp::~CPelorunApp() = default;

const ui::MessageMap* CPelorunApp::message_map() const {
  static const ui::MessageMapEntry entries[] = {
      ui::on_command(ui::ID_HELP, &ui::Application::on_help),
  };
  static const ui::MessageMap map = ui::make_message_map(ui::Application::message_map(), entries);
  return &map;
}

BOOL CPelorunApp::init_instance() {
  INITCOMMONCONTROLSEX controls;
  controls.dwSize = sizeof controls;  // 8 bytes
  controls.dwICC = ICC_WIN95_CLASSES;
  InitCommonControlsEx(&controls);

  ui::Application::init_instance();

  // The launcher stores no setting, so nothing is ever written under this key.
  set_registry_key("KORVEX");

  // A launcher that was ended during a run left its script behind.
  remove_stale_scripts();

  {
    CPelorunDlg dialog;
    set_main_window(&dialog);
    // IDOK ("Close", Enter) or IDCANCEL (Escape, the caption's close): either ends the program.
    dialog.do_modal();
    set_main_window(nullptr);
  }  // the dialog object is destroyed here

  // Failure, as a start-up that leaves no window behind reports it: the program ends.
  return FALSE;
}
