"""Threads: the GIL is released during exchanges; two threads on two server objects work."""

import threading

import pytest

import ravlon


def test_two_threads_on_two_buses_read_their_own_devices():
    boards = ["device 0xB0\n  word 0x88 0x1111 ro\n", "device 0xB0\n  word 0x88 0x2222 ro\n"]
    results = {}
    errors = []

    def work(index):
        try:
            sim = ravlon.SimulatedAdapter(boards[index])
            with ravlon.SMBus(sim) as bus:
                results[index] = {bus.read_word_data(0x58, 0x88) for _ in range(2000)}
        except BaseException as e:  # reported by the main thread
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    assert not errors
    assert results == {0: {0x1111}, 1: {0x2222}}


def test_gil_is_released_while_the_adapter_works():
    # The frame takes a second; were the GIL held meanwhile, the main thread
    # could not run until the read had returned and set `finished`.
    sim = ravlon.SimulatedAdapter()
    bus = ravlon.SMBus(sim)
    sim.set_frame_delay(1.0)
    started, finished = threading.Event(), threading.Event()
    value = []

    def read():
        started.set()
        value.append(bus.read_word_data(0x58, 0x88))
        finished.set()

    reader = threading.Thread(target=read)
    reader.start()
    started.wait()
    finished.wait(timeout=0.2)
    ran_during_read = not finished.is_set()
    reader.join(timeout=10)
    assert ran_during_read
    assert value == [0xD300]
    bus.close()


def test_closing_a_bus_while_another_thread_reads_it():
    sim = ravlon.SimulatedAdapter()
    bus = ravlon.SMBus(sim)
    sim.set_frame_delay(0.3)
    started = threading.Event()
    outcome = []

    def read():
        started.set()
        try:
            outcome.append(bus.read_word_data(0x58, 0x88))
        except (OSError, ValueError) as e:  # closed under it: an error, never a crash
            outcome.append(e)

    reader = threading.Thread(target=read)
    reader.start()
    started.wait()
    bus.close()
    reader.join(timeout=10)
    assert len(outcome) == 1
    with pytest.raises(ValueError, match="closed"):
        bus.read_word_data(0x58, 0x88)


def test_exclusive_keeps_other_threads_out_between_operations():
    # Thread B tries to move PAGE while thread A holds the bus between its PAGE write
    # and its read: B's write waits, so A reads the page it selected.
    sim = ravlon.SimulatedAdapter()
    a_bus, b_bus = ravlon.SMBus(sim), ravlon.SMBus(sim)
    inside, b_started = threading.Event(), threading.Event()
    seen = []

    def other():
        inside.wait()
        b_started.set()
        b_bus.write_byte_data(0x58, 0x00, 0)  # PAGE 0, waits for A's hold to end

    b = threading.Thread(target=other)
    b.start()
    with a_bus.exclusive():
        a_bus.write_byte_data(0x58, 0x00, 1)
        inside.set()
        b_started.wait()
        threading.Event().wait(0.2)  # B is blocked on the lock meanwhile
        seen.append(a_bus.read_byte_data(0x58, 0x00))
        seen.append(a_bus.read_word_data(0x58, 0x8B))
    b.join(timeout=10)
    assert seen == [1, sim.device(0xB0).value(0x8B, page=1)]
    assert sim.device(0xB0).page == 0  # B's write came after


def test_exclusive_work_result_and_exception(ravlon_sim):
    server = ravlon.Ravlon(ravlon_sim)
    server.OpenPort()
    kind = ravlon.BusProtocol.ReadWriteWord
    assert server.exclusive(lambda s: s.get_Data(kind, 0x88, 0xB0)) == (ravlon.Status.Successful, 0xD300)
    with pytest.raises(KeyError):
        server.exclusive(lambda s: {}["missing"])
    # The hold ended with the exception: another thread's operation runs.
    result = []
    t = threading.Thread(target=lambda: result.append(server.get_Data(kind, 0x88, 0xB0)))
    t.start()
    t.join(timeout=10)
    assert result == [(ravlon.Status.Successful, 0xD300)]
    hold = ravlon.ExclusiveBus(server)
    with hold as held:
        assert held is server
        with ravlon.ExclusiveBus(server):  # holds nest within a thread
            assert server.get_Data(kind, 0x88, 0xB0)[0] == ravlon.Status.Successful
        with pytest.raises(ValueError, match="already held"):
            hold.__enter__()
