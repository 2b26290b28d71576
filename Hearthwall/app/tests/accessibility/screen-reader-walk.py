#!/usr/bin/python3
"""Every screen and sheet of the app as a screen reader hears them.

The `Hearthwall` program of a build runs as a user would start it, on a virtual X display (Xvfb)
in a D-Bus session with the accessibility bus (at-spi-bus-launcher, started by the session bus
when Qt asks for it) and QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1, over a small household seeded into
its store. This script then reads the app's accessibility tree over AT-SPI (pyatspi), as Orca
would: it opens each screen from the sidebar with the row's own action and reads every row of
the device table ("name, status, person, access") and of the people list ("name, N devices,
filter level"); then on every screen it finds nothing shown that the keyboard can land on
without a name; it opens the New Person sheet, the confirmation "Delete Ann?" and the editor of
Ann's schedule with their buttons' actions and hears each as a dialog, named by its title and
described by its message, with the focus on its first control; and it reaches the schedule's
on/off box and its Edit and Delete buttons, named after it, and the editor's From and To fields.
Then, in a session of its own, it walks the first-run setup with its default button: every step
a dialog named by it ("Welcome to Hearthwall, Step 1 of 7"), its first control named, nothing
focusable unnamed. And at a scale factor of 2 on a 1280 x 720 display (SCREEN_READER_WALK_FIT
names others: "2:1280x720,1.5:1400x900"), in a session each, the window lies inside the screen,
each setup step and sheet inside the window, and no screen or sheet scrolls sideways (no
horizontal scroll bar with anywhere to go, no table column past its table's edge). Last, in a
session with a tray (a StatusNotifierWatcher of the walk's own on the session bus), it clicks the
app's tray icon over D-Bus and reads the tray window: a window in the tree (not a popup left out
of it), each person's Pause and each off device's Unblock named after whose it is ("Pause Ann",
"Unblock Leo's phone"), nothing focusable unnamed, the first row's button where the focus lands.

Everything runs in a network namespace of its own (the app scans its network; here it finds
none) and a PID namespace whose first process is this script: when it ends, for whatever reason,
the kernel ends the display, the buses, the accessibility registry and the app with it, so the
test leaves no process behind. A mount namespace gives it a /tmp of its own, where Xvfb keeps its
lock and socket: from inside a PID namespace Xvfb takes another server's lock for a stale one
(that server's process is not among those it sees) and would take over its display, which broke
the desktop test whenever the two ran at once.

Usage: screen-reader-walk.py <Hearthwall program>. Exits 0 when every row reads right, 1 when
one does not, 77 (skipped) without Xvfb, dbus-daemon, at-spi2-core, pyatspi or namespaces.
SCREEN_READER_WALK_KEEP=folder keeps the app's log and the walk's findings there (a folder
outside /tmp, or /tmp as the caller sees it when the program itself lives under /tmp);
SCREEN_READER_WALK_PICTURES=folder (outside /tmp) keeps a picture of the display at each screen,
sheet and setup step of the scale-factor walks; SCREEN_READER_WALK_PARTS=fit (screens, setup, tray)
runs only those parts.
"""
import ctypes
import ctypes.util
import json
import os
import select
import shutil
import signal
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time
import uuid
import zlib

SKIPPED = 77
INSIDE = "HEARTHWALL_SCREEN_READER_WALK_INSIDE"
PART = "HEARTHWALL_SCREEN_READER_WALK_PART"
KEEP_FD = "HEARTHWALL_SCREEN_READER_WALK_KEEP_FD"
WATCHER = "HEARTHWALL_SCREEN_READER_WALK_WATCHER"
LAUNCHER = "/usr/libexec/at-spi-bus-launcher"

# The household: people (name, avatar, filter level) and devices (name, type, online, blocked,
# person). The rows a screen reader must hear follow from it.
PEOPLE = [("Mia", "figure.child", "moderate"), ("Leo", "figure.child", "strict"), ("Ann", "person.fill", "light")]
DEVICES = [
    ("Mia's laptop", "computer", True, False, "Mia"),
    ("Leo's tablet", "tablet", True, False, "Leo"),
    ("Leo's phone", "phone", False, True, "Leo"),
    ("Kitchen speaker", "speaker", True, True, None),
]


SCREENS = ["Network Map", "Devices", "People", "Categories", "Activity", "Settings"]
SCHEDULE = "Bedtime"

# The categories each filter level blocks: a person's level is read from the categories they block.
LEVELS = {"light": ["adult", "unsafeSearch"],
          "moderate": ["adult", "gambling", "unsafeSearch", "doh", "privateRelay", "vpnProxy"],
          "strict": ["adult", "gambling", "unsafeSearch", "doh", "privateRelay", "vpnProxy", "social", "games"]}


def expected_device_rows(store):
    """The device rows; whether a device is online is the app's own finding (with no network to
    scan it may mark them offline), read from its store."""
    with sqlite3.connect(store) as connection:
        online = dict(connection.execute("SELECT customName, isOnline FROM Device"))
    return sorted(f"{name}, {'Online' if online.get(name) else 'Offline'}, {person or 'Unassigned'}, "
                  f"{'Blocked' if blocked else 'Allowed'}" for name, _, _, blocked, person in DEVICES)


