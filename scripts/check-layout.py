#!/usr/bin/env python3
"""Checks that includes and QML imports run downward only (docs/ARCHITECTURE.md, "The modules and
their order").

Headers are included by their base name, so each include is resolved to the one file of that
name in the tree; a QML import is resolved to the folder whose CMakeLists.txt declares its URI.
A target's include path is its own folder: it reaches another folder's headers by linking the
target that owns them, never by naming that folder. Prints one line for every include that breaks
a rule, naming the rule, and exits 1 if there is one.
"""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent
sources = ("application", "platform", "speakers", "zelmor-whisper")

# The layers from the bottom up. A folder includes its own files and those of the layers before
# it; the folders that share a layer include none of one another. Folders are the ones under
# application/, with platform/ and speakers/ whole. The engine runs from base up to core, one
# folder a layer: a service includes only the services before it. Above core the views, and at
# the top the shell that puts them together.
PLATFORM = "platform"
ENGINE = ["base", "kit", "processes", "call-folder", "recording", "models", "calendar", "speakers", "library", "trash",
          "storage", "analysis", "transcribing", "core"]
VIEWS = {"island", "history-window", "settings"}
VIEW_FOLDERS = VIEWS | {"kit-qml", "rows"}
LAYERS = [{PLATFORM}] + [{m} for m in ENGINE] + [{"kit-qml"}, {"rows"}, VIEWS, {"shell"}]
OUTSIDE = {"zelmor-whisper"}  # a program of its own, built from none of our folders
LAYER = {m: i for i, layer in enumerate(LAYERS) for m in layer}


def module_of(path):
    """'island' for application/island/X.h, 'history-window' for its call/, 'speakers' for speakers/…"""
    parts = path.relative_to(root).parts
    if parts[0] == "application" and len(parts) > 2:
        return parts[1]
    return parts[0]


def broken(src, dst):
    """The rule that an include from module src of module dst breaks, or None."""
    if src == dst or src in OUTSIDE or dst in OUTSIDE:
        return None
    if src == PLATFORM:
        return "platform includes nothing of application or speakers"
    if dst == "shell":
        return "nothing includes the shell"
    if src in VIEWS and dst in VIEWS:
        return "a view folder includes no other view folder"
    if src in ENGINE and dst in VIEW_FOLDERS:
        return "core and the engine below it include no view folder"
    if LAYER[dst] >= LAYER[src]:
        order = "the engine's order" if src in ENGINE else "the layers' order"
        return f"{order} puts {src} below {dst} (LAYERS in scripts/check-layout.py)"
    return None


def include_paths(cmake):
    """Each folder that a CMakeLists.txt adds to an include path by hand, with its line."""
    text = cmake.read_text()
    keywords = {"PUBLIC", "PRIVATE", "INTERFACE", "SYSTEM", "BEFORE", "AFTER"}
    for call in re.finditer(r"\b(target_)?include_directories\s*\(([^)]*)\)", text):
        line = text.count("\n", 0, call.start()) + 1
        words = call.group(2).split()
        if call.group(1):
            words = words[1:]  # the target
        for word in words:
            word = word.strip('"')
            if word not in keywords and word != "${CMAKE_CURRENT_SOURCE_DIR}":
                yield line, word


def main():
    headers = {}
    uris = {}
    files = []
    faults = []
    for top in sources:
        for path in (root / top).rglob("*"):
            if path.suffix in (".h", ".hpp"):
                headers.setdefault(path.name, []).append(path)
            if path.suffix in (".h", ".hpp", ".cpp", ".qml"):
                files.append(path)
            if path.name == "CMakeLists.txt":
                for uri in re.findall(r"URI\s+(Zelmor[\w.]*)", path.read_text()):
                    uris[uri] = path.parent
    for folder in sorted((root / "application").iterdir()):
        if folder.is_dir() and folder.name not in LAYER:
            faults.append(f"{folder.relative_to(root)}: has no layer: give it its place in LAYERS")
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
    qml_import = re.compile(r"^\s*import\s+(Zelmor[\w.]*)", re.M)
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
            src, dst = module_of(path), module_of(found[0])
            if src not in LAYER or dst not in LAYER and dst not in OUTSIDE:
                continue  # reported above
            rule = broken(src, dst)
            if rule:
                faults.append(f"{path.relative_to(root)}: {name} ({found[0].relative_to(root)}): {rule}")
    for top in sources + ("cmake",):
        for cmake in sorted((root / top).rglob("CMakeLists.txt")) + sorted((root / top).glob("*.cmake")):
            for line, folder in include_paths(cmake):
                faults.append(f"{cmake.relative_to(root)}:{line}: include path {folder}: a target adds only "
                              f"its own folder and links the target that owns another")
    for fault in faults:
        print(fault)
    if faults:
        print(f"check-layout: {len(faults)} includes or include paths break the layout", file=sys.stderr)
        return 1
    print("check-layout: includes run downward only")
    return 0


if __name__ == "__main__":
    sys.exit(main())
