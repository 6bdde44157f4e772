"""ravlon.pmbus: commands by name, units and VOUT_MODE, status flags, telemetry."""

import errno

import pytest

import ravlon
from ravlon import pmbus
from ravlon.pmbus import PMBusDevice


@pytest.fixture
def rail(ravlon_bus):
    return PMBusDevice(ravlon_bus, 0x58)


def test_named_codes_are_the_command_tables():
    names = [n for n in pmbus.__all__ if n.isupper()]
    assert "VOUT_MODE" in names and "PAGE" in names
    for name in names:
        assert getattr(pmbus, name) == pmbus.command(name).code, name


def test_command_table_is_the_librarys():
    assert pmbus.command("read_vout").code == 0x8B
    assert pmbus.command(0x21).name == "VOUT_COMMAND" and pmbus.command(0x21).unit == "V"
    assert pmbus.command("VOUT_TRIM").signed_mantissa
    with pytest.raises(KeyError, match="did you mean READ_VOUT"):
        pmbus.command("READ_VOTU")
    names = [c.name for c in pmbus.commands()]
    assert len(names) == len(set(names)) and "MFR_SPECIFIC_D0" in names


# (command, page, value the simulated board holds): VOUT decoded by each page's own VOUT_MODE.
READINGS = [
    ("READ_VIN", 0, 12.0),
    ("READ_VOUT", 0, 614 / 512),        # VOUT_MODE 0x17
    ("READ_VOUT", 1, 13521 / 4096),     # VOUT_MODE 0x14
    ("READ_IOUT", 1, 4.5),
    ("READ_TEMPERATURE_1", 0, 45.5),
]


@pytest.mark.parametrize("name,page,value", READINGS)
def test_read_decodes_by_format_and_page(name, page, value, rail):
    assert rail.read(name, page=page) == value


def test_vout_mantissa_is_unsigned_where_the_library_reads_a_sign(ravlon_sim, ravlon_bus):
    # 48 V at VOUT_MODE 0x16 (N = -10) is the word 0xC000, which a signed reading
    # would take for -16 V.
    dev = ravlon_sim.add_device(0x60)
    dev.define_byte(0x20, 0x16, writable=False)
    dev.define_word(0x21, 0xC000)
    assert PMBusDevice(ravlon_bus, 0x30).read("VOUT_COMMAND") == 48.0
    PMBusDevice(ravlon_bus, 0x30).write("VOUT_COMMAND", 50.0)
    assert dev.value(0x21) == 50 * 1024


def test_writes_are_encoded_or_refused_before_the_bus(rail, ravlon_sim):
    rail.write("VOUT_COMMAND", 1.25, page=1)
    assert ravlon_sim.device(0xB0).value(0x21, page=1) == round(1.25 * 4096)
    rail.write("IOUT_OC_FAULT_LIMIT", 30.0)  # PAGE stays selected: page 1 again
    assert ravlon_sim.device(0xB0).linear11(0x46, page=1) == 30.0
    assert ravlon_sim.device(0xB0).linear11(0x46, page=0) == 40.0
    ravlon_sim.clear_transcript()
    with pytest.raises(ValueError, match="negative"):
        rail.write("VOUT_COMMAND", -1.0)
    with pytest.raises(ValueError, match="cannot be written"):
        rail.write("READ_VIN", 1.0)
    with pytest.raises(TypeError):
        rail.write("VOUT_COMMAND", "1.2")
    assert "W A 21" not in ravlon_sim.transcript()


def test_status_decodes_the_flags_and_their_detail(rail, ravlon_sim):
    assert rail.status() == {"STATUS_WORD": []}
    dev = ravlon_sim.device(0xB0)
    word = pmbus.status_register(0x79)
    vout_bit = next(f.mask for f in word.flags if f.name == "VOUT")
    off_bit = next(f.mask for f in word.flags if f.name == "OFF")
    dev.set_value(0x79, vout_bit | off_bit)
    ov = next(f for f in pmbus.status_register(0x7A).flags if f.name == "VOUT_OV_FAULT")
    dev.set_value(0x7A, ov.mask)
    # The device sets STATUS_BYTE's VOUT_OV_FAULT beside its STATUS_VOUT flag.
    assert rail.status() == {"STATUS_WORD": ["VOUT", "OFF", "VOUT_OV_FAULT"],
                             "STATUS_VOUT": ["VOUT_OV_FAULT"]}


def test_telemetry_and_pages(rail, ravlon_bus):
    assert rail.pages() == [0, 1]
    readings = rail.telemetry(page=1)
    assert readings == {"READ_VIN": 12.0, "READ_VOUT": 13521 / 4096, "READ_IOUT": 4.5,
                        "READ_TEMPERATURE_1": 41.0, "READ_POUT": 14.84375}
    assert PMBusDevice(ravlon_bus, 0x20).pages() == [0]


def test_send_and_errors(rail, ravlon_sim, ravlon_bus):
    rail.send("CLEAR_FAULTS")
    assert ravlon_sim.device(0xB0).send_byte_count(0x03) == 1
    with pytest.raises(OSError) as raised:
        PMBusDevice(ravlon_bus, 0x33).read("READ_VIN")
    assert raised.value.errno == errno.ENXIO


@pytest.mark.parametrize("word,mode,kw,volts", [
    (0x0266, 0x17, {}, 614 / 512),
    (0xFF00, 0x17, {"signed": True}, -0.5),
    (0x0001, 0x20, {"vid_table": "5mV"}, 0.25),
])
def test_vout_format_functions(word, mode, kw, volts):
    assert pmbus.decode_vout(word, mode, **kw) == volts
    assert pmbus.encode_vout(volts, mode, **kw) == word


def test_every_vout_mode_of_the_lab_regulator(ravlon_bus, ravlon_sim):
    lab = PMBusDevice(ravlon_bus, 0x5C)
    assert lab.read("VOUT_COMMAND", page=0) == 48.0                 # linear, unsigned 0xC000
    assert lab.read("VOUT_COMMAND", page=1) == 12.0                 # direct, by COEFFICIENTS
    assert lab.command_coefficients("VOUT_COMMAND") == (125, 0, 1)
    with pytest.raises(OSError):
        lab.command_coefficients("VOUT_COMMAND", page=0)           # page 0 is linear
    lab.write("VOUT_COMMAND", 11.0, page=1)
    assert ravlon_sim.device(0xB8).value(0x21, page=1) == 11 * 1250
    assert lab.read("VOUT_COMMAND", page=2) == 5.0                  # IEEE half
    with pytest.raises(ValueError, match="VID"):
        lab.read("VOUT_COMMAND", page=3)
    assert lab.telemetry(page=3)["READ_VOUT"] is None
    vid = PMBusDevice(ravlon_bus, 0x5C, vid_table="5mV")
    assert vid.read("VOUT_COMMAND", page=3) == pytest.approx(0.25 + (0x97 - 1) * 0.005)
    assert vid.telemetry(page=3)["READ_VOUT"] == pytest.approx(0.25 + (0x97 - 1) * 0.005)


def test_blocks_and_text(rail, ravlon_sim):
    assert rail.read("MFR_MODEL") == "KV-2R40"
    rail.write("MFR_SERIAL", "SN-0042")
    assert ravlon_sim.device(0xB0).block(0x9E) == b"SN-0042"
    assert rail.read_raw("MFR_SERIAL") == b"SN-0042"
    lab = PMBusDevice(rail.bus, 0x5C)
    assert lab.read("MFR_ID") == "Korvane Power Systems, Laboratory Instruments Division"
