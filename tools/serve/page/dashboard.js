// The dashboard: a banner of what is wrong, then one card per device page
// with who the device is, its current values, the status flags that are
// set, a plot per reading with the device's limits drawn on it, the writes
// (each confirmed first) and the page's event log. The history fills the
// plots at load; after that every poll arrives as a server-sent event.
(function () {
  "use strict";

  const token = new URLSearchParams(location.hash.slice(1)).get("token") || "";
  const cards = new Map();   // "sim/0x58/1" -> card
  const series = new Map();  // "sim/0x58/1/READ_VOUT" -> [[Date, value], ...]
  const events = new Map();  // event id -> event, the last kEventsKept
  const kEventsKept = 1000;
  let newestEvent = 0;
  const kEventsShown = 50;   // per card
  let windowLength = 300;
  const lastSequence = new Map();  // adapter -> the sequence of its last poll shown
  const sections = new Map();      // adapter -> its section of the page, which holds its cards
  let severalAdapters = false;

  const severityIcon = { fault: "✖", warning: "⚠", info: "ℹ", summary: "ℹ", ok: "✓", unknown: "?", up: "●", down: "○" };
  const severityWord = { fault: "FAULT", warning: "WARN", info: "info", summary: "info", ok: "ok", unknown: "unknown" };
  const rank = { fault: 3, warning: 2, summary: 1, info: 0, unknown: 0 };

  const el = (tag, cls, text) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  };
  const unitText = (unit) => (unit === "C" ? "°C" : unit);
  const shortLabel = (label) => label.replace(/\(.*\)$/, "");
  const pageKey = (adapter, address, page) => adapter + "/" + address + "/" + (page === null ? "-" : page);
  const cardId = (key) => "card-" + key.replace(/[^0-9a-zA-Z-]/g, "-");
  const sectionId = (adapter) => "adapter-" + adapter.replace(/[^0-9a-zA-Z-]/g, "-");
  // The adapter is named once several are served.
  const where = (adapter, address, page) =>
    (severalAdapters ? adapter + " " : "") + address + (page === null ? "" : " page " + page);
  const clock = (ms) => new Date(ms).toLocaleTimeString([], { hour12: false });
  const badge = (kind, text) => el("span", "sev " + kind, (severityIcon[kind] || "") + " " + text);

  // Digits enough to tell the axis' labels apart.
  function digitsFor(span) {
    if (!(span > 0)) return 3;
    return Math.max(0, Math.min(4, Math.ceil(-Math.log10(span / 4))));
  }

  function appendPoint(key, time, value) {
    let points = series.get(key);
    if (!points) series.set(key, (points = []));
    points.push([time, value]);
    if (points.length > windowLength) points.splice(0, points.length - windowLength);
  }

  // --- cards ---------------------------------------------------------------

  function makeCard(adapter, address, page) {
    const key = pageKey(adapter, address, page);
    const card = el("section", "card");
    card.dataset.key = key;
    card.dataset.adapter = adapter;
    card.id = cardId(key);
    card.tabIndex = -1;
    const title = el("h2");
    const name = el("span", "name", address);
    const place = el("span", "where", where(adapter, address, page));
    const link = el("span", "link");
    const health = el("span", "health");
    title.append(name, place, link, health);
    const meta = el("div", "meta");
    const error = el("div", "error");
    const values = el("div", "values");
    const flags = el("div", "flags set-flags");
    const allFlags = el("details", "all-flags");
    const allSummary = el("summary", "", "all flags");
    const allList = el("div", "flags");
    allFlags.append(allSummary, allList);
    const writes = el("div", "writes");
    const plots = el("div", "plots");
    const tools = el("div", "tools");
    const csv = el("button", "csv", "Download CSV");
    csv.type = "button";
    tools.append(csv);
    const log = el("details", "log");
    const logSummary = el("summary", "", "event log");
    const logList = el("ol");
    log.append(logSummary, logList);
    card.append(title, meta, error, values, flags, allFlags, writes, plots, tools, log);
    adapterSection(adapter).cards.append(card);
    const c = { key, card, name, link, health, meta, error, values, flags, allSummary, allList, writes, plots,
                logSummary, logList, graphs: new Map(), plotDivs: new Map(), hover: new Map(), limits: new Map(), units: new Map(), adapter,
                address, page, device: address };
    csv.addEventListener("click", () => downloadCsv(c));
    cards.set(key, c);
    return c;
  }

  function showIdentity(c, identity) {
    const parts = [identity.mfr_id, identity.model].filter((t) => t);
    const text = parts.join(" ") + (identity.revision ? " rev " + identity.revision : "");
    c.name.textContent = text || c.address;
    c.device = text || c.address;
  }

  function showState(c, up, worst, error) {
    const health = !up ? "unknown" : worst === "fault" || worst === "warning" ? worst : "ok";
    c.card.classList.toggle("down", !up);
    c.card.classList.toggle("health-fault", up && health === "fault");
    c.card.classList.toggle("health-warning", up && health === "warning");
    c.link.replaceChildren(badge(up ? "up" : "down", up ? "up" : "down"));
    c.link.title = up ? "the device answers" : "the device does not answer";
    c.health.replaceChildren(badge(health, severityWord[health]));
    c.health.title = up ? "health: " + severityWord[health] : "health unknown while the device is down";
    c.card.dataset.health = health;
    c.error.textContent = error || "";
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

  function chip(c, f, status) {
    // Detail registers' flags carry their register's name: VOUT·VOUT_OV_FAULT.
    const detail = f.register !== status.register ? f.register.replace(/^STATUS_/, "") + "·" : "";
    const icon = f.set ? (severityIcon[f.severity] || "") + " " : "";
    const e = el("span", "flag " + f.severity + (f.set ? " active" : ""), icon + detail + f.name);
    e.dataset.flag = f.register + "." + f.name;
    e.title = f.register + " " + f.name + " (" + f.severity + ")" + (f.set ? ": set" : ": clear") +
      (f.since ? " since " + new Date(f.since).toISOString() : "");
    return e;
  }

  // The flags that are set, each once (a detail register's flag before
  // STATUS_WORD's bit of the same name); every flag behind "all flags".
  function showFlags(c, status) {
    c.flags.replaceChildren();
    c.allList.replaceChildren();
    if (status.register === null) {
      c.flags.append(el("span", "none", "status not read"));
      c.allSummary.textContent = "all flags";
      return;
    }
    const shown = new Set();
    for (const f of status.flags) {
      c.allList.append(chip(c, f, status));
      if (!f.set || f.severity === "summary" || shown.has(f.name)) continue;
      shown.add(f.name);
      c.flags.append(chip(c, f, status));
    }
    if (shown.size === 0) c.flags.append(el("span", "none", "no flags set"));
    c.allSummary.textContent = "all flags (" + status.flags.length + ")";
  }

  // --- plots ---------------------------------------------------------------

  const limitStyle = {
    fault: { colour: "#b3261e", dash: [], width: 1.5 },
    warning: { colour: "#b08600", dash: [5, 4], width: 1.5 },
  };
  const limitName = (command) =>
    command.replace(/_LIMIT$/, "").replace(/^(VOUT|VIN|IOUT|IIN|POUT|PIN)_/, "").replace(/_/g, " ").toLowerCase();

  // The data's range, widened so that a steady rail is not a flat line on
  // one label, and so that the limit nearest to the data is always in view.
  function valueRange(points, limits) {
    let low = Infinity;
    let high = -Infinity;
    for (const p of points) {
      if (p[1] < low) low = p[1];
      if (p[1] > high) high = p[1];
    }
    if (!isFinite(low)) return null;
    const least = Math.max(Math.abs(high) * 0.004, 0.01);
    if (high - low < least) {
      const middle = (high + low) / 2;
      low = middle - least / 2;
      high = middle + least / 2;
    }
    let nearest = null;
    for (const l of limits) {
      const distance = l.value > high ? l.value - high : l.value < low ? low - l.value : 0;
      if (nearest === null || distance < nearest.distance) nearest = { value: l.value, distance };
    }
    if (nearest) {
      low = Math.min(low, nearest.value);
      high = Math.max(high, nearest.value);
    }
    const pad = (high - low) * 0.08;
    return [low - pad, high + pad];
  }

  function drawLimits(c, seriesKey, canvas, area, g) {
    const limits = c.limits.get(seriesKey) || [];
    const unit = c.units.get(seriesKey) || "";
    const [low, high] = g.yAxisRange();
    canvas.save();
    canvas.font = "10px system-ui, sans-serif";
    canvas.textAlign = "right";
    for (const l of limits) {
      if (l.value < low || l.value > high) continue;
      const style = limitStyle[l.severity] || limitStyle.warning;
      const y = Math.round(g.toDomYCoord(l.value)) + 0.5;
      canvas.strokeStyle = style.colour;
      canvas.fillStyle = style.colour;
      canvas.lineWidth = style.width;
      canvas.setLineDash(style.dash);
      canvas.beginPath();
      canvas.moveTo(area.x, y);
      canvas.lineTo(area.x + area.w, y);
      canvas.stroke();
      const label = limitName(l.command) + " " + l.value.toFixed(digitsFor(high - low)) + " " + unit;
      // Beside the line on the side away from the data, unless that falls outside the plot.
      let textY = l.side === "upper" ? y - 3 : y + 11;
      if (textY - 10 < area.y) textY = y + 11;
      if (textY > area.y + area.h) textY = y - 3;
      canvas.fillText(label, area.x + area.w - 2, textY);
    }
    canvas.restore();
  }

  function makeGraph(c, r, data) {
    const box = el("div", "plot-box");
    const unit = unitText(r.unit);
    const title = el("div", "plot-title", shortLabel(r.label) + " (" + unit + ")");
    const plot = el("div", "plot");
    plot.dataset.series = r.series;
    c.plotDivs.set(r.series, plot);
    box.append(title, plot);
    c.plots.append(box);
    const name = shortLabel(r.label);
    const axisDigits = () => {
      const g = c.graphs.get(r.series);
      const range = g ? g.yAxisRange() : [0, 0];
      return digitsFor(range[1] - range[0]);
    };
    return new Dygraph(plot, data, {
      labels: ["time", name],
      legend: "follow",
      legendFormatter: (d) => {
        if (d.x === undefined || d.x === null) return "";
        const s = d.series[0];
        const value = s && s.y !== undefined && s.y !== null ? s.y.toFixed(Math.max(3, axisDigits())) : "–";
        return new Date(d.x).toLocaleTimeString([], { hour12: false }) + " · " + name + " " + value + " " + unit;
      },
      axisLabelFontSize: 10,
      yAxisLabelWidth: 64,
      strokeWidth: 1.5,
      colors: ["#1565c0"],
      includeZero: false,
      valueRange: valueRange(data, c.limits.get(r.series) || []),
      axes: {
        y: { pixelsPerLabel: 18, axisLabelFormatter: (v) => v.toFixed(axisDigits()) + " " + unit },
        x: { pixelsPerLabel: 70 },
      },
      underlayCallback: (canvas, area, g) => drawLimits(c, r.series, canvas, area, g),
      // Where the pointer rests, so that the value under it stays shown
      // when the next poll redraws the plot.
      highlightCallback: (event, x, points, row) => {
        const g = c.graphs.get(r.series);
        if (g) c.hover.set(r.series, g.eventToDomCoords(event)[0]);
      },
      unhighlightCallback: () => c.hover.delete(r.series),
    });
  }

  function showLimits(c, page) {
    c.limits.clear();
    for (const l of page.limits || []) {
      const key = pageKey(c.adapter, c.address, c.page) + "/" + l.reading;
      if (!c.limits.has(key)) c.limits.set(key, []);
      c.limits.get(key).push(l);
    }
  }

  function showPlots(c, readings) {
    for (const r of readings) {
      if (r.value === null) continue;
      c.units.set(r.series, unitText(r.unit));
      const data = series.get(r.series) || [];
      const g = c.graphs.get(r.series);
      if (!g) {
        c.graphs.set(r.series, makeGraph(c, r, data));
      } else if (data.length > 0) {
        g.updateOptions({ file: data, valueRange: valueRange(data, c.limits.get(r.series) || []) });
        if (c.hover.has(r.series)) g.setSelection(g.findClosestRow(c.hover.get(r.series)));
      }
      // What the plot shows, for a look from outside (the tests, a script).
      const shown = c.graphs.get(r.series);
      const plot = c.plotDivs.get(r.series);
      plot.dataset.range = shown.yAxisRange().join(",");
      plot.dataset.limits = (c.limits.get(r.series) || []).map((l) => l.command + "=" + l.value).join(",");
    }
  }

  // --- writes --------------------------------------------------------------

  // Opens the dialog with `question`; `then` runs only when confirmed.
  function confirmWrite(question, then) {
    const dialog = document.getElementById("confirm");
    document.getElementById("confirm-text").textContent = question;
    dialog.returnValue = "";
    dialog.onclose = () => {
      dialog.onclose = null;
      if (dialog.returnValue === "ok") then();
    };
    dialog.showModal();
    document.getElementById("confirm-cancel").focus();
  }

  function showWrites(c, writes) {
    if (c.writes.dataset.ready) return;
    c.writes.dataset.ready = "1";
    if (!writes || !token) return;
    const result = el("span", "write-result");
    const send = (action, fields) => {
      const body = new URLSearchParams({ adapter: c.adapter, address: c.address, ...fields });
      if (c.page !== null) body.set("page", c.page);
      result.textContent = "writing…";
      result.classList.remove("failed");
      fetch("/api/write/" + action, {
        method: "POST",
        headers: { Authorization: "Bearer " + token },
        body,
      }).then((r) => r.text().then((t) => {
        result.textContent = (r.ok ? "✓ " : "✖ ") + t.trim();
        result.classList.toggle("failed", !r.ok);
      })).catch((e) => {
        result.textContent = "✖ " + String(e);
        result.classList.add("failed");
      });
    };
    const at = () => c.device + " (" + where(c.adapter, c.address, c.page) + ")";
    const button = (label, action, fields, question) => {
      const b = el("button", "", label);
      b.type = "button";
      b.dataset.action = action + (fields && fields.state ? ":" + fields.state : "");
      b.addEventListener("click", () => {
        const f = typeof fields === "function" ? fields() : fields;
        if (!f) return;
        confirmWrite(question(f), () => send(action, f));
      });
      return b;
    };
    const volts = el("input");
    volts.type = "number";
    volts.step = "0.001";
    volts.placeholder = "volts";
    volts.setAttribute("aria-label", "VOUT set-point in volts");
    const setPoint = () => {
      if (volts.value === "" || !isFinite(Number(volts.value))) {
        result.textContent = "✖ enter the set-point in volts first";
        result.classList.add("failed");
        return null;
      }
      return { volts: volts.value };
    };
    const group = (...items) => {
      const g = el("span", "group");
      g.append(...items);
      return g;
    };
    c.writes.append(
      group(volts, button("Set VOUT", "vout", setPoint, (f) => "Set VOUT_COMMAND to " + f.volts + " V at " + at() + "?")),
      group(button("On", "operation", { state: "on" }, () => "Turn the output ON at " + at() + "?"),
            button("Off", "operation", { state: "off" }, () => "Turn the output OFF at " + at() + "?")),
      group(el("span", "", "margin"),
            ...["low", "nominal", "high"].map((m) => button(m, "margin", { state: m },
              () => "Set the margin to " + m.toUpperCase() + " at " + at() + "?"))),
      button("Clear faults", "clear-faults", {}, () => "Clear the faults (CLEAR_FAULTS) at " + at() + "?"),
      result);
  }

  // --- history out -----------------------------------------------------------

  const csvCell = (text) => (/[",\n]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text);

  // The window the card shows: one row per poll, one column per reading.
  function csvOf(c) {
    const keys = [...c.graphs.keys()];
    const rows = new Map();
    keys.forEach((key, column) => {
      for (const [time, value] of series.get(key) || []) {
        const ms = time.getTime();
        if (!rows.has(ms)) rows.set(ms, new Array(keys.length).fill(""));
        rows.get(ms)[column] = String(value);
      }
    });
    const heading = ["time", ...keys.map((k) => k.split("/").pop() + " (" + (c.units.get(k) || "") + ")")];
    const lines = [heading.map(csvCell).join(",")];
    for (const ms of [...rows.keys()].sort((a, b) => a - b)) {
      lines.push([new Date(ms).toISOString(), ...rows.get(ms)].map(csvCell).join(","));
    }
    return lines.join("\n") + "\n";
  }

  function downloadCsv(c) {
    const blob = new Blob([csvOf(c)], { type: "text/csv" });
    const a = el("a");
    a.href = URL.createObjectURL(blob);
    a.download = "ravlon-" + c.address + (c.page === null ? "" : "-page" + c.page) + ".csv";
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  }

  // --- events ----------------------------------------------------------------

  function takeEvents(list) {
    let late = false;
    for (const e of list || []) {
      if (events.has(e.id)) continue;
      late = late || e.id < newestEvent;
      newestEvent = Math.max(newestEvent, e.id);
      events.set(e.id, e);
    }
    if (late) {
      const sorted = [...events.values()].sort((a, b) => a.id - b.id);
      events.clear();
      for (const e of sorted) events.set(e.id, e);
    }
    while (events.size > kEventsKept) events.delete(events.keys().next().value);
  }

  function showLog(c) {
    const mine = [];
    for (const e of events.values()) {
      if (e.adapter === c.adapter && e.address === c.address && (e.page === null || e.page === c.page)) mine.push(e);
    }
    const newest = mine.slice(-kEventsShown).reverse();
    c.logSummary.textContent = "event log (" + mine.length + ")";
    const top = newest.length ? String(newest[0].id) : "";
    if (c.logList.dataset.top === top) return;
    c.logList.dataset.top = top;
    c.logList.replaceChildren(...newest.map((e) => {
      const li = el("li", "event " + e.kind);
      const t = el("time", "", clock(e.time));
      t.dateTime = new Date(e.time).toISOString();
      const icon = e.severity === "fault" || e.severity === "warning" ? severityIcon[e.severity] + " " : "";
      li.append(t, " " + icon + e.kind + " " + e.text);
      return li;
    }));
  }

  // --- the banner --------------------------------------------------------------

  function showFaults(sample) {
    const entries = [];
    for (const a of sample.adapters) {
      if (a.connected) continue;
      entries.push({ key: null, adapter: a.name, severity: "fault", what: "adapter " + a.name,
                     names: ["not connected: " + a.message], since: null });
    }
    for (const d of sample.devices) {
      if (!d.up) {
        const whole = pageKey(d.adapter, d.address, null);
        entries.push({ key: cards.has(whole) ? whole : firstCard(d.adapter, d.address),
                       adapter: d.adapter, address: d.address, severity: "fault", what: where(d.adapter, d.address, null), names: ["device down: " + d.error],
                       since: null });
        continue;
      }
      for (const p of d.pages) {
        const raised = p.status.flags.filter((f) => f.set && (f.severity === "fault" || f.severity === "warning"));
        if (raised.length === 0) continue;
        raised.sort((a, b) => rank[b.severity] - rank[a.severity]);
        const names = [...new Set(raised.map((f) => f.name))];
        const since = Math.min(...raised.map((f) => f.since || Infinity));
        entries.push({ key: pageKey(d.adapter, d.address, p.page), adapter: d.adapter, address: d.address,
                       severity: raised[0].severity,
                       what: where(d.adapter, d.address, p.page), names, since: isFinite(since) ? since : null });
      }
    }
    // The devices that pulled SMBALERT# (answered the Alert Response Address)
    // and whose status has not read clear since: marked on the device's first
    // entry, or listed on their own where no flag of theirs is.
    for (const a of sample.alerts || []) {
      const alert = "SMBALERT# at " + clock(a.time) + ": " + a.status;
      const mine = entries.find((e) => e.adapter === a.adapter && e.address === a.address);
      if (mine) {
        mine.alert = alert;
      } else {
        entries.push({ key: firstCard(a.adapter, a.address), adapter: a.adapter, address: a.address,
                       severity: a.severity, what: where(a.adapter, a.address, null), names: [], since: a.time,
                       alert });
      }
    }
    entries.sort((a, b) => rank[b.severity] - rank[a.severity] || (a.since || 0) - (b.since || 0));
    const box = document.getElementById("faults");
    // Redrawn only when it changes, so that a link keeps its focus and hover.
    const signature = JSON.stringify(entries.map((e) => [e.key, e.adapter, e.what, e.severity, e.names, e.since, e.alert,
                                                           cards.has(e.key) && cards.get(e.key).device]));
    if (box.dataset.signature === signature) return;
    box.dataset.signature = signature;
    box.classList.toggle("quiet", entries.length === 0);
    box.classList.toggle("alarm", entries.some((e) => e.severity === "fault"));
    if (entries.length === 0) {
      box.replaceChildren(badge("ok", "no faults"));
      return;
    }
    const list = el("ul");
    for (const e of entries) {
      const li = el("li");
      li.dataset.key = e.key || "";
      li.dataset.adapter = e.adapter;
      li.dataset.severity = e.severity;
      const a = el("a");
      a.href = "#" + (e.key ? cardId(e.key) : sectionId(e.adapter));
      const c = cards.get(e.key);
      a.append(badge(e.severity, severityWord[e.severity]), el("b", "", e.what),
               el("span", "names", e.names.join(", ")));
      if (c && c.device !== c.address) a.append(el("span", "device", c.device));
      if (e.alert) a.append(el("span", "alert", e.alert));
      if (e.since) {
        const s = el("span", "since", "since " + clock(e.since));
        s.title = new Date(e.since).toISOString();
        a.append(s);
      }
      a.addEventListener("click", (event) => {
        event.preventDefault();
        if (e.key) goToCard(e.key);
        else goToSection(e.adapter);
      });
      li.append(a);
      list.append(li);
    }
    box.replaceChildren(list);
  }

  function firstCard(adapter, address) {
    for (const c of cards.values()) if (c.adapter === adapter && c.address === address) return c.key;
    return null;
  }

  function goToCard(key) {
    const c = cards.get(key);
    if (!c) return;
    for (const other of cards.values()) other.card.classList.remove("target");
    c.card.classList.add("target");
    c.card.scrollIntoView({ block: "start" });
    c.card.focus({ preventScroll: true });
  }

  // --- adapters --------------------------------------------------------------

  // One section per adapter, in the order the server lists them, titled by
  // its serial number (its name) and whether it is connected. With one
  // adapter the title stays hidden: the header tells the same.
  function adapterSection(name) {
    let s = sections.get(name);
    if (s) return s;
    const box = el("section", "adapter-section");
    box.dataset.adapter = name;
    box.id = sectionId(name);
    box.tabIndex = -1;
    box.setAttribute("aria-label", "adapter " + name);
    const title = el("h2", "adapter-title");
    const state = el("span", "state");
    const about = el("span", "about");
    title.append(el("span", "serial", name), state, about);
    const list = el("div", "cards");
    box.append(title, list);
    document.getElementById("devices").append(box);
    s = { box, state, about, cards: list };
    sections.set(name, s);
    return s;
  }

  function showSections(sample) {
    for (const a of sample.adapters) {
      const s = adapterSection(a.name);
      s.box.classList.toggle("down", !a.connected);
      s.state.replaceChildren(badge(a.connected ? "up" : "down", a.connected ? "up" : "down"));
      s.about.textContent = a.connected ? a.description
        : "not connected: " + a.message + " (retrying in " + Math.round(a.retry_seconds) + " s)";
    }
    document.getElementById("devices").classList.toggle("several", severalAdapters);
  }

  function goToSection(name) {
    const s = sections.get(name);
    if (!s) return;
    s.box.scrollIntoView({ block: "start" });
    s.box.focus({ preventScroll: true });
  }

  // --- rendering a poll ---------------------------------------------------------

  function showAdapter(sample) {
    const box = document.getElementById("adapter");
    box.classList.toggle("down", sample.adapters.some((a) => !a.connected));
    box.textContent = sample.adapters.map((a) => a.connected
      ? a.name + " · " + a.description
      : (severalAdapters ? a.name + ": " : "") + "adapter not connected: " + a.message +
        " (retrying in " + Math.round(a.retry_seconds) + " s)").join("  |  ");
    document.getElementById("mode").textContent =
      !sample.writes ? "read-only" : token ? "writes allowed" : "writes allowed (open the link with the token)";
  }

  function render(sample) {
    severalAdapters = sample.adapters.length > 1;
    showAdapter(sample);
    showSections(sample);
    takeEvents(sample.events);
    for (const d of sample.devices) {
      for (const p of d.pages) {
        const key = pageKey(d.adapter, d.address, p.page);
        const c = cards.get(key) || makeCard(d.adapter, d.address, p.page);
        showIdentity(c, d.identity || {});
        showState(c, true, p.status.worst, "");
        c.meta.textContent = p.vout_mode === null ? "no VOUT_MODE"
          : "VOUT_MODE 0x" + p.vout_mode.toString(16).padStart(2, "0") + ": " + p.vout_mode_text;
        showValues(c, p.readings);
        showFlags(c, p.status);
        showWrites(c, sample.writes);
        showLimits(c, p);
        showPlots(c, p.readings);
      }
      if (!d.up) {
        let any = false;
        for (const c of cards.values()) {
          if (c.adapter !== d.adapter || c.address !== d.address) continue;
          any = true;
          showState(c, false, null, d.error);
        }
        if (!any) showState(makeCard(d.adapter, d.address, null), false, null, d.error);
      }
    }
    for (const c of cards.values()) showLog(c);
    showFaults(sample);
    if (sample.devices.length === 0 && sample.adapters.some((a) => a.connected)) {
      setNotice("no device answers on the bus");
    } else if (document.getElementById("notice").dataset.kind === "devices") {
      setNotice("");
    }
    document.getElementById("footer").textContent = sample.adapters.map((a) =>
      (severalAdapters ? a.name + ": " : "") + "poll " + a.sequence + " at " + clock(a.time) + ", " +
      (a.poll_seconds * 1000).toFixed(1) + " ms").join("; ") + "; window " + windowLength + " polls";
  }

  function setNotice(text, kind) {
    const n = document.getElementById("notice");
    n.hidden = !text;
    n.textContent = text;
    n.dataset.kind = text ? kind || "devices" : "";
  }

  // The events of polls the stream skipped (a slow page is sent the latest
  // poll only) come from the log.
  function catchUpEvents() {
    fetch("/api/events.json")
      .then((r) => (r.ok ? r.json() : { events: [] }))
      .then((e) => {
        takeEvents(e.events);
        for (const c of cards.values()) showLog(c);
      })
      .catch(() => {});
  }

  // A sample carries the last poll of every adapter: the points of those
  // polls not shown yet are added. False when it brought none.
  function take(sample) {
    const fresh = new Map();  // adapter -> the time of its new poll
    let skipped = false;
    for (const a of sample.adapters) {
      const last = lastSequence.get(a.name) || 0;
      if (a.sequence <= last) continue;
      skipped = skipped || (last > 0 && a.sequence > last + 1);
      lastSequence.set(a.name, a.sequence);
      fresh.set(a.name, new Date(a.time));
    }
    if (fresh.size === 0) return false;
    if (skipped) catchUpEvents();
    for (const d of sample.devices) {
      const time = fresh.get(d.adapter);
      if (!time) continue;
      for (const p of d.pages) {
        for (const r of p.readings) if (r.value !== null) appendPoint(r.series, time, r.value);
      }
    }
    render(sample);
    return true;
  }

  function listen() {
    const stream = new EventSource("/api/events");
    stream.addEventListener("sample", (e) => {
      if (document.getElementById("notice").dataset.kind === "stream") setNotice("");
      take(JSON.parse(e.data));
    });
    stream.onerror = () => setNotice("connection to the server lost; reconnecting…", "stream");
  }

  fetch("/api/history")
    .then((r) => r.json())
    .then((h) => {
      windowLength = h.capacity;
      for (const s of h.samples) {
        const time = new Date(s.time);
        for (const [key, value] of Object.entries(s.values)) appendPoint(key, time, value);
        lastSequence.set(s.adapter, Math.max(lastSequence.get(s.adapter) || 0, s.sequence));
      }
      return fetch("/api/events.json");
    })
    .then((r) => (r.ok ? r.json() : { events: [] }))
    .then((e) => {
      takeEvents(e.events);
      return fetch("/api/sample");
    })
    .then((r) => (r.ok ? r.json() : null))
    .then((sample) => {
      if (sample && !take(sample)) render(sample);
    })
    .catch(() => {})
    .finally(listen);
})();
