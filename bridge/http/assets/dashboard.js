// The board's dashboard: follows /api/stream (a "board" event with the whole
// snapshot at every change, a "log" event per event-log line, as
// {"cell": N, "line": {...}}) and, when the
// server allows steering, posts speed, light and mode requests. Text from the
// board is always set as text, never as markup.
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

function strip(key, health, fresh) {
  let h = healthHistory.get(key);
  if (!h) healthHistory.set(key, h = []);
  if (fresh) h.push(health ?? 0);
  if (h.length > kStrip) h.shift();
  const s = el("span", { className: "strip", title: "health, oldest first" });
  for (const v of h) s.append(el("i", { className: "h" + v }));
  return s;
}

function fanHealth(h) { return h === 1 ? "working" : h === 2 ? "FAILED" : "-"; }
function sensorHealth(h) { return ({ 1: "plausible", 2: "implausible", 3: "FAILED" })[h] ?? "-"; }

function fanRow(f, fresh) {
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
    el("td", {}, strip("fan " + f.id, f.health, fresh)));
  return tr;
}

// Steering controls are built when the set of fans or LED blocks changes,
// not at every snapshot, so that what the user types stays.
function fanControl(f) {
  const input = el("input", { type: "number", min: 0, max: 100, step: 1, className: "speed", id: "speed-" + f.id,
                              value: Math.round(f.request) });
  const button = el("button", { id: "set-speed-" + f.id }, "set");
  button.addEventListener("click", () => steer("speed", { fan: f.id, value: Number(input.value) }));
  return el("div", { className: "fan-control" }, f.label + " ", input, " % ", button);
}

function sensorRow(s, fresh) {
  const tr = el("tr", { id: "sensor-" + s.input });
  tr.dataset.sensor = s.input;
  tr.append(
    el("td", { className: "label" }, s.label + (s.configured ? "" : " (removed)")),
    el("td", { className: "temperature" }, fixed(s.temperature, 1, " °C")),
    el("td", { className: "maximum" }, fixed(s.maxTemperature, 1, " °C")),
    el("td", { className: "board" }, fixed(s.board, 1, " °C")),
    el("td", { className: "health" + (s.health === 3 ? " failed" : "") }, sensorHealth(s.health)),
    el("td", {}, strip("sensor " + s.input, s.health, fresh)),
    el("td", {}, String(s.readings)),
    el("td", {}, String(s.rejections)));
  return tr;
}

function ledCard(l) {
  const lamp = el("div", { className: "lamp" + (l.red && l.green ? " amber" : l.red ? " red" : l.green ? " green" : "") });
  const flashing = typeof l.flashPeriod !== "number" || l.flashPeriod > 0;
  return el("div", { className: "led", id: "led-" + l.name }, lamp, el("div", {}, l.name),
            el("div", { className: "setting" }, flashing ? "flash " + l.flashPeriod + " s" : "steady"));
}

function ledControl(l) {
  const form = el("div", { className: "led-control" }, l.name + " ");
  const box = (key, text) => {
    const c = el("input", { type: "checkbox", checked: l[key] });
    c.dataset.key = key;
    return el("label", {}, c, " " + text + " ");
  };
  const period = el("input", { type: "number", step: 0.1, min: 0, className: "speed",
                               value: typeof l.flashPeriod === "number" ? l.flashPeriod : 0 });
  const button = el("button", {}, "light");
  button.addEventListener("click", () => {
    const body = { led: l.name, flashPeriod: Number(period.value) };
    for (const c of form.querySelectorAll("input[type=checkbox]")) body[c.dataset.key] = c.checked;
    steer("light", body);
  });
  form.append(box("greenLit", "green"), box("redLit", "red"), box("redGreenLit", "red+green"),
              el("label", {}, "flash ", period, " s "), button);
  return form;
}

function controlsFor(container, items, key, build) {
  const wanted = items.map(key).join("\u0000");
  if (container.dataset.items === wanted) return;
  container.dataset.items = wanted;
  container.replaceChildren(...items.map(build));
}

// Rebuilds the tables from one snapshot; a new board time adds a sample.
function render(b) {
  if (cell !== null && b.cell !== cell) return;
  cell = b.cell;
  const fresh = b.t !== lastTime;
  lastTime = b.t;
  document.getElementById("cell").textContent = "cell " + b.cell;
  document.getElementById("source").textContent = b.source.split("/").pop() + " (" + b.chip + " chip" + (b.realtime ? ", wall clock" : "") + ")";
  document.getElementById("time").textContent = fixed(b.t, 1, " s") + (b.running ? "" : " (ended)");
  document.getElementById("mode").textContent = b.opModeName;
  if (b.control !== undefined) document.body.classList.toggle("steering", b.control);

  document.querySelector("#fans tbody").replaceChildren(...b.fans.map(f => fanRow(f, fresh)));
  document.getElementById("leds").replaceChildren(...b.leds.map(ledCard));
  controlsFor(document.getElementById("fan-controls"), b.fans.filter(f => f.request !== null), f => f.id, fanControl);
  controlsFor(document.getElementById("led-controls"), b.leds, l => l.name, ledControl);
  document.querySelector("#sensors tbody").replaceChildren(...b.sensors.map(s => sensorRow(s, fresh)));
  if (fresh) {
    for (const f of b.fans) {
      addPoint(fanChart, "fan" + f.id + ":main", f.label + " rpm", b.t, f.rpm ?? (f.speed !== null ? f.speed * f.maxRpm / 100 : null), false);
    }
    for (const s of b.sensors) {
      addPoint(tempChart, "s" + s.input + ":main", s.label, b.t, s.temperature, false);
      addPoint(tempChart, "s" + s.input + ":max", s.label + " max", b.t, s.maxTemperature, true);
    }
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

async function steer(action, body) {
  const status = document.getElementById("control-status");
  try {
    const r = await fetch("/api/" + action + (cell !== null ? "?cell=" + cell : ""), {
      method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
    const answer = await r.json();
    status.textContent = r.ok ? action + ": done" : action + ": " + answer.error;
    status.classList.toggle("error", !r.ok);
  } catch (e) {
    status.textContent = action + ": " + e;
    status.classList.add("error");
  }
}

document.getElementById("set-op-mode").addEventListener("click",
  () => steer("opMode", document.getElementById("op-mode").value));

function connect() {
  const connection = document.getElementById("connection");
  // One board per page: ?cell=N names it, else the first one heard of.
  const wanted = new URLSearchParams(location.search).get("cell");
  if (wanted !== null) cell = Number(wanted);
  fetch("/api/board" + (wanted !== null ? "?cell=" + encodeURIComponent(wanted) : "")).then(r => r.ok ? r.json() : null).then(b => b && render(b)).catch(() => {});
  const events = new EventSource("/api/stream");
  events.addEventListener("open", () => { connection.textContent = "live"; connection.className = "up"; });
  events.addEventListener("error", () => { connection.textContent = "reconnecting"; connection.className = "down"; });
  events.addEventListener("board", e => render(JSON.parse(e.data)));
  events.addEventListener("log", e => {
    const entry = JSON.parse(e.data);
    if (cell === null || entry.cell === cell) logLine(JSON.stringify(entry.line));
  });
}
connect();
