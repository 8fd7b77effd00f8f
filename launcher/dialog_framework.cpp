// SPDX-License-Identifier: MIT
// The dialog framework: message routing, the modal loop, data exchange, string loading, the
// default processing, and the program's WinMain.
#include "dialog_framework.h"

#include <cstdio>
#include <exception>
#include <vector>

namespace ui {

namespace {

HINSTANCE program_module = nullptr;

// A handler's failure must not unwind into the Windows dialog procedure, which is C code:
// it is reported on standard output (where a windowed program's failures go) and the message
// counts as handled.
void report_handler_failure(UINT message, const char* what) {
  printf("Dialog handler for message 0x%04X failed: %s\n", message, what);
  fflush(stdout);
}

}  // namespace

// ---- Target ----

const MessageMap* Target::message_map() const {
  static const MessageMap map = make_message_map(nullptr);
  return &map;
}

const MessageMapEntry* Target::find_entry(UINT message, UINT notification, int control_id) const {
  for (const MessageMap* map = message_map(); map != nullptr; map = map->base) {
    for (int i = 0; i < map->entry_count; ++i) {
      const MessageMapEntry& entry = map->entries[i];
      if (entry.message != message) continue;
      if (message == WM_COMMAND &&
          (entry.notification != notification || entry.control_id != control_id)) {
        continue;
      }
      return &entry;
    }
  }
  return nullptr;
}

// ---- Button, data exchange, strings ----

void Button::set_check(int state) const { SendMessageA(hwnd_, BM_SETCHECK, state, 0); }

void ddx_control(DataExchange* exchange, int control_id, Button& button) {
  if (button.hwnd() != nullptr) return;
  HWND control = GetDlgItem(exchange->dialog->hwnd(), control_id);
  if (control == nullptr) {
    printf("Data exchange: the dialog has no control %d\n", control_id);
    fflush(stdout);
    return;
  }
  button.attach(control);
}

std::string load_string(UINT id) {
  // LoadStringA cuts a text to its buffer: grow the buffer until the text fits with room.
  for (int size = 256; size <= 65536; size *= 4) {
    std::vector<char> text(size);
    int length = LoadStringA(resource_module(), id, text.data(), size);
    if (length < size - 1) return std::string(text.data(), length);
  }
  return std::string();
}

HINSTANCE resource_module() {
  return program_module != nullptr ? program_module : GetModuleHandleA(nullptr);
}

// ---- Dialog ----

Dialog::Dialog(UINT template_id, HWND parent) : template_id_(template_id), parent_(parent) {}

Dialog::~Dialog() = default;

const MessageMap* Dialog::message_map() const {
  // OK and cancel, from the buttons with those ids, the Enter and Escape keys and the
  // caption's close command (which the Windows dialog procedure turns into IDCANCEL).
  static const MessageMapEntry entries[] = {
      on_command(IDOK, &Dialog::on_ok),
      on_command(IDCANCEL, &Dialog::on_cancel),
  };
  static const MessageMap map = make_message_map(Target::message_map(), entries);
  return &map;
}

void Dialog::do_data_exchange(DataExchange*) {}

BOOL Dialog::on_init_dialog() {
  update_data();
  return TRUE;
}

void Dialog::on_ok() {
  update_data();
  end_dialog(IDOK);
}

void Dialog::on_cancel() { end_dialog(IDCANCEL); }

void Dialog::on_sys_command(UINT, LPARAM) { default_processing(); }

void Dialog::on_paint() { default_processing(); }

INT_PTR Dialog::do_modal() {
  HWND owner = parent_;
  Application* app = Application::current();
  if (owner == nullptr && app != nullptr && app->main_window() != nullptr &&
      app->main_window() != this) {
    owner = app->main_window()->hwnd();
  }
  INT_PTR result = DialogBoxParamA(resource_module(), MAKEINTRESOURCEA(template_id_), owner,
                                   &Dialog::dialog_proc, reinterpret_cast<LPARAM>(this));
  hwnd_ = nullptr;
  return result;
}

void Dialog::end_dialog(INT_PTR result) { EndDialog(hwnd_, result); }

void Dialog::update_data() {
  DataExchange exchange = {this};
  do_data_exchange(&exchange);
}

void Dialog::center_on_owner() const {
  RECT dialog;
  GetWindowRect(hwnd_, &dialog);
  HWND owner = GetWindow(hwnd_, GW_OWNER);
  RECT area;
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoA(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor);
  if (owner != nullptr && IsWindowVisible(owner) && !IsIconic(owner)) {
    GetWindowRect(owner, &area);
  } else {
    area = monitor.rcWork;
  }
  int width = dialog.right - dialog.left;
  int height = dialog.bottom - dialog.top;
  int x = (area.left + area.right - width) / 2;
  int y = (area.top + area.bottom - height) / 2;
  // Keep the whole dialog on the work area.
  const RECT& work = monitor.rcWork;
  if (x + width > work.right) x = work.right - width;
  if (y + height > work.bottom) y = work.bottom - height;
  if (x < work.left) x = work.left;
  if (y < work.top) y = work.top;
  SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK Dialog::dialog_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  Dialog* dialog;
  if (message == WM_INITDIALOG) {
    dialog = reinterpret_cast<Dialog*>(lparam);
    dialog->hwnd_ = hwnd;
    SetWindowLongPtrA(hwnd, DWLP_USER, lparam);
  } else {
    dialog = reinterpret_cast<Dialog*>(GetWindowLongPtrA(hwnd, DWLP_USER));
  }
  // Messages before WM_INITDIALOG (WM_SETFONT) have no object yet.
  if (dialog == nullptr) return FALSE;
  try {
    return dialog->dispatch(message, wparam, lparam);
  } catch (const std::exception& e) {
    report_handler_failure(message, e.what());
  } catch (...) {
    report_handler_failure(message, "unknown exception");
  }
  return TRUE;
}

INT_PTR Dialog::dispatch(UINT message, WPARAM wparam, LPARAM lparam) {
  wants_default_ = false;
  switch (message) {
    case WM_INITDIALOG: {
      RECT before;
      GetWindowRect(hwnd_, &before);
      BOOL default_focus = on_init_dialog();
      // A dialog that its initialisation did not place is centred on its owner, or on the
      // work area when it has none; the template's own position is the screen's corner.
      RECT after;
      GetWindowRect(hwnd_, &after);
      if (before.left == after.left && before.top == after.top) center_on_owner();
      return default_focus;
    }
    case WM_COMMAND: {
      const int id = LOWORD(wparam);
      const UINT code = HIWORD(wparam);
      if (const MessageMapEntry* entry = find_entry(WM_COMMAND, code, id)) {
        (this->*entry->on_command)();
        return wants_default_ ? FALSE : TRUE;
      }
      // Commands the dialog does not handle go on to the application's command table.
      Application* app = Application::current();
      if (app != nullptr) {
        if (const MessageMapEntry* entry = app->find_entry(WM_COMMAND, code, id)) {
          (app->*entry->on_command)();
          return TRUE;
        }
      }
      return FALSE;
    }
    case WM_HELP: {
      // F1: the help command, routed like any other command.
      SendMessageA(hwnd_, WM_COMMAND, MAKEWPARAM(ID_HELP, 0), 0);
      return TRUE;
    }
    case WM_SYSCOMMAND: {
      const MessageMapEntry* entry = find_entry(WM_SYSCOMMAND, 0, 0);
      if (entry == nullptr) return FALSE;
      (this->*entry->on_sys_command)(static_cast<UINT>(wparam), lparam);
      return wants_default_ ? FALSE : TRUE;
    }
    case WM_PAINT: {
      const MessageMapEntry* entry = find_entry(WM_PAINT, 0, 0);
      if (entry == nullptr) return FALSE;
      (this->*entry->on_command)();
      return wants_default_ ? FALSE : TRUE;
    }
    case WM_QUERYDRAGICON: {
      // One of the messages whose result a dialog procedure returns directly.
      const MessageMapEntry* entry = find_entry(WM_QUERYDRAGICON, 0, 0);
      if (entry == nullptr) return FALSE;
      return reinterpret_cast<INT_PTR>((this->*entry->on_cursor)());
    }
    default: return FALSE;
  }
}

// ---- Application ----

Application* Application::current_ = nullptr;

Application::Application() { current_ = this; }

Application::~Application() {
  if (current_ == this) current_ = nullptr;
}

const MessageMap* Application::message_map() const { return Target::message_map(); }

BOOL Application::init_instance() { return TRUE; }

int Application::exit_instance() { return 0; }

void Application::on_help() {}

}  // namespace ui

// The program's entry: the framework starts the one application object.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  ui::program_module = instance;
  ui::Application* app = ui::Application::current();
  if (app == nullptr) {
    printf("No application object\n");
    return 1;
  }
  // The hook's result only says whether a message loop would follow; there is none (the
  // program's dialogs are modal and have run inside the hook), so either way the program ends.
  app->init_instance();
  return app->exit_instance();
}
