"""The example scripts of examples/, run as a user runs them."""

import csv
import os
import pathlib
import subprocess
import sys

EXAMPLES = pathlib.Path(os.environ.get("RAVLON_EXAMPLES",
                                       pathlib.Path(__file__).parents[2] / "examples"))
LOGGER = EXAMPLES / "telemetry_logger.py"


def run(*args):
    return subprocess.run([sys.executable, str(LOGGER), *args], capture_output=True, text=True,
                          timeout=60)


def test_telemetry_logger_writes_every_device_and_page(tmp_path):
    out = tmp_path / "rails.csv"
    done = run("--sim", "--count", "3", "--interval", "0.01", "-o", str(out))
    assert done.returncode == 0, done.stderr
    rows = list(csv.DictReader(out.open()))
    # 0xB0 and 0xB4 with two pages each, 0x40 with one, 0xB8 with four.
    pages = {("0x58", "0"), ("0x58", "1"), ("0x5a", "0"), ("0x5a", "1"), ("0x20", "0"),
             ("0x5c", "0"), ("0x5c", "1"), ("0x5c", "2"), ("0x5c", "3")}
    assert len(rows) == 3 * len(pages)
    assert {(r["address"], r["page"]) for r in rows} == pages
    first = next(r for r in rows if r["address"] == "0x58" and r["page"] == "1")
    assert float(first["READ_VIN (V)"]) == 12.0
    assert first["READ_VOUT (V)"] == f"{13521 / 4096:.6g}"
    monitor = next(r for r in rows if r["address"] == "0x20")
    assert monitor["READ_IOUT (A)"] == "" and float(monitor["READ_PIN (W)"]) == 38.5
    assert len({r["time"] for r in rows}) == 3
    lab = {r["page"]: r for r in rows if r["address"] == "0x5c"}
    assert abs(float(lab["1"]["READ_VOUT (V)"]) - 12.0) < 0.1   # direct mode, by COEFFICIENTS
    assert abs(float(lab["2"]["READ_VOUT (V)"]) - 5.0) < 0.1    # IEEE half
    assert lab["3"]["READ_VOUT (V)"] == ""                       # VID: no table given


def test_telemetry_logger_on_a_board_file_with_pec(tmp_path):
    board = tmp_path / "one.board"
    board.write_text("device 0x60\n  linear11 0x88 5.0 ro\n  linear11 0x8D 30.5 ro\n")
    done = run("--board", str(board), "--pec", "0x30")
    assert done.returncode == 0, done.stderr
    rows = list(csv.reader(done.stdout.splitlines()))
    assert rows[0] == ["time", "address", "page", "READ_VIN (V)", "READ_TEMPERATURE_1 (C)"]
    assert rows[1][1:] == ["0x30", "0", "5", "30.5"]


def test_telemetry_logger_refuses_a_bad_address():
    done = run("--sim", "0x80")
    assert done.returncode == 2 and "7-bit address" in done.stderr


def test_telemetry_logger_on_the_default_adapter_layer():
    # SMBus(0) opens the process-wide default layer, which RAVLON_ADAPTER=sim points at the simulator.
    env = dict(os.environ, RAVLON_ADAPTER="sim")
    done = subprocess.run([sys.executable, str(LOGGER), "0x20"], capture_output=True, text=True,
                          timeout=60, env=env)
    assert done.returncode == 0, done.stderr
    rows = list(csv.reader(done.stdout.splitlines()))
    assert rows[1][1:3] == ["0x20", "0"] and len(rows) == 2
