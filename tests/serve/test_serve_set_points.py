"""VOUT set-points written through `ravlon serve` on the simulated default board follow the one
set-point rule: the nearest carried value is written and the reply says which; a value the format
misses by more than 1 %, or one above VOUT_MAX, is refused with nothing written."""
import re
import urllib.error
import urllib.parse
import urllib.request

import pytest

from conftest import Serve


@pytest.fixture(scope="module")
def serve():
    server = Serve("--allow-writes", "--interval", "200ms")
    token = [line for line in server.lines if "token" in line][0].split()[-1]
    yield server, {"Authorization": "Bearer " + token}
    server.close()


def write_vout(serve, volts, address="0x58"):
    server, headers = serve
    request = urllib.request.Request(server.url + "api/write/vout", headers=headers, method="POST",
                                     data=urllib.parse.urlencode({"address": address, "page": "0",
                                                                  "volts": volts}).encode())
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.status, answer.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def read_back(text):
    return re.search(r"reads back (0x[0-9a-f]{4})", text).group(1)


# 0x58 page 0: VOUT_MODE 0x17 (linear, exponent -9: steps of 1/512 V).
@pytest.mark.parametrize("volts,word,said", [
    ("1.25", "0x0280", "set to 1.25 V (0x0280)"),
    ("1.2", "0x0266", "set to 1.19921875 V (0x0266): 1.2 V is not a step of this VOUT_MODE "
                      "(0.001953125 V): writing 1.19921875 V"),
    ("1.1", "0x0233", "1.1 V is not a step of this VOUT_MODE (0.001953125 V): writing 1.099609375 V"),
], ids=["a step", "between steps", "between steps, rounded down"])
def test_the_nearest_step_is_written_and_the_reply_names_it(serve, volts, word, said):
    status, text = write_vout(serve, volts)
    assert status == 200, text
    assert said in text
    assert read_back(text) == word
    if word == "0x0280":
        assert "not a step" not in text


@pytest.mark.parametrize("volts,reason", [
    ("0.0012", "0.0012 V is not a step of this VOUT_MODE (0.001953125 V): the nearest, 0.001953125 V, "
               "misses it by 62.8 %"),
    ("60", "above VOUT_MAX"),
], ids=["misses by more than 1 %", "above VOUT_MAX"])
def test_refused_set_points_write_nothing(serve, volts, reason):
    status, before = write_vout(serve, "1.25")
    assert status == 200, before
    status, text = write_vout(serve, volts)
    assert status == 409, text
    assert reason in text
    status, after = write_vout(serve, "1.25")
    assert read_back(after) == read_back(before) == "0x0280", "the refused value never reached the device"
