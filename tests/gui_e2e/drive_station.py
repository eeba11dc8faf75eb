#!/ usr / bin / python3
"""Drives the station program's main window from outside through the accessibility tree.

Started by run_station_e2e.sh with DISPLAY, the session bus and the accessibility switch set.
Starts the program on the simulated station, waits for START to be enabled (the first port
refresh), takes a screenshot, presses START, takes a screenshot during the round, waits for the
round's end (the yield's total reaches the drive count), reads each port panel's caption,
checks the day's result log, presses Close, and checks the exit code, the settings file and
"Style.cs". Exit status 0 when every check passed.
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
    if "Press" not in names:
        raise RuntimeError(f"no Press action on {acc.get_name()!r}: {names}")
    return Atspi.Action.do_action(acc, names.index("Press"))


def enabled(acc):
    return acc.get_state_set().contains(Atspi.StateType.ENABLED)


def showing(acc):
    return acc.get_state_set().contains(Atspi.StateType.SHOWING)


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
        entry = next((n for n in walk(node) if n.get_role_name() == "text"), None)
        ok = next((n for n in walk(node)
                   if n.get_role_name() == "push button" and n.get_name() == "OK"), None)
        if entry is not None and ok is not None:
            return entry, ok
    return None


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

    done = wait_for(lambda: (yield_counts(edit) or (0, 0))[1] >= before[1] + a.drives,
                    a.round_timeout, 0.25)
    check(done is not None, f"the round ended ({time.time() - started:.1f} s)")
    screenshot(os.path.join(a.out, "after.png"))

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

    log("all checks passed" if not failures else f"{len(failures)} checks failed")
    return 0 if not failures else 1


if __name__ == "__main__":
    sys.exit(main())