def expected_people_rows():
    rows = []
    for name, _, level in PEOPLE:
        count = sum(1 for device in DEVICES if device[4] == name)
        rows.append(f"{name}, {count} device{'' if count == 1 else 's'}, {level.capitalize()}")
    return sorted(rows)


def skip(why):
    print(f"skipped: {why}")
    sys.exit(SKIPPED)


def outside(app):
    """Checks what the walk needs, then runs it again inside fresh network and PID namespaces."""
    for tool in ("Xvfb", "dbus-daemon", "unshare"):
        if not shutil.which(tool):
            skip(f"{tool} is missing")
    if not os.access(LAUNCHER, os.X_OK):
        skip("at-spi-bus-launcher is missing (Debian's at-spi2-core package)")
    probe = subprocess.run([sys.executable, "-c", "import pyatspi"], capture_output=True)
    if probe.returncode != 0:
        skip("pyatspi is missing (Debian's python3-pyatspi package)")
    if not os.access(app, os.X_OK):
        print(f"no app at {app}")
        return 1
    namespaces = ["unshare", "--net", "--pid", "--mount", "--fork", "--kill-child"]
    if os.geteuid() != 0:
        namespaces.append("--map-root-user")
    if subprocess.run(namespaces + ["true"], capture_output=True).returncode != 0:
        skip("no network, PID and mount namespaces here (run as root)")
    environment = dict(os.environ, **{INSIDE: "1"})
    return subprocess.call(namespaces + ["--", sys.executable, os.path.abspath(__file__), app], env=environment)


def read_line(pipe, seconds, what):
    """The first line a child writes to `pipe`, within `seconds`."""
    deadline = time.monotonic() + seconds
    said = b""
    while b"\n" not in said:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([pipe], [], [], left)[0]:
            raise RuntimeError(f"{what} said nothing within {seconds} s")
        chunk = os.read(pipe.fileno(), 4096)
        if not chunk:
            raise RuntimeError(f"{what} ended without a word")
        said += chunk
    return said.split(b"\n")[0].decode().strip()


def wait_until(ready, seconds, what):
    """What `ready()` gives once it is true. A read that fails is asked again until the deadline:
    the app replaces a screen's objects as it opens another, and a node read just then is gone
    before its name is (AT-SPI's "No such object path")."""
    deadline = time.monotonic() + seconds
    failed = None
    while time.monotonic() < deadline:
        try:
            found = ready()
        except Exception as error:  # a node that went away while it was read
            failed, found = error, None
        if found:
            return found
        time.sleep(0.2)
    last = f" (the last read failed: {type(failed).__name__}: {failed})" if failed else ""
    raise RuntimeError(f"{what} within {seconds} s{last}")


