#!/usr/bin/env python3
"""The till program on a real X server, tapped with real pointer events.

Starts Xvfb (1024 x 600, a free display of its own), the demo salon, then the till itself in
French and in Arabic; every tap is an xdotool press and release at a place on the screen, every
result is read back from the till's own SQLite database. The probe plugin, loaded into the
unchanged program, writes where each control stands, so taps find their control by name.
Screenshots go to the screens folder as real_x_<case>_<language>.png.
"""

import argparse
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import time

WIDTH, HEIGHT = 1024, 600
PIN = "1234"
# The demo salon's items this suite sells.
WITH_OPTIONS = "Coloration racines"
WITH_OPTIONS_CENTS = 25000
WITH_OPTIONS_ID = 104
WEIGHED = ("Savon noir au kilo", "Ghassoul en vrac (au gramme)")
PLAIN = "Coupe homme"
PLAIN_CENTS = 8000
PRINTER_TRIES = 10


class Failure(Exception):
    pass


def wait_until(what, predicate, timeout=20.0, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(step)


class Display:
    """Xvfb on the first free display number, which it picks itself."""

    def __init__(self, work):
        read, write = os.pipe()
        self.log = open(os.path.join(work, "xvfb.log"), "w")
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "%dx%dx24" % (WIDTH, HEIGHT),
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write,), stdout=self.log, stderr=subprocess.STDOUT)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise Failure("Xvfb did not start; see xvfb.log")
                number += chunk
        self.name = ":" + number.decode().strip()

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.log.close()


