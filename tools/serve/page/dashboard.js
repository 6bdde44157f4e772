// The dashboard: one card per device page with its current values, status
// flags and a live plot per reading. The history fills the plots at load;
// after that every poll arrives as a server-sent event.
(function () {
  "use strict";

  const token = new URLSearchParams(location.hash.slice(1)).get("token") || "";
  const cards = new Map();   // "0xb0/1" -> card
  const series = new Map();  // "0xb0/1/READ_VOUT" -> [[Date, value], ...]
  let windowLength = 300;
  let lastSequence = 0;

  const el = (tag, cls, text) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  };
  const unitText = (unit) => (unit === "C" ? "°C" : unit);
  const shortLabel = (label) => label.replace(/\(.*\)$/, "");
  const pageKey = (address, page) => address + "/" + (page === null ? "-" : page);

  function appendPoint(key, time, value) {
    let points = series.get(key);
    if (!points) series.set(key, (points = []));
    points.push([time, value]);
    if (points.length > windowLength) points.splice(0, points.length - windowLength);
  }

  function makeCard(address, page) {
    const card = el("section", "card");
    card.dataset.key = pageKey(address, page);
    const title = el("h2");
    title.append(el("span", "", address + (page === null ? "" : " page " + page)));
    const state = el("span", "state", "up");
    title.append(state);
    const error = el("div", "error");
    const values = el("div", "values");
    const flags = el("div", "flags");
    const writes = el("div", "writes");
    const plots = el("div", "plots");
    card.append(title, error, values, flags, writes, plots);
    document.getElementById("devices").append(card);
    const c = { card, state, error, values, flags, writes, plots, graphs: new Map(), address, page };
    cards.set(card.dataset.key, c);
    return c;
  }

  function showValues(c, readings) {
    c.values.replaceChildren();
    for (const r of readings) {
      const v = el("span", "value");
      v.dataset.command = r.command;
      v.append(el("span", "", shortLabel(r.label) + " "), el("b", "", r.text),
               el("span", "", " " + (r.value === null ? "" : unitText(r.unit))));
      c.values.append(v);
    }
  }

  function showFlags(c, status) {
    c.flags.replaceChildren();
    if (status.register === null) {
      c.flags.append(el("span", "flag", "status not read"));
      return;
    }
    for (const f of status.flags) {
      // Detail registers' flags carry their register's name: VOUT·VOUT_OV_FAULT.
      const detail = f.register !== status.register ? f.register.replace(/^STATUS_/, "") + "·" : "";
      const chip = el("span", "flag " + f.severity + (f.set ? " active" : ""), detail + f.name);
      chip.dataset.flag = f.register + "." + f.name;
      chip.title = f.register + " " + f.name + " (" + f.severity + ")" + (f.set ? ": set" : "");
      c.flags.append(chip);
    }
  }

  function showPlots(c, readings) {
    for (const r of readings) {
      if (r.value === null) continue;
      let g = c.graphs.get(r.series);
      const data = series.get(r.series) || [];
      if (!g) {
        const box = el("div");
        const title = el("div", "plot-title", shortLabel(r.label) + " (" + unitText(r.unit) + ")");
        const plot = el("div", "plot");
        plot.dataset.series = r.series;
        box.append(title, plot);
        c.plots.append(box);
        g = new Dygraph(plot, data, {
          labels: ["time", shortLabel(r.label)],
          legend: "never",
          axisLabelFontSize: 10,
          yAxisLabelWidth: 44,
          strokeWidth: 1.5,
          colors: ["#1565c0"],
          includeZero: false,
        });
        c.graphs.set(r.series, g);
      } else if (data.length > 0) {
        g.updateOptions({ file: data });
      }
    }
  }

  function showWrites(c, writes) {
    if (c.writes.dataset.ready) return;
    c.writes.dataset.ready = "1";
    if (!writes || !token) return;
    const result = el("span", "write-result");
    const send = (action, fields) => {
      const body = new URLSearchParams({ address: c.address, ...fields });
      if (c.page !== null) body.set("page", c.page);
      fetch("/api/write/" + action, {
        method: "POST",
        headers: { Authorization: "Bearer " + token },
        body,
      }).then((r) => r.text()).then((t) => { result.textContent = t.trim(); })
        .catch((e) => { result.textContent = String(e); });
    };
    const volts = el("input");
    volts.type = "number";
    volts.step = "0.001";
    volts.placeholder = "volts";
    const button = (label, action, fields) => {
      const b = el("button", "", label);
      b.addEventListener("click", () => send(action, typeof fields === "function" ? fields() : fields));
      return b;
    };
    c.writes.append(volts, button("Set VOUT", "vout", () => ({ volts: volts.value })),
                    button("Clear faults", "clear-faults", {}),
                    button("On", "operation", { state: "on" }),
                    button("Off", "operation", { state: "off" }), result);
  }

  function showAdapter(sample) {
    const a = sample.adapter;
    const box = document.getElementById("adapter");
    box.classList.toggle("down", !a.connected);
    box.textContent = a.connected
      ? a.name + " · " + a.description
      : "adapter not connected: " + a.message + " (retrying in " + Math.round(a.retry_seconds) + " s)";
    document.getElementById("mode").textContent =
      !sample.writes ? "read-only" : token ? "writes allowed" : "writes allowed (open the link with the token)";
  }

  function render(sample) {
    showAdapter(sample);
    const seen = new Set();
    for (const d of sample.devices) {
      for (const p of d.pages) {
        const key = pageKey(d.address, p.page);
        seen.add(key);
        const c = cards.get(key) || makeCard(d.address, p.page);
        c.card.classList.remove("down");
        c.state.textContent = "up";
        c.error.textContent = "";
        showValues(c, p.readings);
        showFlags(c, p.status);
        showWrites(c, sample.writes);
        showPlots(c, p.readings);
      }
      if (!d.up) {
        let any = false;
        for (const c of cards.values()) {
          if (c.address !== d.address) continue;
          any = true;
          c.card.classList.add("down");
          c.state.textContent = "down";
          c.error.textContent = d.error;
        }
        if (!any) {
          const c = makeCard(d.address, null);
          c.card.classList.add("down");
          c.state.textContent = "down";
          c.error.textContent = d.error;
        }
      }
    }
    if (sample.devices.length === 0 && sample.adapter.connected) {
      setNotice("no device answers on the bus");
    } else if (document.getElementById("notice").dataset.kind === "devices") {
      setNotice("");
    }
    const when = new Date(sample.time).toLocaleTimeString();
    document.getElementById("footer").textContent =
      "poll " + sample.sequence + " at " + when + ", " + (sample.poll_seconds * 1000).toFixed(1) +
      " ms; window " + windowLength + " polls";
  }

  function setNotice(text, kind) {
    const n = document.getElementById("notice");
    n.hidden = !text;
    n.textContent = text;
    n.dataset.kind = text ? kind || "devices" : "";
  }

  function take(sample) {
    if (sample.sequence <= lastSequence) return;
    lastSequence = sample.sequence;
    const time = new Date(sample.time);
    for (const d of sample.devices) {
      for (const p of d.pages) {
        for (const r of p.readings) if (r.value !== null) appendPoint(r.series, time, r.value);
      }
    }
    render(sample);
  }

  function listen() {
    const events = new EventSource("/api/events");
    events.addEventListener("sample", (e) => {
      if (document.getElementById("notice").dataset.kind === "stream") setNotice("");
      take(JSON.parse(e.data));
    });
    events.onerror = () => setNotice("connection to the server lost; reconnecting…", "stream");
  }

  fetch("/api/history")
    .then((r) => r.json())
    .then((h) => {
      windowLength = h.capacity;
      for (const s of h.samples) {
        const time = new Date(s.time);
        for (const [key, value] of Object.entries(s.values)) appendPoint(key, time, value);
        lastSequence = Math.max(lastSequence, s.sequence);
      }
      return fetch("/api/sample");
    })
    .then((r) => (r.ok ? r.json() : null))
    .then((sample) => {
      if (sample && sample.sequence > lastSequence) take(sample);
      else if (sample) render(sample);
    })
    .catch(() => {})
    .finally(listen);
})();