class Session:
    """The display, the session bus and the app's home, ended in order."""

    def __init__(self, work, app, screen="1400x900x24", setup_done=True, scale=None, tray=False):
        self.work, self.app, self.screen, self.children = work, app, screen, []
        self.tray, self.watcher = tray, None
        self.log = os.path.join(work, "app.log")
        home = os.path.join(work, "home")
        runtime = os.path.join(work, "runtime")
        os.makedirs(os.path.join(home, ".config", "Hearthwall"))
        os.makedirs(runtime, mode=0o700)
        # No lock prompt (no polkit agent here), the setup sheet only when asked for, the tray
        # icon only when the walk reads its window, offline devices listed too.
        with open(os.path.join(home, ".config", "Hearthwall", "com.velm.Hearthwall.json"), "w") as settings:
            json.dump({"app.lockEnabled": False, "app.onboardingCompleted": setup_done, "app.showInMenuBar": tray,
                       "app.migratedLegacySettings": True, "devices.showOffline": True}, settings)
        self.environment = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                                XDG_DATA_HOME=os.path.join(home, ".local", "share"), XDG_RUNTIME_DIR=runtime,
                                GSETTINGS_BACKEND="memory", QT_QPA_PLATFORM="xcb",
                                QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", NO_AT_BRIDGE="0")
        if scale:
            self.environment["QT_SCALE_FACTOR"] = scale
        # The sanitizers' leak report at exit is another test's business, and slow here.
        self.environment["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        for key in (INSIDE, PART, KEEP_FD, WATCHER):
            self.environment.pop(key, None)
        self.store = os.path.join(home, ".local", "share", "Hearthwall", "Hearthwall.store")
        self.running = None

    def start(self, command, what):
        child = subprocess.Popen(command, env=self.environment, stdout=subprocess.PIPE,
                                 stderr=open(os.path.join(self.work, what + ".log"), "wb"))
        self.children.append(child)
        return child

    def open_display_and_bus(self):
        display = self.start(["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", self.screen], "xvfb")
        self.environment["DISPLAY"] = ":" + read_line(display.stdout, 60, "Xvfb")
        bus = self.start(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                          "--address=unix:path=" + os.path.join(self.work, "bus")], "dbus")
        self.environment["DBUS_SESSION_BUS_ADDRESS"] = read_line(bus.stdout, 60, "dbus-daemon")
        os.environ.update({key: self.environment[key] for key in
                           ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "GSETTINGS_BACKEND")})
        if self.tray:
            # The tray host, up before the app asks whether there is one.
            self.watcher = subprocess.Popen([sys.executable, os.path.abspath(__file__)],
                                            env=dict(self.environment, **{WATCHER: "1"}), stdout=subprocess.PIPE,
                                            stderr=open(os.path.join(self.work, "watcher.log"), "wb"))
            self.children.append(self.watcher)
            if read_line(self.watcher.stdout, 60, "the tray host") != "ready":
                raise RuntimeError("the tray host did not take its name on the bus")

    def start_app(self):
        with open(self.log, "ab") as log:
            self.running = subprocess.Popen([self.app], env=self.environment, stdout=log, stderr=log)
        wait_until(lambda: self.running.poll() is not None or "Main window shown" in self.said(), 120,
                   "the app's window did not appear")
        if self.running.poll() is not None:
            raise RuntimeError(f"the app ended with status {self.running.returncode}")

    def stop_app(self):
        if self.running and self.running.poll() is None:
            self.running.send_signal(signal.SIGTERM)
            try:
                self.running.wait(60)
            except subprocess.TimeoutExpired:
                self.running.kill()
                self.running.wait()
        self.running = None

    def said(self):
        with open(self.log, errors="replace") as log:
            return log.read()

    def end(self):
        self.stop_app()
        # The bus first (the accessibility bus launcher follows it), then the display, each
        # asked to end so that it removes its socket and lock; the namespace ends the rest.
        for child in reversed(self.children):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(20)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()

    def seed_household(self):
        """The household goes in while the app is away (its first start made the store)."""
        ids = {name: str(uuid.uuid4()).upper() for name, _, _ in PEOPLE}
        with sqlite3.connect(self.store) as store:
            for name, avatar, level in PEOPLE:
                store.execute("INSERT INTO Profile (id, name, avatar, filterLevelRaw, safeSearch, allowListMode) "
                              "VALUES (?, ?, ?, ?, 0, 0)", (ids[name], name, avatar, level))
                for category in LEVELS[level]:
                    store.execute("INSERT INTO Rule (id, kindRaw, value, enabled, profile) "
                                  "VALUES (?, 'blockCategory', ?, 1, ?)", (str(uuid.uuid4()).upper(), category, ids[name]))
            # Ann's bedtime (Ann, first by name, is the person shown): a schedule rule and its
            # window, whose controls the walk reaches.
            rule = str(uuid.uuid4()).upper()
            store.execute("INSERT INTO Rule (id, kindRaw, value, enabled, profile) VALUES (?, 'schedule', ?, 1, ?)",
                          (rule, SCHEDULE, ids["Ann"]))
            store.execute("INSERT INTO Schedule (id, days, startMinutes, endMinutes, actionRaw, rule) "
                          "VALUES (?, '[1,2,3,4,5]', 1260, 420, 'block', ?)", (str(uuid.uuid4()).upper(), rule))
            now = time.time() - 978307200  # the store's moments count from 2001
            for index, (name, kind, online, blocked, person) in enumerate(DEVICES):
                mac = f'["02:00:00:00:00:{index + 1:02x}"]'
                store.execute("INSERT INTO Device (id, macAddresses, customName, typeRaw, firstSeen, lastSeen, "
                              "isOnline, isBlocked, profile) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                              (str(uuid.uuid4()).upper(), mac, name, kind, now, now, int(online), int(blocked),
                               ids.get(person)))


# The walk over the accessibility tree --------------------------------------------------------


def children(node):
    try:
        return [child for child in (node.getChildAtIndex(i) for i in range(node.childCount)) if child is not None]
    except Exception:  # a node that went away while it was read
        return []


def descendants(node, depth=0):
    yield node
    if depth < 40:
        for child in children(node):
            yield from descendants(child, depth + 1)


def find_app(pyatspi):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in children(desktop):
        if app.name == "Hearthwall":
            return app
    return None


def sidebar_row(pyatspi, app, title):
    for node in descendants(app):
        if node.getRoleName() == "list" and node.name == "Sidebar":
            for row in children(node):
                if row.name == title:
                    return row
    return None


def open_screen(pyatspi, app, title):
    """Chooses a sidebar row through its accessible action, as a screen reader's user does."""
    row = wait_until(lambda: sidebar_row(pyatspi, app, title), 60, f"no sidebar row {title!r}")
    action = row.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if not names:
        raise RuntimeError(f"the sidebar row {title!r} offers no action")
    action.doAction(0)


def table_rows(pyatspi, app, name):
    """The first column's cells of the table `name`, as a screen reader reads a row."""
    for node in descendants(app):
        if node.getRoleName() == "table" and node.name == name:
            table = node.queryTable()
            return [table.getAccessibleAt(row, 0).name for row in range(table.nRows)]
    return None


def list_rows(pyatspi, app, name):
    for node in descendants(app):
        if node.getRoleName() == "list" and node.name == name:
            return [row.name for row in children(node)]
    return None


def read_screen(pyatspi, app, title, reader, name, expected):
    """Opens `title` and waits until its rows read what `expected()` says; returns what they read
    last and what was expected then."""
    open_screen(pyatspi, app, title)
    heard, wanted = [], []

    def settled():
        heard[:] = reader(pyatspi, app, name) or []
        wanted[:] = expected()
        return sorted(heard) == wanted

    try:
        wait_until(settled, 60, f"{title}: rows")
    except RuntimeError:
        pass
    return heard, wanted


