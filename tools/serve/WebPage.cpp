#include "WebPage.h"

namespace mirel_tool {

namespace {

// Recordings are decoded by the browser and sent as 16-bit mono WAV: what
// MediaRecorder makes differs from browser to browser (WebM, Ogg, MP4), and
// WAV is also the smallest work for the service.
// Track names reach the page only through textContent, never as markup.
char const kPage[] = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>mirel: identify a clip</title>
<style>
  body { font-family: system-ui, sans-serif; margin: 2em auto; max-width: 60em; padding: 0 1em; color: #222; }
  #drop { border: 2px dashed #888; border-radius: 8px; padding: 2em; text-align: center; }
  #drop.over { background: #eef; border-color: #44a; }
  button { font-size: 1em; padding: 0.4em 1em; margin: 0.5em 0.5em 0 0; }
  table { border-collapse: collapse; margin-top: 1em; }
  th, td { border-bottom: 1px solid #ccc; padding: 0.3em 1em; text-align: left; }
  #status { margin-top: 1em; min-height: 1.5em; }
  #status.error { color: #b00; }
  canvas { margin-top: 1em; image-rendering: pixelated; border: 1px solid #ccc; }
  .legend { font-size: 0.9em; color: #555; }
</style>
</head>
<body>
<h1>Which track is this?</h1>
<div id="drop">
  <p>Drop an audio file here, or</p>
  <input type="file" id="file" accept="audio/*,.mra1">
  <div>
    <button id="record" type="button">Record 8 seconds</button>
  </div>
</div>
<div id="status"></div>
<table id="results" hidden>
  <thead><tr><th>Track</th><th>Offset (s)</th><th>Score</th><th>Bit errors</th></tr></thead>
  <tbody id="matches"></tbody>
</table>
<div id="picture-box" hidden>
  <canvas id="picture" width="200" height="100"></canvas>
  <p class="legend">Each row is one block (1/16 s), each column one of its 64 bits, black for 1:
  the query on the left, the matched stretch of the track in the middle, their differences in red on the right.</p>
</div>
<script>
"use strict";
const statusLine = document.getElementById("status");
const drop = document.getElementById("drop");
const fileInput = document.getElementById("file");
const recordButton = document.getElementById("record");

function showStatus(text, isError) {
  statusLine.textContent = text;
  statusLine.className = isError ? "error" : "";
}

async function identify(body, label) {
  showStatus("Identifying " + label + " \u2026", false);
  document.getElementById("results").hidden = true;
  document.getElementById("picture-box").hidden = true;
  let answer;
  try {
    const response = await fetch("/v1/identify?top=5&blocks=1", { method: "POST", body: body });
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

function showMatches(answer, label) {
  const rows = document.getElementById("matches");
  rows.replaceChildren();
  if (answer.matches.length === 0) {
    showStatus(label + ": no match in the catalog", false);
    return;
  }
  for (const match of answer.matches) {
    const row = document.createElement("tr");
    for (const value of [match.track, match.offset.toFixed(3), match.score, match.bit_error_rate.toFixed(3)]) {
      const cell = document.createElement("td");
      cell.textContent = String(value);
      row.appendChild(cell);
    }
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
  for (let i = 0; i < 16; i++) {
    const nibble = parseInt(hex[15 - Math.floor(i / 4)], 16);
    bits.push((nibble >> (i % 4)) & 1);
  }
  return bits;
}

function drawPicture(query, track, skipped) {
  const cell = 3, gap = 12, width = 64 * cell;
  const canvas = document.getElementById("picture");
  canvas.width = 3 * width + 2 * gap;
  canvas.height = Math.max(1, query.length) * cell;
  const context = canvas.getContext("2d");
  context.fillStyle = "#fff";
  context.fillRect(0, 0, canvas.width, canvas.height);
  for (let row = 0; row < query.length; row++) {
    const q = bitsOf(query[row]);
    const trackRow = row - skipped;
    const t = trackRow >= 0 && trackRow < track.length ? bitsOf(track[trackRow]) : null;
    for (let bit = 0; bit < 64; bit++) {
      const y = row * cell;
      if (q[bit]) { context.fillStyle = "#000"; context.fillRect(bit * cell, y, cell, cell); }
      if (!t) continue;
      if (t[bit]) { context.fillStyle = "#000"; context.fillRect(width + gap + bit * cell, y, cell, cell); }
      if (q[bit] !== t[bit]) { context.fillStyle = "#d22"; context.fillRect(2 * (width + gap) + bit * cell, y, cell, cell); }
    }
  }
  document.getElementById("picture-box").hidden = false;
}

fileInput.addEventListener("change", () => {
  if (fileInput.files.length > 0) identify(fileInput.files[0], fileInput.files[0].name);
});
drop.addEventListener("dragover", (event) => { event.preventDefault(); drop.classList.add("over"); });
drop.addEventListener("dragleave", () => drop.classList.remove("over"));
drop.addEventListener("drop", (event) => {
  event.preventDefault();
  drop.classList.remove("over");
  if (event.dataTransfer.files.length > 0) identify(event.dataTransfer.files[0], event.dataTransfer.files[0].name);
});

// 16-bit mono WAV of decoded audio.
function wavOf(audio) {
  const samples = audio.length, rate = audio.sampleRate;
  const data = new DataView(new ArrayBuffer(44 + 2 * samples));
  const text = (offset, s) => { for (let i = 0; i < s.length; i++) data.setUint8(offset + i, s.charCodeAt(i)); };
  text(0, "RIFF"); data.setUint32(4, 36 + 2 * samples, true); text(8, "WAVE");
  text(12, "fmt "); data.setUint32(16, 16, true); data.setUint16(20, 1, true); data.setUint16(22, 1, true);
  data.setUint32(24, rate, true); data.setUint32(28, 2 * rate, true); data.setUint16(32, 2, true); data.setUint16(34, 16, true);
  text(36, "data"); data.setUint32(40, 2 * samples, true);
  const channels = [];
  for (let c = 0; c < audio.numberOfChannels; c++) channels.push(audio.getChannelData(c));
  for (let i = 0; i < samples; i++) {
    let sum = 0;
    for (const channel of channels) sum += channel[i];
    const value = Math.max(-1, Math.min(1, sum / channels.length));
    data.setInt16(44 + 2 * i, Math.round(value * 32767), true);
  }
  return new Blob([data.buffer], { type: "audio/wav" });
}

recordButton.addEventListener("click", async () => {
  if (!navigator.mediaDevices || !window.MediaRecorder) {
    showStatus("This browser cannot record here (recording needs https or localhost).", true);
    return;
  }
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  } catch (error) {
    showStatus("No microphone: " + error.message, true);
    return;
  }
  const recorder = new MediaRecorder(stream);
  const pieces = [];
  recorder.ondataavailable = (event) => pieces.push(event.data);
  recorder.onstop = async () => {
    stream.getTracks().forEach((track) => track.stop());
    recordButton.disabled = false;
    try {
      const recorded = await new Blob(pieces).arrayBuffer();
      const audio = await new AudioContext().decodeAudioData(recorded);
      identify(wavOf(audio), "the recording");
    } catch (error) {
      showStatus("The recording could not be decoded: " + error, true);
    }
  };
  recordButton.disabled = true;
  showStatus("Recording \u2026", false);
  recorder.start();
  setTimeout(() => recorder.stop(), 8000);
});
</script>
</body>
</html>
)page";

}  // namespace

char const* WebPageHtml() { return kPage; }

}  // namespace mirel_tool
