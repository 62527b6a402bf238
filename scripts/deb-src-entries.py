#!/usr/bin/env python3
"""Turns the machine's apt `deb` entries into `deb-src` entries, so source packages come from the
mirror the machine already uses.

Reads the one-line file and the *.list / *.sources files of the parts folder as apt does, and writes
OUT/sources.list (from one-line entries, options kept) and OUT/sources.list.d/machine.sources (from
deb822 stanzas, every field kept but Types). Entries already of type deb-src and disabled stanzas are
left out. Fails when the machine has no deb entry at all.
Usage: scripts/deb-src-entries.py OUT SOURCE_LIST SOURCE_PARTS
"""

import os
import re
import sys

# apt ignores the other files of the parts folder (backups, *.disabled, editor leftovers).
PART_NAME = re.compile(r"^[A-Za-z0-9_.-]+\.(list|sources)$")


def one_line_entries(text):
    out = []
    for line in text.splitlines():
        line = line.split("#", 1)[0].strip()
        fields = line.split(None, 1)
        if len(fields) == 2 and fields[0] == "deb":
            out.append("deb-src " + fields[1])
    return out


def stanzas(text):
    current = []
    for line in text.splitlines():
        if line.lstrip().startswith("#"):
            continue
        if line.strip():
            current.append(line)
        elif current:
            yield current
            current = []
    if current:
        yield current


def field(stanza, name):
    """The field's value with its continuation lines, or None."""
    value = None
    for line in stanza:
        if line[0].isspace():
            if value is not None:
                value += " " + line.strip()
            continue
        if value is not None:
            break
        key, sep, rest = line.partition(":")
        if sep and key.strip().lower() == name:
            value = rest.strip()
    return value


def deb822_entries(text):
    out = []
    for stanza in stanzas(text):
        if "deb" not in (field(stanza, "types") or "").split():
            continue
        if (field(stanza, "enabled") or "yes").lower() == "no":
            continue
        kept, skipping = ["Types: deb-src"], False
        for line in stanza:
            if line[0].isspace():
                if not skipping:
                    kept.append(line)
                continue
            skipping = line.partition(":")[0].strip().lower() == "types"
            if not skipping:
                kept.append(line)
        out.append("\n".join(kept))
    return out


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def main(out_dir, source_list, source_parts):
    lines, blocks = [], []
    if os.path.isfile(source_list):
        lines += one_line_entries(read(source_list))
    if os.path.isdir(source_parts):
        for name in sorted(os.listdir(source_parts)):
            match = PART_NAME.match(name)
            path = os.path.join(source_parts, name)
            if not match or not os.path.isfile(path):
                continue
            if match.group(1) == "list":
                lines += one_line_entries(read(path))
            else:
                blocks += deb822_entries(read(path))
    # The same mirror listed twice would make apt warn about every index.
    lines, blocks = list(dict.fromkeys(lines)), list(dict.fromkeys(blocks))
    if not lines and not blocks:
        print(f"no deb entry in {source_list} or {source_parts}", file=sys.stderr)
        return 1
    os.makedirs(os.path.join(out_dir, "sources.list.d"), exist_ok=True)
    with open(os.path.join(out_dir, "sources.list"), "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in lines))
    machine = os.path.join(out_dir, "sources.list.d", "machine.sources")
    if blocks:
        with open(machine, "w", encoding="utf-8") as f:
            f.write("\n\n".join(blocks) + "\n")
    elif os.path.exists(machine):
        os.remove(machine)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