def state_of(pyatspi, node, state):
    try:
        return node.getState().contains(state)
    except Exception:  # a node that went away while it was read
        return False


def where(node):
    """The node and its ancestors as a screen reader's user would place it."""
    parts = []
    at = node
    while at is not None and len(parts) < 8:
        try:
            parts.append(f"{at.getRoleName()}({at.name!r})")
            at = at.parent
        except Exception:
            break
    return " < ".join(parts)


def unnamed_focusable(pyatspi, root):
    """Everything shown that the keyboard can land on and a screen reader would read as nothing."""
    found = []
    for node in descendants(root):
        try:
            if (state_of(pyatspi, node, pyatspi.STATE_FOCUSABLE) and state_of(pyatspi, node, pyatspi.STATE_SHOWING)
                    and not node.name.strip()):
                found.append(where(node))
        except Exception:
            pass
    return found


def find_node(pyatspi, root, role, name=None, prefix=None):
    for node in descendants(root):
        try:
            if node.getRoleName() != role or not state_of(pyatspi, node, pyatspi.STATE_SHOWING):
                continue
            if (name is None or node.name == name) and (prefix is None or node.name.startswith(prefix)):
                return node
        except Exception:
            pass
    return None


def press(pyatspi, app, role, name=None, prefix=None):
    node = wait_until(lambda: find_node(pyatspi, app, role, name, prefix), 30,
                      f"no {role} named {name or prefix!r}")
    node.queryAction().doAction(0)
    return node


def focused(pyatspi, root):
    for node in descendants(root):
        if state_of(pyatspi, node, pyatspi.STATE_FOCUSED) and node.getRoleName() not in ("frame", "window"):
            return node
    return None


def dialog_above(node):
    at = node
    while at is not None:
        try:
            if at.getRoleName() in ("dialog", "alert"):
                return at
            at = at.parent
        except Exception:
            return None
    return None


def open_sheet(pyatspi, app, what, open_it):
    """Opens a sheet and returns (dialog, what a screen reader says of it as the focus lands in
    it). With no window manager the window is never active, so no control holds the focus: the
    sheet's first control is read as where it would land."""
    open_it()
    dialog = wait_until(lambda: find_node(pyatspi, app, "dialog"), 30, f"{what}: no dialog appeared")
    landed = focused(pyatspi, dialog) or next(
        (node for node in descendants(dialog) if state_of(pyatspi, node, pyatspi.STATE_FOCUSABLE)
         and state_of(pyatspi, node, pyatspi.STATE_SHOWING) and node.getRoleName() != "dialog"), None)
    description = dialog.description
    heard = f"{dialog.name}, {dialog.getRoleName()}" + (f", {description}" if description else "")
    if landed is not None:
        heard += f"; {landed.name}, {landed.getRoleName()}"
    return dialog, heard


def close_sheet(pyatspi, dialog):
    """Presses the sheet's Cancel, as its user would."""
    cancel = find_node(pyatspi, dialog, "push button", "Cancel")
    if cancel is None:
        raise RuntimeError(f"{dialog.name}: no Cancel button")
    cancel.queryAction().doAction(0)
    time.sleep(1)


def walk_screens_and_sheets(pyatspi, app, failures):
    """Every screen and every sheet: nothing focusable unnamed; each sheet a named dialog with the
    focus inside it, a confirmation read with its question; the schedule controls reached."""
    for title in SCREENS:
        open_screen(pyatspi, app, title)
        time.sleep(2)
        unnamed = unnamed_focusable(pyatspi, app)
        print(f"{title}: {len(unnamed)} unnamed focusable objects")
        for line in unnamed:
            failures.append(f"{title}: unnamed focusable {line}")
        # A combo box is named by its choice; what it chooses is its label.
        for node in descendants(app):
            try:
                if node.getRoleName() != "combo box" or not state_of(pyatspi, node, pyatspi.STATE_SHOWING):
                    continue
                labels = [relation.getTarget(index).name for relation in node.getRelationSet()
                          if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
                          for index in range(relation.getNTargets())]
            except Exception:  # a node that went away while it was read
                continue
            print(f"{title}: combo box {node.name!r} labelled {labels}")
            if not labels:
                failures.append(f"{title}: the combo box {node.name!r} has no label")

    open_screen(pyatspi, app, "People")
    time.sleep(2)
    sheets = [("New Person", lambda: press(pyatspi, app, "push button", "Add Person"), None),
              ("Delete Ann", lambda: press(pyatspi, app, "push button", prefix="Delete Ann"), "Delete Ann?")]
    for what, open_it, question in sheets:
        dialog, heard = open_sheet(pyatspi, app, what, open_it)
        print(f"{what}: a screen reader hears \"{heard}\"")
        if not dialog.name:
            failures.append(f"{what}: the dialog has no name")
        if question is not None and (dialog.name != question or not dialog.description):
            failures.append(f"{what}: expected the question {question!r} with its message, heard {heard!r}")
        for line in unnamed_focusable(pyatspi, dialog):
            failures.append(f"{what}: unnamed focusable {line}")
        close_sheet(pyatspi, dialog)

    # Ann's schedule: its on/off box, Edit and Delete are named after it; its editor is a dialog
    # whose time fields are named by their labels.
    try:
        box = wait_until(lambda: find_node(pyatspi, app, "check box", SCHEDULE), 30, f"no check box {SCHEDULE!r}")
    except RuntimeError:
        boxes = [f"{node.name!r}" for node in descendants(app) if node.getRoleName() == "check box"]
        raise RuntimeError(f"no check box {SCHEDULE!r} among {boxes}")
    reached = [f"{box.getRoleName()} {box.name!r}"]
    for name in (f"Edit {SCHEDULE}", f"Delete {SCHEDULE}"):
        node = find_node(pyatspi, app, "push button", name)
        if node is None:
            failures.append(f"the schedule's button {name!r} is not there")
        else:
            reached.append(f"push button {name!r}")
    print("Schedule: " + ", ".join(reached))
    dialog, heard = open_sheet(pyatspi, app, "Schedule editor",
                               lambda: press(pyatspi, app, "push button", f"Edit {SCHEDULE}"))
    print(f"Schedule editor: a screen reader hears \"{heard}\"")
    fields = [node.name for node in descendants(dialog) if node.getRoleName() in ("spin button", "date editor")]
    print(f"Schedule editor: time fields {fields}")
    if fields != ["From", "To"]:
        failures.append(f"Schedule editor: the time fields read {fields}, not From and To")
    for line in unnamed_focusable(pyatspi, dialog):
        failures.append(f"Schedule editor: unnamed focusable {line}")
    close_sheet(pyatspi, dialog)


