// SPDX-License-Identifier: MIT
// Test helper for Pelorun's dialog tests: a 32-bit Windows console program, run under Wine
// in the same session as the dialog, that reads the state of a running dialog, sends it
// clicks and commands, reads and closes the console of a run, and reads the resources of an
// .exe. One command per process; results go to standard output as tab-separated lines.
// Exit status: 0 done, 1 failure (message on standard error), 2 usage, 3 "blocked".
#include "run_console.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr DWORD kWindowWaitMs = 30000;  // how long a window may take to appear
constexpr DWORD kPollMs = 50;

int fail(const char* format, const char* argument = "") {
  fprintf(stderr, "dialog_helper: ");
  fprintf(stderr, format, argument);
  fprintf(stderr, "\n");
  return 1;
}

// Text with tabs, line ends and backslashes escaped, so that a field stays one field.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

std::string window_text(HWND hwnd) {
  char text[1024];
  int length = GetWindowTextA(hwnd, text, sizeof text);
  return std::string(text, length > 0 ? length : 0);
}

std::string class_name(HWND hwnd) {
  char name[256];
  int length = GetClassNameA(hwnd, name, sizeof name);
  return std::string(name, length > 0 ? length : 0);
}

// The dialog (class #32770) with that caption, waited for up to wait_ms.
HWND find_dialog(const char* title, DWORD wait_ms) {
  DWORD start = GetTickCount();
  for (;;) {
    HWND hwnd = FindWindowA("#32770", title);
    if (hwnd != nullptr) return hwnd;
    if (GetTickCount() - start >= wait_ms) return nullptr;
    Sleep(kPollMs);
  }
}

HWND control(HWND dialog, const char* id_text) { return GetDlgItem(dialog, atoi(id_text)); }

int parse_int(const char* text) { return static_cast<int>(strtol(text, nullptr, 0)); }

// ---- dialogs ----

// window <style> <exstyle> <caption> <client width> <client height>
// control <id> <class> <style> <exstyle> <left> <top> <width> <height> <text>, in z-order,
// which is the template order and the tab order; positions relative to the client area.
int dump_controls(HWND dialog) {
  RECT client;
  GetClientRect(dialog, &client);
  printf("window\t0x%08lX\t0x%08lX\t%s\t%ld\t%ld\n",
         static_cast<unsigned long>(GetWindowLongA(dialog, GWL_STYLE)),
         static_cast<unsigned long>(GetWindowLongA(dialog, GWL_EXSTYLE)),
         escaped(window_text(dialog)).c_str(), client.right, client.bottom);
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    RECT rect;
    GetWindowRect(child, &rect);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    printf("control\t%d\t%s\t0x%08lX\t0x%08lX\t%ld\t%ld\t%ld\t%ld\t%s\n",
           static_cast<int>(static_cast<short>(GetDlgCtrlID(child))), class_name(child).c_str(),
           static_cast<unsigned long>(GetWindowLongA(child, GWL_STYLE)),
           static_cast<unsigned long>(GetWindowLongA(child, GWL_EXSTYLE)), rect.left, rect.top,
           rect.right - rect.left, rect.bottom - rect.top, escaped(window_text(child)).c_str());
  }
  return 0;
}

// The ids of the checked buttons, in z-order.
int dump_checked(HWND dialog) {
  bool first = true;
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    if (SendMessageA(child, BM_GETCHECK, 0, 0) == BST_CHECKED) {
      printf(first ? "%d" : " %d", GetDlgCtrlID(child));
      first = false;
    }
  }
  printf("\n");
  return 0;
}

