"""The errno of every SMBus method under every fault, as Linux's I2C stack reports it."""

import errno

import pytest

import ravlon

# Every transfer method of SMBus, called on the 7-bit address given.
METHODS = {
    "read_byte": lambda b, a: b.read_byte(a),
    "write_byte": lambda b, a: b.write_byte(a, 0x03),
    "read_byte_data": lambda b, a: b.read_byte_data(a, 0x98),
    "write_byte_data": lambda b, a: b.write_byte_data(a, 0x01, 0x80),
    "read_word_data": lambda b, a: b.read_word_data(a, 0x88),
    "write_word_data": lambda b, a: b.write_word_data(a, 0x21, 0x0266),
    "read_block_data": lambda b, a: b.read_block_data(a, 0x9A),
    "write_block_data": lambda b, a: b.write_block_data(a, 0x9E, [1, 2, 3]),
    "block_process_call": lambda b, a: b.block_process_call(a, 0xE0, [1]),
    "read_i2c_block_data": lambda b, a: b.read_i2c_block_data(a, 0x9A, 4),
    "write_i2c_block_data": lambda b, a: b.write_i2c_block_data(a, 0x01, [0x80]),
    "write_quick": lambda b, a: b.write_quick(a),
    "i2c_rdwr": lambda b, a: b.i2c_rdwr(ravlon.i2c_msg.write(a, [0x98]), ravlon.i2c_msg.read(a, 1)),
}

# (what breaks, on which 7-bit address the call goes, the errno expected)
FAULTS = {
    "absent address": (lambda sim: None, 0x33, errno.ENXIO),
    "device stops answering": (lambda sim: setattr(sim.device(0xB0), "answering", False), 0x58, errno.ENXIO),
    "adapter unplugged": (lambda sim: sim.set_unplugged(True), 0x58, errno.ENODEV),
    "answer lost": (lambda sim: sim.drop_next_answers(1), 0x58, errno.ETIMEDOUT),
    "adapter busy past the poll limit": (lambda sim: sim.set_busy_answers(1000), 0x58, errno.ETIMEDOUT),
    "frame written short": (lambda sim: sim.shorten_next_writes(1), 0x58, errno.EIO),
}


@pytest.mark.parametrize("method", METHODS.values(), ids=METHODS.keys())
@pytest.mark.parametrize("inject,address,code", FAULTS.values(), ids=FAULTS.keys())
def test_fault_gives_the_linux_errno(inject, address, code, method, ravlon_sim, ravlon_bus):
    inject(ravlon_sim)
    with pytest.raises(OSError) as raised:
        method(ravlon_bus, address)
    assert raised.value.errno == code, str(raised.value)
    assert f"0x{address:02x}" in str(raised.value)
    ravlon_sim.clear_faults()
    ravlon_sim.set_unplugged(False)
    ravlon_sim.device(0xB0).answering = True
    # The bus is usable again: nothing was left held.
    assert ravlon_bus.read_word_data(0x58, 0x88) == 0xD300


# The reads whose answer carries a PEC that the bus checks.
PEC_CHECKED = ["read_byte", "read_byte_data", "read_word_data", "read_block_data", "block_process_call"]


@pytest.mark.parametrize("name", PEC_CHECKED)
def test_a_bad_pec_gives_ebadmsg(name, ravlon_sim, ravlon_bus):
    ravlon_bus.pec = 1
    ravlon_sim.device(0xB0).corrupt_next_pecs(1)
    with pytest.raises(OSError) as raised:
        METHODS[name](ravlon_bus, 0x58)
    assert raised.value.errno == errno.EBADMSG


def test_a_refused_command_is_eio_and_names_the_reason(ravlon_bus):
    # The device acknowledges its address but not command code 0xD5.
    with pytest.raises(OSError) as raised:
        ravlon_bus.read_byte_data(0x58, 0xD5)
    assert raised.value.errno == errno.EIO
    assert "address was acknowledged" in str(raised.value)


@pytest.mark.parametrize("messages", [
    [ravlon.i2c_msg.write(0x58, [0x98])] * 43,
    [ravlon.i2c_msg.write(0x58, [0x98]), ravlon.i2c_msg.read(0x58, 0)],
], ids=["43 messages", "a read of 0 bytes"])
def test_transfers_the_kernel_refuses_give_einval_before_any_io(messages, ravlon_sim, ravlon_bus):
    ravlon_sim.enable_transcript()
    with pytest.raises(OSError) as raised:
        ravlon_bus.i2c_rdwr(*messages)
    assert raised.value.errno == errno.EINVAL
    assert ravlon_sim.transcript() == ""


def test_the_reason_table_names_each_errno_once():
    infos = [ravlon.bus_fault_info(f) for f in ravlon.BusFault]
    assert [i["errno_name"] for i in infos] == [
        "", "ENXIO", "EREMOTEIO", "EIO", "EBADMSG", "ETIMEDOUT", "ENODEV", "EAGAIN", "EPROTO", "EINVAL",
        "EBUSY"]
    for info in infos[1:]:
        assert info["errno"] == getattr(errno, info["errno_name"])
    assert ravlon.bus_fault_of(ravlon.Status.NoUSB) == ravlon.BusFault.NO_ADAPTER
    assert ravlon.bus_fault_of(ravlon.Status.Failed) == ravlon.BusFault.FAILED
    assert ravlon.bus_fault_of(ravlon.Status.Busy) == ravlon.BusFault.ADAPTER_BUSY
