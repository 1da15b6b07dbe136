#!/usr/bin/env python3
"""Checks that includes and QML imports run downward only (DESIGN.md, Layout).

Headers are included by their base name, so each include is resolved to the one file of that
name in the tree; a QML import is resolved to the folder whose CMakeLists.txt declares its URI.
Prints every include that breaks a rule and exits 1 if there is one.
"""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent
sources = ("application", "platform", "speakers", "zelmor-whisper")

VIEWS = {"island", "history-window", "settings"}
VIEW_FOLDERS = VIEWS | {"rows", "kit-qml"}
ENGINE = {"library", "recording", "models", "transcribing", "analysis", "calendar", "trash",
          "processes", "base", "kit"}


def module_of(path):
    """('application', 'island') for application/island/X.h, ('speakers', None) for speakers/…"""
    parts = path.relative_to(root).parts
    if parts[0] == "application" and len(parts) > 2:
        return ("application", parts[1])
    return (parts[0], None)


def broken(src, dst):
    """The rule that an include from module src of module dst breaks, or None."""
    (s_top, s_mod), (d_top, d_mod) = src, dst
    if s_top == "platform" and d_top in ("application", "speakers"):
        return "platform includes nothing of application or speakers"
    if d_top != "application":
        return None
    if s_top == "speakers" and d_mod in VIEW_FOLDERS:
        return "speakers includes no view folder"
    if s_top != "application" or s_mod == d_mod:
        return None
    if s_mod in VIEWS and d_mod in VIEWS:
        return "a view folder includes no other view folder"
    if s_mod in ENGINE and d_mod in VIEW_FOLDERS:
        return "the engine and services include no view folder"
    return None


def main():
    headers = {}
    uris = {}
    files = []
    for top in sources:
        for path in (root / top).rglob("*"):
            if path.suffix in (".h", ".hpp"):
                headers.setdefault(path.name, []).append(path)
            if path.suffix in (".h", ".hpp", ".cpp", ".qml"):
                files.append(path)
            if path.name == "CMakeLists.txt":
                for uri in re.findall(r"URI\s+(Zelmor[\w.]*)", path.read_text()):
                    uris[uri] = path.parent
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
    qml_import = re.compile(r"^\s*import\s+(Zelmor[\w.]*)", re.M)
    faults = []
    for path in sorted(files):
        text = path.read_text(errors="replace")
        targets = []
        if path.suffix == ".qml":
            targets = [(m, [uris[m] / "CMakeLists.txt"]) for m in qml_import.findall(text) if m in uris]
        else:
            targets = [(m, headers.get(pathlib.Path(m).name, [])) for m in include.findall(text)]
        for name, found in targets:
            if len(found) > 1:
                faults.append(f"{path.relative_to(root)}: {name} names {len(found)} files")
                continue
            if not found:
                continue
            rule = broken(module_of(path), module_of(found[0]))
            if rule:
                faults.append(f"{path.relative_to(root)}: {name} ({found[0].relative_to(root)}): {rule}")
    for fault in faults:
        print(fault)
    if faults:
        print(f"check-layout: {len(faults)} includes break the layout", file=sys.stderr)
        return 1
    print("check-layout: includes run downward only")
    return 0


if __name__ == "__main__":
    sys.exit(main())