WATCHER_INTERFACE = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
<signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
<signal name="StatusNotifierHostRegistered"/>
</interface></node>"""


def run_watcher():
    """A desktop's tray host as far as the app sees one: it owns the StatusNotifierWatcher name,
    says a host is there, and prints "ready", then the bus name and path of each icon that
    registers, one a line."""
    from gi.repository import Gio, GLib

    interface = Gio.DBusNodeInfo.new_for_xml(WATCHER_INTERFACE).interfaces[0]
    items = []

    def call(connection, sender, path, name, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            given = parameters.unpack()[0]
            service, item_path = (sender, given) if given.startswith("/") else (given or sender, "/StatusNotifierItem")
            items.append(service)
            print(f"{service} {item_path}", flush=True)
            connection.emit_signal(None, path, name, "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
        invocation.return_value(None)

    def read(connection, sender, path, name, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def acquired(connection, name):
        connection.register_object("/StatusNotifierWatcher", interface, call, read, None)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, acquired,
                     lambda connection, name: print("ready", flush=True), lambda connection, name: sys.exit(1))
    GLib.MainLoop().run()


def tray_window(pyatspi, app):
    """The app's top-level window that holds "Quit Hearthwall" as a button: the tray window."""
    for window in children(app):
        if find_node(pyatspi, window, "push button", "Quit Hearthwall") is not None:
            return window
    return None


def walk_tray(pyatspi, app, session, failures):
    """Clicks the tray icon as the desktop's tray does and reads the window that opens."""
    # The app ran twice (once to make its store, once over the household): the second icon's.
    said = b""
    deadline = time.monotonic() + 60
    while said.count(b"\n") < 2 and time.monotonic() < deadline:
        if select.select([session.watcher.stdout], [], [], max(0, deadline - time.monotonic()))[0]:
            said += os.read(session.watcher.stdout.fileno(), 4096)
    lines = said.decode().split()
    if len(lines) < 4:
        failures.append(f"Tray window: the app's icon did not register twice with the tray host ({said!r})")
        return
    service, path = lines[-2], lines[-1]
    click = subprocess.run(["gdbus", "call", "--session", "--dest", service, "--object-path", path, "--method",
                            "org.kde.StatusNotifierItem.Activate", "0", "0"], env=session.environment,
                           capture_output=True, text=True, timeout=30)
    if click.returncode != 0:
        failures.append(f"Tray window: the icon {service} {path} took no click: {click.stderr.strip()}")
        return
    try:
        window = wait_until(lambda: tray_window(pyatspi, app), 30, "the tray window is not in the tree")
    except RuntimeError as error:
        failures.append(f"Tray window: {error}; top-level windows: {[node.getRoleName() for node in children(app)]}")
        return
    time.sleep(1)
    buttons = [(node.name, node.getRoleName()) for node in descendants(window)
               if "button" in node.getRoleName() and state_of(pyatspi, node, pyatspi.STATE_SHOWING)]
    print(f"Tray window: a {window.getRoleName()} named {window.name!r}; its buttons read "
          + ", ".join(f"\"{name}, {role}\"" for name, role in buttons))
    names = [name for name, _ in buttons]
    wanted = [f"Pause {name}" for name, _, _ in sorted(PEOPLE)]
    wanted += [f"Unblock {name}" for name, _, _, blocked, _ in DEVICES if blocked]
    for name in wanted:
        if names.count(name) != 1:
            failures.append(f"Tray window: no single button {name!r} among {names}")
    for line in unnamed_focusable(pyatspi, window):
        failures.append(f"Tray window: unnamed focusable {line}")
    # The first row that can act: a person without devices has nothing to pause.
    first = next(f"Pause {name}" for name, _, _ in sorted(PEOPLE) if any(device[4] == name for device in DEVICES))
    landed = focused(pyatspi, window)
    if landed is not None:
        print(f"Tray window: the focus is on \"{landed.name}, {landed.getRoleName()}\"")
        if landed.name != first:
            failures.append(f"Tray window: opened with the focus on {landed.name!r}, not the first row's {first!r}")


