"""PMBusDevice bring-up on the simulated board: on/off/margin, configurations
as TOML files (save, verify, apply), and SMBus.alert_response()."""

import time
import tomllib

import pytest

from ravlon.bringup import ConfigApplyError, Difference
from ravlon.pmbus import PMBusDevice


@pytest.fixture
def lab(ravlon_bus):
    return PMBusDevice(ravlon_bus, 0x5C)


def settled(device, volts, page=None, within=0.05):
    """READ_VOUT comes within `within` of `volts` (the output ramps on the device's clock)."""
    deadline = time.monotonic() + 2
    while time.monotonic() < deadline:
        if abs(device.read("READ_VOUT", page=page) - volts) <= within:
            return True
        time.sleep(0.005)
    return False


def test_margin_on_and_off_write_operation_and_move_the_output(lab):
    assert lab.margin("high") == 0xA8
    assert settled(lab, 49.92, page=0)
    assert lab.margin("low") == 0x98
    assert settled(lab, 46.08, page=0)
    assert lab.margin("nominal") == 0x88
    assert settled(lab, 48.0, page=0)
    assert lab.off(page=1) == 0x00
    assert settled(lab, 0.0, page=1)
    assert "OFF" in lab.status(page=1)["STATUS_WORD"]
    assert lab.on(page=1) == 0x80
    assert settled(lab, 12.0, page=1)
    with pytest.raises(ValueError, match="high, low or nominal"):
        lab.margin("up")


def test_on_and_off_respect_on_off_config(ravlon_bus):
    core = PMBusDevice(ravlon_bus, 0x58)  # ON_OFF_CONFIG 0x17: the CONTROL pin switches it
    with pytest.raises(RuntimeError, match="CONTROL pin switches the output"):
        core.off()
    assert core.read("OPERATION") == 0x80


def test_a_configuration_saved_changed_verified_and_applied(lab, tmp_path):
    path = tmp_path / "lab.toml"
    saved = lab.save_config(path, pages=[0, 3])
    assert saved[0]["OPERATION"] == 0x80 and saved[0]["VOUT_COMMAND"] == 48.0
    assert saved[3]["VOUT_COMMAND"] == 0x97  # VID without a table: the raw code
    assert "VOUT_MODE" not in saved[0]
    document = tomllib.loads(path.read_text())
    assert document["0x5c"]["page_0"]["VOUT_COMMAND"] == "48.000 V"
    assert document["0x5c"]["page_0"]["OPERATION"] == 0x80
    assert lab.verify_config(path) == []
    path.write_text(path.read_text().replace('VOUT_COMMAND = "48.000 V"', 'VOUT_COMMAND = "47.500 V"'))
    assert lab.verify_config(path) == [Difference(0, "VOUT_COMMAND", 47.5, 48.0)]
    written = lab.apply_config(path)
    assert written.index("page 0 VOUT_MAX") < written.index("page 0 VOUT_COMMAND") < written.index("page 0 OPERATION")
    assert lab.verify_config(path) == []
    assert settled(lab, 47.5, page=0)


@pytest.mark.ravlon_board(text="device 0x60\n  byte 0x78 0x00 ro\n  byte 0x7E 0x00 ro\n  byte 0x01 0x00\n"
                               "  vout_mode -9\n  linear16 0x24 1.5\n  linear16 0x40 1.4\n  linear16 0x21 1.0 ro\n")
def test_a_partial_apply_says_what_was_written(ravlon_bus):
    device = PMBusDevice(ravlon_bus, 0x30)
    config = {0: {"OPERATION": 0x80, "VOUT_COMMAND": 1.1, "VOUT_OV_FAULT_LIMIT": 1.35, "VOUT_MAX": 1.45}}
    with pytest.raises(ConfigApplyError, match="apply stopped at page 0 VOUT_COMMAND") as failed:
        device.apply_config(config)
    assert failed.value.written == ["page 0 VOUT_MAX", "page 0 VOUT_OV_FAULT_LIMIT"]
    assert device.read("OPERATION") == 0x00, "OPERATION, due last, is not written"


def test_write_protect_is_lifted_for_the_writes_and_put_back(lab):
    lab.write("WRITE_PROTECT", 0x80, page=0)
    with pytest.raises(OSError):
        lab.write("VOUT_COMMAND", 47.0, page=0)
    assert lab.apply_config({0: {"VOUT_COMMAND": "47.000 V"}}) == ["page 0 VOUT_COMMAND"]
    assert lab.read("WRITE_PROTECT", page=0) == 0x80
    assert lab.read("VOUT_COMMAND", page=0) == 47.0


def test_alert_response_names_alerting_devices_lowest_address_first(ravlon_bus):
    assert ravlon_bus.alert_response() is None
    for address in (0x5C, 0x58):  # a command they lack flags STATUS_CML, which pulls SMBALERT#
        with pytest.raises(OSError):
            ravlon_bus.read_byte_data(address, 0xC7)
    assert ravlon_bus.alert_response() == 0x58
    assert ravlon_bus.alert_response() == 0x5C
    assert ravlon_bus.alert_response() is None
