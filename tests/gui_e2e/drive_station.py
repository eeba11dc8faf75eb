#!/ usr / bin / python3
"""Drives the station program's main window from outside through the accessibility tree.

Started by run_station_e2e.sh with DISPLAY, the session bus and the accessibility switch set.
Starts the program on the simulated station, waits for START to be enabled (the first port
refresh), takes a screenshot, presses START, takes a screenshot during the round, waits for the
round's end (the yield's total reaches the drive count), reads each port panel's caption,
checks the day's result log. Then as an engineer: unlocks the settings pages with the password,
chooses the channel and bank counts and the expected-drive count with the keyboard, enters the
engineering mode with its hot keys, presses START on the RD page with "Get Defect Table" chosen
(the table of the first drive, no round), empties a number edit and presses START (the message,
no round, the program goes on). Presses Close, and checks the exit code, the settings file
with the engineer's choices and "Style.cs". Exit status 0 when every check passed.
"""
import argparse
import glob
import os
import re
import subprocess
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

warnings.filterwarnings("ignore", category=DeprecationWarning)

IMPORT = "/usr/bin/import"
XDOTOOL = "/usr/bin/xdotool"
PASSWORD = "pelmorx"
failures = []


def log(msg):
    print(f"[drive] {msg}", flush=True)


def check(cond, what):
    log(("PASS " if cond else "FAIL ") + what)
    if not cond:
        failures.append(what)
    return cond


def wait_for(pred, timeout, interval=0.05):
    end = time.monotonic() + timeout
    while True:
        try:
            value = pred()
        except (GLib.Error, RuntimeError):
            value = None
        if value:
            return value
        if time.monotonic() >= end:
            return None
        time.sleep(interval)