def private_tmp(app):
    """Mounts a /tmp of the walk's own (the mount namespace's, gone with it), unless the program
    of the build lives under /tmp, which the new one would hide."""
    if os.path.realpath(app).startswith("/tmp/"):
        print("note: the program lives under /tmp, so the walk shares /tmp and its X displays")
        return
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777,size=256m", "hearthwall-walk", "/tmp"], check=True)


def keep_logs(keep_fd, work, prefix=""):
    """Copies the walk's logs into the folder opened as `keep_fd` before /tmp was replaced."""
    for name in os.listdir(work):
        if not name.endswith(".log"):
            continue
        with open(os.path.join(work, name), "rb") as source:
            data = source.read()
        kept = os.open(prefix + name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=keep_fd)
        with os.fdopen(kept, "wb") as target:
            target.write(data)


SETUP_STEPS = ["Welcome to Hearthwall", "Install the filter", "Your router", "Give this computer a fixed address",
               "Point devices at this computer", "Test", "You're set up"]


def walk_setup(pyatspi, app, failures, fit=None):
    """The first-run setup step by step: each step a dialog named by it ("Welcome to Hearthwall,
    Step 1 of 7") with nothing focusable unnamed, walked with its default button and finished.
    `fit(what, dialog)` checks each step's size too."""
    for number, title in enumerate(SETUP_STEPS, 1):
        name = f"{title}, Step {number} of {len(SETUP_STEPS)}"
        try:
            dialog = wait_until(lambda: find_node(pyatspi, app, "dialog", name), 30, f"Setup: no dialog {name!r}")
        except RuntimeError as error:
            shown = [node.name for node in descendants(app) if node.getRoleName() == "dialog"]
            failures.append(f"{error}; dialogs shown: {shown}")
            return
        time.sleep(1)  # the step's content is made as it is shown
        # Where Tab lands first: a selectable text and a picker's list entries take no Tab.
        landed = next((node for node in descendants(dialog) if state_of(pyatspi, node, pyatspi.STATE_FOCUSABLE)
                       and state_of(pyatspi, node, pyatspi.STATE_SHOWING)
                       and node.getRoleName() not in ("dialog", "label", "list item", "list")), None)
        unnamed = unnamed_focusable(pyatspi, dialog)
        heard = f"{dialog.name}, dialog" + (f"; {landed.name}, {landed.getRoleName()}" if landed is not None else "")
        print(f"Setup step {number}: a screen reader hears \"{heard}\"; {len(unnamed)} unnamed focusable objects")
        for line in unnamed:
            failures.append(f"Setup step {number}: unnamed focusable {line}")
        if landed is None or not landed.name.strip():
            failures.append(f"Setup step {number}: the first control has no name ({heard})")
        if fit:
            fit(f"Setup step {number}", dialog)
        button = "Get Started" if number == 1 else "Finish" if number == len(SETUP_STEPS) else "Continue"
        press(pyatspi, dialog, "push button", button)
    wait_until(lambda: "gone" if find_node(pyatspi, app, "dialog") is None else None, 30,
               "Setup: the sheet stayed after Finish")


def extents(pyatspi, node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


def outside_of(inner, outer):
    """How far the box `inner` reaches past `outer` on any side (0: wholly inside)."""
    x, y, width, height = inner
    left, top, room_width, room_height = outer
    return max(0, left - x, top - y, x + width - (left + room_width), y + height - (top + room_height))


def right_edge(pyatspi, node):
    """Where `node` ends on the right; 0 when it has no place (no component, gone)."""
    try:
        x, _, width, _ = extents(pyatspi, node)
        return x + width
    except Exception:
        return 0


def sideways(pyatspi, root):
    """What scrolls sideways under `root`: a horizontal scroll bar shown with somewhere to go, and a
    table column reaching past its table's edge (a table whose scroll bar is off)."""
    found = []
    for node in descendants(root):
        try:
            if not state_of(pyatspi, node, pyatspi.STATE_SHOWING):
                continue
            role = node.getRoleName()
            # Qt gives a scroll bar no orientation state: a horizontal one is wider than tall.
            if role == "scroll bar" and extents(pyatspi, node)[2] > extents(pyatspi, node)[3]:
                value = node.queryValue()
                if value.maximumValue > value.minimumValue:
                    # What reaches past the view's right edge, deepest first: the row to mend.
                    right = right_edge(pyatspi, node)
                    past = sorted(((right_edge(pyatspi, item) - right, item) for item in descendants(root)
                                   if item.getRoleName() not in ("filler", "scroll bar", "panel", "frame")
                                   and state_of(pyatspi, item, pyatspi.STATE_SHOWING)),
                                  key=lambda pair: -pair[0])
                    wide = [f"{item.getRoleName()}({item.name[:30]!r}) to {overshoot:+d}"
                            for overshoot, item in past if overshoot > 0]
                    found.append(f"{where(node.parent)} scrolls {value.maximumValue - value.minimumValue:g} px"
                                 + (f" ({', '.join(wide[:6])})" if wide else ""))
            elif role == "table":
                box = extents(pyatspi, node)
                for header in children(node):
                    if header.getRoleName() != "column header":
                        continue
                    past = outside_of(extents(pyatspi, header), box)
                    if extents(pyatspi, header)[2] > 0 and past > 0:
                        found.append(f"{where(node)}: column {header.name!r} reaches {past} px past its edge")
        except Exception:  # a node that went away while it was read
            pass
    return found


class XImage(ctypes.Structure):
    """The leading fields of Xlib's XImage, as far as a picture of the screen needs them."""
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.POINTER(ctypes.c_char)), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


