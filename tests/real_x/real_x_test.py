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
import socket
import sqlite3
import subprocess
import sys
import threading
import time
import urllib.request
import uuid

WIDTH, HEIGHT = 1024, 600
PIN = "1234"
# The demo salon's items this suite sells.
WITH_OPTIONS = "Coloration racines"
WITH_OPTIONS_CENTS = 25000
WITH_OPTIONS_ID = 104
WEIGHED = ("Savon noir au kilo", "Ghassoul en vrac (au gramme)")
PLAIN = "Coupe homme"
PLAIN_CENTS = 8000
PRINTER_TRIES = 3
# The till's double-tap guard: a second press at the place of the first within it goes nowhere;
# one just after it is a deliberate tap and acts.
DOUBLE_TAP_MS = 500
AFTER_THE_WINDOW_MS = 560
# A colleague's sale made on another till of the salon, found here by a name typed on the
# screen's keyboard: "Soin hydratant à l'argan" for pickup.
COLLEAGUE = 2
OTHER_SALE_ITEM = 112
OTHER_SALE_CENTS = 35000
OTHER_SALE_NAMES = {"fr": "Berrada", "ar": "Chraibi"}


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


class FakePrinter:
    """A raw printer on the loopback: keeps the bytes of each connection, read to its end."""

    def __init__(self):
        self.jobs = []
        self._lock = threading.Lock()
        self._server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._server.bind(("127.0.0.1", 0))
        self._server.listen(8)
        self.port = self._server.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self._server.accept()
            except OSError:
                return
            threading.Thread(target=self._read, args=(conn,), daemon=True).start()

    def _read(self, conn):
        data = b""
        with conn:
            conn.settimeout(20)
            try:
                while True:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    data += chunk
            except OSError:
                pass
        with self._lock:
            self.jobs.append(data)

    def printouts(self):
        with self._lock:
            return [read_escpos(job) for job in self.jobs]

    def stop(self):
        self._server.close()


def read_escpos(data):
    """The lines a thermal printer prints from the bytes, each (text, bold), as the till's own
    tests read them; a command it does not know is an error."""
    lines, text, bold, at = [], b"", False, 0
    while at < len(data):
        b = data[at]
        if b == 0x0A:
            lines.append((text.decode("ascii"), bold))
            text, at = b"", at + 1
        elif b == 0x1B and data[at + 1:at + 2] == b"@":
            at += 2
        elif b == 0x1B and data[at + 1:at + 2] in (b"a", b"E"):
            if data[at + 1:at + 2] == b"E":
                bold = data[at + 2] == 1
            at += 3
        elif b == 0x1B and data[at + 1:at + 2] == b"p":
            at += 5
        elif b == 0x1D and data[at + 1:at + 2] == b"!":
            at += 3
        elif b == 0x1D and data[at + 1:at + 2] == b"V":
            at += 4
        elif b == 0x1D and data[at + 1:at + 3] == b"v0":
            width = data[at + 4] | data[at + 5] << 8
            height = data[at + 6] | data[at + 7] << 8
            at += 8 + width * height
        elif 0x20 <= b <= 0x7E:
            text += bytes([b])
            at += 1
        else:
            raise Failure("unknown printer byte 0x%02x at %d" % (b, at))
    return lines