class Salon:
    """The demo salon server on a free loopback port."""

    def __init__(self, binary, work):
        self.log = open(os.path.join(work, "salon.log"), "w")
        self.process = subprocess.Popen(
            [binary, "--port", "0", "--state", os.path.join(work, "salon-state.json")],
            stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("listening on "):
            raise Failure("the demo salon did not start: %r" % line)
        self.url = line[len("listening on "):].strip()

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.log.close()


class Till:
    """One run of the till program, in one language, over one data folder."""

    def __init__(self, suite, language, data, label):
        self.suite = suite
        self.language = language
        self.data = data
        self.label = label
        self.probe = os.path.join(data, "probe.json")
        for leftover in (self.probe,):
            if os.path.exists(leftover):
                os.remove(leftover)
        runtime = os.path.join(data, "runtime")
        os.makedirs(runtime, exist_ok=True)
        os.chmod(runtime, 0o700)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("QT_", "LC_"))}
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.update({
            "DISPLAY": suite.display.name,
            "QT_QPA_PLATFORM": "xcb",
            "QT_PLUGIN_PATH": suite.args.plugins,
            "QT_QPA_GENERIC_PLUGINS": "corvantaprobe:" + self.probe,
            "CORVANTA_BASE_URL": suite.salon.url,
            "CORVANTA_DATA_DIR": os.path.join(data, "data"),
            "CORVANTA_WINDOWED": "0",
            "XDG_DATA_HOME": os.path.join(data, "xdg"),
            "XDG_RUNTIME_DIR": runtime,
            "HOME": data,
            "LANG": "ar_MA.UTF-8" if language == "ar" else "fr_FR.UTF-8",
        })
        os.makedirs(env["CORVANTA_DATA_DIR"], exist_ok=True)
        self.log = open(os.path.join(data, "till-%s.log" % label), "w")
        self.process = subprocess.Popen([suite.args.till], env=env, stdout=self.log,
                                        stderr=subprocess.STDOUT)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()

    # What the window shows, by the probe.
    def widgets(self):
        if self.process.poll() is not None:
            raise Failure("the till stopped (code %s); see till-%s.log" %
                          (self.process.returncode, self.label))
        try:
            with open(self.probe, encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return []

    def find(self, name=None, text=None, kind=None, within=None):
        found = []
        for w in self.widgets():
            if name is not None and w["n"] != name:
                continue
            if text is not None and w["t"].replace("&", "") != text:
                continue
            if kind is not None and not w["c"].endswith(kind):
                continue
            if w["w"] <= 0 or w["h"] <= 0:
                continue
            if within and not _inside(w, within):
                continue
            found.append(w)
        return found

    def one(self, what, timeout=20.0, **query):
        return wait_until(what, lambda: (self.find(**query) or [None])[0], timeout)

    def gone(self, what, timeout=20.0, **query):
        wait_until(what + " to go", lambda: not self.find(**query), timeout)

    def settle(self, seconds=0.3):
        """Until the probe has seen no change for a while: the screen is still."""
        last, still = None, time.monotonic()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            now = self.widgets()
            if now != last:
                last, still = now, time.monotonic()
            elif time.monotonic() - still >= seconds:
                return
            time.sleep(0.05)

    # Real pointer events.
    def xdotool(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], check=True,
                       env=dict(os.environ, DISPLAY=self.suite.display.name))

    def tap_at(self, x, y, hold=0.06):
        self.xdotool("mousemove", x, y, "mousedown", 1, "sleep", hold, "mouseup", 1)

    def tap(self, widget, hold=0.06):
        x, y = centre(widget)
        self.tap_at(x, y, hold)

    def double_tap(self, widget, gap_ms, hold=0.05):
        """Two presses `gap_ms` apart, press to press, at the same place."""
        x, y = centre(widget)
        self.xdotool("mousemove", x, y, "mousedown", 1, "sleep", hold, "mouseup", 1,
                     "sleep", max(0.0, gap_ms / 1000.0 - hold), "mousedown", 1, "sleep", hold,
                     "mouseup", 1)

    def drag(self, x, y, dy, steps=12):
        args = ["mousemove", x, y, "mousedown", 1]
        for i in range(1, steps + 1):
            args += ["sleep", 0.02, "mousemove", x, y + dy * i // steps]
        args += ["sleep", 0.3, "mouseup", 1]
        self.xdotool(*args)

    def shot(self, case):
        path = os.path.join(self.suite.args.screens, "real_x_%s_%s.png" % (case, self.language))
        subprocess.run(["import", "-display", self.suite.display.name, "-window", "root", path],
                       check=True)
        return path

    # The till's own database.
    def query(self, sql, *params):
        path = os.path.join(self.data, "data", "lumivo.sqlite")
        db = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=10)
        try:
            return db.execute(sql, params).fetchall()
        finally:
            db.close()

    # The way in: the sign-in keypad, then the orders screen.
    def sign_in(self):
        self.one("the sign-in screen", timeout=40, name="signInButton")
        self.settle()
        for digit in PIN:
            self.tap(self.one("key " + digit, name="key_" + digit))
        self.tap(self.one("sign in", name="signInButton"))
        self.one("the orders screen", timeout=30, name="newOrderButton")
        self.settle()

    def sign_out(self):
        """Back to the orders screen, then out: the salon frees the account for the next till."""
        for _ in range(4):
            if self.find(name="newOrderButton"):
                break
            self.tap(self.one("back", name="backButton"))
            self.settle()
        self.tap(self.one("sign out", name="logoutButton"))
        deadline = time.monotonic() + 10
        while not self.find(name="signInButton") and time.monotonic() < deadline:
            confirm = self.find(name="confirmButton")
            if confirm:
                self.tap(confirm[0])
            time.sleep(0.2)
        self.one("the sign-in screen", name="signInButton")

    def open_till(self):
        self.tap(self.one("new sale", name="newOrderButton"))
        self.one("the till's tiles", timeout=30, kind="item", name="itemGrid")
        self.settle()


def centre(w):
    return w["x"] + w["w"] // 2, w["y"] + w["h"] // 2


def _inside(w, box):
    return (box["x"] <= w["x"] and w["x"] + w["w"] <= box["x"] + box["w"] and
            box["y"] <= w["y"] and w["y"] + w["h"] <= box["y"] + box["h"])


