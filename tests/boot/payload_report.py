"""Reads the payload test kernel's console report.

Every report line is "tavro-payload: KEY=VALUE" (the first "=" splits) or
"tavro-payload: WORD" for the events "begin" and "end". Values: numbers in
0x-hex or decimal, strings in double quotes with backslash escapes, device-tree
cells as <0x........ ...>, other bytes as [.. ..]."""
import re

PREFIX = "tavro-payload: "
_LINE = re.compile(r"^tavro-payload: (.*)$", re.M)


class payload_report:
    def __init__(self, console):
        self.console = console
        self.values = {}
        self.events = []
        self.keys = []
        for m in _LINE.finditer(console):
            body = m.group(1)
            if "=" in body:
                key, value = body.split("=", 1)
                self.values[key] = value
                self.keys.append(key)
            else:
                self.events.append(body)

    @property
    def complete(self):
        return "begin" in self.events and "end" in self.events

    def get(self, key, default=None):
        return self.values.get(key, default)

    def number(self, key):
        return int(self.values[key], 0)

    def has(self, key):
        return key in self.values

    def string(self, key):
        """A quoted value as text, escapes undone."""
        return decode_string(self.values[key])

    def cells(self, key):
        """A <...> value as a list of 32-bit cells."""
        v = self.values[key]
        assert v.startswith("<") and v.endswith(">"), v
        return [int(c, 16) for c in v[1:-1].split()]

    def cells64(self, key):
        """A <hi lo> value as one 64-bit number."""
        c = self.cells(key)
        assert len(c) == 2, c
        return c[0] << 32 | c[1]

    def checks(self):
        """The "check.NAME" results: {name: "ok" | "fail (...)"}."""
        return {k[len("check."):]: v for k, v in self.values.items() if k.startswith("check.")}

    def failed_checks(self):
        return {k: v for k, v in self.checks().items() if v != "ok"}

    def tables(self):
        """Configuration tables in order: list of (guid, name, address)."""
        out = []
        i = 0
        while "table.%d.guid" % i in self.values:
            out.append((self.values["table.%d.guid" % i], self.values["table.%d.name" % i],
                        int(self.values["table.%d.address" % i], 0)))
            i += 1
        return out

    def table_names(self):
        return [name for _, name, _ in self.tables()]

    def fields(self, key):
        """A value of space-separated NAME=VALUE words, e.g. a runtime descriptor."""
        return dict(w.split("=", 1) for w in self.values[key].split() if "=" in w)

    def runtime_descriptors(self):
        out = []
        i = 0
        while "memory-map.runtime.%d" % i in self.values:
            f = self.fields("memory-map.runtime.%d" % i)
            out.append({k: int(v, 0) for k, v in f.items()})
            i += 1
        return out

    def events_logged(self):
        """Measurement-log events: list of dicts with pcr, type, size, tag, text."""
        out = []
        i = 0
        while "measurement-log.event.%d" % i in self.values:
            v = self.values["measurement-log.event.%d" % i]
            e = {}
            text = re.search(r' text=("(?:[^"\\]|\\.)*")', v)
            if text:
                e["text"] = decode_string(text.group(1))
                v = v[:text.start()]
            for w in v.split():
                k, val = w.split("=", 1)
                e[k] = int(val, 0)
            out.append(e)
            i += 1
        return out


def decode_string(v):
    assert v.startswith('"') and v.endswith('"'), v
    out = []
    i = 1
    while i < len(v) - 1:
        c = v[i]
        if c == "\\":
            if v[i + 1] == "x":
                out.append(chr(int(v[i + 2:i + 4], 16)))
                i += 4
                continue
            out.append(v[i + 1])
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)
