// The board's dashboard: follows /api/stream (first a "history" event with
// the recent snapshots and event-log lines, then a "board" event with the
// whole snapshot at every change and a "log" event per event-log line, as
// {"cell": N, "line": {...}}) and, when the server allows steering, posts
// speed, light and mode requests. Text from the board is always set as text,
// never as markup.
"use strict";

const kPoints = 240;      // samples kept per chart line
const kStrip = 40;        // health samples per strip
const kLogLines = 200;

const palette = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2", "#17becf"];
const healthHistory = new Map();  // "fan 3" / "sensor 0" -> [health...]
let lastTime = -1;
let cell = null;

function el(tag, props = {}, ...children) {
  const e = document.createElement(tag);
  Object.assign(e, props);
  for (const c of children) e.append(c);
  return e;
}
function fixed(v, digits, unit = "") {
  if (v === null || v === undefined) return "-";
  if (typeof v === "string") return v;
  return v.toFixed(digits) + unit;
}

function lineChart(canvas, yTitle) {
  return new Chart(canvas, {
    type: "line",
    data: { datasets: [] },
    options: {
      animation: false, parsing: false, normalized: true, maintainAspectRatio: false,
      elements: { point: { radius: 0 }, line: { borderWidth: 2 } },
      scales: { x: { type: "linear", title: { display: true, text: "s" } }, y: { title: { display: true, text: yTitle } } },
      plugins: { legend: { position: "bottom", labels: { boxWidth: 12 } } },
    },
  });
}
const fanChart = lineChart(document.getElementById("fan-chart"), "rpm");
const tempChart = lineChart(document.getElementById("temp-chart"), "°C");

function addPoint(chart, key, label, t, y, dashed) {
  let ds = chart.data.datasets.find(d => d.key === key);
  if (!ds) {
    const color = palette[chart.data.datasets.filter(d => !d.dashed).length % palette.length];
    ds = { key, label, data: [], borderColor: color, backgroundColor: color, dashed, borderDash: dashed ? [4, 3] : [] };
    if (dashed) {
      const base = chart.data.datasets.find(d => d.key === key.replace(/:.*/, ":main"));
      if (base) ds.borderColor = ds.backgroundColor = base.borderColor;
    }
    chart.data.datasets.push(ds);
  }
  if (typeof y !== "number") return;
  ds.data.push({ x: t, y });
  if (ds.data.length > kPoints) ds.data.shift();
}

function noteHealth(key, health) {
  let h = healthHistory.get(key);
  if (!h) healthHistory.set(key, h = []);
  h.push(health ?? 0);
  if (h.length > kStrip) h.shift();
}
function strip(key) {
  const s = el("span", { className: "strip", title: "health, oldest first" });
  for (const v of healthHistory.get(key) ?? []) s.append(el("i", { className: "h" + v }));
  return s;
}

function fanHealth(h) { return h === 1 ? "working" : h === 2 ? "FAILED" : "-"; }
function sensorHealth(h) { return ({ 1: "plausible", 2: "implausible", 3: "FAILED" })[h] ?? "-"; }

function fanRow(f) {
  const tr = el("tr", { id: "fan-" + f.id });
  tr.dataset.fan = f.id;
  tr.append(
    el("td", { className: "label" }, f.label + (f.configured ? "" : " (removed)")),
    el("td", {}, String(f.group)),
    el("td", { className: "rpm" }, fixed(f.rpm, 0)),
    el("td", { className: "speed" }, fixed(f.speed, 1, " %")),
    el("td", { className: "request" }, fixed(f.request, 0, " %")),
    el("td", { className: "duty" }, fixed(f.duty, 1, " %")),
    el("td", { className: "health" + (f.health === 2 ? " failed" : "") }, fanHealth(f.health)),
    el("td", { className: "history" }, strip("fan " + f.id)));
  return tr;
}

// Steering controls are built when the set of fans or LED blocks changes;
// each snapshot then sets every control to the board's state, except one the
// user is editing: focused, or changed and not yet sent.
function editing(input) { return input === document.activeElement || input.dataset.edited === "1"; }
function follow(input, property, value) {
  if (!input.dataset.watched) {
    input.dataset.watched = "1";
    input.addEventListener("input", () => { input.dataset.edited = "1"; });
  }
  if (!editing(input)) input[property] = value;
}
function sent(...inputs) { for (const i of inputs) delete i.dataset.edited; }

