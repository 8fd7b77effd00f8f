// SPDX-License-Identifier: MIT
// Pelorun's application object: its start-up runs the main dialog and ends the program.
#pragma once

#include "dialog_framework.h"

class CPelorunApp : public ui::Application {
 public:
  CPelorunApp();
  ~CPelorunApp() override;

  const ui::MessageMap* message_map() const override;
  BOOL init_instance() override;
};

extern CPelorunApp the_app;
