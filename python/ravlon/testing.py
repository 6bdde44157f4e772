"""pytest fixtures for scripts that use Ravlon: a simulated adapter and a bus on it.

Enable them with ``pytest_plugins = ["ravlon.testing"]`` in a conftest.py (a
pip-installed package registers them by itself)::

    def test_vin(ravlon_bus, ravlon_sim):
        assert ravlon_bus.read_word_data(0x58, 0x88) == 0xD300
        assert "S B0 W A 88" in ravlon_sim.transcript()

``ravlon_sim`` is a :class:`ravlon.SimulatedAdapter` with the ready board
(``ravlon.default_board_text()``) and its transcript on; a test marked
``@pytest.mark.ravlon_board(text)`` or ``@pytest.mark.ravlon_board(path=...)``
gets that board instead. ``ravlon_bus`` is a :class:`ravlon.SMBus` open on it.
"""

from __future__ import annotations

from typing import Iterator

import pytest

from ._ravlon import SimulatedAdapter
from ._smbus import SMBus


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line(
        "markers", "ravlon_board(text=None, path=None): the board the ravlon_sim fixture simulates")


@pytest.fixture
def ravlon_sim(request: pytest.FixtureRequest) -> SimulatedAdapter:
    """A simulated adapter with the ready board (or the test's ravlon_board), transcript on."""
    marker = request.node.get_closest_marker("ravlon_board")
    if marker is None:
        sim = SimulatedAdapter()
    elif marker.kwargs.get("path") is not None:
        sim = SimulatedAdapter.from_file(str(marker.kwargs["path"]))
    else:
        text = marker.args[0] if marker.args else marker.kwargs.get("text", "")
        sim = SimulatedAdapter(text)
    sim.enable_transcript()
    return sim


@pytest.fixture
def ravlon_bus(ravlon_sim: SimulatedAdapter) -> Iterator[SMBus]:
    """An SMBus open on ravlon_sim, closed after the test."""
    with SMBus(ravlon_sim) as bus:
        yield bus
