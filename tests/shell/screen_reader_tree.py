"""Reads a running program's window through AT-SPI, as a screen reader does, and lists every
object's role and name, indented by depth. Fails (exit 1) when a control a user can reach has no
name, when a column header of a table has none, or when one of the names given is missing.

    screen_reader_tree.py <pid> <seconds to wait> [<name that must appear>[=<its value>] ...]

It needs the system's python3 with the AT-SPI introspection data (gir1.2-atspi-2.0).
"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# Roles of what a user operates or reads as a unit; a screen reader says only the role of one
# without a name. Scroll bars are left out: they belong to the view they scroll, which is named.
NAMED_ROLES = {
    "push button", "toggle button", "check box", "radio button", "text", "password text",
    "entry", "slider", "spin button", "combo box", "list", "list box", "tree", "tree table",
    "table", "link", "image", "page tab", "menu item", "frame", "dialog",
}
# Cells read as their text: an empty cell (a download not yet started) is allowed.
CELL_ROLES = {"table cell", "tree item", "list item"}
HEADER_ROLES = {"column header", "table column header", "row header"}
MAX_OBJECTS = 2000


def find_application(pid, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        desktop = Atspi.get_desktop(0)
        for index in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(index)
            try:
                if app is not None and app.get_process_id() == pid and app.get_child_count() > 0:
                    return app
            except gi.repository.GLib.Error:
                continue
        time.sleep(0.2)
    return None


def value_of(obj):
    value = obj.get_value_iface()
    return None if value is None else "%g" % value.get_current_value()


def walk(obj, depth, lines, faults, seen_names):
    if len(lines) >= MAX_OBJECTS:
        return
    role = obj.get_role_name()
    name = obj.get_name() or ""
    value = value_of(obj)
    states = obj.get_state_set()
    showing = states.contains(Atspi.StateType.SHOWING)
    focusable = states.contains(Atspi.StateType.FOCUSABLE)
    lines.append("%s%s: %s%s%s" % ("  " * depth, role, name if name else "(no name)",
                                   "" if value is None else " = " + value, "" if showing else "  [hidden]"))
    seen_names.add(name)
    if value is not None:
        seen_names.add(name + "=" + value)
    if not name.strip():
        if role in HEADER_ROLES:
            faults.append("a %s without a name" % role)
        elif role in NAMED_ROLES and role not in CELL_ROLES:
            faults.append("a %s without a name%s" % (role, "" if showing else " (hidden)"))
        elif focusable and role not in CELL_ROLES and role != "scroll bar":
            faults.append("a focusable %s without a name" % role)
    for index in range(obj.get_child_count()):
        child = obj.get_child_at_index(index)
        if child is not None:
            walk(child, depth + 1, lines, faults, seen_names)


def main():
    pid, seconds, wanted = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3:]
    Atspi.init()
    app = find_application(pid, seconds)
    if app is None:
        print("FAIL: no application with process id %d on the accessibility bus" % pid)
        return 1
    lines, faults, seen_names = [], [], set()
    walk(app, 0, lines, faults, seen_names)
    print("\n".join(lines))
    faults += ["no object %s" % name for name in wanted if name not in seen_names]
    for fault in faults:
        print("FAIL: " + fault)
    print("%d objects, %d faults" % (len(lines), len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