class Suite:
    def __init__(self, args):
        self.args = args
        self.results = []
        self.display = None
        self.salon = None
        self.tills = []

    def check(self, case, ok, detail=""):
        self.results.append((case, ok, detail))
        print("%s  %s%s" % ("ok  " if ok else "FAIL", case, ("  (" + detail + ")") if detail else ""),
              flush=True)

    def run_case(self, case, body):
        try:
            body()
        except Failure as failure:
            self.check(case, False, str(failure))
            for till in self.tills:
                try:
                    till.shot("failed_" + "".join(c for c in case.split("[")[0]
                                                  if c.isalnum() or c == " ").strip()
                              .replace(" ", "_")[:40])
                except Exception:  # noqa: BLE001 - the shot is only a help
                    pass

    def till(self, language, label, data=None):
        data = data or os.path.join(self.args.work, label)
        till = Till(self, language, data, label)
        self.tills.append(till)
        return till

    def close(self, till):
        till.stop()
        self.tills.remove(till)


# The cases.

def stored_cart_lines(till):
    """The lines of the signed-in member's stored cart."""
    lines = []
    for key, value in till.query("SELECT key, value FROM app_state_entries"):
        if not key.startswith("active_cart"):
            continue
        try:
            lines += json.loads(value).get("lines", [])
        except ValueError:
            continue
    return lines


def point_in(a, b):
    """A point inside both rectangles (a tile and what its dialog puts over it), if any."""
    x0, y0 = max(a["x"], b["x"]) + 4, max(a["y"], b["y"]) + 4
    x1, y1 = min(a["x"] + a["w"], b["x"] + b["w"]) - 4, min(a["y"] + a["h"], b["y"] + b["h"]) - 4
    if x0 >= x1 or y0 >= y1:
        return None
    return {"x": x0, "y": y0, "w": x1 - x0, "h": y1 - y0}


def pick_category(till, which):
    """The rail's first entry (every item) or its last (the salon's products)."""
    till.one("the categories", kind="item", name="categoryRail")
    rail = sorted(till.find(kind="item", name="categoryRail"), key=lambda w: w["y"])
    till.tap(rail[0] if which == "all" else rail[-1])
    till.settle()


def case_double_tap_options(suite, till, gaps):
    pick_category(till, "all")
    tile = till.one("the tile", kind="item", name="itemGrid", text=WITH_OPTIONS)
    # Where the options stand once the dialog is open: a single tap, then cancel.
    till.tap(tile)
    dialog = till.one("the options", name="optionPickerDialog")
    till.settle()
    spots = [point_in(tile, w) for w in till.find(kind="QCheckBox", within=dialog)
             if w["n"].startswith("option_")]
    spots = [s for s in spots if s]
    till.tap(till.one("Annuler", name="cancelButton", within=dialog))
    till.gone("the options", name="optionPickerDialog")
    if not spots:
        raise Failure("no option of the dialog lies over the tile")
    spot = spots[-1]
    for gap in gaps:
        case = "double tap %d ms on a tile with options [%s]" % (gap, till.language)

        def body(gap=gap, case=case):
            count = lambda: sum(l.get("quantity", 1) for l in stored_cart_lines(till)
                                if l.get("item_id") == WITH_OPTIONS_ID)
            before = count()
            till.settle()
            till.double_tap(spot, gap)
            dialog = till.one("the options", name="optionPickerDialog")
            till.settle()
            ticked = [w["n"] for w in till.find(kind="QCheckBox", within=dialog)
                      if w["n"].startswith("option_") and w.get("k")]
            till.shot("options_%d" % gap)
            till.tap(till.one("Ajouter", name="addButton"))
            till.gone("the options", name="optionPickerDialog")
            wait_until("the line added", lambda: count() > before, timeout=10)
            lines = [l for l in stored_cart_lines(till) if l.get("item_id") == WITH_OPTIONS_ID]
            line = lines[-1]
            ok = (not ticked and len(lines) == 1 and not line.get("option_ids") and
                  line.get("unit_price_cents") == WITH_OPTIONS_CENTS)
            suite.check(case, ok, "ticked %s; stored line %s" % (ticked, json.dumps(line)[:200]))

        suite.run_case(case, body)


