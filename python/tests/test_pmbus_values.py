"""Values and flags as a user reads them, at the edges where a slip in the
formats or the flag tables would show: VID's lowest code, direct mode with a
negative R, IEEE half's subnormals, the flags of STATUS_WORD and STATUS_VOUT."""

import pytest

from ravlon.pmbus import PMBusDevice, decode_half, decode_status, decode_vout, encode_half, encode_vout

VID = 0x21  # VOUT_MODE: VID mode, code type 1


@pytest.mark.parametrize("volts,code", [(0.25, 1), (0.248, 1), (0.255, 2), (1.0, 151)])
def test_vid_5mv_codes_start_at_one(volts, code):
    assert encode_vout(volts, VID, vid_table="5mV") == code
    assert decode_vout(code, VID, vid_table="5mV") == pytest.approx(0.25 + (code - 1) * 0.005)


@pytest.mark.parametrize("volts", [0.247, 0.1, 0.004])
def test_below_the_lowest_vid_code_is_refused_not_turned_off(volts):
    # Code 0 means "output off" (0 V asks for it): a small voltage must never become it.
    with pytest.raises(ValueError, match="below the format's smallest value"):
        encode_vout(volts, VID, vid_table="5mV")


# (word, value): the largest subnormal, the smallest normal, the smallest subnormal.
HALF = [(0x03FF, 1023 * 2.0 ** -24), (0x0400, 2.0 ** -14), (0x0001, 2.0 ** -24), (0x3C00, 1.0),
        (0x7BFF, 65504.0)]


@pytest.mark.parametrize("word,value", HALF, ids=[f"0x{w:04x}" for w, _ in HALF])
def test_ieee_half_both_sides_of_the_subnormal_boundary(word, value):
    assert decode_half(word) == value
    assert encode_half(value) == word


# A direct-mode rail whose COEFFICIENTS for READ_VOUT carry R = -1: X = Y * 10 / m.
DIRECT = """
device 0xC0 name direct-rail
  page 0
  vout_mode direct
  coefficients 0x8B 200 0 -1
  vout 0x8B 1.2 ro
"""


@pytest.mark.ravlon_board(text=DIRECT)
def test_direct_mode_takes_a_negative_r_from_the_device(ravlon_bus):
    rail = PMBusDevice(ravlon_bus, 0x60)
    assert rail.command_coefficients("READ_VOUT") == (200, 0, -1)
    assert rail.read("READ_VOUT") == pytest.approx(1.2)


# (register, value, flags named)
FLAGS = [
    (0x7A, 0x20, ["VOUT_UV_WARNING"]), (0x7A, 0x10, ["VOUT_UV_FAULT"]),
    (0x7A, 0x40, ["VOUT_OV_WARNING"]), (0x7A, 0x80, ["VOUT_OV_FAULT"]),
    (0x79, 0x0010, ["IOUT_OC_FAULT"]), (0x79, 0x0008, ["VIN_UV_FAULT"]),
    (0x79, 0x0002, ["CML"]), (0x79, 0x0001, ["NONE_OF_THE_ABOVE"]),
    (0x79, 0x0003, ["CML", "NONE_OF_THE_ABOVE"]), (0x79, 0x8000, ["VOUT"]),
    (0x79, 0x0000, []),
]


@pytest.mark.parametrize("code,value,names", FLAGS, ids=[f"0x{c:02x}={v:#x}" for c, v, _ in FLAGS])
def test_status_flags_by_name(code, value, names):
    assert decode_status(code, value) == names