function fanControl(f) {
  const input = el("input", { type: "number", min: 0, max: 100, step: 1, className: "speed", id: "speed-" + f.id });
  const button = el("button", { id: "set-speed-" + f.id }, "set");
  button.addEventListener("click", () => {
    steer("speed", { fan: f.id, value: Number(input.value) });
    sent(input);
  });
  return el("div", { className: "fan-control", id: "fan-control-" + f.id }, f.label + " ", input, " % ", button);
}
function fanControlFollows(f) {
  const input = document.getElementById("speed-" + f.id);
  if (input) follow(input, "value", String(Math.round(f.request)));
}

function sensorRow(s) {
  const tr = el("tr", { id: "sensor-" + s.input });
  tr.dataset.sensor = s.input;
  tr.append(
    el("td", { className: "label" }, s.label + (s.configured ? "" : " (removed)")),
    el("td", { className: "temperature" }, fixed(s.temperature, 1, " °C")),
    el("td", { className: "maximum" }, fixed(s.maxTemperature, 1, " °C")),
    el("td", { className: "board" }, fixed(s.board, 1, " °C")),
    el("td", { className: "health" + (s.health === 3 ? " failed" : "") }, sensorHealth(s.health)),
    el("td", {}, String(s.readings)),
    el("td", {}, String(s.rejections)),
    el("td", { className: "history" }, strip("sensor " + s.input)));
  return tr;
}

function ledCard(l) {
  const lamp = el("div", { className: "lamp" + (l.red && l.green ? " amber" : l.red ? " red" : l.green ? " green" : "") });
  const flashing = typeof l.flashPeriod !== "number" || l.flashPeriod > 0;
  return el("div", { className: "led", id: "led-" + l.name }, lamp, el("div", {}, l.name),
            el("div", { className: "setting" }, flashing ? "flash " + l.flashPeriod + " s" : "steady"));
}

// The light request is the block's whole setting: what the board has now
// (the controls follow it), with what the user changed.
const kLightKeys = ["greenLit", "redLit", "redGreenLit"];
function ledControl(l) {
  const form = el("div", { className: "led-control" }, l.name + " ");
  form.dataset.led = l.name;
  const box = (key, text) => {
    const c = el("input", { type: "checkbox" });
    c.dataset.key = key;
    return el("label", {}, c, " " + text + " ");
  };
  const period = el("input", { type: "number", step: 0.1, min: 0, className: "speed period" });
  const button = el("button", {}, "light");
  button.addEventListener("click", () => {
    const body = { led: l.name, flashPeriod: Number(period.value) };
    const boxes = [...form.querySelectorAll("input[type=checkbox]")];
    for (const c of boxes) body[c.dataset.key] = c.checked;
    steer("light", body);
    sent(period, ...boxes);
  });
  form.append(box("greenLit", "green"), box("redLit", "red"), box("redGreenLit", "red+green"),
              el("label", {}, "flash ", period, " s "), button);
  return form;
}
function ledControlFollows(l) {
  const form = [...document.querySelectorAll("#led-controls .led-control")].find(f => f.dataset.led === l.name);
  if (!form) return;
  for (const c of form.querySelectorAll("input[type=checkbox]")) follow(c, "checked", Boolean(l[c.dataset.key]));
  follow(form.querySelector("input.period"), "value", String(typeof l.flashPeriod === "number" ? l.flashPeriod : 0));
}

function controlsFor(container, items, key, build) {
  const wanted = items.map(key).join("\u0000");
  if (container.dataset.items === wanted) return;
  container.dataset.items = wanted;
  container.replaceChildren(...items.map(build));
}

// A new board time adds a sample to the charts and the health strips.
function sample(b) {
  if (b.t === lastTime) return false;
  lastTime = b.t;
  for (const f of b.fans) {
    noteHealth("fan " + f.id, f.health);
    addPoint(fanChart, "fan" + f.id + ":main", f.label + " rpm", b.t, f.rpm ?? (f.speed !== null ? f.speed * f.maxRpm / 100 : null), false);
  }
  for (const s of b.sensors) {
    noteHealth("sensor " + s.input, s.health);
    addPoint(tempChart, "s" + s.input + ":main", s.label, b.t, s.temperature, false);
    addPoint(tempChart, "s" + s.input + ":max", s.label + " max", b.t, s.maxTemperature, true);
  }
  return true;
}
function ours(b) {
  if (cell !== null && b.cell !== cell) return false;
  cell = b.cell;
  return true;
}

