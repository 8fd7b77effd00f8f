// SPDX-License-Identifier: MIT
// The About box. It handles nothing itself: the framework's OK and cancel processing close
// it (its OK button, Enter, Escape and the caption's close command).
#include "about_dlg.h"

#include "resource.h"

CAboutDlg::CAboutDlg() : ui::Dialog(IDD_ABOUTBOX) {}

CAboutDlg::~CAboutDlg() = default;

const ui::MessageMap* CAboutDlg::message_map() const {
  static const ui::MessageMap map = ui::make_message_map(ui::Dialog::message_map());
  return &map;
}

void CAboutDlg::do_data_exchange(ui::DataExchange* exchange) {
  ui::Dialog::do_data_exchange(exchange);
}