def case_double_tap_weighed(suite, till, gap=400):
    case = "double tap %d ms on a weighed tile [%s]" % (gap, till.language)

    def body():
        pick_category(till, "products")
        spots = []
        # The weighed tile that a digit of the weight keypad comes over once it is open.
        for name in WEIGHED:
            tile = till.one("the weighed tile", kind="item", name="itemGrid", text=name)
            till.tap(tile)
            dialog = till.one("the weight", name="weightDialog")
            till.settle()
            spots = [point_in(tile, w) for w in till.find(kind="QPushButton", within=dialog)
                     if len(w["t"]) == 1 and w["t"].isdigit()]
            spots = [s for s in spots if s]
            till.tap(till.one("Annuler", name="cancelButton", within=dialog))
            till.gone("the weight", name="weightDialog")
            if spots:
                break
        if not spots:
            raise Failure("no digit of the keypad lies over a weighed tile")
        till.settle()
        till.double_tap(spots[0], gap)
        dialog = till.one("the weight", name="weightDialog")
        till.settle()
        field = till.one("the weight field", name="weightField")
        till.shot("weight_%d" % gap)
        suite.check(case, field["t"] == "", "the field reads %r" % field["t"])
        till.tap(till.one("Annuler", name="cancelButton", within=dialog))
        till.gone("the weight", name="weightDialog")
        pick_category(till, "all")

    suite.run_case(case, body)


def printer_config(till):
    for table in ("sync_state_entries", "app_state_entries"):
        rows = till.query("SELECT value FROM %s WHERE key = 'printer_config'" % table)
        if rows:
            return rows[0][0]
    return None


def open_printer_page(till):
    till.settle()
    till.tap(till.one("the menu", text="\u22ee"))
    entry = wait_until("Paramètres", lambda: till.find(name="settingsEntry") or
                       till.find(kind="action", name="settings"))
    till.settle()
    till.tap(till.one("Paramètres", name=entry[0]["n"]))
    # The settings page lays out its rows as its reads come in: tapped once it is still.
    till.one("the printer entry", name="printerEntry")
    till.settle()
    till.tap(till.one("the printer entry", name="printerEntry"))
    till.one("the printer page", name="networkSegment")
    till.settle()


def type_keys(till, keys):
    for key in keys:
        till.tap(till.one("the key " + key, name=key))


def case_printer_save_above_pad(suite, till, attempt):
    """A fresh till's first visit of the printer page, saved with the number pad open."""
    case = "printer saved above the pad, try %d [%s]" % (attempt, till.language)

    def body():
        open_printer_page(till)
        till.tap(till.one("Réseau", name="networkSegment"))
        till.tap(till.one("the port button", name="portToggle"))
        till.tap(till.one("the address", name="hostField"))
        till.one("the keyboard", name="fieldKeyboardClose")
        type_keys(till, ["symbolsKey"] + ["key_" + c for c in "127.0.0.1"])
        # A drag of the page brings the port up; it puts the keyboard away.
        page = till.one("the page", name="hostField")
        till.drag(60, page["y"] + page["h"] + 10, -150)
        till.gone("the keyboard", name="fieldKeyboardClose", timeout=5)
        till.settle()
        till.tap(till.one("the port", name="portField"))
        till.one("the number pad", name="fieldKeyboardClose")
        type_keys(till, ["key_C", "key_9", "key_1", "key_0", "key_1"])
        # The wheel brings "Enregistrer" above the pad (the pad stays).
        pad = till.one("the pad", name="fieldKeyboardClose")
        for _ in range(30):
            save = till.find(name="saveButton")
            if save and save[0]["h"] >= 44 and save[0]["y"] + save[0]["h"] <= pad["y"]:
                break
            till.xdotool("mousemove", 500, 200, "click", 5)
            time.sleep(0.1)
        till.settle()
        save = till.one("Enregistrer", name="saveButton")
        if attempt == 1:
            till.shot("printer_before_save")
        till.tap(save)
        stored = wait_until("the printer's settings stored", lambda: printer_config(till),
                            timeout=5)
        ok = '"port":9101' in stored and '"host":"127.0.0.1"' in stored
        if attempt == 1:
            till.settle()
            till.shot("printer_saved")
        suite.check(case, ok, stored[:120])

    suite.run_case(case, body)