def save_picture(path):
    """The display's whole screen as a PNG, read with XGetImage (no image tools needed); nothing
    when Xlib is missing or the screen is not 32 bits a pixel."""
    library = ctypes.util.find_library("X11")
    if not library:
        return
    x11 = ctypes.cdll.LoadLibrary(library)
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XDisplayWidth.argtypes = x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        return
    try:
        width, height = x11.XDisplayWidth(display, 0), x11.XDisplayHeight(display, 0)
        image = x11.XGetImage(display, x11.XDefaultRootWindow(display), 0, 0, width, height, 0xFFFFFFFF, 2)
        if not image or image.contents.bits_per_pixel != 32:
            return
        stride = image.contents.bytes_per_line
        data = ctypes.string_at(image.contents.data, stride * height)
    finally:
        x11.XCloseDisplay(display)
    rows = bytearray()
    for row in range(height):
        line = data[row * stride: row * stride + 4 * width]
        rgb = bytearray(3 * width)
        rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
        rows += b"\0" + rgb

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as picture:
        picture.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                      chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))


def scrolled_into(pyatspi, node, top):
    """Whether `node` lies in a scroll area below `top` (one with a scroll bar shown): there it
    may be out of view without being cut off."""
    at = node.parent
    while at is not None and at != top:
        try:
            # The bar stands in a container of its own beside the view.
            near = children(at) + [inner for child in children(at) for inner in children(child)]
            if any(item.getRoleName() == "scroll bar" and state_of(pyatspi, item, pyatspi.STATE_SHOWING)
                   for item in near):
                return True
            at = at.parent
        except Exception:
            return False
    return False


def walk_fit(pyatspi, app, failures, scale, screen):
    """At QT_SCALE_FACTOR `scale` on a `screen` ("1280x720") display: the window inside the screen,
    the setup's steps and every sheet inside the window, nothing on any screen or sheet scrolling
    sideways."""
    label = f"x{scale} on {screen}"
    width, height = (int(part) for part in screen.split("x"))
    frame = wait_until(lambda: next((node for node in children(app) if node.getRoleName() == "frame"), None), 60,
                       f"{label}: no window")

    def window_box():
        return extents(pyatspi, frame)

    # AT-SPI speaks in the screen's pixels or in the app's, depending on Qt's version: whichever
    # the window's box is counted in, it must lie inside that screen.
    box = window_box()
    logical = (0, 0, round(width / float(scale)), round(height / float(scale)))
    past = min(outside_of(box, (0, 0, width, height)), outside_of(box, logical))
    print(f"{label}: the window at {box}, {past} px outside the screen")
    if past:
        failures.append(f"{label}: the window at {box} reaches {past} px outside the screen")

    pictures = os.environ.get("SCREEN_READER_WALK_PICTURES")

    def picture(what):
        if pictures:
            os.makedirs(pictures, exist_ok=True)
            save_picture(os.path.join(pictures, f"fit-x{scale}-{screen}-{what}.png".replace(" ", "-").replace("'", "")))

    def check(what, dialog):
        picture(what)
        past = outside_of(extents(pyatspi, dialog), window_box())
        scrolls = sideways(pyatspi, dialog)
        # A sheet bigger than its card is cut off at the card's edge, its buttons with it.
        for node in descendants(dialog):
            try:
                if node.getRoleName() == "push button" and state_of(pyatspi, node, pyatspi.STATE_SHOWING) \
                        and not scrolled_into(pyatspi, node, dialog):
                    cut = outside_of(extents(pyatspi, node), extents(pyatspi, dialog))
                    if cut:
                        scrolls.append(f"the button {node.name!r} is cut off by {cut} px ({where(node)})")
            except Exception:  # a node that went away while it was read
                pass
        print(f"{label} {what}: {past} px outside the window; " + ("; ".join(scrolls) or "nothing scrolls sideways"))
        if past:
            failures.append(f"{label} {what}: the sheet reaches {past} px outside the window")
        failures.extend(f"{label} {what}: {line}" for line in scrolls)

    walk_setup(pyatspi, app, failures, check)
    for title in SCREENS:
        open_screen(pyatspi, app, title)
        time.sleep(2)
        # A screen may take a moment to lay out under a slow build: what still scrolls after 10 s.
        scrolls = sideways(pyatspi, app)
        waited = 0
        while scrolls and waited < 10:
            time.sleep(1)
            waited += 1
            scrolls = sideways(pyatspi, app)
        if waited:
            print(f"{label} {title}: laid out after {waited + 2} s")
        picture(title)
        print(f"{label} {title}: " + ("; ".join(scrolls) or "nothing scrolls sideways"))
        failures.extend(f"{label} {title}: {line}" for line in scrolls)
    open_screen(pyatspi, app, "People")
    time.sleep(2)
    for what, opener in (("New Person", lambda: press(pyatspi, app, "push button", "Add Person")),
                         ("Delete Ann", lambda: press(pyatspi, app, "push button", prefix="Delete Ann")),
                         ("Schedule editor", lambda: press(pyatspi, app, "push button", f"Edit {SCHEDULE}"))):
        dialog, _ = open_sheet(pyatspi, app, what, opener)
        time.sleep(1)
        check(what, dialog)
        close_sheet(pyatspi, dialog)


