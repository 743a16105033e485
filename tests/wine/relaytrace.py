"""Wine's +relay log, filtered while it streams, as a list of call records.

A relay line looks like

    0024:Call user32.MessageBoxA(00000000,00402000 "text",0040201d "Install",00000000) ret=004010bb
    0024:Ret  user32.MessageBoxA() retval=00000001 ret=004010bb
    0024:Call window proc 00401230 (hwnd=0003005A,msg=WM_PAINT,wp=00000000,lp=00000000)

Only two kinds of line are kept: calls whose return address lies inside the
watched image (the system calls the program itself made) and window or dialog
procedure calls whose procedure lies inside it (the program's callbacks). The
log of even a short run is tens of megabytes, so lines are judged one at a
time and dropped; nothing else of the log is stored.
"""

import re

_CALL = re.compile(
    r"^(?:([0-9a-f]{4,8}):)?Call ([^\s(]+)\.([^\s(]+)\((.*)\) ret=([0-9a-f]{8})$")
_RET = re.compile(
    r"^(?:([0-9a-f]{4,8}):)?Ret  ([^\s(]+)\.([^\s(]+)\(\) retval=([0-9a-f]{8}) ret=([0-9a-f]{8})$")
_PROC_CALL = re.compile(
    r"^(?:([0-9a-f]{4,8}):)?Call (window|dialog) proc ([0-9A-Fa-f]+) \((.*)\)$")
_PROC_RET = re.compile(
    r"^(?:([0-9a-f]{4,8}):)?Ret  (window|dialog) proc ([0-9A-Fa-f]+) \(.*\) retval=([0-9a-f]{8})")

_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"', "'": "'",
            "a": "\a", "b": "\b", "f": "\f", "v": "\v", "0": "\0"}


def split_args(text):
    """Splits Wine's argument list at the commas outside quoted strings."""
    args, current, quoted, escaped = [], [], False, False
    for ch in text:
        if quoted:
            current.append(ch)
            if escaped:
                escaped = False
            elif ch == "\\":
                escaped = True
            elif ch == '"':
                quoted = False
        elif ch == '"':
            quoted = True
            current.append(ch)
        elif ch == ",":
            args.append("".join(current))
            current = []
        else:
            current.append(ch)
    if current or args:
        args.append("".join(current))
    return args


def unescape(body):
    """The text of a string as Wine's debugstr prints it, quotes removed."""
    out, i = [], 0
    while i < len(body):
        ch = body[i]
        if ch != "\\" or i + 1 == len(body):
            out.append(ch)
            i += 1
            continue
        nxt = body[i + 1]
        if nxt == "x":
            m = re.match(r"[0-9a-fA-F]{1,4}", body[i + 2:])
            out.append(chr(int(m.group(0), 16)))
            i += 2 + len(m.group(0))
        elif nxt in _ESCAPES:
            out.append(_ESCAPES[nxt])
            i += 2
        elif re.match(r"[0-7]{3}", body[i + 1:]):
            out.append(chr(int(body[i + 1:i + 4], 8)))
            i += 4
        else:
            out.append(nxt)
            i += 2
    return "".join(out)


class Arg:
    """One argument as printed: a hex word, maybe followed by a string."""

    def __init__(self, raw):
        self.raw = raw.strip()
        m = re.match(r'^([0-9a-fA-F]+)(?: (L?)"(.*)"(\.\.\.)?)?$', self.raw, re.S)
        self.value = int(m.group(1), 16) if m else None
        self.string = unescape(m.group(3)) if m and m.group(3) is not None else None
        self.wide = bool(m and m.group(2))
        # Wine shortens long strings in the log; such a string is a prefix only.
        self.truncated = bool(m and m.group(4))

    def __int__(self):
        if self.value is None:
            raise ValueError("argument %r is not a number" % self.raw)
        return self.value

    def __repr__(self):
        return self.raw