def find_app(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def walk(root):
    queue = [root]
    while queue:
        node = queue.pop(0)
        yield node
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None:
                queue.append(child)


def find(root, name, role=None):
    for node in walk(root):
        if node.get_name() == name and (role is None or node.get_role_name() == role):
            return node
    return None


def text_of(acc):
    return Atspi.Text.get_text(acc, 0, -1)


def press(acc):
    n = Atspi.Action.get_n_actions(acc)
    names = [Atspi.Action.get_action_name(acc, i) for i in range(n)]
    action = next((n for n in ("Press", "Toggle") if n in names), None)
    if action is None:
        raise RuntimeError(f"no Press action on {acc.get_name()!r}: {names}")
    return Atspi.Action.do_action(acc, names.index(action))


def enabled(acc):
    return acc.get_state_set().contains(Atspi.StateType.ENABLED)


def showing(acc):
    return acc.get_state_set().contains(Atspi.StateType.SHOWING)


# The bottom bar's controls after the wait animation's place.
BAR = ("YieldEdit", "ResetYieldBtn", "ElapsedEdit")


def bar_places(app):
    """{name: (x, y, width, height) in the window} of the bottom bar's controls."""
    places = {}
    for name in BAR:
        acc = find(app, name)
        if acc is not None:
            at = Atspi.Component.get_position(acc, Atspi.CoordType.WINDOW)
            size = Atspi.Component.get_size(acc)
            places[name] = (at.x, at.y, size.x, size.y)
    return places


def screenshot(path):
    subprocess.run([IMPORT, "-window", "root", path], check=True)
    ok = os.path.exists(path) and os.path.getsize(path) > 0
    check(ok, f"screenshot {os.path.basename(path)}")


def panels(app):
    """{port index: panel} for every port panel of the window."""
    found = {}
    for node in walk(app):
        m = re.fullmatch(r"PortPanel(\d+)", node.get_name() or "")
        if m and node.get_role_name() in ("frame", "panel", "filler"):
            found[int(m.group(1))] = node
    return found


def find_prompt(app):
    """(text entry, OK button) of an input box the program shows, or None."""
    for node in walk(app):
        if node.get_role_name() != "dialog":
            continue
        entry = next((n for n in walk(node) if n.get_role_name() in ("text", "password text")),
                     None)
        ok = next((n for n in walk(node)
                   if n.get_role_name() == "push button" and n.get_name() == "OK"), None)
        if entry is not None and ok is not None:
            return entry, ok
    return None


def find_box(app, text=None):
    """(texts, buttons by name) of a message box the program shows (with `text` in one of its
    texts), or None."""
    for node in walk(app):
        if node.get_role_name() not in ("alert", "dialog"):
            continue
        buttons = {n.get_name(): n for n in walk(node) if n.get_role_name() == "push button"}
        if not buttons or any(n.get_role_name() in ("text", "password text") for n in walk(node)):
            continue
        texts = [n.get_name() or "" for n in walk(node) if n.get_role_name() == "label"]
        if text is not None and not any(text in t for t in texts):
            continue
        return texts, buttons
    return None


def answer_box(app, button, text=None, timeout=30):
    """Presses `button` of the next message box (with `text`) and waits for it to go; its
    texts, or None when none came."""
    box = wait_for(lambda: find_box(app, text), timeout)
    if box is None:
        return None
    texts, buttons = box
    if button in buttons:
        press(buttons[button])
    wait_for(lambda: find_box(app, texts[-1] if texts else None) is None, 10)
    return texts


def keys(*names):
    subprocess.run([XDOTOOL, "key", "--delay", "60", *names], check=True)


def focus_window(pid):
    """The program's main window gets the X input focus (there is no window manager)."""
    found = subprocess.run([XDOTOOL, "search", "--onlyvisible", "--pid", str(pid),
                            "--name", "M.P. Tool"], capture_output=True, text=True)
    ids = found.stdout.split()
    if ids:
        subprocess.run([XDOTOOL, "windowfocus", "--sync", ids[0]], check=False)
    return bool(ids)


def click(acc):
    """A button clicked from the keyboard (a checkable tool button's Toggle does not click)."""
    focus(acc)
    keys("space")


def after(app, name, role):
    """The first `role` node after the node named `name` among its siblings (a combo box's
    accessible name is its current text, so it is found by the control before it)."""
    node = find(app, name)
    parent = node.get_parent() if node is not None else None
    if parent is None:
        return None
    seen = False
    for i in range(parent.get_child_count()):
        child = parent.get_child_at_index(i)
        if child is None:
            continue
        if seen and child.get_role_name() == role:
            return child
        seen = seen or child.get_name() == name
    return None


def focus(acc):
    Atspi.Component.grab_focus(acc)
    time.sleep(0.2)


def click_at(acc):
    """A mouse click in the middle of the control (it takes the window's and its own focus)."""
    r = Atspi.Component.get_extents(acc, Atspi.CoordType.SCREEN)
    subprocess.run([XDOTOOL, "mousemove", "--sync", str(r.x + r.width // 2),
                    str(r.y + r.height // 2), "click", "1"], check=True)
    time.sleep(0.3)


def show_page(app, caption):
    tab = find(app, caption, "page tab")
    if tab is None:
        return False
    if not showing(tab):
        return False
    click_at(tab)
    return True


def choose(combo, index):
    """The operator's choice of item `index`: the list opened with the mouse, the item chosen
    with the keyboard."""
    click_at(combo)
    keys("Home", *(["Down"] * index), "Return")
    time.sleep(0.3)


def engineer(app, proc, edit, drives, folder):
    """An engineer's session after the round: each step checked."""
    lock = find(app, "SpeedButton8", "push button") or find(app, "SpeedButton8")
    check(lock is not None, "the lock button is in the window")
    if lock is None:
        return
    focus_window(proc.pid)
    click(lock)
    prompt = wait_for(lambda: find_prompt(app), 15)
    if check(prompt is not None, "the lock asks for the password"):
        entry, ok = prompt
        Atspi.EditableText.set_text_contents(entry, PASSWORD)
        press(ok)
        wait_for(lambda: find_prompt(app) is None, 10)
    shown = show_page(app, "Flash Setting")
    channels = after(app, "Channels", "combo box")
    banks = after(app, "Banks", "combo box")
    wait_for(lambda: channels is not None and showing(channels) and enabled(channels), 10)
    check(shown and channels is not None and banks is not None,
          "the Flash Setting page shows its channel and bank lists")
    if channels is not None and banks is not None:
        choose(channels, 1)
        choose(banks, 3)
        check(channels.get_name() == "2" and banks.get_name() == "4",
              f"the lists show the choices ({channels.get_name()}, {banks.get_name()})")
    count = after(app, "ElapsedEdit", "combo box")
    if check(count is not None, "the expected-drive choice is in the window"):
        choose(count, drives)  # "Don't Care", then 1..
    # The engineering mode: Ctrl+G, Ctrl+O, Ctrl+D; its messages answered.
    focus_window(proc.pid)
    keys("ctrl+g", "ctrl+o", "ctrl+d")
    texts = answer_box(app, "OK", "Special mode")
    check(texts is not None, f"the hot keys enter the engineering mode ({texts})")
    answer_box(app, "Cancel", "SYS_S.bin")  # the firmware's own file name

    before = yield_counts(edit) or (0, 0)
    table = os.path.join(folder, "defect.txt")
    shown = show_page(app, "RD")
    check(shown, "the RD page is shown in the engineering mode")
    get = find(app, "GetDefTabChk")
    path = find(app, "TableInEdit")
    start = find(app, "START", "push button")
    save = find(app, "INISaveBtn", "push button")
    if shown and get is not None and path is not None and start is not None:
        press(get)
        Atspi.EditableText.set_text_contents(path, table)
        wait_for(lambda: enabled(start), 30)
        check(save is not None and enabled(save), "Save INI is offered with the pages unlocked")
        press(start)
        # The table's message comes while START still holds the window: the settings-file
        # panel is locked with it (no save can write the numbers shown before a round back).
        check(wait_for(lambda: find_box(app, "Def. Table"), 60) is not None
              and not enabled(save), "Save INI is locked while START holds the window")
        texts = answer_box(app, "OK", "Def. Table", 60)
        check(texts is not None, f"START on the RD page works the defect table ({texts})")
        check(yield_counts(edit) == before, "the table operation runs no round")

    # A mistyped number: START shows why and runs nothing; the program goes on.
    temperature = find(app, "CheckMaxTemperatureValue")
    show_page(app, "Test Items")
    if check(temperature is not None, "the temperature edit is in the window"):
        kept = text_of(temperature)
        Atspi.EditableText.set_text_contents(temperature, "")
        wait_for(lambda: enabled(start), 30)
        press(start)
        texts = answer_box(app, "OK", "not a valid integer", 30)
        check(texts is not None, f"START with an empty number edit shows the message ({texts})")
        time.sleep(1)
        check(proc.poll() is None, "the program still runs")
        check(yield_counts(edit) == before, "no round ran")
        check(find_box(app) is None, "the message came once")
        Atspi.EditableText.set_text_contents(temperature, kept)


def settings_value(path, key):
    if not os.path.exists(path):
        return None
    m = re.search(rf"^{key}=(.*?)\s*$", open(path, encoding="latin-1").read(), re.M)
    return m.group(1) if m else None


def yield_counts(edit):
    m = re.fullmatch(r"\s*(\d+) / (\d+)\s*", text_of(edit))
    return (int(m.group(1)), int(m.group(2))) if m else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--station", required=True)
    ap.add_argument("--folder", required=True)
    ap.add_argument("--pidfile", required=True)
    ap.add_argument("--app-log", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--drives", type=int, default=8)
    ap.add_argument("--round-timeout", type=float, default=240)
    a = ap.parse_args()

    with open(a.app_log, "w") as app_log:
        proc = subprocess.Popen(
            [a.program, "--simulate", a.station, "--folder", a.folder],
            stdout=app_log, stderr=subprocess.STDOUT)
    with open(a.pidfile, "w") as f:
        f.write(str(proc.pid))
    log(f"program pid {proc.pid}")

    app = wait_for(lambda: find_app(proc.pid), 30)
    if not check(app is not None, "the program appears in the accessibility tree"):
        return 1
    # A new program folder has no plug-in counters yet: the station asks for their limit.
    prompt = wait_for(lambda: find_prompt(app), 15)
    if check(prompt is not None, "the station asks for the plug-in limit of a new folder"):
        entry, ok = prompt
        Atspi.EditableText.set_text_contents(entry, "1000")
        press(ok)
    start = wait_for(lambda: find(app, "START", "push button"), 30)
    if not check(start is not None, "START is in the window"):
        return 1
    check(wait_for(lambda: enabled(start), 60) is not None,
          "START is enabled after the first port refresh")
#One station per user : a second start(on another folder) ends at once with 1, no window.
    second_folder = a.folder.rstrip("/") + "-second"
    second = subprocess.Popen([a.program, "--simulate", a.station, "--folder", second_folder],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        second_code = second.wait(timeout=30)
    except subprocess.TimeoutExpired:
        second.kill()
        second_code = None
    check(second_code == 1, f"a second station of the user ends with 1 ({second_code})")
    check(find_app(second.pid) is None, "the second station showed no window")

    edit = find(app, "YieldEdit")
    check(edit is not None and yield_counts(edit) is not None, "the yield shows pass / total")
    before = yield_counts(edit) or (0, 0)
    bar_idle = bar_places(app)
    check(len(bar_idle) == len(BAR), f"the bottom bar's controls are in the window ({bar_idle})")
    screenshot(os.path.join(a.out, "before.png"))

    started = time.time()
    press(start)
    found = panels(app)
    shown = {p: n for p, n in found.items() if showing(n)}
    check(len(shown) == a.drives, f"{a.drives} port panels shown ({len(shown)})")

    def running():
        return any(not (n.get_description() or "").endswith("MB") for n in shown.values())

    wait_for(running, 60)
    screenshot(os.path.join(a.out, "during.png"))
    wait = find(app, "WaitPanel")
    bar_round = bar_places(app)
    check(wait is not None and showing(wait), "the wait animation shows during the round")
    check(bar_round == bar_idle,
          f"the bottom bar's controls stay in place while it shows ({bar_round})")

    done = wait_for(lambda: (yield_counts(edit) or (0, 0))[1] >= before[1] + a.drives,
                    a.round_timeout, 0.25)
    check(done is not None, f"the round ended ({time.time() - started:.1f} s)")
    screenshot(os.path.join(a.out, "after.png"))
    check(bar_places(app) == bar_idle, "the bottom bar's controls are in place after the round")

    results = {p: n.get_description() for p, n in sorted(shown.items())}
    for port, caption in results.items():
        log(f"port {port + 1}: {caption}")
    passed = sum(1 for c in results.values() if c == "Pass")
    check(passed == a.drives, f"every drive passed ({passed} of {a.drives})")
    after = yield_counts(edit) or (0, 0)
    check(after == (before[0] + passed, before[1] + a.drives), f"the yield reads {after}")

    logs = [p for p in glob.glob(os.path.join(a.folder, "**", "*.txt"), recursive=True)
            if re.fullmatch(r"\d{8}_\d{3}\.txt", os.path.basename(p))]
    check(len(logs) == 1, f"one result log of the day ({logs})")
    if logs:
        with open(logs[0], encoding="latin-1") as f:
            rows = [line for line in f.read().splitlines()[1:] if line.strip()]
        check(len(rows) == a.drives, f"the log holds a row per drive ({len(rows)})")
        check(sum(1 for r in rows if "\tPass" in r) >= passed, "the rows show the passes")

    engineer(app, proc, edit, a.drives, a.folder)

    close = find(app, "CloseBtn", "push button")
    check(close is not None, "Close is in the window")
    if close is not None:
        press(close)
    try:
        code = proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        code = None
    check(code == 0, f"the program ended with 0 after Close ({code})")

    style = os.path.join(a.folder, "Style.cs")
    text = open(style).read() if os.path.exists(style) else ""
    keys = re.findall(r"^PortPanel(\d+)=Left -?\d+ Top -?\d+ Width \d+ Height \d+$", text, re.M)
    check(len(keys) == len(found) and len(keys) > 0,
          f"Style.cs holds every panel ({len(keys)} of {len(found)})")
    for key in ("Left", "Top", "Width", "Height"):
        check(re.search(rf"^{key}=-?\d+$", text, re.M) is not None, f"Style.cs holds Main {key}")
    settings = os.path.join(a.folder, "KXMPTOOL.ini")
    check(os.path.exists(settings) and os.path.getmtime(settings) >= started,
          "the settings file was written back")
    for key, value in (("Channel", "2"), ("Bank", "4"), ("ConnectDevNum", str(a.drives))):
        saved = settings_value(settings, key)
        check(saved == value, f"the settings file holds the engineer's {key} ({saved})")

    log("all checks passed" if not failures else f"{len(failures)} checks failed")
    return 0 if not failures else 1


if __name__ == "__main__":
    sys.exit(main())
