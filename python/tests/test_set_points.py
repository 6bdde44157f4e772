"""VOUT set-points in Python follow the library's one rule, as the tool and the dashboard do."""

import warnings

import pytest

from ravlon.bringup import ConfigApplyError
from ravlon.pmbus import PMBusDevice, plan_set_point

# A rail with coarse steps (exponent 1: 2 V) and VOUT_MAX 60 V, and one with
# exponent -9 and VOUT_MAX 1.5 V.
BOARD = """
device 0xC0 name coarse
  page 0
  vout_mode 1
  linear16 0x21 48
  linear16 0x24 60
device 0xC2 name fine
  page 0
  vout_mode -9
  linear16 0x21 1.2
  linear16 0x24 1.5
  linear16 0x25 1.3
  linear16 0x40 1.4
  linear16 0x5E 1.1
"""


def written(sim, address):
    return sim.device(address << 1).value(0x21)


@pytest.mark.ravlon_board(text=BOARD)
@pytest.mark.parametrize("address,volts,force,carried,word,note", [
    (0x61, 1.25, False, 1.25, 0x0280, None),
    (0x61, 1.2, False, 1.19921875, 0x0266,
     "VOUT_COMMAND at 0x61: 1.2 V is not a step of this VOUT_MODE (0.001953125 V): writing 1.19921875 V"),
    (0x60, 58, False, 58.0, 29, None),
    (0x60, 53, True, 54.0, 27, "53 V is not a step of this VOUT_MODE (2 V): writing 54 V"),
    (0x61, 1.6, True, 1.599609375, 0x0333, "writing 1.599609375 V"),  # above VOUT_MAX, forced
], ids=["exact", "nearest step within 1 %", "coarse exact", "coarse off by 1.9 %, forced", "above VOUT_MAX, forced"])
def test_set_points_are_written_as_the_nearest_step(address, volts, force, carried, word, note,
                                                   ravlon_bus, ravlon_sim):
    rail = PMBusDevice(ravlon_bus, address)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert rail.write("VOUT_COMMAND", volts, force=force) == carried
    assert written(ravlon_sim, address) == word
    messages = [str(w.message) for w in caught]
    if note is None:
        assert messages == []
    else:
        assert len(messages) == 1 and note in messages[0]


@pytest.mark.ravlon_board(text=BOARD)
@pytest.mark.parametrize("address,volts,reason", [
    (0x61, 1.6, "1.6 V is above VOUT_MAX (1.5 V)"),
    (0x60, 61, "61 V is not a step of this VOUT_MODE (2 V): the nearest, 62 V, misses it by 1.6 %"),
    (0x60, 47, "47 V is not a step of this VOUT_MODE (2 V): the nearest, 48 V, misses it by 2.1 %"),
    (0x61, 200, "too large for the format"),
], ids=["above VOUT_MAX", "too far and above VOUT_MAX", "nearest step 2.1 % off", "no word carries it"])
def test_refused_set_points_write_nothing(address, volts, reason, ravlon_bus, ravlon_sim):
    before = written(ravlon_sim, address)
    with pytest.raises(ValueError) as raised:
        PMBusDevice(ravlon_bus, address).write("VOUT_COMMAND", volts)
    assert reason in str(raised.value) and "nothing written" in str(raised.value)
    assert written(ravlon_sim, address) == before


@pytest.mark.ravlon_board(text=BOARD)
@pytest.mark.parametrize("name,volts,refused", [
    ("VOUT_MARGIN_HIGH", 1.6, True),
    ("VOUT_OV_FAULT_LIMIT", 1.625, False),
    ("POWER_GOOD_ON", 1.5625, False),
    ("VOUT_MAX", 1.75, False),
])
def test_vout_max_holds_the_set_points_and_not_the_limits(name, volts, refused, ravlon_bus):
    # An over-voltage limit above VOUT_MAX is normal; the output's set-points stay below it.
    rail = PMBusDevice(ravlon_bus, 0x61)
    if refused:
        with pytest.raises(ValueError, match="above VOUT_MAX"):
            rail.write(name, volts)
    else:
        assert rail.write(name, volts) == volts
        assert rail.read(name) == volts


@pytest.mark.ravlon_board(text=BOARD)
@pytest.mark.parametrize("address,config,stopped", [
    (0x61, {"VOUT_OV_FAULT_LIMIT": 1.625, "VOUT_COMMAND": 1.25}, None),
    (0x60, {"VOUT_OV_FAULT_LIMIT": 47.0}, "misses it by 2.1 %"),
    (0x61, {"VOUT_OV_FAULT_LIMIT": 1.625, "VOUT_COMMAND": 1.5625}, "above VOUT_MAX"),
], ids=["limit above VOUT_MAX", "limit off by 2.1 %", "set-point above VOUT_MAX"])
def test_apply_config_holds_every_value_to_the_rule_unforced(address, config, stopped, ravlon_bus, ravlon_sim):
    rail = PMBusDevice(ravlon_bus, address)
    if stopped is None:
        assert rail.apply_config({0: config}) == [f"page 0 {name}" for name in config]
        assert [rail.read(name) for name in config] == list(config.values())
        return
    before = ravlon_sim.device(address << 1).value(0x40)
    with pytest.raises(ConfigApplyError, match=stopped):
        rail.apply_config({0: config})
    if "VOUT_COMMAND" not in config:
        assert ravlon_sim.device(address << 1).value(0x40) == before, "nothing written"


def test_the_rule_offline():
    # 47 V at exponent 1: the nearest step 48 V misses by 2.1 %; forced, it is written with a note.
    with pytest.raises(ValueError, match="force=True writes it anyway"):
        plan_set_point(47, 0x01)
    assert plan_set_point(47, 0x01, force=True) == (
        24, 48.0, "47 V is not a step of this VOUT_MODE (2 V): writing 48 V")
    assert plan_set_point(12.0, 0x17, vout_max=12.0) == (12 * 512, 12.0, "")
    with pytest.raises(ValueError, match="above VOUT_MAX"):
        plan_set_point(12.5, 0x17, vout_max=12.0)
