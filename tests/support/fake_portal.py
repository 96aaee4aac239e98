#!/usr/bin/python3
# A stand-in for the desktop's portal (xdg-desktop-portal) on the session bus, speaking the documented
# org.freedesktop.portal.RemoteDesktop (version 2: persistent sessions and restore tokens) and
# org.freedesktop.portal.GlobalShortcuts (version 1) interfaces at org.freedesktop.portal.Desktop
# /org/freedesktop/portal/desktop, with their Request and Session objects. The "question to the user" is
# answered at once: yes, or no with --deny. A restore token it handed out is good once and spares the
# question.
#
# Prints one JSON object per line on stdout: {"ready": true} once it owns the name, then one for each
# thing that happened: {"asked": true} (the user was asked), {"session": path}, {"keysym": n, "pressed": b},
# {"closed": path}, {"bound": [[id, description, preferred trigger], ...]}. Reads commands on stdin:
# "close" ends the open sessions as the desktop would; "press ID" and "release ID" are the user's press
# and release of a bound shortcut (Activated, Deactivated).
# Run with Debian's /usr/bin/python3, which has python3-gi.
import json
import sys
import uuid

from gi.repository import Gio, GLib

DENY = "--deny" in sys.argv
NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"

INTERFACES = Gio.DBusNodeInfo.new_for_xml(
    """
<node>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SelectDevices">
      <arg type="o" name="session_handle" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="session_handle" direction="in"/><arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
    <method name="NotifyKeyboardKeysym">
      <arg type="o" name="session_handle" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="i" name="keysym" direction="in"/><arg type="u" name="state" direction="in"/>
    </method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/><arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/><arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/><arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}" name="details"/></signal>
  </interface>
</node>"""
)


def emit(line):
    sys.stdout.write(json.dumps(line) + "\n")
    sys.stdout.flush()


class Portal:
    def __init__(self, bus):
        self.bus = bus
        self.sessions = {}  # path -> {"registration": id, "selected": options, "started": bool}
        self.tokens = set()
        self.shortcuts = {}  # session path -> bound shortcut ids
        bus.register_object(PATH, INTERFACES.interfaces[0], self.call, self.get, None)
        bus.register_object(PATH, INTERFACES.interfaces[1], self.shortcut_call, lambda *_: GLib.Variant("u", 1), None)

    def request(self, sender, options, results, code=0):
        token = options.get("handle_token", "t" + uuid.uuid4().hex)
        path = f"{PATH}/request/{sender[1:].replace('.', '_')}/{token}"

        def answer():
            self.bus.emit_signal(
                sender, path, "org.freedesktop.portal.Request", "Response",
                GLib.Variant("(ua{sv})", (code, results)),
            )
            return False

        GLib.idle_add(answer)
        return GLib.Variant("(o)", (path,))

    def get(self, _conn, _sender, _path, _iface, name):
        return GLib.Variant("u", 7 if name == "AvailableDeviceTypes" else 2)

    def call(self, _conn, sender, _path, _iface, method, params, invocation):
        args = params.unpack()
        if method == "CreateSession":
            options = args[0]
            session = self.new_session(sender, options)
            invocation.return_value(self.request(sender, options, {"session_handle": GLib.Variant("s", session)}))
        elif method == "SelectDevices":
            session, options = args
            self.sessions[session]["selected"] = options
            invocation.return_value(self.request(sender, options, {}))
        elif method == "Start":
            session, _parent, options = args
            selected = self.sessions[session].get("selected", {})
            token = selected.get("restore_token")
            if token in self.tokens:
                self.tokens.discard(token)  # good once
            else:
                emit({"asked": True})
                if DENY:
                    invocation.return_value(self.request(sender, options, {}, code=1))
                    return
            results = {"devices": GLib.Variant("u", selected.get("types", 0) & 7)}
            if selected.get("persist_mode", 0) == 2:
                fresh = uuid.uuid4().hex
                self.tokens.add(fresh)
                results["restore_token"] = GLib.Variant("s", fresh)
            self.sessions[session]["started"] = True
            invocation.return_value(self.request(sender, options, results))
        elif method == "NotifyKeyboardKeysym":
            session, _options, keysym, state = args
            if not self.sessions.get(session, {}).get("started"):
                invocation.return_dbus_error("org.freedesktop.portal.Error.InvalidArgument", "no such session")
                return
            emit({"keysym": keysym, "pressed": state == 1})
            invocation.return_value(None)

    def new_session(self, sender, options):
        session = f"{PATH}/session/{sender[1:].replace('.', '_')}/{options['session_handle_token']}"
        registration = self.bus.register_object(session, INTERFACES.interfaces[2], self.session_call, None, None)
        self.sessions[session] = {"registration": registration, "started": False}
        emit({"session": session})
        return session

    def shortcut_call(self, _conn, sender, _path, _iface, method, params, invocation):
        args = params.unpack()
        if method == "CreateSession":
            session = self.new_session(sender, args[0])
            invocation.return_value(self.request(sender, args[0], {"session_handle": GLib.Variant("s", session)}))
        elif method == "BindShortcuts":
            session, shortcuts, _parent, options = args
            emit({"bound": [[i, o.get("description"), o.get("preferred_trigger")] for i, o in shortcuts]})
            self.shortcuts[session] = [i for i, _ in shortcuts]
            bound = [(i, {"description": GLib.Variant("s", o.get("description", "")),
                          "trigger_description": GLib.Variant("s", "Super+D")}) for i, o in shortcuts]
            invocation.return_value(self.request(sender, options, {"shortcuts": GLib.Variant("a(sa{sv})", bound)}))

    def shortcut(self, signal, shortcut_id):
        for session, ids in self.shortcuts.items():
            if shortcut_id in ids:
                emit({"signal": signal, "session": session, "id": shortcut_id})
                self.bus.emit_signal(
                    None, PATH, "org.freedesktop.portal.GlobalShortcuts", signal,
                    GLib.Variant("(osta{sv})", (session, shortcut_id, GLib.get_monotonic_time() // 1000, {})),
                )

    def session_call(self, _conn, _sender, path, _iface, _method, _params, invocation):
        self.close(path, notify=False)
        invocation.return_value(None)

    def close(self, path, notify=True):
        session = self.sessions.pop(path, None)
        if not session:
            return
        if notify:
            self.bus.emit_signal(None, path, "org.freedesktop.portal.Session", "Closed", GLib.Variant("(a{sv})", ({},)))
        self.bus.unregister_object(session["registration"])
        emit({"closed": path})


def main():
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    portal = Portal(bus)

    def commands(source, _condition):
        line = source.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        if words == ["close"]:
            for path in list(portal.sessions):
                portal.close(path)
        elif len(words) == 2 and words[0] in ("press", "release"):
            portal.shortcut("Activated" if words[0] == "press" else "Deactivated", words[1])
        return True

    Gio.bus_own_name_on_connection(
        bus, NAME, Gio.BusNameOwnerFlags.NONE, lambda *_: emit({"ready": True}), lambda *_: loop.quit()
    )
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, commands)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()


main()
