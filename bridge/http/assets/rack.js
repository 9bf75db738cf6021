// The dashboard's rack overview: one row a board, worst first, from each
// board's latest snapshot.
//
// Worst is judged as the simulator's rack summary judges it: a failed
// element first, then one with no status yet, then (fans) the furthest from
// its request or (sensors) the hottest. A board ranks by how many fans and
// sensors have failed, then by its worst fan and its worst sensor, then by
// its cell. Text from the board is set as text.
"use strict";

// Lower is worse: failed, unknown (nothing published yet), healthy; for
// sensors implausible comes between failed and unknown.
function fanRank(f) { return f.health === 2 ? 0 : f.health === 1 ? 2 : 1; }
function sensorRank(s) { return s.health === 3 ? 0 : s.health === 2 ? 1 : s.health === 1 ? 3 : 2; }
function fanGap(f) {
  return typeof f.speed === "number" && typeof f.request === "number" ? Math.abs(f.speed - f.request) : -1;
}
function heat(s) { return typeof s.temperature === "number" ? s.temperature : -Infinity; }

function worstFan(fans) {
  return [...fans].sort((a, b) => fanRank(a) - fanRank(b) || fanGap(b) - fanGap(a) || a.id - b.id)[0];
}
function worstSensor(sensors) {
  return [...sensors].sort((a, b) => sensorRank(a) - sensorRank(b) || heat(b) - heat(a) || a.input - b.input)[0];
}

function all(n, what) { return n === 1 ? what : "all " + n + " " + what; }
function percent(v) { return typeof v === "number" ? v.toFixed(1) + " %" : String(v); }

function fanText(fans) {
  const f = worstFan(fans);
  if (!f) return "no fans";
  const failed = fans.filter(x => fanRank(x) === 0).length;
  if (failed) return f.label + " failed" + (failed > 1 ? " (" + failed + " fans failed)" : "");
  if (fanRank(f) === 1) return f.label + ": no speed yet";
  return all(fans.length, "working") + " · " + f.label + " " + percent(f.speed) + " for " +
         (typeof f.request === "number" ? f.request.toFixed(0) + " %" : "no request");
}

function sensorText(sensors) {
  const s = worstSensor(sensors);
  if (!s) return "no sensors";
  const failed = sensors.filter(x => sensorRank(x) === 0).length;
  if (failed) return s.label + " failed" + (failed > 1 ? " (" + failed + " sensors failed)" : "");
  if (sensorRank(s) === 1) return s.label + " implausible";
  if (sensorRank(s) === 2) return s.label + ": no reading yet";
  const t = typeof s.temperature === "number" ? s.temperature.toFixed(1) : String(s.temperature);
  return all(sensors.length, "plausible") + " · " + s.label + " " + t + " °C hottest";
}

// What a row shows, and what it is ranked by.
function boardSummary(b) {
  const fans = b.fans.filter(f => f.configured);
  const sensors = b.sensors.filter(s => s.configured);
  const failedFans = fans.filter(f => fanRank(f) === 0).length;
  const failedSensors = sensors.filter(s => sensorRank(s) === 0).length;
  const fan = worstFan(fans);
  const sensor = worstSensor(sensors);
  return {
    cell: b.cell,
    mode: b.opModeName + (b.running ? "" : " (ended)"),
    fan: fanText(fans),
    sensor: sensorText(sensors),
    failures: failedFans + failedSensors,
    failuresTitle: failedFans + " fans, " + failedSensors + " sensors failed",
    fanBad: failedFans > 0,
    sensorBad: Boolean(sensor) && sensorRank(sensor) < 2,
    // Compared in order, lower first.
    rank: [-(failedFans + failedSensors), fan ? fanRank(fan) : 3, sensor ? sensorRank(sensor) : 4,
           fan ? -fanGap(fan) : 1, sensor ? -heat(sensor) : Infinity, b.cell],
  };
}

function worstFirst(snapshots) {
  const rows = snapshots.map(boardSummary);
  rows.sort((a, b) => {
    for (let i = 0; i < a.rank.length; ++i) if (a.rank[i] !== b.rank[i]) return a.rank[i] < b.rank[i] ? -1 : 1;
    return 0;
  });
  return rows;
}

// Fills the overview's tbody; open(cell) runs when a row is clicked.
function rackRows(tbody, snapshots, shown, open) {
  tbody.replaceChildren(...worstFirst(snapshots).map(r => {
    const tr = document.createElement("tr");
    tr.dataset.cell = r.cell;
    tr.tabIndex = 0;
    tr.title = "open cell " + r.cell;
    if (r.cell === shown) tr.classList.add("shown");
    const td = (text, className = "") => {
      const c = document.createElement("td");
      c.className = className;
      c.textContent = text;
      return c;
    };
    const failures = td(String(r.failures), "failures" + (r.failures ? " failed" : ""));
    failures.title = r.failuresTitle;
    tr.append(td("cell " + r.cell, "cell"), td(r.mode, "mode"), td(r.fan, "worst-fan" + (r.fanBad ? " failed" : "")),
              td(r.sensor, "worst-sensor" + (r.sensorBad ? " failed" : "")), failures);
    tr.addEventListener("click", () => open(r.cell));
    tr.addEventListener("keydown", e => { if (e.key === "Enter") open(r.cell); });
    return tr;
  }));
}