// pid, enabled, visible, iconic, owner caption, the id of the control with the keyboard
// focus (0 when none of its controls has it), the window rectangle on the screen.
int dump_state(HWND dialog) {
  DWORD pid = 0;
  DWORD thread = GetWindowThreadProcessId(dialog, &pid);
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  int focus_id = 0;
  if (GetGUIThreadInfo(thread, &info) && info.hwndFocus != nullptr &&
      GetParent(info.hwndFocus) == dialog) {
    focus_id = static_cast<short>(GetDlgCtrlID(info.hwndFocus));
  }
  HWND owner = GetWindow(dialog, GW_OWNER);
  RECT rect;
  GetWindowRect(dialog, &rect);
  printf(
      "pid\t%lu\nenabled\t%d\nvisible\t%d\niconic\t%d\nowner\t%s\nfocus\t%d\n"
      "rect\t%ld\t%ld\t%ld\t%ld\n",
      static_cast<unsigned long>(pid), IsWindowEnabled(dialog) ? 1 : 0,
      IsWindowVisible(dialog) ? 1 : 0, IsIconic(dialog) ? 1 : 0,
      owner != nullptr ? escaped(window_text(owner)).c_str() : "", focus_id, rect.left, rect.top,
      rect.right, rect.bottom);
  return 0;
}

// The icons of the caption and of dragging, and of every icon control, as handle values.
int dump_icons(HWND dialog) {
  DWORD_PTR big = 0, small = 0, drag = 0;
  SendMessageTimeoutA(dialog, WM_GETICON, ICON_BIG, 0, SMTO_ABORTIFHUNG, 5000, &big);
  SendMessageTimeoutA(dialog, WM_GETICON, ICON_SMALL, 0, SMTO_ABORTIFHUNG, 5000, &small);
  SendMessageTimeoutA(dialog, WM_QUERYDRAGICON, 0, 0, SMTO_ABORTIFHUNG, 5000, &drag);
  printf("big\t0x%lX\nsmall\t0x%lX\ndrag\t0x%lX\n", static_cast<unsigned long>(big),
         static_cast<unsigned long>(small), static_cast<unsigned long>(drag));
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    if ((GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
        class_name(child) == "Static") {
      printf("static\t0x%lX\n", static_cast<unsigned long>(SendMessageA(child, STM_GETICON, 0, 0)));
    }
  }
  return 0;
}

// ---- consoles of the runs ----

// Writes the console's text up to the cursor's row to out_path, after a line with the colour
// of its first cell. The helper's own standard output is that console while attached.
int console_text(DWORD parent, const char* out_path) {
  FILE* out = fopen(out_path, "wb");
  if (out == nullptr) return fail("cannot write %s", out_path);
  ConsoleText console;
  bool read = attach_run_console(parent, kWindowWaitMs) != 0 && read_attached_console(&console);
  detach_console();
  if (read) {
    fprintf(out, "attribute 0x%02X\n", console.first_attribute);
    fwrite(console.text.data(), 1, console.text.size(), out);
  }
  fclose(out);
  return read ? 0 : fail("cannot read the console of a run");
}

// ---- resources of an .exe ----

#pragma pack(push, 1)
struct GroupIconEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

HMODULE load_data_file(const char* path) {
  return LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

const BYTE* resource_data(HMODULE module, LPCSTR type, LPCSTR name, DWORD* size) {
  HRSRC found = FindResourceA(module, name, type);
  if (found == nullptr) return nullptr;
  *size = SizeofResource(module, found);
  return static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
}

std::string version_value(const BYTE* block, const char* name) {
  char path[128];
  snprintf(path, sizeof path, "\\StringFileInfo\\040904e4\\%s", name);
  char* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block, path, reinterpret_cast<void**>(&value), &length) || value == nullptr) {
    return "(none)";
  }
  return value;
}