class OtherTill:
    """Another till of the salon, paired with the demo salon over its REST API: what a colleague
    does there reaches this till only through the salon."""

    def __init__(self, salon_url):
        self.url = salon_url.rstrip("/") + "/api/v1/pos"
        self.uuid = str(uuid.uuid4())
        pairing = self._call("POST", "/pair", {}, token=None)
        for _ in range(2):
            self._call("GET", "/pair/" + pairing["uuid"], None, token=None)
        self.token = self._call("POST", "/pair/%s/claim" % pairing["uuid"], {}, token=None)["token"]

    def _call(self, method, path, body, token=""):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.url + path, data=data, method=method)
        request.add_header("Content-Type", "application/json")
        if token is not None:
            request.add_header("Authorization", "Bearer " + self.token)
            request.add_header("X-Terminal-Uuid", self.uuid)
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(request, timeout=10) as answer:
            return json.loads(answer.read() or b"{}")

    def push(self, kind, payload):
        payload = dict(payload, occurred_at=time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()))
        answer = self._call("POST", "/sync/push", {"operations": [
            {"uuid": str(uuid.uuid4()), "type": kind, "payload": payload}]})
        result = answer["results"][0]
        if result.get("status") not in ("applied", "duplicate"):
            raise Failure("the salon refused %s from the other till: %s" % (kind, result))

    def held_sale(self, name, reference):
        sale = str(uuid.uuid4())
        self.push("order.created", {
            "client_uuid": sale, "local_reference": reference, "waiter_id": COLLEAGUE,
            "payment_status": "unpaid",
            "items": [{"menu_item_id": OTHER_SALE_ITEM, "quantity": 1}],
            "delivery": {"method_id": 2, "method_key": "pickup", "method_name": "Retrait au salon",
                         "customer_name": name, "phone": "0600000999"}})
        return sale

    def collect(self, sale):
        self.push("order.paid", {"client_uuid": sale, "payment_method": "cash",
                                 "terminal_uuid": self.uuid})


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
        self.printer = None
        self._other = None
        self.tills = []

    def other_till(self):
        """The salon's other till, paired once for the run."""
        if not self._other:
            self._other = OtherTill(self.salon.url)
        return self._other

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
        # Within the guard's window the second tap goes nowhere; just after it, it ticks.
        deliberate = gap > DOUBLE_TAP_MS
        case = "%s %d ms on a tile with options [%s]" % (
            "second tap" if deliberate else "double tap", gap, till.language)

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
            if deliberate:
                ok = len(ticked) == 1 and len(line.get("option_ids") or []) == 1
            else:
                ok = (not ticked and len(lines) == 1 and not line.get("option_ids") and
                      line.get("unit_price_cents") == WITH_OPTIONS_CENTS)
            suite.check(case, ok, "ticked %s; stored line %s" % (ticked, json.dumps(line)[:200]))

        suite.run_case(case, body)


def case_double_tap_weighed(suite, till, gaps):
    pick_category(till, "products")
    spots = []
    # The weighed tile that a digit of the weight keypad comes over once it is open.
    for name in WEIGHED:
        tile = till.one("the weighed tile", kind="item", name="itemGrid", text=name)
        till.tap(tile)
        dialog = till.one("the weight", name="weightDialog")
        till.settle()
        spots = [(point_in(tile, w), w["t"]) for w in till.find(kind="QPushButton", within=dialog)
                 if len(w["t"]) == 1 and w["t"].isdigit()]
        spots = [s for s in spots if s[0]]
        till.tap(till.one("Annuler", name="cancelButton", within=dialog))
        till.gone("the weight", name="weightDialog")
        if spots:
            break
    for gap in gaps:
        deliberate = gap > DOUBLE_TAP_MS
        case = "%s %d ms on a weighed tile [%s]" % (
            "second tap" if deliberate else "double tap", gap, till.language)

        def body(gap=gap, deliberate=deliberate):
            if not spots:
                raise Failure("no digit of the keypad lies over a weighed tile")
            spot, digit = spots[0]
            till.settle()
            till.double_tap(spot, gap)
            dialog = till.one("the weight", name="weightDialog")
            till.settle()
            field = till.one("the weight field", name="weightField")
            till.shot("weight_%d" % gap)
            # Dropped within the window; just after it the digit under the finger is typed.
            wanted = digit if deliberate else ""
            suite.check(case, field["t"] == wanted,
                        "the field reads %r, %r wanted" % (field["t"], wanted))
            till.tap(till.one("Annuler", name="cancelButton", within=dialog))
            till.gone("the weight", name="weightDialog")

        suite.run_case(case, body)
    pick_category(till, "all")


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
        stored = save_printer(till, 9101, "printer_before_save" if attempt == 1 else None)
        ok = '"port":9101' in stored and '"host":"127.0.0.1"' in stored
        if attempt == 1:
            till.settle()
            till.shot("printer_saved")
        suite.check(case, ok, stored[:120])

    suite.run_case(case, body)


def save_printer(till, port, shot=None):
    """The printer page's network printer at 127.0.0.1:`port`, typed on the screen's keyboard
    and number pad and saved with the pad open; gives the settings stored."""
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
    type_keys(till, ["key_C"] + ["key_" + c for c in str(port)])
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
    if shot:
        till.shot(shot)
    till.tap(save)
    return wait_until("the printer's settings stored",
                      lambda: (lambda c: c if c and '"port":%d' % port in c else None)(
                          printer_config(till)), timeout=5)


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
        # The held sale's own row, first among this member's: the salon's other sales are
        # listed too (the other language's till, a colleague's sales).
        till.tap(till.one("Mes ventes", name="mySalesChip"))
        till.settle()
        held = till.query("SELECT local_number FROM orders WHERE payment_status = 'unpaid' "
                          "ORDER BY created_at DESC LIMIT 1")
        if not held or not held[0][0]:
            raise Failure("no held sale")
        rows = wait_until("the held sale's row", lambda: [
            w for w in order_rows(till) if held[0][0] in w["t"]], timeout=10)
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
        till.tap(till.one("Mes ventes", name="mySalesChip"))
        till.settle()

    suite.run_case(case, body)


