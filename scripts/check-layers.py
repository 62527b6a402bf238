#!/usr/bin/env python3
"""Derives the folder-level include graph of host/ and fails when it breaks the layering.

The layers, bottom to top, are listed below. A folder may include its own layer and the layers under
it, never one above; the graph as a whole must have no cycle; every folder of host/ must lie in a
layer. Usage: scripts/check-layers.py [--graph] [repository root]
"""

import os
import re
import sys
from collections import defaultdict

# Bottom to top. The contracts see only host/lib and the standard library; the backends sit above
# everything they adapt, beside the executable that picks one of them.
LAYERS = [
    ("libraries", ["host/lib"]),
    ("contracts", ["host/contracts"]),
    ("config", ["host/config"]),
    ("shell", ["host/shell"]),
    ("services", ["host/services"]),
    ("backends", ["host/backends"]),
    ("executable", ["host/app"]),
]

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')


def layer_of(folder):
    """The index of the folder's layer, or None."""
    for index, (_, prefixes) in enumerate(LAYERS):
        for prefix in prefixes:
            if folder == prefix or folder.startswith(prefix + "/"):
                return index
    return None


def included_files(root, path):
    """The repository-relative files under host/ that one source file includes, with their line numbers."""
    here = os.path.dirname(path)
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            name = m.group(1)
            if name.startswith("host/"):
                yield number, name
                continue
            # A relative include names a file beside the includer (generated headers are not in the tree).
            beside = os.path.normpath(os.path.join(here, name))
            if beside.startswith("host/") and os.path.isfile(os.path.join(root, beside)):
                yield number, beside


def include_graph(root):
    """folder -> folder -> [(file, line, included file)], and the problems found on the way."""
    edges = defaultdict(lambda: defaultdict(list))
    folders = set()
    problems = []
    for dirpath, dirnames, filenames in os.walk(os.path.join(root, "host")):
        dirnames.sort()
        for filename in sorted(filenames):
            if not filename.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.relpath(os.path.join(dirpath, filename), root)
            folder = os.path.dirname(path)
            folders.add(folder)
            for number, target in included_files(root, path):
                if not os.path.isfile(os.path.join(root, target)):
                    problems.append(f"{path}:{number}: includes {target}, which does not exist")
                    continue
                target_folder = os.path.dirname(target)
                if target_folder != folder:
                    edges[folder][target_folder].append((path, number, target))
    return folders, edges, problems


def cycles(folders, edges):
    """The strongly connected components with more than one folder (Tarjan)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, {})):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for v in sorted(folders | set(edges)):
        if v not in index:
            visit(v)
    return found


def shortest_loop(start, members, edges):
    """The folders of a shortest cycle through `start` inside its component, start repeated at the end."""
    previous = {start: None}
    queue = [start]
    while queue:
        v = queue.pop(0)
        for w in sorted(edges.get(v, {})):
            if w not in members:
                continue
            if w == start:
                path = [v]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                return list(reversed(path)) + [start]
            if w not in previous:
                previous[w] = v
                queue.append(w)
    return [start]


def main(argv):
    show_graph = "--graph" in argv
    rest = [a for a in argv if a != "--graph"]
    root = os.path.abspath(rest[0] if rest else os.path.join(os.path.dirname(__file__), ".."))
    folders, edges, problems = include_graph(root)

    for folder in sorted(folders):
        if layer_of(folder) is None:
            problems.append(f"{folder}: lies in no layer ({', '.join(p for _, ps in LAYERS for p in ps)})")

    contracts = layer_of("host/contracts")
    for source in sorted(edges):
        for target, uses in sorted(edges[source].items()):
            s, t = layer_of(source), layer_of(target)
            if s is None or t is None or t <= s:
                continue
            path, number, included = uses[0]
            what = "a contract includes" if s == contracts else "includes a higher layer:"
            problems.append(f"{path}:{number}: {what} {included} ({LAYERS[s][0]} -> {LAYERS[t][0]}, "
                            f"{len(uses)} include(s) from {source} to {target})")

    for component in cycles(folders, edges):
        lines = [f"include cycle between {', '.join(component)}:"]
        loop = shortest_loop(component[0], set(component), edges)
        for source, target in zip(loop, loop[1:]):
            path, number, included = edges[source][target][0]
            lines.append(f"  {source} -> {target}: {path}:{number} includes {included}")
        problems.append("\n".join(lines))

    if show_graph:
        for source in sorted(edges):
            for target, uses in sorted(edges[source].items()):
                print(f"{source} -> {target} ({len(uses)})")
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"layer check: {len(problems)} problem(s) in the includes of host/", file=sys.stderr)
        return 1
    print(f"layer check: {len(folders)} folders of host/, includes run downwards only, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