def walk_part(app, part, keep_fd):
    """One session of the walk: "screens" (the rows, every screen and sheet), "setup" (the
    first-run setup) or "fit:<scale>:<screen>"."""
    work = tempfile.mkdtemp(prefix="hw-walk-", dir="/tmp")
    fit = part.split(":") if part.startswith("fit:") else None
    session = Session(work, app, screen=(fit[2] + "x24") if fit else "1400x900x24",
                      setup_done=part in ("screens", "tray"), scale=fit[1] if fit else None, tray=part == "tray")
    failures = []
    try:
        session.open_display_and_bus()
        session.start_app()
        session.stop_app()
        session.seed_household()
        session.start_app()
        import pyatspi  # after the session's bus is known: it connects on import

        found = wait_until(lambda: find_app(pyatspi), 60, "the app did not appear on the accessibility bus")
        if part == "screens":
            for title, reader, name, expect in (("Devices", table_rows, "Devices",
                                                 lambda: expected_device_rows(session.store)),
                                                ("People", list_rows, "People", expected_people_rows)):
                heard, expected = read_screen(pyatspi, found, title, reader, name, expect)
                print(f"{title}: a screen reader hears {len(heard)} rows")
                for row in heard:
                    print(f"  {row}")
                if sorted(heard) != expected:
                    failures.append(f"{title}: expected the rows\n    " + "\n    ".join(expected) +
                                    "\n  heard\n    " + "\n    ".join(heard or ["(no such list)"]))
            walk_screens_and_sheets(pyatspi, found, failures)
        elif part == "setup":
            walk_setup(pyatspi, found, failures)
        elif part == "tray":
            walk_tray(pyatspi, found, session, failures)
        else:
            walk_fit(pyatspi, found, failures, fit[1], fit[2])
    except Exception as error:  # a session that did not come up is a failure, said plainly
        failures.append(f"{type(error).__name__}: {error}")
    finally:
        session.end()
        if keep_fd is not None:
            keep_logs(keep_fd, work, part.replace(":", "-") + "-")
        said = session.said() if os.path.exists(session.log) else ""
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"FAILED ({part}):\n" + "\n".join(failures))
        print("The app's log:\n" + said[-4000:])
        return 1
    return 0


def walk(app):
    """Each part in a process of its own (pyatspi keeps to the bus it first met), one after another."""
    keep = os.environ.get("SCREEN_READER_WALK_KEEP")
    keep_fd = None
    if keep:
        os.makedirs(keep, exist_ok=True)
        keep_fd = os.open(keep, os.O_RDONLY | os.O_DIRECTORY)
    private_tmp(app)
    fits = os.environ.get("SCREEN_READER_WALK_FIT", "2:1280x720")
    parts = ["screens", "setup", "tray"] + [f"fit:{size}" for size in fits.split(",") if size]
    # SCREEN_READER_WALK_PARTS=fit (or screens, setup) runs only those parts.
    only = os.environ.get("SCREEN_READER_WALK_PARTS")
    if only:
        parts = [part for part in parts if part.split(":")[0] in only.split(",")]
    failed = []
    for part in parts:
        environment = dict(os.environ, **{PART: part})
        if keep_fd is not None:
            environment[KEEP_FD] = str(keep_fd)
        code = subprocess.call([sys.executable, os.path.abspath(__file__), app], env=environment,
                               pass_fds=(keep_fd,) if keep_fd is not None else ())
        if code != 0:
            failed.append(part)
    if keep_fd is not None:
        os.close(keep_fd)
    if failed:
        print("FAILED: " + ", ".join(failed))
        return 1
    print("ok: every device and person row reads its name, status and details; every screen, sheet and setup step "
          "names what the keyboard reaches, each sheet is heard as a named dialog; at "
          + ", ".join(f"x{size.replace(':', ' on ')}" for size in fits.split(",") if size)
          + " the window and its sheets fit and nothing scrolls sideways; the tray window is read with every button "
          "named after whose it is")
    return 0


def main():
    if len(sys.argv) != 2 and os.environ.get(WATCHER) != "1":
        print(__doc__)
        return 2
    app = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""
    if os.environ.get(WATCHER) == "1":
        run_watcher()
        return 0
    if os.environ.get(INSIDE) != "1":
        return outside(app)
    if os.environ.get(PART):
        keep_fd = int(os.environ[KEEP_FD]) if os.environ.get(KEEP_FD) else None
        return walk_part(app, os.environ[PART], keep_fd)
    return walk(app)


if __name__ == "__main__":
    sys.exit(main())