def case_card_keeps_confirm(suite, till):
    case = "\"Carte\", then a tap where \"Valider\" is in cash mode [%s]" % till.language

    def body():
        before = till.query("SELECT COUNT(*) FROM orders")[0][0]
        pick_category(till, "all")
        till.tap(till.one("the tile", kind="item", name="itemGrid", text=PLAIN))
        till.one("the checkout", name="checkoutButton")
        wait_until("the cart line", lambda: stored_cart_lines(till))
        till.settle()
        till.tap(till.one("Encaisser", name="checkoutButton"))
        confirm = till.one("Valider", name="payConfirm")
        till.settle()
        confirm = till.one("Valider", name="payConfirm")
        till.tap(till.one("Carte", name="payCard"))
        till.settle()
        till.shot("payment_card")
        moved = till.one("Valider", name="payConfirm")
        till.tap(confirm)
        rows = wait_until("the card sale", lambda: (lambda r: r if r[0][0] > before else None)(
            till.query("SELECT COUNT(*) FROM orders")), timeout=10)
        method = till.query("SELECT payment_method FROM orders ORDER BY created_at DESC LIMIT 1")
        same = (moved["x"], moved["y"]) == (confirm["x"], confirm["y"])
        suite.check(case, same and method and method[0][0] == "card",
                    "cash place %s,%s, card place %s,%s, paid %s" %
                    (confirm["x"], confirm["y"], moved["x"], moved["y"], method))
        till.one("the orders screen", name="newOrderButton")
        till.settle()

    suite.run_case(case, body)


def order_row_action(row, index, actions=4):
    """The middle of a row's `index`th round button (details, print, split, settle), as the
    orders list paints them: 48 pixels, 4 apart, at the row's end, in either direction."""
    left, top, width, height = row["x"] + 8, row["y"] + 4, row["w"] - 16, row["h"] - 8
    y = top + (height - 48) // 2
    if row.get("rtl"):
        x = left + 8
    else:
        x = left + width - 1 - 8 - actions * 52
    x += index * 52
    return {"x": x, "y": y, "w": 48, "h": 48}


def case_split_three_plus(suite, till):
    case = "split: \"+\" three times at one place [%s]" % till.language

    def body():
        till.open_till()
        pick_category(till, "all")
        tile = till.one("the tile", kind="item", name="itemGrid", text=PLAIN)
        for _ in range(5):
            till.tap(tile)
            time.sleep(0.6)
        wait_until("five on the line", lambda: sum(
            l.get("quantity", 1) for l in stored_cart_lines(till)) == 5, timeout=10)
        till.settle()
        till.tap(till.one("En attente", name="holdButton"))
        # Holding may ask first; the held sale leaves an empty cart.
        deadline = time.monotonic() + 15
        while stored_cart_lines(till) and time.monotonic() < deadline:
            confirm = till.find(name="confirmButton")
            if confirm:
                till.settle()
                till.tap(till.one("confirm", name="confirmButton"))
            time.sleep(0.3)
        till.settle()
        till.tap(till.one("back", name="backButton"))
        till.one("the orders screen", name="newOrderButton")
        till.settle(0.6)
        rows = [w for w in till.find(kind="item", name="ordersList") if w["h"] >= 100]
        if not rows:
            raise Failure("no order row")
        row = dict(rows[0])
        row["rtl"] = till.language == "ar"
        till.tap(order_row_action(row, 2))
        dialog = till.one("the split dialog", name="splitDialog")
        till.settle()
        plus = till.one("+", name="splitPlus")
        widths = []
        for _ in range(3):
            till.tap(plus)
            time.sleep(0.7)
            till.settle()
            widths.append(till.one("+", name="splitPlus")["x"])
        till.shot("split_three")
        count = till.one("the count", name="splitCount")["t"]
        till.tap(till.one("Déplacer", name="splitMoveButton"))
        moved = wait_until("the split order", lambda: till.query(
            "SELECT SUM(i.quantity) FROM order_items i JOIN orders o ON o.client_uuid = "
            "i.order_uuid WHERE o.split_from_uuid IS NOT NULL")[0][0], timeout=15)
        suite.check(case, moved == 3 and len(set(widths)) == 1,
                    "count %r, %s moved, \"+\" at x %s" % (count, moved, widths))
        till.settle()

    suite.run_case(case, body)


