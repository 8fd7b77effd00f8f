// SPDX-License-Identifier: MIT
// A small dialog framework over the plain Windows dialog functions: one application object
// with a start-up hook, modal dialogs made from resource templates, a message map per class
// that routes messages and button notifications to handler methods, data exchange that binds
// controls to button objects, string-table loading, and the default OK, cancel,
// system-command and paint processing.
#pragma once

#include <windows.h>

#include <string>

namespace ui {

class Dialog;
class Target;

// Help command of the framework, routed to the application's command table.
constexpr UINT ID_HELP = 57670;

// Handlers are member functions of a class derived from Target, stored as pointers to
// members of Target (a static_cast that the entry helpers below make) and called on the
// object whose map holds them. The message decides which of an entry's handlers is set:
// on_command for WM_COMMAND and WM_PAINT, on_sys_command for WM_SYSCOMMAND, on_cursor for
// WM_QUERYDRAGICON.
using CommandHandler = void (Target::*)();
using SysCommandHandler = void (Target::*)(UINT command, LPARAM position);
using CursorHandler = HCURSOR (Target::*)();

struct MessageMapEntry {
  UINT message;       // WM_COMMAND, WM_SYSCOMMAND, WM_PAINT, WM_QUERYDRAGICON
  UINT notification;  // WM_COMMAND only: the notification code (BN_CLICKED)
  int control_id;     // WM_COMMAND only: the control's id, or the command id
  CommandHandler on_command;
  SysCommandHandler on_sys_command;
  CursorHandler on_cursor;
};

// A class's message map: its own entries, and the map of its base class, searched next.
struct MessageMap {
  const MessageMap* base;
  const MessageMapEntry* entries;
  int entry_count;
};

// A map of the entries of a static array, counted by the compiler, after those of base.
template <int N>
MessageMap make_message_map(const MessageMap* base, const MessageMapEntry (&entries)[N]) {
  return {base, entries, N};
}
// A map with no entries of its own.
inline MessageMap make_message_map(const MessageMap* base) { return {base, nullptr, 0}; }

// Entries of a message map, one helper per kind of message.
template <class T>
MessageMapEntry on_bn_clicked(int control_id, void (T::*handler)()) {
  return {WM_COMMAND, BN_CLICKED, control_id, static_cast<CommandHandler>(handler),
          nullptr,    nullptr};
}
template <class T>
MessageMapEntry on_command(int command_id, void (T::*handler)()) {
  return on_bn_clicked(command_id, handler);
}
template <class T>
MessageMapEntry on_wm_sys_command(void (T::*handler)(UINT, LPARAM)) {
  return {WM_SYSCOMMAND, 0, 0, nullptr, static_cast<SysCommandHandler>(handler), nullptr};
}
template <class T>
MessageMapEntry on_wm_paint(void (T::*handler)()) {
  return {WM_PAINT, 0, 0, static_cast<CommandHandler>(handler), nullptr, nullptr};
}
template <class T>
MessageMapEntry on_wm_query_drag_icon(HCURSOR (T::*handler)()) {
  return {WM_QUERYDRAGICON, 0, 0, nullptr, nullptr, static_cast<CursorHandler>(handler)};
}

// Something that has a message map.
class Target {
 public:
  virtual ~Target() = default;
  virtual const MessageMap* message_map() const;

  // Finds the entry for a message in this object's map and its base maps; null when none.
  const MessageMapEntry* find_entry(UINT message, UINT notification, int control_id) const;
};

// A control of a dialog, bound to its window by data exchange.
class Button {
 public:
  HWND hwnd() const { return hwnd_; }
  void attach(HWND control) { hwnd_ = control; }
  // BM_SETCHECK with BST_CHECKED or BST_UNCHECKED.
  void set_check(int state) const;

 private:
  HWND hwnd_ = nullptr;
};

// One data exchange between a dialog's controls and its objects. The framework's exchange
// only binds button objects to controls, which is the same in both directions (when the
// dialog opens and when it is confirmed).
struct DataExchange {
  Dialog* dialog;
};

// Binds a button object to the dialog's control with that id (once; a bound object stays
// bound).
void ddx_control(DataExchange* exchange, int control_id, Button& button);

// The text of a string-table entry of the program, or the empty text when there is none.
std::string load_string(UINT id);

// The module whose resources the program uses (its own).
HINSTANCE resource_module();

// A modal dialog made from a dialog template of the program's resources.
class Dialog : public Target {
 public:
  // parent: the owner window; with none, the application's main window owns the dialog
  // (unless this dialog is that main window).
  explicit Dialog(UINT template_id, HWND parent = nullptr);
  ~Dialog() override;

  const MessageMap* message_map() const override;
  // Binds the dialog's controls to its objects; this class has none.
  virtual void do_data_exchange(DataExchange* exchange);
  // Runs once when the dialog window exists, before it is first shown. TRUE asks for the
  // default focus, the first control with a tab stop. The default performs the data exchange
  // into the controls.
  virtual BOOL on_init_dialog();
  // OK processing: the data exchange, then the end with IDOK.
  virtual void on_ok();
  // Cancel processing: the end with IDCANCEL.
  virtual void on_cancel();

  // Creates the dialog and runs its modal loop; returns the result that ended it, or -1 when
  // the dialog could not be created.
  INT_PTR do_modal();
  void end_dialog(INT_PTR result);
  // The data exchange of this dialog.
  void update_data();
  HWND hwnd() const { return hwnd_; }

 protected:
  // Default processing of the message being handled: the handler that calls it leaves the
  // message to the Windows dialog procedure (moving, closing, painting and the rest).
  void default_processing() { wants_default_ = true; }
  // The default handlers, for derived handlers that pass a message on.
  void on_sys_command(UINT command, LPARAM position);
  void on_paint();

 private:
  static INT_PTR CALLBACK dialog_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  INT_PTR dispatch(UINT message, WPARAM wparam, LPARAM lparam);
  void center_on_owner() const;

  UINT template_id_;
  HWND parent_;
  HWND hwnd_ = nullptr;
  bool wants_default_ = false;
};

// The program's one application object. The framework's WinMain runs its start-up hook and
// then ends the program. There is no message loop of the framework's own: the program's
// windows are modal dialogs, each run by its own loop inside the hook.
class Application : public Target {
 public:
  Application();
  ~Application() override;

  const MessageMap* message_map() const override;
  // The start-up hook. The default prepares nothing and reports success.
  virtual BOOL init_instance();
  // The end of the program; its result is the program's exit status.
  virtual int exit_instance();

  // The company part of the registry path under which per-user settings would be kept.
  void set_registry_key(const char* company) { registry_key_ = company; }
  const std::string& registry_key() const { return registry_key_; }

  Dialog* main_window() const { return main_window_; }
  void set_main_window(Dialog* window) { main_window_ = window; }

  // The default help handler. The framework has no help system: the request is ignored.
  void on_help();

  static Application* current() { return current_; }

 private:
  static Application* current_;
  Dialog* main_window_ = nullptr;
  std::string registry_key_;
};

}  // namespace ui
