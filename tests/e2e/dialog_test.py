#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Pelorun's dialog, used as a user uses it: under Wine, on the X server of the tests.

    dialog_test.py --list
    dialog_test.py SCENARIO --wine W --helper H --probe P --pelorun E --bin B --work D

The scenarios are the functions test_<scenario> below. Each scenario starts Pelorun.exe in a
directory of its own (a copy of the two benchmark builds beside it), drives it with real mouse
and keyboard input through the X server (xdotool) where the behaviour is about input, and
reads the running dialog's state back with dialog_helper.exe (a Windows program in the same
Wine session) and, for what only the dialog's own process can read, with the hook
dialog_probe.dll. Exit status 0 when every check held; the first failed check is reported
and ends the scenario with status 1.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import time

from e2e_support import (
    CaseTest,
    Failure,
    SCRIPT_NAME,
    SCRIPT_PREFIX,  # noqa: E402
    SCRIPT_SUFFIX,
    binding_list,
    expected_script,
    require,
    run_case_driver,
    windows_path,
)

WINDOW_WAIT_SECONDS = 30  # for a window to appear or go; a guard against hangs, not a limit
REPORT_WAIT_SECONDS = 300  # for a benchmark run to print its verdict under Wine
BLOCKED_PROBE_MS = 2000  # how long a dialog that is blocked is given to answer WM_NULL
RESPONSIVE_PROBE_MS = 20000

BENCHMARKS = ("korvex5.8_omp-32.exe", "korvex5.8-32.exe")
CONSOLE_ATTRIBUTE = "0x1F"  # /t:1f: bright white on blue

# Window styles.
WS_POPUP, WS_VISIBLE, WS_CAPTION, WS_SYSMENU = 0x80000000, 0x10000000, 0x00C00000, 0x00080000
WS_CHILD, WS_GROUP, WS_TABSTOP = 0x40000000, 0x00020000, 0x00010000
WS_MINIMIZEBOX, WS_MAXIMIZEBOX, WS_DISABLED = 0x00020000, 0x00010000, 0x08000000
DS_SETFONT, DS_MODALFRAME, DS_FIXEDSYS = 0x40, 0x80, 0x08
WS_EX_APPWINDOW, WS_EX_NOPARENTNOTIFY = 0x00040000, 0x00000004
BS_PUSHBUTTON, BS_DEFPUSHBUTTON, BS_GROUPBOX, BS_AUTORADIOBUTTON = 0, 1, 7, 9
SS_LEFT, SS_ICON, SS_NOPREFIX = 0, 3, 0x80
SC_CLOSE = 0xF060

# The main dialog, template 102: header, then every control in template (= tab) order as
# (id, class, caption, x, y, width, height, style beyond WS_CHILD | WS_VISIBLE).
MAIN_TITLE = "Pelorun"
MAIN_STYLE = (
    DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU
)
MAIN_EXSTYLE = WS_EX_APPWINDOW
MAIN_SIZE = (320, 200)
RADIO = BS_AUTORADIOBUTTON
MAIN_CONTROLS = [
    (1, "Button", "Close", 263, 7, 50, 16, BS_DEFPUSHBUTTON | WS_TABSTOP),
    (1016, "Button", "Run Multi Threaded", 21, 165, 75, 14, BS_PUSHBUTTON | WS_TABSTOP),
    (1019, "Button", "Run Single Threaded", 109, 165, 84, 14, BS_PUSHBUTTON | WS_TABSTOP),
    (1009, "Button", "Number of Threads", 15, 21, 88, 96, BS_GROUPBOX),
    (1004, "Button", "1 Thread", 27, 31, 45, 10, RADIO | WS_GROUP | WS_TABSTOP),
    (1005, "Button", "2 Threads", 27, 44, 48, 10, RADIO | WS_TABSTOP),
    (1006, "Button", "4 Threads", 27, 57, 48, 10, RADIO | WS_TABSTOP),
    (1007, "Button", "8 Threads", 27, 70, 48, 10, RADIO | WS_TABSTOP),
    (1008, "Button", "16 Threads", 27, 83, 52, 10, RADIO | WS_TABSTOP),
    (1010, "Button", "32 Threads", 27, 96, 52, 10, RADIO | WS_TABSTOP),
    (1011, "Button", "Thread Stride", 113, 24, 104, 93, BS_GROUPBOX),
    (1012, "Button", "Every Core", 126, 38, 52, 10, RADIO | WS_GROUP | WS_TABSTOP),
    (1013, "Button", "Every Other Core", 126, 56, 73, 10, RADIO | WS_TABSTOP),
    (1014, "Button", "Every Fourth Core", 126, 74, 75, 10, RADIO | WS_TABSTOP),
    (1015, "Button", "Every Eighth Core", 126, 92, 74, 10, RADIO | WS_TABSTOP),
    (1020, "Button", "32 bit", 244, 78, 34, 10, RADIO | WS_GROUP),
    (1021, "Button", "64 bit", 244, 95, 34, 10, RADIO),
    (-1, "Button", "OS version", 227, 63, 76, 54, BS_GROUPBOX),
]