def fresh_copy(suite, source, label):
    data = os.path.join(suite.args.work, label)
    shutil.rmtree(data, ignore_errors=True)
    shutil.copytree(source, data, ignore=shutil.ignore_patterns("probe.json*", "till-*.log"))
    return data


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--till", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--plugins", required=True)
    parser.add_argument("--screens", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--only", default="", help="comma-separated case groups")
    parser.add_argument("--languages", default="fr,ar")
    parser.add_argument("--printer-tries", type=int, default=PRINTER_TRIES)
    args = parser.parse_args()
    for tool in ("Xvfb", "xdotool", "import"):
        if not shutil.which(tool):
            print("%s is missing: scripts/setup installs it" % tool, file=sys.stderr)
            return 1
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    os.makedirs(args.screens, exist_ok=True)
    # This run's pictures only: a failure's shot of an earlier run must not linger.
    for old in os.listdir(args.screens):
        if old.startswith("real_x_") and old.endswith(".png"):
            os.remove(os.path.join(args.screens, old))
    suite = Suite(args)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(2))
    try:
        suite.display = Display(args.work)
        suite.salon = Salon(args.server, args.work)
        only = set(filter(None, args.only.split(",")))
        wanted = lambda group: not only or group in only
        for language in args.languages.split(","):
            till = suite.till(language, "main-" + language)
            try:
                # Paired and signed out: what every fresh till of the printer tries starts from.
                till.one("the sign-in screen", timeout=60, name="signInButton")
                till.stop()
                suite.tills.remove(till)
                paired = fresh_copy(suite, till.data, "paired-" + language)
                till = suite.till(language, "main-" + language, till.data)
                till.sign_in()
                till.shot("orders")
                if wanted("till"):
                    till.open_till()
                    till.shot("till")
                    case_double_tap_options(suite, till, (150, 300, 400, 480))
                    case_double_tap_weighed(suite, till)
                    case_card_keeps_confirm(suite, till)
                if wanted("split"):
                    case_split_three_plus(suite, till)
                till.sign_out()
            except Failure as failure:
                suite.check("the till in " + language, False, str(failure))
                till.shot("failed_till")
            suite.close(till)
            if wanted("printer"):
                for attempt in range(1, (args.printer_tries if language == "fr" else 1) + 1):
                    fresh = suite.till(language, "printer-%s-%d" % (language, attempt),
                                       fresh_copy(suite, paired, "printer-%s-%d" % (language, attempt)))
                    try:
                        fresh.sign_in()
                        case_printer_save_above_pad(suite, fresh, attempt)
                        fresh.sign_out()
                    except Failure as failure:
                        suite.check("printer try %d [%s]" % (attempt, language), False, str(failure))
                        fresh.shot("failed_printer")
                    suite.close(fresh)
    finally:
        for till in list(suite.tills):
            till.stop()
        if suite.salon:
            suite.salon.stop()
        if suite.display:
            suite.display.stop()
    failed = [r for r in suite.results if not r[1]]
    print("%d passed, %d failed" % (len(suite.results) - len(failed), len(failed)))
    return 1 if failed or not suite.results else 0


if __name__ == "__main__":
    sys.exit(main())
