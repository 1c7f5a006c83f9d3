#!/usr/bin/env python3
"""Checks the include graph of src/ against the table of arrows in docs/design.md.

Every `#include "..."` of a file under src/<layer>/ must name its own layer's folder, a folder
(or a single header) the table lets the layer include, or, for the program, one of the public
headers; an encoder-side file never includes a decoder-side one or back. The layer views that
CMakeLists.txt builds (vesk_layer_view) must grant exactly what the table grants.

  include_graph.py ROOT            check the tree at ROOT; exit 1 and one line a breach
  include_graph.py --self-test ROOT  plant breaches in copies of ROOT and expect each caught
"""
import pathlib
import re
import shutil
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_table(root):
    text = (root / "docs" / "design.md").read_text()
    start = text.index("<!-- include-graph")
    end = text.index("<!-- end of include-graph")
    table = {}
    for line in text[start:end].splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 2 or not cells[0].startswith("`"):
            continue
        layer = cells[0].strip("`")
        table[layer] = {c.strip().strip("`") for c in cells[1].split(",") if c.strip()}
    if not table:
        raise SystemExit("include graph: no table of arrows found in docs/design.md")
    return table


def read_views(root):
    text = (root / "CMakeLists.txt").read_text()
    views = {}
    for m in re.finditer(r"^vesk_layer_view\(([^)]*)\)", text, re.M):
        words = m.group(1).split()
        views[words[0]] = set(words[1:])
    return views


PUBLIC = {"vesk.h", "vesk_version.h"}  # include/, on every target's path


def allowed(include, layer, grants):
    if "/" not in include:
        return include in PUBLIC and include in grants
    head = include.split("/", 1)[0]
    return head == layer or head in grants or include in grants


def side(name):
    if "encoder" in name:
        return "encoder"
    if "decoder" in name:
        return "decoder"
    return None


def breaches(root):
    table = read_table(root)
    found = []
    for path in sorted((root / "src").glob("*/*")):
        if path.suffix not in (".h", ".cpp", ".c"):
            continue
        layer = path.parent.name
        if layer not in table:
            found.append(f"{path.relative_to(root)}: layer '{layer}' is not in docs/design.md's table")
            continue
        grants = table[layer]
        for include in INCLUDE.findall(path.read_text()):
            where = f"{path.relative_to(root)}: includes \"{include}\""
            if layer == "app":
                if "/" in include or (include.startswith("vesk") and include not in grants):
                    found.append(f"{where}, but the program sees only its own folder and {sorted(grants)}")
                continue
            if not allowed(include, layer, grants):
                found.append(f"{where}, which '{layer}' may not include")
                continue
            mine, theirs = side(path.name), side(include.rsplit("/", 1)[-1])
            if mine and theirs and mine != theirs:
                found.append(f"{where}: the {mine} side includes the {theirs} side")
    views = read_views(root)
    for layer, grants in table.items():
        if layer == "app":
            continue
        if views.get(layer) != grants - PUBLIC:
            found.append(f"CMakeLists.txt: the view of '{layer}' grants {sorted(views.get(layer, []))}, "
                         f"docs/design.md {sorted(grants - PUBLIC)}")
    return found


def self_test(root):
    plants = [
        ("src/coder/run_length_encoder.cpp", '#include "format/frame_encoder.h"\n'),
        ("src/io/crc32c.cpp", '#include "coder/flags.h"\n'),
        ("src/transform/inverse_transform.cpp", '#include "io/crc32c.h"\n'),
        ("src/format/frame_encoder.cpp", '#include "format/frame_decoder.h"\n'),
        ("src/app/main.cpp", '#include "lib/compressor.h"\n'),
        ("src/coder/flags.h", '#include "vesk.h"\n'),
        ("CMakeLists.txt", "vesk_layer_view(coder io format)\n"),
    ]
    failures = 0
    for file, line in plants:
        with tempfile.TemporaryDirectory() as tmp:
            copy = pathlib.Path(tmp)
            shutil.copytree(root / "src", copy / "src")
            (copy / "docs").mkdir()
            shutil.copy(root / "docs" / "design.md", copy / "docs")
            shutil.copy(root / "CMakeLists.txt", copy)
            target = copy / file
            text = target.read_text()
            if file == "CMakeLists.txt":
                text = re.sub(r"^vesk_layer_view\(coder[^)]*\)\n", line, text, flags=re.M)
            else:
                text = line + text
            target.write_text(text)
            if not breaches(copy):
                print(f"include graph self-test: a planted breach in {file} was not caught")
                failures += 1
    if breaches(root):
        print("include graph self-test: the tree itself has breaches")
        failures += 1
    return failures


def main(argv):
    if len(argv) == 3 and argv[1] == "--self-test":
        return 1 if self_test(pathlib.Path(argv[2])) else 0
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-2])
        return 2
    found = breaches(pathlib.Path(argv[1]))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
