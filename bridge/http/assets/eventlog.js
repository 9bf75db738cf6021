// The dashboard's event-log panel: every event-log line as one line of
// readable text, filtered by kind and by text.
//
// Actions, errors, warnings, mounts, the board line and state-database
// changes are always shown: they are what a reader looks for, and they come
// a few a run. Status lines, LED changes and traces are shown unless unticked;
// register traffic (every read, write and aux access, many a second) only when
// ticked. The panel keeps the last lines of each kind apart, as the server
// does, so that ticking a kind brings back its recent lines, and register
// traffic never pushes an error out. Text from the board is set as text.
"use strict";

const kLogShown = 200;          // lines on the panel
const kLogKeptPerKind = 1000;   // lines kept per kind, every board's together

// The filter's kinds, by the line's "ev"; every other "ev" is an event.
const kLogKindOf = { read: "registers", write: "registers", aux: "registers", status: "status", led: "led",
                     trace: "trace" };

// A table's own entry: a line's "ev" is the board's text, and no key of it
// may reach what every object inherits.
function own(table, key) { return Object.hasOwn(table, key) ? table[key] : undefined; }

function hex(v, width) {
  return typeof v === "number" ? "0x" + v.toString(16).toUpperCase().padStart(width, "0") : String(v);
}
// Numbers as the board publishes them; "inf", "-inf" and "nan" come as text.
function decimals(v, digits) { return typeof v === "number" ? v.toFixed(digits) : String(v); }
function keyValues(line, skip) {
  return Object.entries(line).filter(([k]) => !skip.includes(k))
    .map(([k, v]) => k + " " + (v !== null && typeof v === "object" ? JSON.stringify(v) : String(v))).join(", ");
}
function lightName(red, green) { return red && green ? "red+green" : red ? "red" : green ? "green" : "dark"; }
function lightSetting(l) {
  const lit = [l.greenLit && "green", l.redLit && "red", l.redGreenLit && "red+green"].filter(Boolean);
  const flash = typeof l.flashPeriod !== "number" || l.flashPeriod > 0 ? ", flash " + l.flashPeriod + " s" : "";
  return (lit.length ? lit.join(" and ") : "dark") + flash;
}
// Health as the board publishes it (also the tables' words).
function fanHealthName(h) { return ({ 1: "working", 2: "FAILED" })[h] ?? String(h); }
function sensorHealthName(h) { return ({ 1: "plausible", 2: "implausible", 3: "FAILED" })[h] ?? String(h); }
function modeName(v) { return ({ 0: "normalMode", 1: "diagsMode" })[v] ?? "opMode " + v; }

const kRegisterSkip = ["t", "ev", "cell", "offset", "reg", "value", "rpm", "fault"];
function access(arrow) {
  return l => l.ev.padEnd(6) + hex(l.offset, 3) + " " + arrow + " " + hex(l.value, 2) +
    (l.rpm !== undefined ? "  (rotor " + decimals(l.rpm, 1) + " rpm)" : "") +
    (l.fault !== undefined ? "  [bus fault: " + l.fault + "]" : "") +
    (keyValues(l, kRegisterSkip) ? "  " + keyValues(l, kRegisterSkip) : "");
}