BOOL CALLBACK count_manifest(HMODULE, LPCSTR, LPSTR name, LONG_PTR count) {
  printf("manifest-id\t%d\n",
         IS_INTRESOURCE(name) ? static_cast<int>(reinterpret_cast<ULONG_PTR>(name)) : -1);
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

BOOL CALLBACK print_language(HMODULE, LPCSTR type, LPCSTR name, WORD language, LONG_PTR) {
  printf("language\t%d\t%d\t0x%04X\n", static_cast<int>(reinterpret_cast<ULONG_PTR>(type)),
         static_cast<int>(reinterpret_cast<ULONG_PTR>(name)), language);
  return TRUE;
}

int dump_resources(const char* path) {
  HMODULE module = load_data_file(path);
  if (module == nullptr) return fail("cannot load %s", path);
  DWORD size = 0;
  const BYTE* group = resource_data(module, RT_GROUP_ICON, MAKEINTRESOURCEA(128), &size);
  if (group != nullptr && size >= 6) {
    WORD count = *reinterpret_cast<const WORD*>(group + 4);
    const GroupIconEntry* entries = reinterpret_cast<const GroupIconEntry*>(group + 6);
    for (WORD i = 0; i < count && 6 + (i + 1) * sizeof(GroupIconEntry) <= size; ++i) {
      // The image itself: its bitmap header must agree with the directory.
      DWORD image_size = 0;
      const BYTE* image =
          resource_data(module, RT_ICON, MAKEINTRESOURCEA(entries[i].id), &image_size);
      const BITMAPINFOHEADER* header = reinterpret_cast<const BITMAPINFOHEADER*>(image);
      printf("icon\t%d\t%d\t%d\t%d\t%ld\t%ld\t%d\n", entries[i].width, entries[i].height,
             entries[i].colours, entries[i].bit_count, image ? header->biWidth : 0,
             image ? header->biHeight : 0, image ? header->biBitCount : 0);
    }
  }
  char text[256];
  int length = LoadStringA(module, 101, text, sizeof text);
  printf("string\t101\t%s\n", escaped(std::string(text, length > 0 ? length : 0)).c_str());

  DWORD handle = 0;
  DWORD version_size = GetFileVersionInfoSizeA(path, &handle);
  std::vector<BYTE> block(version_size > 0 ? version_size : 1);
  if (version_size > 0 && GetFileVersionInfoA(path, 0, version_size, block.data())) {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_size = 0;
    if (VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &fixed_size)) {
      printf("fixed\t%u.%u.%u.%u\t%u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
             LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
             LOWORD(fixed->dwFileVersionLS), HIWORD(fixed->dwProductVersionMS),
             LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
             LOWORD(fixed->dwProductVersionLS));
    }
    WORD* translations = nullptr;
    UINT translation_size = 0;
    if (VerQueryValueA(block.data(), "\\VarFileInfo\\Translation",
                       reinterpret_cast<void**>(&translations), &translation_size)) {
      for (UINT i = 0; i + 1 < translation_size / sizeof(WORD); i += 2) {
        printf("translation\t0x%04X\t%u\n", translations[i], translations[i + 1]);
      }
    }
    for (const char* name : {"FileVersion", "ProductVersion", "InternalName", "OriginalFilename",
                             "CompanyName", "FileDescription", "ProductName"}) {
      printf("version\t%s\t%s\n", name, escaped(version_value(block.data(), name)).c_str());
    }
  }

  int manifests = 0;
  EnumResourceNamesA(module, MAKEINTRESOURCEA(24), count_manifest,
                     reinterpret_cast<LONG_PTR>(&manifests));
  const BYTE* manifest = resource_data(module, MAKEINTRESOURCEA(24), MAKEINTRESOURCEA(1), &size);
  if (manifest != nullptr) {
    printf("manifest\t%s\n",
           escaped(std::string(reinterpret_cast<const char*>(manifest), size)).c_str());
  }
  // The languages of the resources that the program uses: its dialogs, the string block of
  // string 101 (block 101 / 16 + 1), the icon group, the version record and the manifest.
  const struct {
    LPCSTR type;
    int name;
  } used[] = {{RT_DIALOG, 100},     {RT_DIALOG, 102}, {RT_STRING, 101 / 16 + 1},
              {RT_GROUP_ICON, 128}, {RT_VERSION, 1},  {MAKEINTRESOURCEA(24), 1}};
  for (const auto& resource : used) {
    EnumResourceLanguagesA(module, resource.type, MAKEINTRESOURCEA(resource.name), print_language,
                           0);
  }
  FreeLibrary(module);
  return 0;
}