# The About box, template 100.
ABOUT_TITLE = "About Pelorun"
ABOUT_STYLE = DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | WS_POPUP | WS_CAPTION | WS_SYSMENU
ABOUT_SIZE = (235, 55)
ABOUT_CONTROLS = [
    (-1, "Static", "#128", 11, 17, 20, 20, SS_ICON),
    (-1, "Static", "Pelorun Version 1.0", 40, 10, 119, 8, SS_LEFT | SS_NOPREFIX | WS_GROUP),
    (1, "Button", "OK", 178, 7, 50, 16, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP),
]

THREAD_BUTTONS = {1: 1004, 2: 1005, 4: 1006, 8: 1007, 16: 1008, 32: 1010}
STRIDE_BUTTONS = {1: 1012, 2: 1013, 4: 1014, 8: 1015}
BITNESS_BUTTONS = {32: 1020, 64: 1021}
RUN_MULTI, RUN_SINGLE, CLOSE = 1016, 1019, 1
GROUPS = (set(THREAD_BUTTONS.values()), set(STRIDE_BUTTONS.values()), set(BITNESS_BUTTONS.values()))


def wait_until(what, predicate, seconds=WINDOW_WAIT_SECONDS):
    """Polls predicate until it returns a true value; fails after `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(0.1)


def mul_div(number, numerator, denominator):
    """Windows' MulDiv for non-negative operands: the quotient rounded half up."""
    return (number * numerator + denominator // 2) // denominator


class Context:
    def __init__(self, args):
        self.args = args
        self.processors = int(self.helper("processors").strip())
        self.is64 = self.helper("is64").strip() == "1"

    def helper(self, *words, cwd=None, ok=(0,)):
        result = subprocess.run(
            [self.args.wine, self.args.helper, *map(str, words)],
            cwd=cwd,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            errors="replace",
            timeout=120,
        )
        if result.returncode not in ok:
            raise Failure(
                f"dialog_helper {' '.join(map(str, words))}: status "
                f"{result.returncode}: {result.stderr.strip()}"
            )
        return result.stdout if ok == (0,) else (result.returncode, result.stdout)

    def base_units(self, template_id):
        x, y = self.helper("base-units", self.args.pelorun, template_id).split()
        return int(x), int(y)


def xdo(*words):
    subprocess.run(["xdotool", *map(str, words)], check=True, timeout=60)


class Pelorun:
    """One Pelorun process, started in its own directory beside copies of the benchmarks."""

    def __init__(self, ctx, name, left_behind=()):
        """left_behind: names of files to put into the directory before the start."""
        self.ctx = ctx
        self.dir = os.path.join(ctx.args.work, name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        shutil.copy(ctx.args.pelorun, self.dir)
        for exe in BENCHMARKS:
            shutil.copy(os.path.join(ctx.args.bin, exe), self.dir)
        for file_name in left_behind:
            with open(os.path.join(self.dir, file_name), "wb") as f:
                f.write(b"korvex5.8_omp-32.exe\n")
        self.stdout_path = os.path.join(self.dir, "pelorun_stdout.txt")
        with open(self.stdout_path, "wb") as out:
            self.process = subprocess.Popen(
                [ctx.args.wine, "Pelorun.exe"],
                cwd=self.dir,
                stdin=subprocess.DEVNULL,
                stdout=out,
                stderr=subprocess.STDOUT,
            )
        self.helper("wait", MAIN_TITLE)
        self.pid = int(self.state()["pid"][0])

    def helper(self, *words, ok=(0,)):
        return self.ctx.helper(*words, cwd=self.dir, ok=ok)

    def state(self, title=MAIN_TITLE):
        return {
            line.split("\t")[0]: line.split("\t")[1:]
            for line in self.helper("state", title).splitlines()
        }

    def checked(self):
        return set(int(word) for word in self.helper("checked", MAIN_TITLE).split())

    def focus(self):
        return int(self.state()["focus"][0])

    def responsive(self, timeout_ms):
        status, _ = self.helper("responsive", MAIN_TITLE, timeout_ms, ok=(0, 3))
        return status == 0

    def centre(self, control_id, title=MAIN_TITLE):
        x, y = self.helper("where", title, control_id).split()
        return int(x), int(y)

    def rect(self, title=MAIN_TITLE):
        return [int(v) for v in self.state(title)["rect"]]

    # Real input, through the X server. Keys go to the window under the pointer.
    def mouse_click(self, control_id):
        x, y = self.centre(control_id)
        xdo("mousemove", x, y, "click", "1")

    def point_at_dialog(self):
        """Puts the pointer on an empty spot of the dialog, below the groups."""
        left, top, right, bottom = self.rect()
        xdo("mousemove", (left + right) // 2 + 100, bottom - 20)

    def keys(self, *names):
        self.point_at_dialog()
        for name in names:
            xdo("key", name)
            time.sleep(0.2)

    def probe(self):
        report = {}
        menu = []
        for line in self.helper(
            "probe", MAIN_TITLE, windows_path(self.ctx.args.probe)
        ).splitlines():
            fields = line.split("\t")
            if fields[0] == "menu":
                menu.append((fields[2], int(fields[3]), fields[4].replace("\\t", "\t")))
            else:
                report[fields[0]] = fields[1]
        return report, menu

    def scripts(self):
        return sorted(
            name
            for name in os.listdir(self.dir)
            if name.startswith(SCRIPT_PREFIX) and name.endswith(SCRIPT_SUFFIX)
        )

    # The console of a run.
    def console_text(self):
        path = os.path.join(self.dir, "console.txt")
        self.helper("console-text", self.pid, path)
        with open(path, encoding="latin-1") as f:
            return f.read()

    def wait_for_report(self, last_line):
        return wait_until(
            f"'{last_line}' in the run's console",
            lambda: (lambda text: text if last_line in text else None)(self.console_text()),
            REPORT_WAIT_SECONDS,
        )

    def console_rect(self):
        path = os.path.join(self.dir, "console_rect.txt")
        self.helper("console-rect", self.pid, path)
        with open(path, encoding="latin-1") as f:
            fields = f.read().rstrip("\n").split("\t")
        return fields[0], [int(v) for v in fields[1:5]]

    def type_exit_in_console(self):
        """Ends the interpreter as a user does: types exit in its window."""
        _, (left, top, right, bottom) = self.console_rect()
        xdo("mousemove", (left + right) // 2, (top + bottom) // 2, "click", "1")
        time.sleep(0.3)
        xdo("type", "--delay", "30", "exit")
        xdo("key", "Return")

    def wait_responsive(self):
        wait_until(
            "the dialog to respond again",
            lambda: self.responsive(RESPONSIVE_PROBE_MS),
            REPORT_WAIT_SECONDS,
        )

    def wait_exit(self):
        try:
            return self.process.wait(timeout=WINDOW_WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            raise Failure("Pelorun did not end")

    def stdout(self):
        with open(self.stdout_path, encoding="latin-1") as f:
            return f.read()

    def close(self):
        """Ends whatever the scenario left: a run's console, then the dialog."""
        if self.process.poll() is not None:
            return
        self.ctx.helper("console-close", self.pid, 0, cwd=self.dir, ok=(0, 1))
        self.ctx.helper("close", ABOUT_TITLE, 0, cwd=self.dir, ok=(0, 1))
        self.ctx.helper("close", MAIN_TITLE, 0, cwd=self.dir, ok=(0, 1))
        try:
            self.process.wait(timeout=WINDOW_WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


# ---- expectations ----


def initial_checks(ctx):
    thread = THREAD_BUTTONS.get(ctx.processors, THREAD_BUTTONS[1])
    return {thread, STRIDE_BUTTONS[1], BITNESS_BUTTONS[64 if ctx.is64 else 32]}


def after_click(checked, button):
    """A click on an automatic radio button moves its group's check to it."""
    group = next(g for g in GROUPS if button in g)
    return (checked - group) | {button}


def parse_lines(text):
    return [line.split("\t") for line in text.splitlines()]


def check_template(ctx, template_id, style, exstyle, size, caption, controls):
    lines = parse_lines(ctx.helper("template", ctx.args.pelorun, template_id))
    window = lines[0]
    require(window[0] == "window", f"template {template_id}: no header")
    require(
        int(window[1], 16) == style,
        f"template {template_id}: style {window[1]}, want 0x{style:08X}",
    )
    require(int(window[2], 16) == exstyle, f"template {template_id}: extended style {window[2]}")
    require(window[3] == caption, f"template {template_id}: caption {window[3]!r}")
    require(
        [int(v) for v in window[4:8]] == [0, 0, *size],
        f"template {template_id}: position and size {window[4:8]}",
    )
    require(window[10] == "font=8,MS Shell Dlg,0,0,1", f"template {template_id}: {window[10]}")
    items = lines[1:]
    require(
        len(items) == len(controls),
        f"template {template_id}: {len(items)} controls, want {len(controls)}",
    )
    for item, want in zip(items, controls):
        cid, cls, text, x, y, w, h, extra = want
        got = (
            int(item[1]),
            item[2].lower(),
            item[9],
            [int(v) for v in item[5:9]],
            int(item[3], 16),
            int(item[4], 16),
        )
        require(
            got == (cid, cls.lower(), text, [x, y, w, h], WS_CHILD | WS_VISIBLE | extra, 0),
            f"template {template_id}: control {item[1:]} differs from {want}",
        )


def check_running_dialog(
    ctx, session, title, template_id, style, exstyle, size, controls, checked=frozenset()
):
    """The running window against the table: ids, classes, captions, styles, z-order (the
    tab order), and positions and sizes in pixels as Windows maps the dialog units.
    Windows gives a radio button the tab stop when it checks it (BM_SETCHECK), so a checked
    radio button has WS_TABSTOP whatever its template says."""
    bx, by = ctx.base_units(template_id)
    lines = parse_lines(session.helper("controls", title))
    window = lines[0]
    running_style = int(window[1], 16)
    require(
        running_style & style == style,
        f"{title}: style 0x{running_style:08X} lacks some of 0x{style:08X}",
    )
    require(
        running_style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_DISABLED) == 0,
        f"{title}: style 0x{running_style:08X} has a minimize or maximize box",
    )
    require(int(window[2], 16) & exstyle == exstyle, f"{title}: extended style {window[2]}")
    require(window[3] == title, f"{title}: caption {window[3]!r}")
    require(
        [int(window[4]), int(window[5])] == [mul_div(size[0], bx, 4), mul_div(size[1], by, 8)],
        f"{title}: client area {window[4:6]} for {size} dialog units at {bx}x{by}",
    )
    items = lines[1:]
    require(
        [int(i[1]) for i in items] == [c[0] for c in controls],
        f"{title}: control order {[i[1] for i in items]}",
    )
    for item, want in zip(items, controls):
        cid, cls, text, x, y, w, h, extra = want
        require(item[2].lower() == cls.lower(), f"{title}: control {cid} is a {item[2]}")
        want_style = WS_CHILD | WS_VISIBLE | extra
        if extra & 0x1F == RADIO and cid in checked:
            want_style |= WS_TABSTOP
        require(
            int(item[3], 16) == want_style,
            f"{title}: control {cid} '{text}' style {item[3]}, want 0x{want_style:08X}",
        )
        require(
            int(item[4], 16) & ~WS_EX_NOPARENTNOTIFY == 0,
            f"{title}: control {cid} extended style {item[4]}",
        )
        left, top = mul_div(x, bx, 4), mul_div(y, by, 8)
        if extra & 0x1F == SS_ICON and cls == "Static":
            # An icon control sizes itself to its icon and shows no text.
            require([int(v) for v in item[5:7]] == [left, top], f"{title}: icon at {item[5:7]}")
            require(
                int(item[7]) > 0 and int(item[7]) == int(item[8]), f"{title}: icon size {item[7:9]}"
            )
            continue
        # The dialog manager maps position and size each on its own.
        want_rect = [left, top, mul_div(w, bx, 4), mul_div(h, by, 8)]
        require(
            [int(v) for v in item[5:9]] == want_rect,
            f"{title}: control {cid} '{text}' at {item[5:9]}, want {want_rect}",
        )
        require(item[9] == text, f"{title}: control {cid} caption {item[9]!r}, want {text!r}")


def read_ico(path):
    """The 24-bit images of an .ico: {size: rows of (r, g, b) or None for transparent}."""
    with open(path, "rb") as f:
        data = f.read()
    _, _, count = struct.unpack_from("<HHH", data, 0)
    images = {}
    for i in range(count):
        w, h, _, _, _, bpp, _, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        if bpp != 24:
            continue
        pixels = offset + 40
        stride = (w * 3 + 3) // 4 * 4
        mask = pixels + stride * h
        mask_stride = (w + 31) // 32 * 4
        rows = []
        for y in range(h - 1, -1, -1):
            row = []
            for x in range(w):
                transparent = data[mask + y * mask_stride + x // 8] >> (7 - x % 8) & 1
                b, g, r = data[pixels + y * stride + 3 * x : pixels + y * stride + 3 * x + 3]
                row.append(None if transparent else (r, g, b))
            rows.append(row)
        images[w] = rows
    return images


def caption_icon_of_x_window():
    """The icon that Wine gives the dialog's X window, from the dialog's WM_SETICON:
    (width, height, rows of (r, g, b) or None for transparent)."""
    window = subprocess.run(
        ["xdotool", "search", "--name", f"^{MAIN_TITLE}$"],
        stdout=subprocess.PIPE,
        text=True,
        check=True,
    ).stdout.split()[0]
    out = subprocess.run(
        ["xprop", "-id", window, "-notype", "32c", "_NET_WM_ICON"],
        stdout=subprocess.PIPE,
        text=True,
        check=True,
    ).stdout
    values = [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()]
    w, h = values[0], values[1]
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            argb = values[2 + y * w + x]
            row.append(
                None if argb >> 24 == 0 else ((argb >> 16) & 255, (argb >> 8) & 255, argb & 255)
            )
        rows.append(row)
    return w, h, rows


def icon_path():
    return os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "launcher", "icon", "pelorun.ico"
    )


def check_unchanged(session, checked, what):
    require(session.responsive(RESPONSIVE_PROBE_MS), f"{what}: the dialog does not respond")
    state = session.state()
    require(state["enabled"] == ["1"], f"{what}: the dialog is disabled")
    require(
        session.checked() == checked,
        f"{what}: checked {sorted(session.checked())}, want {sorted(checked)}",
    )


# ---- scenarios ----


def test_resources(t, args):
    """The resources of the built program: icon, string, version, manifest, both templates."""
    ctx = Context(args)
    lines = parse_lines(ctx.helper("resources", ctx.args.pelorun))
    icons = [tuple(int(v) for v in line[1:]) for line in lines if line[0] == "icon"]
    want = [
        (s, s, 16 if bpp == 4 else 0, bpp, s, 2 * s, bpp)
        for s in (48, 32, 16)
        for bpp in (4, 8, 24)
    ]
    require(icons == want, f"icon 128: images {icons}, want {want}")
    languages = sorted(tuple(line[1:]) for line in lines if line[0] == "language")
    want_languages = sorted(
        (t, n, "0x0409")
        for t, n in [
            ("5", "100"),
            ("5", "102"),
            ("6", "7"),
            ("14", "128"),
            ("16", "1"),
            ("24", "1"),
        ]
    )
    require(
        languages == want_languages,
        f"resource languages {languages}, want United States English only",
    )
    values = {tuple(line[:-1]): line[-1] for line in lines if line[0] not in ("icon", "language")}
    for key, value in [
        (("string", "101"), "&About Pelorun..."),
        (("fixed", "1.0.0.1"), "1.0.0.1"),
        (("translation", "0x0409"), "1252"),
        (("version", "FileVersion"), "1.0.0.1"),
        (("version", "ProductVersion"), "1.0.0.1"),
        (("version", "InternalName"), "Pelorun.exe"),
        (("version", "OriginalFilename"), "Pelorun.exe"),
        (("manifest-id",), "1"),
    ]:
        require(values.get(key) == value, f"resource {key}: {values.get(key)!r}, want {value!r}")
    require(
        len([line for line in lines if line[0] == "translation"]) == 1, "more than one translation"
    )
    require(
        len([line for line in lines if line[0] == "manifest-id"]) == 1, "more than one manifest"
    )
    manifest = values.get(("manifest",), "").replace("\\n", "\n")
    require("<assembly" in manifest, "manifest 1: no assembly")
    for absent in ("dependency", "requestedExecutionLevel", "trustInfo"):
        require(absent not in manifest, f"manifest 1 declares {absent}")
    check_template(ctx, 102, MAIN_STYLE, MAIN_EXSTYLE, MAIN_SIZE, MAIN_TITLE, MAIN_CONTROLS)
    check_template(ctx, 100, ABOUT_STYLE, 0, ABOUT_SIZE, ABOUT_TITLE, ABOUT_CONTROLS)


def test_opens(t, args):
    """The state the dialog opens with, on this host; a script that a launcher no longer
    running left behind is gone once the dialog is up."""
    ctx = Context(args)
    stale = SCRIPT_NAME % 2147483644  # an id no process has under Wine
    s = Pelorun(ctx, "opens", left_behind=[stale])
    try:
        require(s.scripts() == [], f"the start-up left {s.scripts()} behind")
        want = initial_checks(ctx)
        require(
            s.checked() == want,
            f"opens with {sorted(s.checked())} checked, want {sorted(want)} "
            f"({ctx.processors} processors, 64-bit: {ctx.is64})",
        )
        require(s.focus() == CLOSE, f"focus on {s.focus()}, want 'Close'")
        state = s.state()
        require(state["owner"] == [""], f"the dialog has an owner: {state['owner']}")
        report, menu = s.probe()
        for key in ("icon-128", "big-is-128", "small-is-128", "drag-is-128"):
            require(report.get(key) == "1", f"{key}: {report.get(key)}")
        # The system menu ends with a separator and the About entry, command 16.
        require(len(menu) >= 3, f"system menu {menu}")
        require(menu[-2][0] == "separator", f"system menu: {menu[-2]} before the About entry")
        require(menu[-1] == ("item", 16, "&About Pelorun..."), f"system menu ends with {menu[-1]}")
        # The caption's icon, as the X server has it, is the 32-pixel image of icon 128.
        w, h, rows = caption_icon_of_x_window()
        icons = read_ico(icon_path())
        require(w == h and w in icons, f"caption icon {w}x{h}")
        require(rows == icons[w], "the caption icon is not icon 128's 24-bit image")
        # Nothing is printed and nothing stored: no key under the registry path.
        s.keys("Escape")
        require(s.wait_exit() == 0, "exit status")
        require(s.stdout() == "", f"Pelorun printed {s.stdout()!r}")
        result = subprocess.run(
            [ctx.args.wine, "reg", "query", "HKCU\\Software\\KORVEX"],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        require(result.returncode != 0, "Pelorun created HKCU\\Software\\KORVEX")
    finally:
        s.close()


def test_controls(t, args):
    """Every control of the running dialog against the table."""
    ctx = Context(args)
    s = Pelorun(ctx, "controls")
    try:
        check_running_dialog(
            ctx,
            s,
            MAIN_TITLE,
            102,
            MAIN_STYLE,
            MAIN_EXSTYLE,
            MAIN_SIZE,
            MAIN_CONTROLS,
            initial_checks(ctx),
        )
    finally:
        s.close()


def run_and_catch_script(session):
    """Clicks "Run Multi Threaded" (posted), catches the script while the console is open,
    and returns its name and bytes, the console still open."""
    name = wait_until("the run script", lambda: (session.scripts() or [None])[0])
    path = os.path.join(session.dir, name)
    content = wait_until(
        "the script's four lines",
        lambda: (lambda b: b if b.count(b"\n") == 4 else None)(open(path, "rb").read()),
    )
    return name, content


def test_thread_stride_run(t, args):
    """Clicks on "2 Threads" and "Every Fourth Core", then on "Run Multi Threaded": the script
    names two threads with stride 4, the dialog waits for the console, and the console ends
    as a user ends it."""
    ctx = Context(args)
    s = Pelorun(ctx, "thread_stride_run")
    try:
        want = initial_checks(ctx)
        for button in (THREAD_BUTTONS[2], STRIDE_BUTTONS[4]):
            s.mouse_click(button)
            want = after_click(want, button)
            wait_until(f"the check on {button}", lambda: s.checked() == want)
        s.mouse_click(RUN_MULTI)
        name, content = run_and_catch_script(s)
        require(name == SCRIPT_NAME % s.pid, f"script name {name}, pid {s.pid}")
        require(
            content == expected_script(2, 4, ctx.processors),
            f"script {content!r}, want {expected_script(2, 4, ctx.processors)!r}",
        )
        require(not s.responsive(BLOCKED_PROBE_MS), "the dialog responds during the run")
        text = s.wait_for_report("Solution Validates")
        require(
            f"set MP_BLIST={binding_list(2, 4, ctx.processors)}" in text,
            "the console does not show the script's lines",
        )
        s.type_exit_in_console()
        s.wait_responsive()
        require(s.scripts() == [], f"script left after the run: {s.scripts()}")
        check_unchanged(s, want, "after the run")
    finally:
        s.close()


def test_setters(t, args):
    """Each button stores its value and nothing else: every thread and stride button in a
    table of runs, with the bitness buttons in between, which change no run."""
    ctx = Context(args)
    cases = [  # (clicks, threads and stride the script must name)
        ([], None),
        ([THREAD_BUTTONS[1], STRIDE_BUTTONS[2]], (1, 2)),
        ([THREAD_BUTTONS[4], STRIDE_BUTTONS[8], BITNESS_BUTTONS[32]], (4, 8)),
        ([THREAD_BUTTONS[8], STRIDE_BUTTONS[1], BITNESS_BUTTONS[64]], (8, 1)),
        ([THREAD_BUTTONS[16], STRIDE_BUTTONS[4], BITNESS_BUTTONS[32]], (16, 4)),
        ([THREAD_BUTTONS[32], STRIDE_BUTTONS[2]], (32, 2)),
        ([BITNESS_BUTTONS[64], THREAD_BUTTONS[2]], (2, 2)),
    ]
    s = Pelorun(ctx, "setters")
    try:
        checked = initial_checks(ctx)
        names = set()
        for clicks, settings in cases:
            for button in clicks:
                s.helper("click", MAIN_TITLE, button)
                checked = after_click(checked, button)
            wait_until(f"checks {sorted(checked)}", lambda: s.checked() == checked)
            threads, stride = settings if settings else (ctx.processors, 1)
            s.helper("click", MAIN_TITLE, RUN_MULTI)
            name, content = run_and_catch_script(s)
            names.add(name)
            require(
                content == expected_script(threads, stride, ctx.processors),
                f"after {clicks}: script {content!r}",
            )
            s.helper("console-close", s.pid)
            s.wait_responsive()
            require(s.scripts() == [], f"script left after the run: {s.scripts()}")
            check_unchanged(s, checked, f"after {clicks}")
        require(names == {SCRIPT_NAME % s.pid}, f"script names {names}")
    finally:
        s.close()


def test_about(t, args):
    """The About entry, chosen with the keyboard, opens the About box over the dialog;
    closing it (its OK button, Escape, the caption's close command) returns to the
    unchanged dialog."""
    ctx = Context(args)
    s = Pelorun(ctx, "about")
    try:
        want = after_click(initial_checks(ctx), STRIDE_BUTTONS[8])
        s.mouse_click(STRIDE_BUTTONS[8])
        wait_until("the check on Every Eighth Core", lambda: s.checked() == want)
        closings = [("Return", None), ("Escape", None), (None, SC_CLOSE)]
        for key, command in closings:
            s.keys("alt+space", "Up", "Return")  # the last entry of the system menu
            s.helper("wait", ABOUT_TITLE)
            about = s.state(ABOUT_TITLE)
            require(about["owner"] == [MAIN_TITLE], f"About box owned by {about['owner']}")
            require(about["visible"] == ["1"], "About box not visible")
            require(s.state()["enabled"] == ["0"], "the dialog is enabled under the About box")
            require(int(about["focus"][0]) == CLOSE, f"About box focus on {about['focus']}")
            if key == "Return":
                check_running_dialog(
                    ctx, s, ABOUT_TITLE, 100, ABOUT_STYLE, 0, ABOUT_SIZE, ABOUT_CONTROLS
                )
                icons = [
                    line
                    for line in parse_lines(s.helper("icons", ABOUT_TITLE))
                    if line[0] == "static"
                ]
                require(
                    len(icons) == 1 and int(icons[0][1], 16) != 0, f"About box icon control {icons}"
                )
                # Centred on the dialog.
                main, box = s.rect(), s.rect(ABOUT_TITLE)
                require(
                    abs((main[0] + main[2]) - (box[0] + box[2])) <= 1
                    and abs((main[1] + main[3]) - (box[1] + box[3])) <= 1,
                    f"About box at {box}, dialog at {main}",
                )
            if key:
                left, top, right, bottom = s.rect(ABOUT_TITLE)
                xdo("mousemove", (left + right) // 2, (top + bottom) // 2)
                xdo("key", key)
            else:
                s.helper("syscommand", ABOUT_TITLE, command)
            s.helper("gone", ABOUT_TITLE)
            check_unchanged(s, want, f"after closing the About box with {key or 'SC_CLOSE'}")
            require(s.process.poll() is None, "Pelorun ended with the About box")
    finally:
        s.close()


def scenario_run(ctx, button, last_line, script):
    """A run button opens the interpreter's console with the benchmark's report; the dialog
    does not respond until the console is closed, and then responds with the same checks."""
    s = Pelorun(ctx, "run_multi" if button == RUN_MULTI else "run_single")
    try:
        want = initial_checks(ctx)
        s.mouse_click(button)
        text = s.wait_for_report(last_line)
        title, _ = s.console_rect()
        require(title.lower().endswith("cmd.exe"), f"console title {title!r}")
        require(
            text.startswith(f"attribute {CONSOLE_ATTRIBUTE}\n"), f"console colours: {text[:15]!r}"
        )
        for line in (
            "KORVEX version $Revision: 5.8 $",
            "Function      Rate (MB/s)",
            "Copy:",
            "Triad:",
            "Solution Validates",
        ):
            require(line in text, f"the console lacks {line!r}:\n{text}")
        require(("set MP_BLIST=" in text) == script, "the console shows the wrong run")
        require(
            s.scripts() == ([SCRIPT_NAME % s.pid] if script else []),
            f"scripts during the run: {s.scripts()}",
        )
        require(not s.responsive(BLOCKED_PROBE_MS), "the dialog responds during the run")
        s.type_exit_in_console()
        s.wait_responsive()
        require(s.scripts() == [], f"script left after the run: {s.scripts()}")
        check_unchanged(s, want, "after the run")
        require(s.stdout() == "", f"Pelorun printed {s.stdout()!r}")
    finally:
        s.close()


def test_run_multi(t, args):
    scenario_run(Context(args), RUN_MULTI, "Solution Validates", True)


def test_run_single(t, args):
    scenario_run(Context(args), RUN_SINGLE, "Solution Validates", False)


def test_keys_enter(t, args):
    """Enter closes the dialog from "Close" and from a radio button; on a run button it
    clicks that button instead."""
    ctx = Context(args)
    for name, clicked in [("close", None), ("radio", STRIDE_BUTTONS[2])]:
        s = Pelorun(ctx, f"enter_{name}")
        try:
            if clicked:
                s.mouse_click(clicked)
            focus = clicked or CLOSE
            wait_until(f"the focus on {focus}", lambda: s.focus() == focus)
            s.keys("Return")
            require(s.wait_exit() == 0, f"Enter on {name}: exit status")
        finally:
            s.close()
    for tabs, button, script in [(1, RUN_MULTI, True), (2, RUN_SINGLE, False)]:
        s = Pelorun(ctx, f"enter_run_{button}")
        try:
            s.keys(*["Tab"] * tabs)
            wait_until(f"the focus on {button}", lambda: s.focus() == button)
            s.keys("Return")
            wait_until(
                "the run's console",
                lambda: s.helper("console-rect", s.pid, os.path.join(s.dir, "r.txt"), ok=(0, 1))[0]
                == 0,
            )
            require(bool(s.scripts()) == script, f"Enter on {button}: scripts {s.scripts()}")
            require(s.process.poll() is None, f"Enter on {button} ended Pelorun")
            s.helper("console-close", s.pid)
            s.wait_responsive()
            require(s.focus() == button, f"focus after the run on {s.focus()}")
            s.keys("Escape")
            require(s.wait_exit() == 0, "exit status after Escape")
        finally:
            s.close()


def test_keys_escape(t, args):
    """Escape closes the dialog from any control: the focus put there by Tab or by a click."""
    ctx = Context(args)
    cases = [
        ("close", [], CLOSE),
        ("run_multi", ["Tab"], RUN_MULTI),
        ("run_single", ["Tab", "Tab"], RUN_SINGLE),
        ("thread", ["Tab"] * 3, THREAD_BUTTONS[1]),
        ("next_thread", ["Tab"] * 4, THREAD_BUTTONS[2]),  # every thread button is a tab stop
        ("stride", ["click"], STRIDE_BUTTONS[4]),
        ("bitness", ["click"], BITNESS_BUTTONS[32]),
        ("sixteen", ["click"], THREAD_BUTTONS[16]),
    ]
    for name, steps, focus in cases:
        s = Pelorun(ctx, f"escape_{name}")
        try:
            if steps == ["click"]:
                s.mouse_click(focus)
            else:
                s.keys(*steps)
            wait_until(f"the focus on {focus} (it is on {s.focus()})", lambda: s.focus() == focus)
            s.keys("Escape")
            require(s.wait_exit() == 0, f"Escape on control {focus}: exit status")
        finally:
            s.close()


def test_minimize(t, args):
    """Minimized and restored, the dialog keeps its state."""
    ctx = Context(args)
    s = Pelorun(ctx, "minimize")
    try:
        want = initial_checks(ctx)
        s.helper("show", MAIN_TITLE, "minimize")
        wait_until("the dialog minimized", lambda: s.state()["iconic"] == ["1"])
        check_unchanged(s, want, "minimized")
        report, _ = s.probe()
        require(report.get("drag-is-128") == "1", "drag icon while minimized")
        s.helper("show", MAIN_TITLE, "restore")
        wait_until("the dialog restored", lambda: s.state()["iconic"] == ["0"])
        check_unchanged(s, want, "restored")
    finally:
        s.close()


def test_help(t, args):
    """F1, the help key, changes nothing: the launcher has no help text."""
    ctx = Context(args)
    s = Pelorun(ctx, "help")
    try:
        want = initial_checks(ctx)
        s.keys("F1")
        s.helper("command", MAIN_TITLE, 57670)
        check_unchanged(s, want, "after help")
        require(s.process.poll() is None, "help ended Pelorun")
    finally:
        s.close()


class Dialog(CaseTest):
    def run_case(self, case):
        print(f"scenario {self.args.case}")
        os.makedirs(self.args.work, exist_ok=True)
        super().run_case(case)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("wine", "helper", "probe", "pelorun", "bin", "work"):
        parser.add_argument(f"--{option}", required=True)
    return run_case_driver(Dialog, parser, globals())


if __name__ == "__main__":
    sys.exit(main())