// The history a stream starts with (again after a reconnection): the charts,
// strips and log start over from it.
function backfill(h) {
  for (const chart of [fanChart, tempChart]) chart.data.datasets = [];
  healthHistory.clear();
  lastTime = -1;
  document.getElementById("log").replaceChildren();
  for (const b of h.boards) if (ours(b)) sample(b);
  for (const entry of h.log) if (cell === null || entry.cell === cell) logLine(JSON.stringify(entry.line));
  fanChart.update("none");
  tempChart.update("none");
}

// Rebuilds the tables from one snapshot and sets the controls to it.
function render(b) {
  if (!ours(b)) return;
  const fresh = sample(b);
  document.getElementById("cell").textContent = "cell " + b.cell;
  document.getElementById("source").textContent = b.source.split("/").pop() + " (" + b.chip + " chip" + (b.realtime ? ", wall clock" : "") + ")";
  document.getElementById("time").textContent = fixed(b.t, 1, " s") + (b.running ? "" : " (ended)");
  document.getElementById("mode").textContent = b.opModeName;
  if (b.control !== undefined) document.body.classList.toggle("steering", b.control);
  document.getElementById("token-row").hidden = !b.controlToken;

  document.querySelector("#fans tbody").replaceChildren(...b.fans.map(fanRow));
  document.getElementById("leds").replaceChildren(...b.leds.map(ledCard));
  const steered = b.fans.filter(f => f.request !== null);
  controlsFor(document.getElementById("fan-controls"), steered, f => f.id, fanControl);
  controlsFor(document.getElementById("led-controls"), b.leds, l => l.name, ledControl);
  steered.forEach(fanControlFollows);
  b.leds.forEach(ledControlFollows);
  if (b.opModeName === "normalMode" || b.opModeName === "diagsMode") {
    follow(document.getElementById("op-mode"), "value", b.opModeName);
  }
  document.querySelector("#sensors tbody").replaceChildren(...b.sensors.map(sensorRow));
  if (fresh) {
    fanChart.update("none");
    tempChart.update("none");
  }
}

function logLine(text) {
  const log = document.getElementById("log");
  const atEnd = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
  log.append(text + "\n");
  while (log.childNodes.length > kLogLines) log.removeChild(log.firstChild);
  if (atEnd) log.scrollTop = log.scrollHeight;
}

// A server started with a token file wants it with every steering request.
// The page asks the user for it and keeps it for this tab only
// (sessionStorage: gone with the tab, never sent anywhere but here).
const kTokenKey = "sb820-steering-token";
const tokenInput = document.getElementById("token");
tokenInput.value = sessionStorage.getItem(kTokenKey) ?? "";
tokenInput.addEventListener("change", () => sessionStorage.setItem(kTokenKey, tokenInput.value));

async function steer(action, body) {
  const status = document.getElementById("control-status");
  const headers = { "Content-Type": "application/json" };
  const token = sessionStorage.getItem(kTokenKey);
  if (token) headers["Authorization"] = "Bearer " + token;
  try {
    const r = await fetch("/api/" + action + (cell !== null ? "?cell=" + cell : ""), {
      method: "POST", headers, body: JSON.stringify(body) });
    const answer = await r.json();
    status.textContent = r.ok ? action + ": done" : action + ": " + answer.error;
    status.classList.toggle("error", !r.ok);
    if (r.status === 401) tokenInput.focus();
  } catch (e) {
    status.textContent = action + ": " + e;
    status.classList.add("error");
  }
}

document.getElementById("set-op-mode").addEventListener("click", () => {
  const mode = document.getElementById("op-mode");
  steer("opMode", mode.value);
  sent(mode);
});

function connect() {
  const connection = document.getElementById("connection");
  // One board per page: ?cell=N names it, else the first one heard of.
  const wanted = new URLSearchParams(location.search).get("cell");
  if (wanted !== null) cell = Number(wanted);
  fetch("/api/board" + (wanted !== null ? "?cell=" + encodeURIComponent(wanted) : "")).then(r => r.ok ? r.json() : null).then(b => b && render(b)).catch(() => {});
  const events = new EventSource("/api/stream" + (wanted !== null ? "?cell=" + encodeURIComponent(wanted) : ""));
  events.addEventListener("open", () => { connection.textContent = "live"; connection.className = "up"; });
  events.addEventListener("error", () => { connection.textContent = "reconnecting"; connection.className = "down"; });
  events.addEventListener("history", e => backfill(JSON.parse(e.data)));
  events.addEventListener("board", e => render(JSON.parse(e.data)));
  events.addEventListener("log", e => {
    const entry = JSON.parse(e.data);
    if (cell === null || entry.cell === cell) logLine(JSON.stringify(entry.line));
  });
}
connect();