// A DLGTEMPLATEEX from the resources, in the format of dump_controls but in dialog units.
struct Reader {
  const BYTE* p;
  const BYTE* end;
  bool ok = true;
  WORD word() {
    if (p + 2 > end) {
      ok = false;
      return 0;
    }
    WORD w = static_cast<WORD>(p[0] | (p[1] << 8));
    p += 2;
    return w;
  }
  DWORD dword() {
    DWORD low = word();
    return low | (static_cast<DWORD>(word()) << 16);
  }
  std::string text() {  // a zero-terminated UTF-16 text of single-byte characters
    std::string s;
    for (WORD c = word(); ok && c != 0; c = word()) s += static_cast<char>(c < 256 ? c : '?');
    return s;
  }
  // A field that is either an ordinal (0xFFFF, number) or a text; "" for none.
  std::string sz_or_ord() {
    WORD first = word();
    if (first == 0) return "";
    if (first == 0xFFFF) return "#" + std::to_string(word());
    p -= 2;
    return text();
  }
  void align_dword(const BYTE* start) {
    while ((p - start) % 4 != 0) ++p;
  }
};

std::string control_class(const std::string& name) {
  static const char* const atoms[] = {"Button",  "Edit",      "Static",
                                      "ListBox", "ScrollBar", "ComboBox"};
  if (name.size() > 1 && name[0] == '#') {
    int atom = atoi(name.c_str() + 1);
    if (atom >= 0x80 && atom <= 0x85) return atoms[atom - 0x80];
  }
  return name;
}

int dump_template(const char* path, int id) {
  HMODULE module = load_data_file(path);
  if (module == nullptr) return fail("cannot load %s", path);
  DWORD size = 0;
  const BYTE* data = resource_data(module, RT_DIALOG, MAKEINTRESOURCEA(id), &size);
  if (data == nullptr) return fail("no dialog template");
  Reader r{data, data + size};
  if (r.word() != 1 || r.word() != 0xFFFF) return fail("not an extended dialog template");
  r.dword();  // help id
  DWORD exstyle = r.dword();
  DWORD style = r.dword();
  WORD items = r.word();
  int x = static_cast<short>(r.word()), y = static_cast<short>(r.word());
  int cx = static_cast<short>(r.word()), cy = static_cast<short>(r.word());
  std::string menu = r.sz_or_ord();
  std::string window_class = r.sz_or_ord();
  std::string caption = r.text();
  WORD points = 0, weight = 0;
  BYTE italic = 0, charset = 0;
  std::string face;
  if (style & (DS_SETFONT | DS_SHELLFONT)) {
    points = r.word();
    weight = r.word();
    WORD italic_charset = r.word();
    italic = LOBYTE(italic_charset);
    charset = HIBYTE(italic_charset);
    face = r.text();
  }
  printf("window\t0x%08lX\t0x%08lX\t%s\t%d\t%d\t%d\t%d\tmenu=%s\tclass=%s\tfont=%d,%s,%d,%d,%d\n",
         style, exstyle, escaped(caption).c_str(), x, y, cx, cy, menu.c_str(), window_class.c_str(),
         points, face.c_str(), weight, italic, charset);
  for (WORD i = 0; i < items && r.ok; ++i) {
    r.align_dword(data);
    r.dword();  // help id
    DWORD item_exstyle = r.dword();
    DWORD item_style = r.dword();
    int ix = static_cast<short>(r.word()), iy = static_cast<short>(r.word());
    int icx = static_cast<short>(r.word()), icy = static_cast<short>(r.word());
    int item_id = static_cast<int>(r.dword());
    std::string item_class = control_class(r.sz_or_ord());
    std::string title = r.sz_or_ord();
    WORD extra = r.word();
    r.p += extra;
    printf("control\t%d\t%s\t0x%08lX\t0x%08lX\t%d\t%d\t%d\t%d\t%s\n", item_id, item_class.c_str(),
           item_style, item_exstyle, ix, iy, icx, icy, escaped(title).c_str());
  }
  FreeLibrary(module);
  if (!r.ok) return fail("truncated dialog template");
  return 0;
}

