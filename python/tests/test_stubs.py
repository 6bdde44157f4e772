"""The type stubs match the extension module: names (mypy's stubtest) and signatures."""

import ast
import inspect
import os
import pathlib
import re
import subprocess
import sys

import pytest

import ravlon
from ravlon import _ravlon

STUB = pathlib.Path(_ravlon.__file__).with_name("_ravlon.pyi")
HERE = pathlib.Path(__file__).parent


def test_stubtest_finds_every_name_on_both_sides():
    package_root = str(pathlib.Path(ravlon.__file__).parent.parent)
    env = dict(os.environ, MYPYPATH=package_root)
    done = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "ravlon._ravlon",
         "--allowlist", str(HERE / "stubtest_allowlist.txt"), "--mypy-config-file", os.devnull],
        env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr


def test_package_type_checks_against_the_stub(tmp_path):
    package_root = str(pathlib.Path(ravlon.__file__).parent.parent)
    env = dict(os.environ, MYPYPATH=package_root)
    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir", str(tmp_path),
         "--config-file", os.devnull, "-p", "ravlon"],
        env=env, capture_output=True, text=True, timeout=120, cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr


def split_parameters(text):
    """Splits a pybind11 parameter list at the commas outside brackets."""
    parts, depth, current = [], 0, ""
    for ch in text:
        if ch in "[(":
            depth += 1
        elif ch in "])":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += ch
    if current.strip():
        parts.append(current.strip())
    return parts


def runtime_signature(function):
    """(names, names with a default, keyword-only names) from the text signature that
    inspect reads, or else from pybind11's signature line."""
    if getattr(function, "__text_signature__", None):
        parameters = [p for p in inspect.signature(function).parameters.values() if p.name != "self"]
        return ([p.name for p in parameters], {p.name for p in parameters if p.default is not p.empty},
                {p.name for p in parameters if p.kind is p.KEYWORD_ONLY})
    first = function.__doc__.splitlines()[0]
    match = re.match(r"^\w+\((.*)\) ->", first)
    assert match, first
    names, defaults, keyword_only, star = [], set(), set(), False
    for part in split_parameters(match.group(1)):
        if part == "*":
            star = True
            continue
        name = part.split(":")[0].split("=")[0].strip()
        if name == "self":
            continue
        names.append(name)
        if "=" in part:
            defaults.add(name)
        if star:
            keyword_only.add(name)
    return names, defaults, keyword_only


def stub_signature(node):
    args = node.args
    positional = [a.arg for a in args.posonlyargs + args.args if a.arg != "self"]
    with_default = set(positional[len(positional) - len(args.defaults):]) if args.defaults else set()
    keyword_only = {a.arg for a in args.kwonlyargs}
    with_default |= {a.arg for a, d in zip(args.kwonlyargs, args.kw_defaults) if d is not None}
    star = ["*" + args.vararg.arg] if args.vararg else []
    return positional + star + [a.arg for a in args.kwonlyargs], with_default, keyword_only


def stub_functions():
    """(qualified name, stub node) of every function and method in the stub."""
    tree = ast.parse(STUB.read_text())
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            yield node.name, node
        elif isinstance(node, ast.ClassDef):
            for member in node.body:
                # Properties have no signature to compare; overloads (one runtime
                # function with optional arguments) are left to stubtest and mypy.
                skipped = isinstance(member, ast.FunctionDef) and any(
                    isinstance(d, ast.Name) and d.id in ("property", "overload")
                    for d in member.decorator_list)
                if isinstance(member, ast.FunctionDef) and not skipped:
                    yield f"{node.name}.{member.name}", member


CHECKED = [(name, node) for name, node in stub_functions()
           if not name.endswith(".__init__") or name in
           ("Ravlon.__init__", "SimulatedAdapter.__init__")]


@pytest.mark.parametrize("name,node", CHECKED, ids=[c[0] for c in CHECKED])
def test_stub_signature_matches_the_module(name, node):
    target = _ravlon
    for part in name.split("."):
        target = inspect.getattr_static(target, part) if part != name.split(".")[0] else getattr(target, part)
    if isinstance(target, staticmethod):
        target = target.__func__
    assert runtime_signature(target) == stub_signature(node)


def test_every_public_method_has_a_docstring():
    missing = []
    for cls in (ravlon.Ravlon, ravlon.SimulatedAdapter, ravlon.PmbusDevice, ravlon._ravlon._SMBusCore,
                ravlon.SMBus):
        for name, member in vars(cls).items():
            if name.startswith("_") or not callable(member):
                continue
            doc = member.__doc__ or ""
            # pybind11 puts its signature line first and a docstring of ours
            # follows it, unless the signature is a text signature (kept apart).
            text = doc if cls is ravlon.SMBus or getattr(member, "__text_signature__", None) else \
                doc.split("\n", 1)[1]
            if not text.strip():
                missing.append(f"{cls.__name__}.{name}")
    assert not missing


def test_help_says_what_read_word_data_does():
    text = ravlon.SMBus.read_word_data.__doc__
    assert "Read Word" in text and "register" in text