def type_letters(till, text):
    """Each letter tapped on the screen's own keyboard (AZERTY, lower case)."""
    for c in text.lower():
        till.tap(till.one("the key " + c, name="key_" + c))


def order_rows(till):
    return [w for w in till.find(kind="item", name="ordersList") if w["h"] >= 100]


def case_orders_search(suite, till, other, name):
    """A colleague's sale, made on another till, found by its customer's name typed on the
    screen's keyboard; a drag of the list puts the keyboard away."""
    case = "the orders search on the screen's keyboard [%s]" % till.language
    found = {}

    def body():
        sale = other.held_sale(name, "C2-%s" % till.language.upper())
        till.tap(till.one("sync", name="syncButton"))
        wait_until("the colleague's sale here", lambda: till.query(
            "SELECT 1 FROM orders WHERE client_uuid = ?", sale), timeout=20)
        till.settle()
        till.tap(till.one("the search", name="ordersSearch"))
        till.one("the keyboard", name="fieldKeyboardClose", timeout=5)
        type_letters(till, name)
        wait_until("the one sale found", lambda: len(order_rows(till)) == 1, timeout=10)
        till.settle()
        field = till.one("the search", name="ordersSearch")
        till.shot("orders_search")
        row = order_rows(till)[0]
        x, y = centre(row)
        till.drag(x, y, -60)
        till.gone("the keyboard", name="fieldKeyboardClose", timeout=5)
        till.settle()
        rows = order_rows(till)
        suite.check(case, field["t"] == name.lower() and len(rows) == 1,
                    "typed %r, %d sales shown" % (field["t"], len(rows)))
        found["sale"] = sale

    suite.run_case(case, body)
    return found.get("sale")


def open_journal(till):
    """From the orders screen, through its menu."""
    till.tap(till.one("the menu", name="menuButton"))
    till.settle()
    till.tap(till.one("the journal", name="sessionJournalEntry"))
    till.one("the journal", name="journalSearch")
    till.settle()


def reports(printer, since):
    return [p for p in printer.printouts()[since:] if any("Rapport de" in t for t, _ in p)]


def differences_lines(report):
    """The differences with the salon as the paper reads them: the count's line and the next."""
    texts = [t for t, _ in report]
    at = next((i for i, t in enumerate(texts) if t.startswith("Ecarts avec le salon")), None)
    if at is None or at + 1 >= len(texts):
        return None
    return report[at], report[at + 1]


