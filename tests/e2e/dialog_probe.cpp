// SPDX-License-Identifier: MIT
// A message hook that dialog_helper places into the dialog's thread, so that what only the
// dialog's own process can read is read there: the items of its system menu (queries from
// another process return nothing under Wine) and the icons it hands out. The report goes to
// dialog_probe.txt in the dialog's current directory.
#include <windows.h>

#include <cstdio>

namespace {

// Menu texts hold tabs ("&Close\tAlt+F4"): escaped, so that a field stays one field.
void print_escaped(FILE* out, const char* text) {
  for (; *text != '\0'; ++text) {
    if (*text == '\t') fputs("\\t", out);
    else if (*text == '\\') fputs("\\\\", out);
    else fputc(*text, out);
  }
}

void write_report(HWND dialog) {
  FILE* out = fopen("dialog_probe.txt.part", "wb");
  if (out == nullptr) return;
  HMENU menu = GetSystemMenu(dialog, FALSE);
  int count = menu != nullptr ? GetMenuItemCount(menu) : -1;
  fprintf(out, "menu-items\t%d\n", count);
  for (int i = 0; i < count; ++i) {
    char text[256] = "";
    MENUITEMINFOA item = {};
    item.cbSize = sizeof item;
    item.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
    item.dwTypeData = text;
    item.cch = sizeof text;
    if (!GetMenuItemInfoA(menu, static_cast<UINT>(i), TRUE, &item)) continue;
    fprintf(out, "menu\t%d\t%s\t%u\t", i, (item.fType & MFT_SEPARATOR) ? "separator" : "item",
            item.wID);
    print_escaped(out, text);
    fputc('\n', out);
  }
  HICON resource_icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(128));
  LRESULT big = SendMessageA(dialog, WM_GETICON, ICON_BIG, 0);
  LRESULT small = SendMessageA(dialog, WM_GETICON, ICON_SMALL, 0);
  LRESULT drag = SendMessageA(dialog, WM_QUERYDRAGICON, 0, 0);
  fprintf(out, "icon-128\t%d\n", resource_icon != nullptr ? 1 : 0);
  fprintf(out, "big-is-128\t%d\n", big == reinterpret_cast<LRESULT>(resource_icon) ? 1 : 0);
  fprintf(out, "small-is-128\t%d\n", small == reinterpret_cast<LRESULT>(resource_icon) ? 1 : 0);
  fprintf(out, "drag-is-128\t%d\n", drag == reinterpret_cast<LRESULT>(resource_icon) ? 1 : 0);
  fclose(out);
  // Renamed when complete, so that the helper never reads half a report.
  MoveFileExA("dialog_probe.txt.part", "dialog_probe.txt", MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK
    probe_hook(int code, WPARAM wparam, LPARAM lparam) {
  static const UINT probe_message = RegisterWindowMessageA("KorvexDialogProbe");
  const MSG* message = reinterpret_cast<const MSG*>(lparam);
  if (code == HC_ACTION && wparam == PM_REMOVE && message->message == probe_message) {
    write_report(message->hwnd);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}
