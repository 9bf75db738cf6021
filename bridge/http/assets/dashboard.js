// The board's dashboard: follows /api/stream (first a "history" event with
// every board's recent snapshots and the recent event-log lines, then a
// "board" event with a board's whole snapshot at every change and a "log"
// event per event-log line, as {"cell": N, "line": {...}}) and, when the
// server allows steering, posts speed, light and mode requests.
//
// One board is shown at a time: the one ?cell=N names, else the first cell.
// When the server serves a rack, a picker and the rack overview choose
// another; the stream carries every board, so the page keeps each board's
// samples and shows the chosen one's. Text from the board is always set as
// text, never as markup.
"use strict";

// Samples are kept as the server keeps its history (BoardHistory): one per
// step of board time, the latest of its step, for the last span; so a page
// reloaded draws what it drew, and a page left open stays bounded.
const kHistory = { span: 600, step: 2 };
const kSamplesKept = kHistory.span / kHistory.step + 1;
const kStrip = 40;  // health samples per strip
// The charts' least vertical span: a steady fan or sensor draws a flat line
// on a readable scale instead of its last digits magnified. An rpm is never
// below 0.
const kAxis = { rpm: { span: 200, floor: 0 }, celsius: { span: 2 } };

const palette = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2", "#17becf"];
const boards = new Map();  // cell -> { latest: snapshot, samples: [...] }
let cell = null;           // the board shown
// The cell the address names (?cell=N), if any.
const wantedCell = (c => c !== null && /^\d+$/.test(c) ? Number(c) : null)(new URLSearchParams(location.search).get("cell"));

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

// Widens an axis whose data spans less than span, around the data's middle.
function leastSpan(scale, { span, floor }) {
  const { min, max } = scale;
  if (!Number.isFinite(min) || !Number.isFinite(max) || max - min >= span) return;
  let low = (min + max - span) / 2;
  if (floor !== undefined && low < floor && min >= floor) low = floor;
  scale.min = low;
  scale.max = low + span;
}

function lineChart(canvas, yTitle, axis) {
  return new Chart(canvas, {
    type: "line",
    data: { datasets: [] },
    options: {
      animation: false, parsing: false, normalized: true, maintainAspectRatio: false,
      elements: { point: { radius: 0 }, line: { borderWidth: 2 } },
      scales: {
        x: { type: "linear", title: { display: true, text: "board time, s" } },
        y: { title: { display: true, text: yTitle }, afterDataLimits: scale => leastSpan(scale, axis),
             ticks: { maxTicksLimit: 6 } },
      },
      plugins: { legend: { position: "bottom", labels: { boxWidth: 12 } } },
    },
  });
}
const fanChart = lineChart(document.getElementById("fan-chart"), "rpm", kAxis.rpm);
const tempChart = lineChart(document.getElementById("temp-chart"), "°C", kAxis.celsius);

function number(v) { return typeof v === "number" ? v : null; }
// The rotor (model chip), else the published speed at the fan's maximum.
function rpmOf(f) {
  if (typeof f.rpm === "number") return f.rpm;
  return typeof f.speed === "number" ? f.speed * f.maxRpm / 100 : null;
}
function sampleOf(b) {
  return {
    t: b.t,
    fans: b.fans.map(f => ({ id: f.id, label: f.label, rpm: rpmOf(f), health: f.health ?? 0 })),
    sensors: b.sensors.map(s => ({ input: s.input, label: s.label, temperature: number(s.temperature),
                                   maximum: number(s.maxTemperature), health: s.health ?? 0 })),
  };
}

// Keeps a board's snapshot; false when it is older than the one kept (an
// answer to the page's first request that comes after the stream's).
function keep(b) {
  let board = boards.get(b.cell);
  if (!board) boards.set(b.cell, board = { latest: null, samples: [] });
  if (board.latest && !(b.t >= board.latest.t)) return false;
  board.latest = b;
  const s = board.samples;
  const step = t => Math.floor(t / kHistory.step);
  if (s.length && step(s[s.length - 1].t) === step(b.t)) s.pop();
  s.push(sampleOf(b));
  while (s[0].t < b.t - kHistory.span || s.length > kSamplesKept) s.shift();
  return true;
}

// The shown board's samples as chart lines. A line keeps its dataset from
// one drawing to the next, so that a line hidden in the legend stays hidden.
function drawCharts() {
  const samples = boards.get(cell)?.samples ?? [];
  const fans = new Map();
  const sensors = new Map();
  const line = (lines, key, label, dashed, base) => {
    let l = lines.get(key);
    if (!l) lines.set(key, l = { key, label, dashed, base, points: [] });
    l.label = label;
    return l;
  };
  for (const s of samples) {
    for (const f of s.fans) {
      const l = line(fans, "fan" + f.id, f.label + " rpm", false);
      if (f.rpm !== null) l.points.push({ x: s.t, y: f.rpm });
    }
    for (const x of s.sensors) {
      const main = line(sensors, "s" + x.input, x.label, false);
      const max = line(sensors, "s" + x.input + ":max", x.label + " max", true, main.key);
      if (x.temperature !== null) main.points.push({ x: s.t, y: x.temperature });
      if (x.maximum !== null) max.points.push({ x: s.t, y: x.maximum });
    }
  }
  for (const [chart, lines] of [[fanChart, fans], [tempChart, sensors]]) {
    const old = new Map(chart.data.datasets.map(d => [d.key, d]));
    let colours = chart.data.datasets.filter(d => !d.dashed).length;
    chart.data.datasets = [...lines.values()].map(l => {
      let d = old.get(l.key);
      if (!d) {
        const base = l.base && (old.get(l.base) ?? null);
        const color = base ? base.borderColor : palette[colours++ % palette.length];
        d = { key: l.key, dashed: l.dashed, borderColor: color, backgroundColor: color, borderDash: l.dashed ? [4, 3] : [] };
        old.set(l.key, d);
      }
      d.label = l.label;
      d.data = l.points;
      return d;
    });
    chart.update("none");
  }
}

