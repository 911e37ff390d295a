#!/usr/bin/env python3
"""The layer check: no include runs back up the layers.

The layers are the folders' declared dependencies, read from their
CMakeLists.txt: every library a folder defines (halvenor_library, or
add_library with target_link_libraries) with the libraries it links, and
what the folder's tests, tools and programs link besides. A folder is the
nearest folder above a file that has a CMakeLists.txt of its own.

The rule, for every `#include "a/b.h"` of a file of this tree that names a
file of another folder:
  - a file of a folder's libraries may include the folders of the libraries
    its folder's libraries link, directly or through the libraries they
    link in turn;
  - a test, a test support header, a tool or a program's main() may also
    include the folders of what its folder's tests, tools and programs
    link (and through those libraries what they link), and tests/;
  - a file of service/, client/ or server/ includes only the engine's public
    headers (PUBLIC_ENGINE_HEADERS below; its tests also ENGINE_TEST_HEADERS),
    whatever it links.
Every include that breaks the rule is named as file:line with the rule it
breaks; the check fails when there is one.

  scripts/check-layers.py [SOURCE_DIR]   checks the tree (default: this one)
  scripts/check-layers.py --self-test    checks the checker on a small tree
"""
import os
import re
import sys
import tempfile

# The engine's public face, the one engine header the service, the client
# and the server may include (engine286/engine.h says what it brings). The
# rest (database_internals.h, the components, the file layout, the indices)
# is the engine's own.
PUBLIC_ENGINE_HEADERS = {
    "engine286/engine.h",
}
# Engine headers their tests may include besides: test data folders, and
# the file layout with the damages that tests of damaged files apply.
ENGINE_TEST_HEADERS = {
    "engine286/data_file_damage.h",
    "engine286/file_format.h",
    "engine286/test_data_folder.h",
}
# The folders whose files include only the engine's public headers.
ENGINE_CLIENT_FOLDERS = ("service/", "client/", "server/")
# Test support every test program links (halvenor_tests, halvenor_qt_tests).
TEST_SUPPORT_FOLDER = "tests/support"
# Folders that are no part of the program (builds, the version store).
SKIPPED_FOLDERS = {".git", "data"}

