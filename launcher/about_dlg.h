// SPDX-License-Identifier: MIT
// The About box: the program's icon, name and version, and an OK button.
#pragma once

#include "dialog_framework.h"

class CAboutDlg : public ui::Dialog {
 public:
  CAboutDlg();
  ~CAboutDlg() override;

  const ui::MessageMap* message_map() const override;
  void do_data_exchange(ui::DataExchange* exchange) override;
};
