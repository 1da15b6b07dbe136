#!/usr/bin/env python3
"""Runs qmllint over the program's QML against the modules of the build tree and fails on a
wrong name: a binding to a property that does not exist, a member our C++ objects or views do
not have, a type or id that exists nowhere, a required property left unset, a bad handler.

Qt 6.4's qmllint also reports what runs fine, and those reports are shown but pass:
- an id of the same file reached from a delegate with required properties ("Unqualified access":
  this Qt has no way to tell it the delegate stays in its file's context);
- a type that exists but that it does not find through an import of an import (QtQuick's QtQml);
- members of Qt's own types it misreads: Palette is ours wherever Zelmor.Kit comes first (the
  engine takes the first import, qmllint the last), Qt's enumerations, Controls' properties.

usage: check-qml.py BUILD_DIR [QML_FILE...]   (no files: every .qml under application/)
"""
import json
import pathlib
import re
import subprocess
import sys

root = pathlib.Path(__file__).resolve().parent.parent
QMLLINT = "/usr/lib/qt6/bin/qmllint"
QT_QML = pathlib.Path("/usr/lib/x86_64-linux-gnu/qt6/qml")
CATEGORIES = ["alias", "compiler", "controls-sanity", "deferred-property-id", "deprecated", "import",
              "inheritance-cycle", "multiline-strings", "multiple-attached-objects", "plugin", "property",
              "required", "signal", "type", "unqualified", "unused-imports", "with"]
# Every report of these fails.
STRICT = ["alias", "deprecated", "inheritance-cycle", "property", "required", "signal", "with"]


def exported_names(folders):
    """Short names of every QML type the import paths offer, and the C++ names of ours."""
    names, ours = set(), set()
    for folder in folders:
        for path in folder.rglob("*.qmltypes"):
            text = path.read_text(errors="replace")
            for block in re.split(r"\n\s*Component\s*\{", text):
                found = re.findall(r'"[\w.]+/(\w+) [\d.]+"', block.split("exportMetaObjectRevisions")[0])
                names.update(found)
                cpp = re.search(r'^\s*name:\s*"([\w:]+)"', block, re.M)
                if path.is_relative_to(folders[0]) and cpp:
                    ours.add(cpp.group(1))
                    ours.update(found)
        for path in folder.rglob("qmldir"):
            for line in path.read_text(errors="replace").splitlines():
                m = re.match(r"(?:singleton\s+)?([A-Z]\w*)\s+[\d.]+\s+\S+\.qml$", line.strip())
                if m:
                    names.add(m.group(1))
                    if path.is_relative_to(folders[0]):
                        ours.add(m.group(1))
    return names, ours


def lint(build, files, category):
    args = [QMLLINT, "--bare", "-I", str(build / "qml"), "-I", str(QT_QML), "--json", "-"]
    for c in CATEGORIES:
        args += [f"--{c}", "warning" if c == category else "disable"]
    out = subprocess.run(args + [str(f) for f in files], capture_output=True, text=True).stdout
    for entry in json.loads(out)["files"]:
        for warning in entry["warnings"]:
            yield pathlib.Path(entry["filename"]), warning


def fault(path, warning, names, ours):
    """Whether a report names something wrong (True), or is one of this qmllint's misreadings."""
    message = warning["message"]
    text = path.read_text()
    word = text[warning.get("charOffset", 0):][:warning.get("length", 0)]
    if message == "Unqualified access":
        return not re.search(r"^\s*id:\s*" + re.escape(word) + r"\s*$", text, re.M)
    if m := re.match(r"(\w+) was not found\.", message):
        return m.group(1) not in names
    if m := re.match(r'(?:Property|Member) "(\w+)" not found on type "([\w:]+)"', message):
        return m.group(2) in ours
    return None


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    files = [pathlib.Path(f).resolve() for f in sys.argv[2:]] or sorted((root / "application").rglob("*.qml"))
    names, ours = exported_names([build / "qml", QT_QML])
    if not ours:
        print(f"check-qml: no QML modules under {build / 'qml'}: build first", file=sys.stderr)
        return 1
    faults, shown = [], 0
    for category in STRICT + ["unqualified", "import", "type"]:
        for path, warning in lint(build, files, category):
            where = f"{path.relative_to(root)}:{warning['line']}:{warning['column']}: {warning['message']} [{category}]"
            if category in STRICT or fault(path, warning, names, ours):
                faults.append(where)
            else:
                shown += 1
    for line in faults:
        print(line)
    if faults:
        print(f"check-qml: {len(faults)} wrong names in the QML", file=sys.stderr)
        return 1
    print(f"check-qml: {len(files)} files, no wrong names ({shown} reports of this qmllint passed over)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