// A fan's health is 1 working or 2 failed, a sensor's 1 plausible, 2
// implausible or 3 failed: one colour for each meaning.
const kFanMark = { 1: "h-ok", 2: "h-failed" };
const kSensorMark = { 1: "h-ok", 2: "h-doubt", 3: "h-failed" };
function healthStrip(key) {
  const samples = (boards.get(cell)?.samples ?? []).slice(-kStrip);
  const s = el("span", { className: "strip", title: "health, one mark per " + kHistory.step + " s, oldest first" });
  for (const sample of samples) {
    const item = key.fan !== undefined ? sample.fans.find(f => f.id === key.fan)
                                       : sample.sensors.find(x => x.input === key.sensor);
    if (item) s.append(el("i", { className: (key.fan !== undefined ? kFanMark : kSensorMark)[item.health] ?? "" }));
  }
  return s;
}

function fanHealth(h) { return h ? fanHealthName(h) : "-"; }
function sensorHealth(h) { return h ? sensorHealthName(h) : "-"; }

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
    el("td", { className: "history" }, healthStrip({ fan: f.id })));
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
    el("td", { className: "history" }, healthStrip({ sensor: s.input })));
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

// Rebuilds the tables from the shown board's latest snapshot, sets the
// controls to it and redraws the charts.
function render() {
  const b = boards.get(cell)?.latest;
  document.getElementById("cell").textContent = cell === null ? "" : "cell " + cell + (b || boards.size === 0 ? "" : ": no such board");
  if (!b) return;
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
  drawCharts();
}

// A fan's or sensor's name in a log line of a board, from its latest snapshot.
function nameIn(at, what, id) {
  const b = boards.get(at)?.latest;
  const found = what === "fan" ? b?.fans.find(f => f.id === id) : b?.sensors.find(s => s.input === id);
  const plain = what + " " + id;
  return found && found.label !== plain ? plain + " (" + found.label + ")" : plain;
}
const eventLog = new EventLogPanel(document.getElementById("log"), document.getElementById("log-filter"), nameIn);

// The picker and the overview, when there is more than one board; redrawn
// at most a few times a second, however many boards publish.
let rackPending = false;
function rackChanged() {
  if (rackPending) return;
  rackPending = true;
  setTimeout(() => {
    rackPending = false;
    drawRack();
  }, 250);
}
function drawRack() {
  const cells = [...boards.keys()].sort((a, b) => a - b);
  document.body.classList.toggle("rack", cells.length > 1);
  const picker = document.getElementById("cell-picker");
  const options = cells.map(String).join(",");
  if (picker.dataset.cells !== options) {
    picker.dataset.cells = options;
    picker.replaceChildren(...cells.map(c => el("option", { value: String(c) }, "cell " + c)));
  }
  if (cell !== null) picker.value = String(cell);
  if (cells.length > 1) {
    rackRows(document.querySelector("#rack tbody"), cells.map(c => boards.get(c).latest), cell, show);
  }
}

// Shows another board: its tables, charts, log and controls.
function show(c) {
  if (c === cell) return;
  cell = c;
  const address = new URL(location.href);
  address.searchParams.set("cell", String(c));
  window.history.replaceState(null, "", address);
  for (const chart of [fanChart, tempChart]) chart.data.datasets = [];
  for (const id of ["fan-controls", "led-controls"]) delete document.getElementById(id).dataset.items;
  for (const id of ["fans", "sensors"]) document.querySelector("#" + id + " tbody").replaceChildren();
  document.getElementById("leds").replaceChildren();
  document.getElementById("control-status").textContent = "";
  eventLog.cellIs(c);
  render();
  drawRack();
}
document.getElementById("cell-picker").addEventListener("change", e => show(Number(e.target.value)));

// The board a page shows when it names none: the first cell.
function settle() {
  if (cell !== null || boards.size === 0) return;
  show(wantedCell ?? Math.min(...boards.keys()));
}

function snapshotIs(b) {
  if (!keep(b)) return;
  settle();
  if (b.cell === cell) render();
  rackChanged();
}

// The history a stream starts with (again after a reconnection): every
// board's samples and the log start over from it.
function backfill(h) {
  boards.clear();
  for (const b of h.boards) keep(b);
  eventLog.clear();
  for (const entry of h.log) eventLog.add(entry);
  settle();
  render();
  drawRack();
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
  if (wantedCell !== null) show(wantedCell);
  fetch("/api/boards").then(r => r.ok ? r.json() : []).then(all => all.forEach(snapshotIs)).catch(() => {});
  const events = new EventSource("/api/stream");
  events.addEventListener("open", () => { connection.textContent = "live"; connection.className = "up"; });
  events.addEventListener("error", () => { connection.textContent = "reconnecting"; connection.className = "down"; });
  events.addEventListener("history", e => backfill(JSON.parse(e.data)));
  events.addEventListener("board", e => snapshotIs(JSON.parse(e.data)));
  events.addEventListener("log", e => eventLog.add(JSON.parse(e.data)));
}
connect();
