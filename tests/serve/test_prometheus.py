"""A real Prometheus scrapes `ravlon serve` on the simulated board; its HTTP
API answers with the simulator's values."""
import contextlib
import json
import os
import shutil
import subprocess
import tempfile
import urllib.parse
import urllib.request

import pytest

from conftest import Serve, free_port, stop, wait_until

PROMETHEUS = shutil.which("prometheus") or "/usr/bin/prometheus"


def query(port, expression):
    url = "http://127.0.0.1:%d/api/v1/query?%s" % (port, urllib.parse.urlencode({"query": expression}))
    try:
        with urllib.request.urlopen(url, timeout=5) as answer:
            body = json.load(answer)
    except OSError:
        return None
    if body.get("status") != "success":
        return None
    return {json.dumps(r["metric"], sort_keys=True): float(r["value"][1]) for r in body["data"]["result"]}


@contextlib.contextmanager
def prometheus_of(serve):
    """A Prometheus on a free loopback port scraping `serve`; yields its port."""
    folder = tempfile.mkdtemp(prefix="ravlon-prometheus-")
    config = os.path.join(folder, "prometheus.yml")
    with open(config, "w") as f:
        f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                "scrape_configs:\n  - job_name: ravlon\n    static_configs:\n"
                "      - targets: ['127.0.0.1:%d']\n" % serve.port)
    port = free_port()
    prometheus = subprocess.Popen(
        [PROMETHEUS, "--config.file=" + config, "--storage.tsdb.path=" + os.path.join(folder, "data"),
         "--web.listen-address=127.0.0.1:%d" % port, "--log.level=warn"],
        stdout=subprocess.DEVNULL, stderr=open(os.path.join(folder, "prometheus.log"), "w"))
    try:
        yield port
    finally:
        stop(prometheus)
        shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def scraped():
    serve = Serve("--interval", "200ms")
    try:
        with prometheus_of(serve) as port:
            yield port
    finally:
        serve.close()


def test_prometheus_scrapes_the_simulated_board(scraped):
    up = wait_until(lambda: query(scraped, 'up{job="ravlon"}'), timeout=90, what="the target scraped")
    assert list(up.values()) == [1.0]

    vout = wait_until(lambda: query(scraped, 'ravlon_vout_volts{address="0x58"}'), timeout=60,
                      what="ravlon_vout_volts scraped")
    by_page = {json.loads(k)["page"]: v for k, v in vout.items()}
    assert by_page["0"] == pytest.approx(1.199, abs=0.001)
    assert by_page["1"] == pytest.approx(3.301, abs=0.001)
    labels = json.loads(next(iter(vout)))
    assert labels["adapter"] == "sim" and labels["command"] == "READ_VOUT"

    assert query(scraped, 'ravlon_iout_amperes{address="0x5a",page="0"}') == {
        json.dumps({"__name__": "ravlon_iout_amperes", "adapter": "sim", "address": "0x5a",
                    "command": "READ_IOUT", "instance": "127.0.0.1:%s" % labels["instance"].split(":")[1],
                    "job": "ravlon", "page": "0"}, sort_keys=True): 8.0}
    temperatures = query(scraped, 'ravlon_temperature_celsius{command="READ_TEMPERATURE_1",address=~"0x58|0x5a|0x20"}')
    assert sorted(temperatures.values()) == [36.0, 38.0, 39.5, 41.0, 45.5]
    up = query(scraped, "ravlon_device_up")
    assert len(up) >= 3 and set(up.values()) == {1.0}
    # Who is who, joined to a reading on adapter and address.
    joined = query(scraped, 'ravlon_vout_volts{address="0x58",page="0"} * on (adapter, address) '
                            'group_left (model, serial) ravlon_device_info')
    assert [(json.loads(k)["model"], json.loads(k)["serial"], v) for k, v in joined.items()] == [
        ("KV-2R40", "SIM-000123", pytest.approx(1.199, abs=0.001))]
    assert list(query(scraped, 'ravlon_alerts_total{address="0x58"}').values()) == [0.0]
    flags = query(scraped, 'ravlon_status_flag{flag="VOUT_OV_FAULT",address="0x58"}')
    assert flags and set(flags.values()) == {0.0}
    # Counters and the histogram work with Prometheus' functions.
    wait_until(lambda: any(v > 0 for v in (query(scraped, "rate(ravlon_serve_polls_total[5s])") or {}).values()),
               timeout=30, what="a rate of polls")
    quantile = query(scraped, "histogram_quantile(0.5, rate(ravlon_serve_poll_duration_seconds_bucket[5s]))")
    assert quantile and 0 < list(quantile.values())[0] < 1


def test_prometheus_tells_several_adapters_apart():
    serve = Serve("--interval", "200ms", adapters=["sim:left", "sim:right"])
    try:
        with prometheus_of(serve) as port:
            # A scrape that took the exposition: families of both adapters in one.
            up = wait_until(lambda: query(port, 'up{job="ravlon"}'), timeout=90, what="the target scraped")
            assert list(up.values()) == [1.0]
            adapters = wait_until(lambda: query(port, "ravlon_adapter_up"), timeout=60, what="the adapters")
            assert {json.loads(k)["adapter"]: v for k, v in adapters.items()} == {"left": 1.0, "right": 1.0}
            vout = wait_until(lambda: query(port, 'ravlon_vout_volts{address="0x58",page="1"}'), timeout=60,
                              what="ravlon_vout_volts scraped")
            assert {json.loads(k)["adapter"]: round(v, 3) for k, v in vout.items()} == {"left": 3.301,
                                                                                          "right": 3.301}
            wait_until(lambda: len(query(port, "rate(ravlon_serve_polls_total[5s]) > 0") or {}) == 2,
                       timeout=30, what="both adapters polled")
    finally:
        serve.close()