def case_closing_prints_the_differences(suite, till, other, sale, printer):
    """The colleague's till collects the sale while this till's payment step is open: both took
    it, the salon refuses the second, and this till's session report, closed from the journal's
    menu, prints the count and the amount of the differences on two lines of their own."""
    case = "a sale collected twice, closed and printed [%s]" % till.language

    def body():
        if not sale:
            raise Failure("no colleague's sale to collect")
        row = dict(order_rows(till)[0])
        row["rtl"] = till.language == "ar"
        till.tap(order_row_action(row, 3))
        till.one("Valider", name="payConfirm")
        till.settle()
        till.tap(till.one("Carte", name="payCard"))
        till.settle()
        confirm = till.one("Valider", name="payConfirm")
        # Meanwhile the colleague's till takes the money too.
        other.collect(sale)
        till.tap(confirm)
        wait_until("the sale taken here in conflict", lambda: till.query(
            "SELECT 1 FROM orders WHERE client_uuid = ? AND server_conflict IS NOT NULL AND "
            "(paid_session_id IS NOT NULL OR paid_session_uuid IS NOT NULL)", sale), timeout=30)
        till.one("the orders screen", name="newOrderButton")
        till.settle()
        till.shot("collected_twice")
        before = len(printer.printouts())
        open_journal(till)
        till.tap(till.one("the journal's menu", name="journalMenuButton"))
        till.settle()
        till.tap(till.one("close my session", name="close_sessionEntry"))
        till.one("the closing", name="closingConfirm")
        till.settle()
        till.shot("closing")
        till.tap(till.one("the closing", name="closingConfirm"))
        till.one("the sign-in screen", name="signInButton")
        printed = wait_until("the session report", lambda: reports(printer, before), timeout=20)
        report = printed[-1]
        lines = differences_lines(report)
        width = max(len(t) for t, _ in report)
        count = amount = ""
        if lines:
            (count, bold_count), (amount, bold_amount) = lines
        ok = (lines is not None and bold_count and bold_amount and
              count.split() == ["Ecarts", "avec", "le", "salon", "1"] and len(count) == width and
              amount.split()[:3] == ["Montant", "en", "ecart"] and
              amount.endswith(" %d,00 MAD" % (OTHER_SALE_CENTS // 100)) and len(amount) == width)
        suite.check(case, ok, "printed %r / %r" % (count, amount))

    suite.run_case(case, body)


def case_journal_search(suite, till):
    """The journal's search typed on the screen's keyboard finds the member's sessions, the one
    just closed among them; a drag of the list puts the keyboard away; a tap opens its sheet."""
    case = "the journal's search on the screen's keyboard [%s]" % till.language

    def body():
        till.sign_in()
        open_journal(till)
        till.tap(till.one("the journal's search", name="journalSearch"))
        till.one("the keyboard", name="fieldKeyboardClose", timeout=5)
        type_letters(till, "samira")
        own = {"S-%04d" % n for (n,) in till.query(
            "SELECT number FROM sessions WHERE waiter_id = 1 AND number IS NOT NULL")}
        others = {"S-%04d" % n for (n,) in till.query(
            "SELECT number FROM sessions WHERE waiter_id <> 1 AND number IS NOT NULL")}
        shown = lambda: {w["t"] for w in till.find(kind="item", name="journalList")
                         if w["t"].startswith("S-")}
        wait_until("only her sessions", lambda: shown() and not shown() & others, timeout=10)
        till.settle()
        till.shot("journal_search")
        rows = [w for w in till.find(kind="item", name="journalList") if w["t"].startswith("S-")]
        x, y = centre(rows[-1])
        till.drag(x, y, -40)
        till.gone("the keyboard", name="fieldKeyboardClose", timeout=5)
        till.settle()
        closed = till.query("SELECT number FROM sessions WHERE waiter_id = 1 AND "
                            "status = 'closed' AND number IS NOT NULL ORDER BY id DESC LIMIT 1")
        if not closed:
            raise Failure("no closed session of hers in the journal")
        reference = "S-%04d" % closed[0][0]
        # With the keyboard gone the list has the room for the session just closed.
        listed = wait_until("her closed session", lambda: (lambda l: l if reference in l else None)(
            shown()), timeout=5)
        till.tap(till.one("her closed session", kind="item", name="journalList", text=reference))
        title = till.one("the sheet", name="sheetTitle")
        till.settle()
        till.shot("journal_sheet")
        till.tap(till.one("close the sheet", name="sheetCloseButton"))
        till.gone("the sheet", name="sessionDetailSheet")
        suite.check(case, listed <= own and reference in listed and
                    title["t"].startswith(reference),
                    "listed %s of %s; sheet %r" % (sorted(listed), sorted(own), title["t"]))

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
        suite.printer = FakePrinter()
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
                    case_double_tap_options(suite, till,
                                            (150, 300, 400, 480, AFTER_THE_WINDOW_MS))
                    case_double_tap_weighed(suite, till, (400, 450, 490, AFTER_THE_WINDOW_MS))
                    case_card_keeps_confirm(suite, till)
                if wanted("split"):
                    case_split_three_plus(suite, till)
                if wanted("closing"):
                    save_printer(till, suite.printer.port)
                    till.tap(till.one("back", name="backButton"))
                    till.settle()
                    till.tap(till.one("back", name="backButton"))
                    till.one("the orders screen", name="newOrderButton")
                    till.settle()
                    other = suite.other_till()
                    sale = case_orders_search(suite, till, other, OTHER_SALE_NAMES[language])
                    case_closing_prints_the_differences(suite, till, other, sale, suite.printer)
                    case_journal_search(suite, till)
                till.sign_out()
            except Failure as failure:
                suite.check("the till in " + language, False, str(failure))
                till.shot("failed_till")
            suite.close(till)
            if wanted("printer"):
                for attempt in range(1, args.printer_tries + 1):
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
        if suite.printer:
            suite.printer.stop()
        if suite.salon:
            suite.salon.stop()
        if suite.display:
            suite.display.stop()
    failed = [r for r in suite.results if not r[1]]
    print("%d passed, %d failed" % (len(suite.results) - len(failed), len(failed)))
    return 1 if failed or not suite.results else 0


if __name__ == "__main__":
    sys.exit(main())
