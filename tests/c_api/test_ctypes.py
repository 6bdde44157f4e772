"""The C interface from Python's ctypes: the shared libraries loaded by
path (RAVLON_LIBRARY, RAVLON_SIM_LIBRARY), a simulated board of the test's
own, and the values, statuses and caller-owned arrays seen from Python."""

import ctypes
import os

import pytest

BOARD = b"""device 0xB0 pages 2 name py-rail
  byte 0x19 0xB0 ro
  block 0x9A "PY-MODEL"
  word 0xD1 0x1234
  page 0
  vout_mode -9
  linear16 0x8B 1.5 ro
  page 1
  vout_mode -12
  linear16 0x8B 3.25 ro
"""

SUCCESSFUL, FAILED, BUNDLE = 0, 2, 5
BYTE, WORD = 2, 3


@pytest.fixture(scope="module")
def lib():
    core = ctypes.CDLL(os.environ["RAVLON_LIBRARY"])
    sim = ctypes.CDLL(os.environ["RAVLON_SIM_LIBRARY"])
    p = ctypes.c_void_p
    u32, i32, size = ctypes.c_uint32, ctypes.c_int32, ctypes.c_size_t
    core.ravlon_create.argtypes = [ctypes.POINTER(p)]
    core.ravlon_destroy.argtypes = [p]
    core.ravlon_destroy.restype = None
    core.ravlon_open_port.argtypes = [p]
    core.ravlon_status_name.argtypes = [i32]
    core.ravlon_status_name.restype = ctypes.c_char_p
    core.ravlon_last_status.argtypes = [p]
    core.ravlon_get_data.argtypes = [p, i32, u32, u32, ctypes.POINTER(u32)]
    core.ravlon_put_data.argtypes = [p, i32, u32, u32, u32, i32, i32]
    core.ravlon_get_linear.argtypes = [p, u32, u32, i32, ctypes.POINTER(ctypes.c_double),
                                       ctypes.POINTER(u32)]
    core.ravlon_get_long_block.argtypes = [p, u32, u32, ctypes.POINTER(i32),
                                           ctypes.POINTER(ctypes.c_uint8), size]
    core.ravlon_set_bundle.argtypes = [p, i32, ctypes.POINTER(u32), size, ctypes.POINTER(i32),
                                       ctypes.POINTER(i32)]
    core.ravlon_get_data_bundle.argtypes = [p, i32, u32, u32, ctypes.POINTER(u32), size,
                                            ctypes.POINTER(i32)]
    sim.ravlon_sim_install.argtypes = [ctypes.c_char_p, ctypes.c_char_p, size]
    sim.ravlon_sim_uninstall.restype = None
    return core, sim


@pytest.fixture
def server(lib):
    core, sim = lib
    assert sim.ravlon_sim_install(BOARD, None, 0) == SUCCESSFUL
    handle = ctypes.c_void_p()
    assert core.ravlon_create(ctypes.byref(handle)) == SUCCESSFUL
    assert core.ravlon_open_port(handle) == SUCCESSFUL
    yield core, handle
    core.ravlon_destroy(handle)
    sim.ravlon_sim_uninstall()


def test_status_names_are_the_libraries(lib):
    core, _ = lib
    names = [core.ravlon_status_name(code) for code in range(9)]
    assert names == [b"Successful", b"Timeout", b"Failed", b"NoUSB", b"NoChip", b"Bundle",
                     b"BadPEC", b"Busy", b"Unknown"]


@pytest.mark.parametrize("page, volts, raw", [(0, 1.5, 768), (1, 3.25, 13312)])
def test_output_voltage_per_page(server, page, volts, raw):
    core, handle = server
    assert core.ravlon_put_data(handle, BYTE, 0x00, 0xB0, page, 0, 0) == SUCCESSFUL
    value, word = ctypes.c_double(), ctypes.c_uint32()
    assert core.ravlon_get_linear(handle, 0x8B, 0xB0, WORD, ctypes.byref(value),
                                  ctypes.byref(word)) == SUCCESSFUL
    assert (value.value, word.value) == (volts, raw)


def test_long_block_fills_the_callers_array_and_refuses_a_short_one(server):
    core, handle = server
    text = (ctypes.c_uint8 * 32)()
    count = ctypes.c_int32(0)
    assert core.ravlon_get_long_block(handle, 0x9A, 0xB0, ctypes.byref(count), text, 32) == SUCCESSFUL
    assert bytes(text[:count.value]) == b"PY-MODEL"
    short = (ctypes.c_uint8 * 4)(0xEE, 0xEE, 0xEE, 0xEE)
    count = ctypes.c_int32(-3)
    assert core.ravlon_get_long_block(handle, 0x9A, 0xB0, ctypes.byref(count), short, 4) == FAILED
    assert count.value == -3 and list(short) == [0xEE] * 4


def test_a_missing_device_fails_and_says_why(server):
    core, handle = server
    value = ctypes.c_uint32(7)
    assert core.ravlon_get_data(handle, BYTE, 0x19, 0xB2, ctypes.byref(value)) == FAILED
    assert core.ravlon_last_status(handle) not in (SUCCESSFUL, BUNDLE)


def test_bundle_delivers_values_in_queue_order(server):
    core, handle = server
    results = (ctypes.c_uint32 * 3)()
    nxt, was = ctypes.c_int32(0), ctypes.c_int32(-1)
    assert core.ravlon_set_bundle(handle, 1, None, 0, None, None) == SUCCESSFUL
    for command, kind in [(0x19, BYTE), (0xD1, WORD), (0x8B, WORD)]:
        assert core.ravlon_get_data_bundle(handle, kind, command, 0xB0, results, 3,
                                           ctypes.byref(nxt)) == BUNDLE
    assert core.ravlon_set_bundle(handle, 0, results, 3, ctypes.byref(nxt),
                                  ctypes.byref(was)) == SUCCESSFUL
    assert (was.value, nxt.value, list(results)) == (1, 3, [0xB0, 0x1234, 768])