// Places dialog_probe.dll's hook into the dialog's thread, has it write its report (into the
// dialog's current directory, which must be this helper's too) and prints the report.
int probe(HWND dialog, const char* dll_path) {
  const char* report = "dialog_probe.txt";
  DeleteFileA(report);
  HMODULE dll = LoadLibraryA(dll_path);
  if (dll == nullptr) return fail("cannot load %s", dll_path);
  // GetProcAddress knows no signatures; the export is the hook procedure.
  HOOKPROC hook_proc =
      reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(dll, "probe_hook")));
  if (hook_proc == nullptr) return fail("no probe_hook in %s", dll_path);
  DWORD thread = GetWindowThreadProcessId(dialog, nullptr);
  HHOOK hook = SetWindowsHookExA(WH_GETMESSAGE, hook_proc, dll, thread);
  if (hook == nullptr) return fail("cannot hook the dialog's thread");
  PostMessageA(dialog, RegisterWindowMessageA("KorvexDialogProbe"), 0, 0);
  FILE* in = nullptr;
  DWORD start = GetTickCount();
  while ((in = fopen(report, "rb")) == nullptr && GetTickCount() - start < kWindowWaitMs) {
    Sleep(kPollMs);
  }
  UnhookWindowsHookEx(hook);
  if (in == nullptr) return fail("the probe wrote no report (is the dialog blocked?)");
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, in)) > 0) fwrite(buffer, 1, got, stdout);
  fclose(in);
  DeleteFileA(report);
  return 0;
}