class Call:
    """One call: kind 'call' (the program called dll.name) or 'callback'
    (the system called the program's window or dialog procedure)."""

    def __init__(self, kind, tid, dll, name, args, address):
        self.kind = kind
        self.tid = tid
        self.dll = dll
        self.name = name
        self.args = args
        # For a call the return address inside the program; for a callback
        # the procedure's address.
        self.address = address
        self.retval = None

    @property
    def qualified_name(self):
        return "%s.%s" % (self.dll, self.name)

    def arg(self, i):
        return self.args[i]

    def ints(self):
        return [a.value for a in self.args]

    def named_args(self):
        """For callbacks: {'hwnd': ..., 'msg': ..., 'wp': ..., 'lp': ...}."""
        result = {}
        for a in self.args:
            key, _, value = a.raw.partition("=")
            result[key] = value
        return result

    def __repr__(self):
        ret = "" if self.retval is None else " -> %08x" % self.retval
        return "%s(%s)%s" % (self.qualified_name, ",".join(a.raw for a in self.args), ret)


class RelayFilter:
    """Feed it log lines; it keeps the calls made from inside [start, end)."""

    def __init__(self, image_range):
        self.start, self.end = image_range
        self.calls = []
        # Calls still waiting for their Ret line, per thread, innermost last.
        self._open = {}
        self.lines_seen = 0

    def _inside(self, address):
        return self.start <= address < self.end

    def feed(self, line):
        self.lines_seen += 1
        # Cheap test first: most lines are neither a Call nor a Ret.
        head = line[:14]
        if "Call " not in head and "Ret  " not in head:
            return
        line = line.rstrip("\r\n")
        if " proc " in line[:32]:
            self._feed_proc(line)
            return
        # Nearly every call comes from inside Wine: judge the return address
        # before parsing the line.
        at = line.rfind(" ret=")
        try:
            if at < 0 or not self._inside(int(line[at + 5:], 16)):
                return
        except ValueError:
            return
        m = _CALL.match(line)
        if m:
            address = int(m.group(5), 16)
            if self._inside(address):
                call = Call("call", m.group(1), m.group(2), m.group(3),
                            [Arg(a) for a in split_args(m.group(4))], address)
                self.calls.append(call)
                self._open.setdefault(m.group(1), []).append(call)
            return
        m = _RET.match(line)
        if m and self._inside(int(m.group(5), 16)):
            self._close(m.group(1), m.group(2), m.group(3), int(m.group(4), 16))

    def _feed_proc(self, line):
        m = _PROC_CALL.match(line)
        if m:
            address = int(m.group(3), 16)
            if self._inside(address):
                call = Call("callback", m.group(1), m.group(2), "proc",
                            [Arg(a) for a in m.group(4).split(",")], address)
                self.calls.append(call)
                self._open.setdefault(m.group(1), []).append(call)
            return
        m = _PROC_RET.match(line)
        if m and self._inside(int(m.group(3), 16)):
            self._close(m.group(1), m.group(2), "proc", int(m.group(4), 16))

    def _close(self, tid, dll, name, retval):
        stack = self._open.get(tid, [])
        for i in range(len(stack) - 1, -1, -1):
            if stack[i].dll == dll and stack[i].name == name:
                stack[i].retval = retval
                del stack[i:]
                return


class Trace:
    """The calls of one run, in order, with look-ups by function name."""

    def __init__(self, calls, lines_seen=0):
        self.calls = list(calls)
        self.lines_seen = lines_seen

    @property
    def system_calls(self):
        return [c for c in self.calls if c.kind == "call"]

    def find(self, name, dll=None):
        """Calls of the function name (case-sensitive, as exported), optionally
        only from dll (case-insensitive, without '.dll')."""
        return [c for c in self.system_calls
                if c.name == name and (dll is None or c.dll.lower() == dll.lower())]

    def first(self, name, dll=None):
        hits = self.find(name, dll)
        return hits[0] if hits else None

    def names(self):
        return [c.name for c in self.system_calls]

    def callbacks(self, msg=None):
        """Window or dialog procedure calls, optionally of one message name."""
        return [c for c in self.calls if c.kind == "callback"
                and (msg is None or c.named_args().get("msg") == msg)]

    def __len__(self):
        return len(self.calls)

    def __repr__(self):
        return "\n".join(repr(c) for c in self.calls)
