/*
 * Holds a web page and its script as text inside the program and registers the routes that hand
 * them to a browser. The page loads the script, which asks for the catalog's description and for
 * the WebAssembly module. Whether the module arrives decides what later queries carry: fingerprint
 * blocks or audio. A short query is one POST to /v1/identify and fills the match table and the
 * picture; a long file or live listening goes over a WebSocket to /v1/monitor, whose events fill
 * the tracklist. The routes keep no state between requests, so the state of a query lives in the
 * browser.
 */
#include "WebPage.h"

#include <utility>

namespace mirel_tool {

namespace {

// How the page works:
// - With mirel.js (the library in WebAssembly) it fingerprints in the
//   browser and sends only blocks: a 10 s query is 1,280 bytes instead of
//   some 160 kB of audio. 16-bit PCM WAV files are read as they are, so
//   their blocks are those of `mirel fingerprint --resampler builtin`;
//   other files are decoded by the browser.
// - Without it, it sends the file, or the recording as 16-bit mono WAV.
// - A file longer than the service takes in one query is followed through
//   the WebSocket monitor, which answers with a tracklist.
// - Listening fingerprints the microphone as it comes and sends the blocks
//   (or the PCM) to the monitor, whose events fill the tracklist live.
// Track names reach the page only through textContent, never as markup.
char const kPage[] = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>mirel: identify a clip</title>
<link rel="icon" href="data:,">
<style>
  * { box-sizing: border-box; }
  [hidden] { display: none !important; }
  body { font-family: system-ui, sans-serif; margin: 1em auto; max-width: 60em; padding: 0 0.75em; color: #222; }
  h1 { font-size: 1.5em; margin-bottom: 0.2em; }
  #about, #module-note { margin: 0.2em 0; color: #555; font-size: 0.95em; }
  #drop { border: 2px dashed #888; border-radius: 8px; padding: 1em; text-align: center; }
  #drop.over { background: #eef; border-color: #44a; }
  input[type=file] { max-width: 100%; }
  button { font-size: 1em; padding: 0.4em 1em; margin: 0.5em 0.25em 0 0; }
  #capture { margin-top: 0.75em; }
  #countdown { font-variant-numeric: tabular-nums; font-weight: bold; }
  .meter { display: inline-block; vertical-align: middle; width: 12em; max-width: 50%; height: 0.8em;
           border: 1px solid #888; border-radius: 3px; margin-left: 0.5em; overflow: hidden; }
  #level-bar { display: block; height: 100%; width: 0; background: #3a3; transition: width 0.1s; }
  #status { margin-top: 1em; min-height: 1.5em; overflow-wrap: anywhere; }
  #status.error { color: #b00; }
  table { border-collapse: collapse; margin-top: 1em; width: 100%; }
  caption { text-align: left; font-weight: bold; padding-bottom: 0.3em; }
  th, td { border-bottom: 1px solid #ccc; padding: 0.3em 0.5em; text-align: left; overflow-wrap: anywhere; }
  td.number { font-variant-numeric: tabular-nums; }
  canvas { margin-top: 1em; image-rendering: pixelated; border: 1px solid #ccc; max-width: 100%; height: auto; }
  .legend { font-size: 0.9em; color: #555; }
  /* On a phone each row is a card of labelled values, so no column is cut. */
  @media (max-width: 40em) {
    table, thead, tbody, tr, td, caption { display: block; width: 100%; }
    thead { display: none; }
    tr { border: 1px solid #ccc; border-radius: 6px; margin-bottom: 0.5em; padding: 0.2em 0; }
    td { border: none; padding: 0.15em 0.5em; display: flex; gap: 0.5em; }
    td::before { content: attr(data-label); flex: 0 0 7.5em; color: #555; }
  }
</style>
</head>
<body>
<h1>Which track is this?</h1>
<p id="about">Catalog: &#8230;</p>
<p id="module-note"></p>
<div id="drop">
  <p>Drop an audio file here, or</p>
  <input type="file" id="file" accept="audio/*,.wav,.mra1">
  <div>
    <button id="record" type="button">Record 10 seconds</button>
    <button id="listen" type="button">Listen</button>
  </div>
</div>
<div id="capture" hidden>
  <span id="countdown"></span>
  <span class="meter" title="input level"><span id="level-bar"></span></span>
  <span id="level-text"></span>
</div>
<div id="status" role="status"></div>
<table id="results" hidden>
  <caption>Matches</caption>
  <thead><tr><th>Track</th><th>Offset (s)</th><th>Score</th><th>Evidence</th><th>Duration (s)</th><th>Speed</th><th>Bit errors</th></tr></thead>
  <tbody id="matches"></tbody>
</table>
<table id="tracklist" hidden>
  <caption>Tracklist</caption>
  <thead><tr><th>From</th><th>To</th><th>Track</th><th>Offset (s)</th><th>Score</th><th>Speed</th></tr></thead>
  <tbody id="tracks"></tbody>
</table>
<div id="picture-box" hidden>
  <canvas id="picture" width="600" height="100"></canvas>
  <p class="legend">Each row is one block (1/16 s), each column one of its 64 bits (bit 0 on the left),
  black for 1: the query, the matched stretch of the track, and in red the bits where they differ.</p>
</div>
<script src="/page.js"></script>
</body>
</html>
)page";

// The page's script, served at /page.js so that the security policy allows
// no inline script at all.
char const kScript[] = R"script("use strict";
const statusLine = document.getElementById("status");
const drop = document.getElementById("drop");
const fileInput = document.getElementById("file");
const recordButton = document.getElementById("record");
const listenButton = document.getElementById("listen");
const RECORD_SECONDS = 10;
const BLOCKS_PER_SECOND = 16;
// What tests and curious people can read: the blocks of the last query as
// `mirel fingerprint --hex` prints them, and what was sent: "blocks", the
// "file" itself, the "recording" as WAV, or the monitor's "monitor-blocks"
// or "monitor-pcm".
window.mirelPage = { queryBlocks: null, sent: null };

function showStatus(text, isError) {
  statusLine.textContent = text;
  statusLine.className = isError ? "error" : "";
}

function fixed(value, digits) { return value === null || value === undefined ? "" : Number(value).toFixed(digits); }

function clock(seconds) {
  const whole = Math.floor(seconds);
  const h = Math.floor(whole / 3600), m = Math.floor(whole / 60) % 60, s = whole % 60;
  return (h > 0 ? h + ":" + String(m).padStart(2, "0") : String(m)) + ":" + String(s).padStart(2, "0");
}

// ---- The catalog and the module ----

const about = fetch("/v1/about").then((response) => response.json()).then((info) => {
  const size = info.hours >= 1 ? info.hours.toFixed(1) + " hours" : (info.hours * 60).toFixed(1) + " minutes";
  document.getElementById("about").textContent =
    "Catalog " + info.catalog + ": " + info.tracks + " tracks, " + size + ".";
  return info;
}).catch(() => ({ max_query: 120 }));

const moduleReady = new Promise((resolve) => {
  const script = document.createElement("script");
  script.src = "/mirel.js";
  script.onload = () => {
    if (typeof createMirel !== "function") { resolve(null); return; }
    createMirel().then(resolve, () => resolve(null));
  };
  script.onerror = () => resolve(null);
  document.head.appendChild(script);
}).then((mirel) => {
  document.getElementById("module-note").textContent = mirel
    ? "Fingerprints are made in this browser: only they are sent (1,280 bytes for 10 s)."
    : "This service does not serve mirel.js: the page sends the audio, and the service fingerprints it.";
  return mirel;
});

function hexOf(blocks) {
  const lines = [];
  for (let at = 0; at < blocks.length; at += 8) {
    lines.push(Array.from(blocks.subarray(at, at + 8), (b) => b.toString(16).padStart(2, "0")).join(""));
  }
  return lines;
}

// ---- Audio: files, and PCM as 16-bit samples ----

// The samples of a 16-bit PCM WAV file as they are, or null for any other file.
function pcmOfWav(bytes) {
  const view = new DataView(bytes);
  const tag = (at) => String.fromCharCode(view.getUint8(at), view.getUint8(at + 1), view.getUint8(at + 2), view.getUint8(at + 3));
  if (bytes.byteLength < 12 || tag(0) !== "RIFF" || tag(8) !== "WAVE") return null;
  let format = null;
  for (let at = 12; at + 8 <= bytes.byteLength;) {
    const id = tag(at), size = view.getUint32(at + 4, true), body = at + 8;
    if (id === "fmt " && size >= 16) {
      format = { code: view.getUint16(body, true), channels: view.getUint16(body + 2, true),
                 rate: view.getUint32(body + 4, true), bits: view.getUint16(body + 14, true) };
      if (format.code === 0xfffe && size >= 26) format.code = view.getUint16(body + 24, true);
    } else if (id === "data" && format) {
      if (format.code !== 1 || format.bits !== 16 || format.channels < 1 || format.rate < 1) return null;
      const length = Math.min(size, bytes.byteLength - body) & ~1;
      return { samples: new Int16Array(bytes.slice(body, body + length)), rate: format.rate, channels: format.channels };
    }
    at = body + size + (size & 1);
  }
  return null;
}

function int16Of(floats) {
  const samples = new Int16Array(floats.length);
  for (let i = 0; i < floats.length; i++) samples[i] = Math.round(Math.max(-1, Math.min(1, floats[i])) * 32767);
  return samples;
}

// Any file the browser decodes, as 16-bit mono.
async function pcmOfDecoded(bytes) {
  const audio = await new OfflineAudioContext(1, 1, 22050).decodeAudioData(bytes);
  const mono = new Float32Array(audio.length);
  for (let c = 0; c < audio.numberOfChannels; c++) {
    const channel = audio.getChannelData(c);
    for (let i = 0; i < mono.length; i++) mono[i] += channel[i] / audio.numberOfChannels;
  }
  return { samples: int16Of(mono), rate: audio.sampleRate, channels: 1 };
}

// 16-bit WAV of interleaved samples.
function wavOf(pcm) {
  const bytes = 2 * pcm.samples.length;
  const data = new DataView(new ArrayBuffer(44 + bytes));
  const text = (at, s) => { for (let i = 0; i < s.length; i++) data.setUint8(at + i, s.charCodeAt(i)); };
  text(0, "RIFF"); data.setUint32(4, 36 + bytes, true); text(8, "WAVE");
  text(12, "fmt "); data.setUint32(16, 16, true); data.setUint16(20, 1, true); data.setUint16(22, pcm.channels, true);
  data.setUint32(24, pcm.rate, true); data.setUint32(28, 2 * pcm.rate * pcm.channels, true);
  data.setUint16(32, 2 * pcm.channels, true); data.setUint16(34, 16, true);
  text(36, "data"); data.setUint32(40, bytes, true);
  for (let i = 0; i < pcm.samples.length; i++) data.setInt16(44 + 2 * i, pcm.samples[i], true);
  return new Blob([data.buffer], { type: "audio/wav" });
}

// ---- Identification of one query ----

async function identify(body, label, contentType) {
  showStatus("Identifying " + label + " \u2026", false);
  let answer;
  try {
    const headers = contentType ? { "Content-Type": contentType } : {};
    const response = await fetch("/v1/identify?top=5&blocks=1", { method: "POST", body: body, headers: headers });
    answer = await response.json();
    if (!response.ok) {
      showStatus("Not identified: " + (answer.error || response.statusText), true);
      return;
    }
  } catch (error) {
    showStatus("The service did not answer: " + error, true);
    return;
  }
  showMatches(answer, label);
}

function addCells(row, values) {
  for (const [label, value, isNumber] of values) {
    const cell = document.createElement("td");
    cell.textContent = String(value);
    cell.dataset.label = label;
    if (isNumber) cell.className = "number";
    row.appendChild(cell);
  }
}

function showMatches(answer, label) {
  const rows = document.getElementById("matches");
  rows.replaceChildren();
  if (answer.matches.length === 0) {
    showStatus(label + ": no match in the catalog", false);
    return;
  }
  for (const match of answer.matches) {
    const row = document.createElement("tr");
    addCells(row, [["Track", match.track, false], ["Offset (s)", fixed(match.offset, 3), true],
                   ["Score", match.score, true], ["Evidence", fixed(match.evidence, 2), true],
                   ["Duration (s)", fixed(match.duration, 2), true], ["Speed", fixed(match.speed, 3), true],
                   ["Bit errors", fixed(match.bit_error_rate, 3), true]]);
    row.className = "match";
    rows.appendChild(row);
  }
  document.getElementById("results").hidden = false;
  const best = answer.matches[0];
  showStatus(label + ": " + best.track + " at " + best.offset.toFixed(3) + " s (score " + best.score + ")", false);
  drawPicture(answer.query_blocks || [], best.track_blocks || [], Math.max(0, -best.offset_blocks));
}

function bitsOf(hex) {
  const bits = [];
  for (let bit = 0; bit < 64; bit++) bits.push((parseInt(hex[15 - (bit >> 2)], 16) >> (bit & 3)) & 1);
  return bits;
}

// Three panels side by side, a row per block and a column per bit.
function drawPicture(query, track, skipped) {
  const cell = 3, gap = 12, width = 64 * cell, top = 24;
  const canvas = document.getElementById("picture");
  canvas.width = 3 * width + 2 * gap;
  canvas.height = top + Math.max(1, query.length) * cell;
  const context = canvas.getContext("2d");
  context.fillStyle = "#fff";
  context.fillRect(0, 0, canvas.width, canvas.height);
  context.fillStyle = "#333";
  context.font = "18px sans-serif";
  context.textBaseline = "top";
  ["query", "track", "differences"].forEach((name, panel) => context.fillText(name, panel * (width + gap), 2));
  for (let row = 0; row < query.length; row++) {
    const q = bitsOf(query[row]);
    const trackRow = row - skipped;
    const t = trackRow >= 0 && trackRow < track.length ? bitsOf(track[trackRow]) : null;
    const y = top + row * cell;
    for (let bit = 0; bit < 64; bit++) {
      if (q[bit]) { context.fillStyle = "#000"; context.fillRect(bit * cell, y, cell, cell); }
      if (!t) continue;
      if (t[bit]) { context.fillStyle = "#000"; context.fillRect(width + gap + bit * cell, y, cell, cell); }
      if (q[bit] !== t[bit]) { context.fillStyle = "#d22"; context.fillRect(2 * (width + gap) + bit * cell, y, cell, cell); }
    }
  }
  document.getElementById("picture-box").hidden = false;
}

function clearAnswers() {
  document.getElementById("results").hidden = true;
  document.getElementById("tracklist").hidden = true;
  document.getElementById("picture-box").hidden = true;
  document.getElementById("tracks").replaceChildren();
}

// ---- The monitor: tracklists of long files and of listening ----

function monitorSocket(mirel, rate, channels) {
  const scheme = location.protocol === "https:" ? "wss://" : "ws://";
  const query = mirel ? "format=blocks" : "rate=" + rate + "&channels=" + channels;
  const socket = new WebSocket(scheme + location.host + "/v1/monitor?" + query);
  socket.binaryType = "arraybuffer";
  return socket;
}

// Rows of the tracklist, one per segment, filled as the events come.
function tracklistOf() {
  const rows = document.getElementById("tracks");
  const open = new Map();
  return (event) => {
    if (event.track === null) return;
    const key = event.start + "/" + event.track;
    let row = open.get(key);
    if (!row) {
      row = document.createElement("tr");
      row.className = "segment";
      rows.appendChild(row);
      open.set(key, row);
    }
    row.replaceChildren();
    addCells(row, [["From", clock(event.start), true], ["To", event.event === "end" ? clock(event.end) : "now", true],
                   ["Track", event.track, false], ["Offset (s)", fixed(event.offset, 1), true],
                   ["Score", event.score, true], ["Speed", fixed(event.speed, 3), true]]);
    document.getElementById("tracklist").hidden = false;
  };
}

function listTracks(mirel, pcm, blocks, label) {
  showStatus("Following " + label + " through the catalog \u2026", false);
  const socket = monitorSocket(mirel, pcm.rate, pcm.channels);
  const show = tracklistOf();
  let segments = 0;
  socket.onopen = () => {
    // Messages of at most 64 kB: well under the monitor's limit.
    const data = mirel ? blocks : new Uint8Array(pcm.samples.buffer, pcm.samples.byteOffset, pcm.samples.byteLength);
    for (let at = 0; at < data.length; at += 65536) socket.send(data.subarray(at, at + 65536));
    socket.send("end");
  };
  socket.onmessage = (message) => {
    const event = JSON.parse(message.data);
    if (event.track !== null && event.event === "start") segments++;
    show(event);
  };
  socket.onclose = (close) => {
    if (close.code !== 1000) showStatus(label + ": the monitor stopped (" + close.code + " " + close.reason + ")", true);
    else showStatus(label + ": " + segments + (segments === 1 ? " track" : " tracks") + " in the tracklist", false);
  };
}

// ---- Files ----

async function handleFile(file) {
  clearAnswers();
  const [mirel, info] = await Promise.all([moduleReady, about]);
  let bytes, pcm;
  try {
    bytes = await file.arrayBuffer();
    pcm = pcmOfWav(bytes);
    if (!pcm) pcm = await pcmOfDecoded(bytes);
  } catch (error) {
    // The service decodes formats some browsers do not: it gets the file.
    window.mirelPage.sent = "file";
    identify(file, file.name);
    return;
  }
  const seconds = pcm.samples.length / pcm.channels / pcm.rate;
  let blocks = null;
  if (mirel) {
    try {
      blocks = mirel.fingerprint(pcm.samples, pcm.rate, pcm.channels);
    } catch (error) {
      // Audio the module refuses (too many channels at too high a rate)
      // goes to the service, which says what it makes of it.
      window.mirelPage.sent = "file";
      identify(file, file.name);
      return;
    }
    window.mirelPage.queryBlocks = hexOf(blocks);
  }
  if (seconds > info.max_query) {
    window.mirelPage.sent = mirel ? "monitor-blocks" : "monitor-pcm";
    listTracks(mirel, pcm, blocks, file.name);
  } else if (mirel) {
    window.mirelPage.sent = "blocks";
    identify(blocks, file.name, "application/x-mirel-blocks");
  } else {
    window.mirelPage.sent = "file";
    identify(file, file.name);
  }
}

fileInput.addEventListener("change", () => {
  if (fileInput.files.length > 0) handleFile(fileInput.files[0]);
});
drop.addEventListener("dragover", (event) => { event.preventDefault(); drop.classList.add("over"); });
drop.addEventListener("dragleave", () => drop.classList.remove("over"));
drop.addEventListener("drop", (event) => {
  event.preventDefault();
  drop.classList.remove("over");
  if (event.dataTransfer.files.length > 0) handleFile(event.dataTransfer.files[0]);
});

// ---- The microphone: recording and listening ----

// Captures mono 16-bit audio; `onSamples(samples, rate)` gets each piece.
// The level meter follows the input. Returns a function that stops it.
async function captureMicrophone(onSamples) {
  const stream = await navigator.mediaDevices.getUserMedia(
    { audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false } });
  const context = new AudioContext();
  const source = context.createMediaStreamSource(stream);
  const processor = context.createScriptProcessor(4096, 1, 1);
  const silent = context.createGain();
  silent.gain.value = 0;
  const bar = document.getElementById("level-bar"), levelText = document.getElementById("level-text");
  processor.onaudioprocess = (event) => {
    const floats = event.inputBuffer.getChannelData(0);
    let sum = 0;
    for (let i = 0; i < floats.length; i++) sum += floats[i] * floats[i];
    const db = Math.max(-60, 10 * Math.log10(sum / floats.length + 1e-12));
    bar.style.width = ((db + 60) / 60 * 100).toFixed(1) + "%";
    levelText.textContent = db.toFixed(0) + " dB";
    onSamples(int16Of(floats), context.sampleRate);
  };
  source.connect(processor);
  processor.connect(silent);
  silent.connect(context.destination);
  document.getElementById("capture").hidden = false;
  return () => {
    processor.onaudioprocess = null;
    source.disconnect();
    processor.disconnect();
    stream.getTracks().forEach((track) => track.stop());
    context.close();
    bar.style.width = "0";
    document.getElementById("capture").hidden = true;
  };
}

function joined(pieces) {
  const all = new Int16Array(pieces.reduce((sum, piece) => sum + piece.length, 0));
  let at = 0;
  for (const piece of pieces) { all.set(piece, at); at += piece.length; }
  return all;
}

function microphoneMissing() {
  if (navigator.mediaDevices && window.AudioContext) return false;
  showStatus("This browser cannot record here (recording needs https or localhost).", true);
  return true;
}

recordButton.addEventListener("click", async () => {
  if (microphoneMissing()) return;
  clearAnswers();
  const mirel = await moduleReady;
  const pieces = [];
  let rate = 0, stop;
  try {
    stop = await captureMicrophone((samples, sampleRate) => { pieces.push(samples); rate = sampleRate; });
  } catch (error) {
    showStatus("No microphone: " + error.message, true);
    return;
  }
  recordButton.disabled = listenButton.disabled = true;
  showStatus("Recording \u2026", false);
  const countdown = document.getElementById("countdown");
  const started = performance.now();
  const tick = () => {
    const left = RECORD_SECONDS - (performance.now() - started) / 1000;
    countdown.textContent = Math.max(0, Math.ceil(left)) + " s left";
    if (left > 0) { setTimeout(tick, 200); return; }
    stop();
    recordButton.disabled = listenButton.disabled = false;
    const pcm = { samples: joined(pieces), rate: rate, channels: 1 };
    if (mirel) {
      const blocks = mirel.fingerprint(pcm.samples, pcm.rate, 1);
      window.mirelPage.queryBlocks = hexOf(blocks);
      window.mirelPage.sent = "blocks";
      identify(blocks, "the recording", "application/x-mirel-blocks");
    } else {
      window.mirelPage.sent = "recording";
      identify(wavOf(pcm), "the recording");
    }
  };
  tick();
});

let stopListening = null;

listenButton.addEventListener("click", async () => {
  if (stopListening) { stopListening(); return; }
  if (microphoneMissing()) return;
  clearAnswers();
  const mirel = await moduleReady;
  window.mirelPage.sent = mirel ? "monitor-blocks" : "monitor-pcm";
  const show = tracklistOf();
  let socket = null, fingerprint = null, stop = null, started = 0, pending = [];
  const finish = (text, isError) => {
    if (stop) stop();
    if (fingerprint) fingerprint.close();
    if (socket && socket.readyState === WebSocket.OPEN) socket.send("end");
    stopListening = null;
    listenButton.textContent = "Listen";
    recordButton.disabled = false;
    if (text) showStatus(text, isError);
  };
  const send = (samples, rate) => {
    if (!socket) {
      socket = monitorSocket(mirel, rate, 1);
      if (mirel) fingerprint = mirel.stream(rate, 1);
      socket.onopen = () => { for (const data of pending) socket.send(data); pending = []; };
      socket.onmessage = (message) => {
        const event = JSON.parse(message.data);
        show(event);
        if (event.track === null || !stopListening) return;  // the last events after Stop only close rows
        if (event.event === "start") showStatus("Playing: " + event.track + " (since " + clock(event.start) + ")", false);
        else showStatus("Listening \u2026 (" + event.track + " ended at " + clock(event.end) + ")", false);
      };
      socket.onclose = (close) => { if (stopListening) finish("The monitor stopped listening (" + close.code + " " + close.reason + ")", true); };
      started = performance.now();
    }
    const data = fingerprint ? fingerprint.push(samples) : samples;
    if (data.length === 0) return;
    if (socket.readyState === WebSocket.OPEN) socket.send(data); else pending.push(data);
    document.getElementById("countdown").textContent = "listening " + clock((performance.now() - started) / 1000);
  };
  try {
    stop = await captureMicrophone(send);
  } catch (error) {
    showStatus("No microphone: " + error.message, true);
    return;
  }
  stopListening = () => finish("Stopped listening.", false);
  listenButton.textContent = "Stop";
  recordButton.disabled = true;
  showStatus("Listening \u2026", false);
});
)script";

// Scripts only from the service (page.js and mirel.js, which may compile
// WebAssembly), none inline; connections only to the service (fetch, WebSocket);
// the icon is empty data, so the browser asks for no /favicon.ico.
char const kPolicy[] =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'unsafe-inline'; "
    "media-src 'self' blob:; img-src 'self' data:; connect-src 'self'";

}  // namespace

// The pointer refers to a constant array that lasts as long as the program, so callers neither
// free nor copy it. The text is a raw literal: quotes and backslashes reach the browser as
// written, and the first `)page"` ends it, so that sequence cannot appear in the markup. The
// markup and kScript are tied by element ids. The script looks up "status", "drop", "file",
// "record" and "listen" as soon as it runs and attaches handlers to them, which is why its tag
// stands at the end of the body; run earlier, the lookups would give null and the script would
// stop there.
char const* WebPageHtml() { return kPage; }

// A null module is a valid argument and selects the mode in which the page sends audio. The module
// is shared and const: the handlers that need it hold their own reference, so its two strings live
// as long as those handlers do, even after the caller drops its pointer, and requests running at
// the same time only read them. The script also calls /v1/about, /v1/identify and /v1/monitor,
// which are not registered here. It addresses them on the host that served the page, so they have
// to be reachable there.
void RegisterWebPage(Router& router, std::shared_ptr<WebModule const> module) {
  using httplib::Request;
  using httplib::Response;
  // The handler captures nothing, because what it sends is constant. The page starts with its
  // tables, meter and picture hidden, and the script reveals each when it has something to show.
  // The column names stand twice: in the table heads here and as the labels that addCells stores
  // in each cell's data-label. Below a width of 40em the style hides the heads and prints
  // data-label before each value instead, so a column renamed or added in one place has to change
  // in the other too, or phones and wide screens will disagree.
  router.Get("/", [](Request const&, Response& response) {
    // The canvas in this markup is 600 wide, the same width drawPicture computes: three panels of
    // 64 bits at 3 pixels are 192 each, and two gaps of 12 make 600. The height follows the query:
    // 160 blocks give 24 + 160 * 3 = 504. A query that begins before the track has a negative
    // offset_blocks; with -3 the first three rows show only the query, and row 3 is compared with
    // the track's row 0. In a block's 16 hex digits bit 0 is the lowest bit of the last digit, so
    // bit 5 is read from digit 14, shifted right by one.
    response.set_content(WebPageHtml(), "text/html; charset=utf-8");
    // The policy goes with the HTML because a browser applies the policy of the document to the
    // scripts that document loads; /page.js needs no header of its own. Without 'wasm-unsafe-eval'
    // the browser would refuse to compile the module, createMirel() would fail, and the page would
    // quietly fall back to sending audio. style-src replaces default-src for styles and names only
    // inline ones, so the style block works but a stylesheet moved to its own route would be
    // blocked until 'self' is added. An inline script or an onclick attribute added to the page
    // would not run either.
    response.set_header("Content-Security-Policy", kPolicy);
  });
  // For a file, the script first waits for both the module and /v1/about, so a file dropped early
  // is not handled in the wrong mode. It then walks the WAV chunks, stepping over a padding byte
  // after an odd size: a chunk of 5 bytes moves the position by 8 + 6. Format 0xfffe keeps its
  // real code 24 bytes into the chunk. Anything but 16-bit PCM goes to the browser's decoder,
  // which resamples to the 22,050 Hz of its context. The length then picks the route: if /v1/about
  // fails, max_query is 120, so 120 s is still one query and 121 s goes to the monitor.
  router.Get("/page.js", [](Request const&, Response& response) {
    // For the microphone, the script turns off echo cancelling, noise suppression and gain
    // control, which would alter the sound to be matched. Samples come in pieces of 4096 through a
    // processor node that has to be connected to the output to be called; the gain of 0 after it
    // keeps the microphone out of the speakers. The meter maps -60 to 0 dB onto 0 to 100 percent,
    // so -30 dB fills half. In pure silence the added 1e-12 keeps the logarithm finite, at -120
    // dB, which is then raised to -60.
    response.set_content(kScript, "text/javascript; charset=utf-8");
  });
  // Leaving here makes the module's absence visible to the page: the script element for /mirel.js
  // fails and moduleReady resolves to null. That promise turns load and start failures into null
  // too, so the callers test for null and need no error path of their own. In this mode a short
  // file is sent unchanged and a recording gets a 44-byte WAV header: 480,000 mono samples, 10 s
  // at 48 kHz, make 960,044 bytes. The monitor receives bare samples without a header, which is
  // why their rate and channel count travel in the socket's address.
  if (!module) return;
  // The path has to match the one page.js puts in its script element. What is served here has to
  // define a global function createMirel that returns a promise; if the script loads without it,
  // the page behaves as if there were no module. From the resulting object the page uses
  // fingerprint(samples, rate, channels) for a whole query and stream(rate, channels), with push
  // and close, for listening. Both produce bytes, 8 to a block and 16 blocks to a second, so 10 s
  // is 10 * 16 * 8 = 1,280 bytes. A module built with another interface needs page.js changed with
  // it.
  router.Get("/mirel.js", [module](Request const&, Response& response) {
    // While listening, the page opens the socket and the module's stream at the first piece of
    // sound, when the sample rate is known. Blocks made before the socket opens wait in a list and
    // are sent first, which keeps them in order; a push that completes no block sends nothing.
    // Stopping ends the capture before it closes the stream, so no samples reach a closed one, and
    // then sends "end". Events still arriving after that only update tracklist rows, matched by
    // start and track. Long files go in messages of 65,536 bytes, 8,192 whole blocks or 512 s, so
    // no block is split.
    response.set_content(module->script, "text/javascript; charset=utf-8");
  });
  // page.js itself asks only for /mirel.js; the binary belongs to that script. Both routes are
  // registered together and read from one WebModule, whose two strings were loaded from the same
  // directory, so a browser is not given a script from one place and a binary from another. Keep
  // them paired when changing this: if the script is served but the binary is not, createMirel()
  // fails, the page sends audio, and its note tells the user that the service does not serve
  // mirel.js.
  router.Get("/mirel.wasm", [module](Request const&, Response& response) {
    // The type matters here: browsers compile WebAssembly while it downloads only when the
    // response is application/wasm, and the streaming calls reject any other type. The binary
    // holds zero bytes, so it is passed as a std::string, which carries its length; handed over as
    // a plain character pointer, like the page and its script, it would end at the first zero. For
    // the same reason ReadWholeFile opens the file in binary mode and collects it byte by byte up
    // to its end.
    response.set_content(module->binary, "application/wasm");
  });
}

}  // namespace mirel_tool