INT_PTR CALLBACK quiet_dialog_proc(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

// The pixels of four horizontal and eight vertical dialog units of that template, as Windows
// maps them: measured on a hidden copy of the dialog made in this process (MapDialogRect
// does not work on another process's dialog under Wine).
int dump_base_units(const char* path, int id) {
  HMODULE module = load_data_file(path);
  if (module == nullptr) return fail("cannot load %s", path);
  DWORD size = 0;
  const BYTE* data = resource_data(module, RT_DIALOG, MAKEINTRESOURCEA(id), &size);
  if (data == nullptr || size < 16) return fail("no dialog template");
  std::vector<BYTE> copy(data, data + size);
  DWORD* style = reinterpret_cast<DWORD*>(copy.data() + 12);  // DLGTEMPLATEEX.style
  *style &= ~static_cast<DWORD>(WS_VISIBLE);
  HWND dialog = CreateDialogIndirectParamA(module, reinterpret_cast<LPCDLGTEMPLATEA>(copy.data()),
                                           nullptr, quiet_dialog_proc, 0);
  if (dialog == nullptr) return fail("cannot create a copy of the dialog");
  RECT base = {0, 0, 4, 8};
  MapDialogRect(dialog, &base);
  printf("%ld\t%ld\n", base.right, base.bottom);
  DestroyWindow(dialog);
  FreeLibrary(module);
  return 0;
}

int usage() {
  fprintf(stderr,
          "usage: dialog_helper <command> ...\n"
          "  controls <title> | checked <title> | state <title> | icons <title>\n"
          "  wait <title> [ms] | gone <title> [ms] | close <title> [ms] | responsive <title> <ms>\n"
          "  click <title> <id> | command <title> <id> | syscommand <title> <id>\n"
          "  where <title> <id> | show <title> minimize|restore\n"
          "  console-text <pid> <file> | console-rect <pid> <file> | console-close <pid> [ms]\n"
          "  probe <title> <dialog_probe.dll>\n"
          "  processors | is64 | resources <exe> | template <exe> <id> | base-units <exe> <id>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];

  if (command == "processors" && argc == 2) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    printf("%lu\n", static_cast<unsigned long>(info.dwNumberOfProcessors));
    return 0;
  }
  if (command == "is64" && argc == 2) {
    char directory[1024];
    printf("%d\n", GetSystemWow64DirectoryA(directory, sizeof directory) != 0 ? 1 : 0);
    return 0;
  }
  if (command == "resources" && argc == 3) return dump_resources(argv[2]);
  if (command == "template" && argc == 4) return dump_template(argv[2], parse_int(argv[3]));
  if (command == "base-units" && argc == 4) return dump_base_units(argv[2], parse_int(argv[3]));
  if (command == "console-text" && argc == 4) {
    return console_text(static_cast<DWORD>(atol(argv[2])), argv[3]);
  }
  if (command == "console-close" && (argc == 3 || argc == 4)) {
    return close_run_console(static_cast<DWORD>(atol(argv[2])),
                             argc == 4 ? static_cast<DWORD>(atol(argv[3])) : kWindowWaitMs,
                             "dialog_helper")
               ? 0
               : 1;
  }
  if (command == "console-rect" && argc == 4) {
    // Written to a file: once attached, this helper's standard output is the run's console.
    FILE* out = fopen(argv[3], "wb");
    if (out == nullptr) return fail("cannot write %s", argv[3]);
    if (attach_run_console(static_cast<DWORD>(atol(argv[2])), kWindowWaitMs) == 0) {
      fclose(out);
      return fail("no console of a run");
    }
    HWND window = GetConsoleWindow();
    RECT rect = {};
    if (window != nullptr) GetWindowRect(window, &rect);
    fprintf(out, "%s\t%ld\t%ld\t%ld\t%ld\n", escaped(window_text(window)).c_str(), rect.left,
            rect.top, rect.right, rect.bottom);
    fclose(out);
    return window != nullptr ? 0 : fail("the run's console has no window");
  }

  if (argc < 3) return usage();
  const char* title = argv[2];
  if (command == "gone") {
    DWORD wait_ms = argc > 3 ? static_cast<DWORD>(atol(argv[3])) : kWindowWaitMs;
    DWORD start = GetTickCount();
    while (FindWindowA("#32770", title) != nullptr) {
      if (GetTickCount() - start >= wait_ms) return fail("window '%s' is still open", title);
      Sleep(kPollMs);
    }
    return 0;
  }
  DWORD wait_ms = kWindowWaitMs;
  if ((command == "wait" || command == "close") && argc > 3) {
    wait_ms = static_cast<DWORD>(atol(argv[3]));
  }
  HWND dialog = find_dialog(title, wait_ms);
  if (dialog == nullptr) return fail("no window '%s'", title);

  if (command == "wait") return 0;
  if (command == "controls") return dump_controls(dialog);
  if (command == "checked") return dump_checked(dialog);
  if (command == "state") return dump_state(dialog);
  if (command == "icons") return dump_icons(dialog);
  if (command == "close") {
    PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    return 0;
  }
  if (command == "responsive" && argc == 4) {
    DWORD_PTR result = 0;
    if (SendMessageTimeoutA(dialog, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK,
                            static_cast<UINT>(atol(argv[3])), &result)) {
      printf("responsive\n");
      return 0;
    }
    printf("blocked\n");
    return 3;
  }
  if (command == "show" && argc == 4) {
    ShowWindow(dialog, strcmp(argv[3], "minimize") == 0 ? SW_MINIMIZE : SW_RESTORE);
    return 0;
  }
  if (argc != 4) return usage();
  if (command == "probe") return probe(dialog, argv[3]);
  // Posted, never sent: a run blocks the dialog's thread until its console is closed.
  if (command == "click") {
    HWND button = control(dialog, argv[3]);
    if (button == nullptr) return fail("no control %s", argv[3]);
    PostMessageA(button, BM_CLICK, 0, 0);
    return 0;
  }
  if (command == "command") {
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(parse_int(argv[3]), BN_CLICKED), 0);
    return 0;
  }
  if (command == "syscommand") {
    PostMessageA(dialog, WM_SYSCOMMAND, static_cast<WPARAM>(parse_int(argv[3])), 0);
    return 0;
  }
  if (command == "where") {
    HWND item = control(dialog, argv[3]);
    if (item == nullptr) return fail("no control %s", argv[3]);
    RECT rect;
    GetWindowRect(item, &rect);
    printf("%ld %ld\n", (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    return 0;
  }
  return usage();
}
