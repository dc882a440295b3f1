#!/usr/bin/env python3
"""Checks that every quoted include points at a layer the including file may use
(and not at a header another layer keeps to itself, such as the server's connection),
and that no two headers share a file name, so that no include is resolved by the
order of the include roots.

The layers, bottom to top, and what each may include besides itself:

    shared/ (with shared/platform/)     nothing of ours
    launcher http_text/                 shared
    launcher server/, https/            http_text, shared
    launcher files/                     server, http_text, shared
    launcher relay/                     server, https, http_text, shared
    launcher top level                  everything of the launcher, shared
    uninstaller                         shared

The CMake libraries link in the same direction, so a call upward would not link;
this catches what the linker cannot see: a type or an inline function from above.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
LAUNCHER = ROOT / "copperfinch-clean-launcher"
UNINSTALLER = ROOT / "copperfinch-clean-uninstaller"
SHARED = ROOT / "shared"

ALLOWED = {
    "shared": {"shared"},
    "http_text": {"shared"},
    "server": {"http_text", "shared"},
    "https": {"http_text", "shared"},
    "files": {"server", "http_text", "shared"},
    "relay": {"server", "https", "http_text", "shared"},
    "launcher": {"launcher", "relay", "files", "https", "server", "http_text", "shared"},
    "uninstaller": {"shared"},
}

# Headers of a layer that only the layer itself may include: the connection and
# its socket are the server's; handlers see an exchange.
PRIVATE = {LAUNCHER / "server" / "connection.hpp": "server"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def layer_of(path: pathlib.Path) -> str | None:
    for top, name in ((SHARED, "shared"), (UNINSTALLER, "uninstaller")):
        if path.is_relative_to(top):
            return name
    if path.is_relative_to(LAUNCHER):
        parts = path.relative_to(LAUNCHER).parts
        if len(parts) == 1:
            return "launcher"
        return parts[0] if parts[0] in ALLOWED else None
    return None


def resolve(source: pathlib.Path, name: str) -> pathlib.Path | None:
    """Where the compiler finds a quoted include: beside the file, then the roots."""
    for base in (source.parent, LAUNCHER, SHARED):
        candidate = (base / name).resolve()
        if candidate.is_file():
            return candidate
    return None


def violations() -> list[str]:
    found = []
    for top in (LAUNCHER, UNINSTALLER, SHARED):
        for source in sorted(top.rglob("*")):
            if source.suffix not in (".cpp", ".hpp") or not source.is_file():
                continue
            own = layer_of(source)
            if own is None:
                found.append(f"{source.relative_to(ROOT)}: in no known layer")
                continue
            for name in INCLUDE.findall(source.read_text(encoding="utf-8")):
                target = resolve(source, name)
                if target is None:
                    found.append(f"{source.relative_to(ROOT)}: \"{name}\" not found")
                    continue
                theirs = layer_of(target)
                if theirs != own and theirs not in ALLOWED[own]:
                    found.append(f"{source.relative_to(ROOT)}: {own} includes \"{name}\" of {theirs}")
                elif target in PRIVATE and own != PRIVATE[target]:
                    found.append(f"{source.relative_to(ROOT)}: {own} includes \"{name}\", private to {theirs}")
    return found


def shared_header_names() -> list[str]:
    seen: dict[str, list[pathlib.Path]] = {}
    for top in (LAUNCHER, UNINSTALLER, SHARED):
        for header in sorted(top.rglob("*.hpp")):
            seen.setdefault(header.name, []).append(header.relative_to(ROOT))
    return [f"{name}: " + ", ".join(str(path) for path in paths) + " share a file name"
            for name, paths in sorted(seen.items()) if len(paths) > 1]


def main() -> int:
    found = violations() + shared_header_names()
    for line in found:
        print(line)
    print(f"{len(found)} include(s) against the layers or header name(s) shared")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