SOURCE_SUFFIXES = (".h", ".cpp", ".c")
TEST_FILE = re.compile(r"(_q?test\.cpp|_screens_main\.cpp|^main\.cpp|(test|fixture|fake)[a-z_]*\.h)$")
COMMAND = re.compile(r"\b([A-Za-z_][A-Za-z0-9_]*)\s*\(([^()]*)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "STATIC", "SHARED", "OBJECT", "QT", "THREADS", "DEPS"}


def skipped(root, dirpath):
    rel = os.path.relpath(dirpath, root)
    first = rel.split(os.sep)[0]
    return first in SKIPPED_FOLDERS or first.startswith("build")


def read_folders(root):
    """{folder: {"libraries": {name: [deps]}, "others": [deps], "sources": set}}"""
    folders = {}
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = [d for d in dirnames if not skipped(root, os.path.join(dirpath, d))]
        if "CMakeLists.txt" not in filenames or os.path.samefile(dirpath, root):
            continue
        folder = os.path.relpath(dirpath, root).replace(os.sep, "/")
        text = open(os.path.join(dirpath, "CMakeLists.txt"), encoding="utf-8").read()
        text = re.sub(r"#[^\n]*", "", text)
        libraries, others, sources, programs = {}, [], set(), set()
        links = []
        for command, args in COMMAND.findall(text):
            words = args.split()
            if not words:
                continue
            if command == "halvenor_library":
                deps = words[words.index("DEPS") + 1:] if "DEPS" in words else []
                libraries[words[0]] = [d for d in deps if d not in KEYWORDS]
                sources.add("*")  # every non-test .cpp of the folder
            elif command == "add_library":
                libraries.setdefault(words[0], [])
                sources.update(w for w in words[1:] if w.endswith(SOURCE_SUFFIXES))
            elif command in ("target_link_libraries", "add_dependencies"):
                # add_dependencies: a program the target runs, whose
                # folder's headers (the stream between the two) it shares.
                links.append((words[0], [d for d in words[1:] if d not in KEYWORDS]))
            elif command == "add_executable":
                programs.add(words[0])
            elif command in ("halvenor_tests", "halvenor_qt_tests", "halvenor_screenshot_tools"):
                if "DEPS" in words:
                    others += [d for d in words[words.index("DEPS") + 1:] if d not in KEYWORDS]
            elif command == "halvenor_fuzz_target":
                others += words[3:]
        for target, deps in links:
            if target in libraries:
                libraries[target] += deps
            else:
                others += deps  # a test, a tool or a program of the folder
        folders[folder] = {"libraries": libraries, "others": others, "sources": sources,
                           "programs": programs}
    return folders


def closure(start, library_deps):
    """The libraries of `start` and all they link, directly or not."""
    seen, stack = set(), list(start)
    while stack:
        name = stack.pop()
        if name in seen:
            continue
        seen.add(name)
        stack += library_deps.get(name, [])
    return seen


def folder_of(path, folders):
    """The folder of a file: the nearest one above it with a CMakeLists.txt."""
    parts = path.split("/")[:-1]
    while parts:
        candidate = "/".join(parts)
        if candidate in folders:
            return candidate
        parts.pop()
    return None


def check(root):
    folders = read_folders(root)
    library_folder, library_deps = {}, {}
    for folder, info in folders.items():
        for name, deps in info["libraries"].items():
            library_folder[name] = folder
            library_deps[name] = deps
        for name in info["programs"]:
            library_folder.setdefault(name, folder)  # its links are its own
    allowed = {}
    for folder, info in folders.items():
        own = closure(info["libraries"], library_deps)
        every = closure(list(info["libraries"]) + info["others"], library_deps)
        allowed[folder] = (
            {library_folder[n] for n in own if n in library_folder} | {folder},
            {library_folder[n] for n in every if n in library_folder} | {folder, TEST_SUPPORT_FOLDER},
        )

    faults = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if not skipped(root, os.path.join(dirpath, d)))
        for name in sorted(filenames):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")
            folder = folder_of(path, folders)
            if folder is None:
                continue
            info = folders[folder]
            in_library = info["libraries"] and not TEST_FILE.search(name) and (
                name.endswith(".h") or "*" in info["sources"] or name in info["sources"])
            may, kind = (allowed[folder][0], "its folder's libraries") if in_library else \
                        (allowed[folder][1], "its folder's libraries, tests and programs")
            with open(os.path.join(dirpath, name), encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    included = match.group(1)
                    if not os.path.isfile(os.path.join(root, included)):
                        continue  # not a path from the root of this tree
                    target = folder_of(included, folders)
                    if target is None or target == folder:
                        continue
                    where = f"{path}:{number}"
                    if target not in may:
                        faults.append(f"{where}: includes {included} of {target}/, which {kind} "
                                      f"do not link ({folder}/CMakeLists.txt)")
                    elif (path.startswith(ENGINE_CLIENT_FOLDERS) and target == "engine286"
                          and included not in PUBLIC_ENGINE_HEADERS
                          and (in_library or included not in ENGINE_TEST_HEADERS)):
                        faults.append(f"{where}: includes {included}, which is not one of the "
                                      f"engine's public headers (scripts/check-layers.py)")
    return faults


def self_test():
    """A small tree with one include of each kind, allowed and refused."""
    files = {
        "CMakeLists.txt": "function(halvenor_library)\nendfunction()\n",
        "low/CMakeLists.txt": "halvenor_library(low)\nhalvenor_tests(low_tests DEPS low)\n",
        "low/low.h": "#pragma once\n",
        "low/low.cpp": '#include "low/low.h"\n#include "high/high.h"\n',
        "mid/CMakeLists.txt": "add_library(mid STATIC mid.cpp)\ntarget_link_libraries(mid PUBLIC low)\n",
        "mid/mid.h": '#include "low/low.h"\n',
        "mid/mid.cpp": '#include "mid/mid.h"\n',
        "high/CMakeLists.txt": "halvenor_library(high DEPS mid)\n"
                               "halvenor_tests(high_tests DEPS high top)\n",
        "high/high.h": '#include "low/low.h"\n#include "top/top.h"\n',
        "high/high_test.cpp": '#include "top/top.h"\n#include "tests/support/x.h"\n',
        "top/CMakeLists.txt": "halvenor_library(top DEPS high)\n",
        "top/top.h": "#pragma once\n",
        "tests/support/CMakeLists.txt": "add_library(halvenor_test_support STATIC x.cpp)\n",
        "tests/support/x.h": "#pragma once\n",
        "service/CMakeLists.txt": "halvenor_library(service DEPS engine)\n",
        "service/s.cpp": '#include "engine286/engine.h"\n#include "engine286/ttree.h"\n'
                         '#include "engine286/file_format.h"\n',
        "service/s_test.cpp": '#include "engine286/file_format.h"\n',
        "engine286/CMakeLists.txt": "halvenor_library(engine)\n",
        "engine286/engine.h": "#pragma once\n",
        "engine286/ttree.h": "#pragma once\n",
        "engine286/file_format.h": "#pragma once\n",
    }
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                out.write(text)
        found = [fault.split(": ")[0] for fault in check(root)]
    expected = ["service/s.cpp:2", "service/s.cpp:3", "high/high.h:2", "low/low.cpp:2"]
    if sorted(found) != sorted(expected):
        print(f"self-test: expected faults at {sorted(expected)}, found {sorted(found)}")
        return 1
    print("self-test: the refused includes are found, and only they")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    faults = check(os.path.abspath(root))
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) run back up the layers")
        return 1
    print("no include runs back up the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