// One line of text per "ev"; names(kind, id) gives a fan's or sensor's name.
const kDescribe = {
  read: access("→"),
  write: access("←"),
  aux: access("←"),
  status(l, names) {
    if (l.fan !== undefined) {
      const fan = names("fan", l.fan);
      if (l.attr === "speed") return fan + " speed " + decimals(l.value, 1) + " %";
      if (l.attr === "hwStatus") return fan + " health " + fanHealthName(l.value);
      return fan + " " + l.attr + " " + l.value;
    }
    const sensor = names("sensor", l.sensor);
    switch (l.attr) {
      case "temperature": return sensor + " temperature " + decimals(l.value, 2) + " °C";
      case "maxTemperature": return sensor + " maximum " + decimals(l.value, 2) + " °C";
      case "maxTemperatureTime": return sensor + " maximum at " + decimals(l.value, 3) + " s";
      case "hwStatus": return sensor + " health " + sensorHealthName(l.value);
      default: return sensor + " " + l.attr + " " + l.value;
    }
  },
  action(l, names) {
    switch (l.action) {
      case "speed": return "action: " + names("fan", l.fan) + " speed request " + decimals(l.value, 0) + " %";
      case "opMode": return "action: mode " + modeName(l.value);
      case "light": return "action: LED " + l.led + " light " + lightSetting(l);
      case "fault": return "action: " + (l.fan !== undefined ? names("fan", l.fan) : names("sensor", l.sensor)) +
                           " fault " + l.kind;
      default: return "action: " + l.action + " " + keyValues(l, ["t", "ev", "cell", "action"]);
    }
  },
  error: l => "ERROR " + l.msg,
  warning: l => "warning " + (l.where ? l.where + ": " : "") + l.msg,
  mount: l => "mount " + l.path + " (" + l.type + ", " + l.mode +
              (l.filtered ? ", filter type " + l.filterType : "") + ")",
  led: l => "LED " + l.name + " " + lightName(l.red, l.green),
  board: l => "board \"" + l.source + "\": " + l.chip + " chip, " + (l.fans ?? []).length + " fans, " +
              (l.sensors ?? []).length + " sensors, " + (l.leds ?? []).length + " LED blocks, until " + l.until + " s",
  stateDb: l => "state db " + l.key + " " + l.field + " = " + l.value,
  trace: l => "trace " + l.level + " " + l.func + ": " + l.msg,
};

function describeLine(line, names) {
  const describe = own(kDescribe, line.ev);
  const text = describe ? describe(line, names) : line.ev + " " + keyValues(line, ["t", "ev", "cell"]);
  const t = typeof line.t === "number" ? line.t.toFixed(3) : String(line.t);
  return t.padStart(10) + "  " + text;
}

class EventLogPanel {
  // panel: the element the lines go in; filter: the element holding the
  // kind checkboxes (data-kind) and the text box (type search); names(cell,
  // kind, id): a fan's or sensor's name on that board.
  constructor(panel, filter, names) {
    this.panel = panel;
    this.names = names;
    this.cell = null;
    this.kinds = new Set(["events"]);
    this.text = "";
    this.order = 0;
    this.kept = new Map();
    const boxes = [...filter.querySelectorAll("input[type=checkbox][data-kind]")];
    const search = filter.querySelector("input[type=search]");
    const read = () => {
      this.kinds = new Set(["events", ...boxes.filter(b => b.checked).map(b => b.dataset.kind)]);
      this.text = search.value.trim().toLowerCase();
      this.redraw();
    };
    for (const b of boxes) b.addEventListener("change", read);
    search.addEventListener("input", read);
    read();
  }

  clear() {
    this.kept.clear();
    this.redraw();
  }

  cellIs(cell) {
    this.cell = cell;
    this.redraw();
  }

  // One stream "log" event: {"cell": N or null, "line": {...}}.
  add(entry) {
    const line = entry.line ?? {};
    const kind = own(kLogKindOf, line.ev) ?? "events";
    const text = describeLine(line, (what, id) => this.names(entry.cell, what, id));
    const item = { order: this.order++, cell: entry.cell, kind, ev: String(line.ev), text, lower: text.toLowerCase() };
    let kept = this.kept.get(kind);
    if (!kept) this.kept.set(kind, kept = []);
    kept.push(item);
    if (kept.length > kLogKeptPerKind) kept.shift();
    if (this.shows(item)) this.append([item]);
  }

  // Lines of no one board (a rack's traces, the loop's errors) show with every board.
  shows(item) {
    return (item.cell === null || item.cell === undefined || item.cell === this.cell) && this.kinds.has(item.kind) &&
           (!this.text || item.lower.includes(this.text));
  }

  redraw() {
    const shown = [];
    for (const kept of this.kept.values()) for (const item of kept) if (this.shows(item)) shown.push(item);
    shown.sort((a, b) => a.order - b.order);
    this.panel.replaceChildren();
    this.append(shown.slice(-kLogShown), true);
  }

  append(items, toEnd = false) {
    const p = this.panel;
    const atEnd = toEnd || p.scrollTop + p.clientHeight >= p.scrollHeight - 4;
    for (const item of items) {
      const div = document.createElement("div");
      div.className = "k-" + item.kind + (own(kDescribe, item.ev) ? " ev-" + item.ev : "");
      div.textContent = item.text;
      p.append(div);
    }
    while (p.childNodes.length > kLogShown) p.removeChild(p.firstChild);
    if (atEnd) p.scrollTop = p.scrollHeight;
  }
}
