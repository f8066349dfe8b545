// mirel.js under node's test runner: the module's fingerprints against the
// shared vectors (blocks and merits, exactly), against the native tool's
// `mirel fingerprint --resampler builtin` on the same PCM, and its refusals.
//
//   MIREL_JS=build/wasm/wasm/mirel.js [MIREL_TOOL=build/release/tools/mirel] \
//     node --test tests/wasm/mirel_module.test.mjs
//
// Without MIREL_TOOL the comparison with the native tool is skipped.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const vectors = path.join(here, '..', 'data', 'vectors');
const modulePath = process.env.MIREL_JS;
assert.ok(modulePath, 'MIREL_JS names the mirel.js to test');

// The wasm file is handed over as bytes, so the glue never fetches it.
const createMirel = createRequire(import.meta.url)(path.resolve(modulePath));
const mirel = await createMirel({
  wasmBinary: fs.readFileSync(path.resolve(modulePath).replace(/\.js$/, '.wasm')),
});

function readPcm(file) {
  const bytes = fs.readFileSync(file);
  const samples = new Int16Array(bytes.length >> 1);
  for (let i = 0; i < samples.length; ++i) samples[i] = bytes.readInt16LE(2 * i);
  return samples;
}

function hexBlocks(blocks, blockSize = 8) {
  const lines = [];
  for (let at = 0; at < blocks.length; at += blockSize) {
    lines.push(Buffer.from(blocks.subarray(at, at + blockSize)).toString('hex'));
  }
  return lines;
}

// Deterministic 16-bit audio: a glide in each channel and a little noise.
function makeAudio(rate, channels, seconds) {
  const frames = Math.round(rate * seconds);
  const samples = new Int16Array(frames * channels);
  let noise = 12345;
  for (let i = 0; i < frames; ++i) {
    const t = i / rate;
    for (let c = 0; c < channels; ++c) {
      noise = (Math.imul(noise, 1664525) + 1013904223) >>> 0;
      const tone = 9000 * Math.sin(2 * Math.PI * (300 + 150 * c + 200 * t) * t);
      samples[i * channels + c] = Math.round(tone) + (noise >>> 22) - 512;
    }
  }
  return samples;
}

const vectorCases = [
  { name: 'chirps-8k-mono', rate: 8000, channels: 1 },
  { name: 'silence-burst-tone-8k-mono', rate: 8000, channels: 1 },
  { name: 'chirps-44k1-stereo', rate: 44100, channels: 2 },
];

test('the shared vectors come out exactly, blocks and merits', () => {
  for (const { name, rate, channels } of vectorCases) {
    const expected = fs.readFileSync(path.join(vectors, name + '.txt'), 'utf8').trim().split('\n');
    const merits = Object.fromEntries(
      expected.pop().replace(/^# merits /, '').split(' ').map((field) => field.split('=')));
    const result = mirel.analyse(readPcm(path.join(vectors, name + '.pcm')), rate, channels);
    assert.equal(result.blockSize, 8, name);
    assert.deepEqual(hexBlocks(result.blocks), expected, name);
    assert.equal(result.levelDb, Number(merits.level_db), name + ' level');
    assert.equal(result.roughness, Number(merits.roughness), name + ' roughness');
    assert.equal(result.levelChange, Number(merits.level_change), name + ' level change');
    assert.deepEqual(mirel.fingerprint(readPcm(path.join(vectors, name + '.pcm')), rate, channels),
                     result.blocks, name + ': fingerprint() gives the blocks of analyse()');
  }
});

test('the same blocks as the native tool with the builtin resampler',
     { skip: process.env.MIREL_TOOL ? false : 'MIREL_TOOL is not set' }, () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'mirel-wasm-'));
  try {
    for (const [rate, channels] of [[8000, 1], [11025, 1], [22050, 2], [44100, 2], [48000, 1]]) {
      const samples = makeAudio(rate, channels, 4.5);
      const file = path.join(work, `audio-${rate}-${channels}.raw`);
      fs.writeFileSync(file, Buffer.from(samples.buffer));
      const native = execFileSync(process.env.MIREL_TOOL, [
        'fingerprint', '--hex', '--resampler', 'builtin', '--raw', '--rate', String(rate),
        '--channels', String(channels), file,
      ], { encoding: 'utf8' }).trim().split('\n');
      assert.deepEqual(hexBlocks(mirel.fingerprint(samples, rate, channels)), native,
                       `${rate} Hz, ${channels} channel(s)`);
    }
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
});

test('short input has no blocks, and a partial last frame is left out', () => {
  assert.equal(mirel.fingerprint(new Int16Array(0), 8000, 1).length, 0);
  assert.equal(mirel.fingerprint(new Int16Array(400), 8000, 1).length, 0);
  const stereo = makeAudio(44100, 2, 1.0);
  const odd = new Int16Array(stereo.length + 1);
  odd.set(stereo);
  odd[stereo.length] = 32767;
  assert.deepEqual(mirel.fingerprint(odd, 44100, 2), mirel.fingerprint(stereo, 44100, 2));
});

test('input of the wrong kind is refused', () => {
  const cases = [
    [[new Float32Array(10), 8000, 1], TypeError],
    [[[1, 2, 3], 8000, 1], TypeError],
    [[new Int16Array(10), 0, 1], RangeError],
    [[new Int16Array(10), 8000.5, 1], RangeError],
    [[new Int16Array(10), 8000, 0], RangeError],
  ];
  for (const [args, kind] of cases) assert.throws(() => mirel.fingerprint(...args), kind);
});

test('input wider than the library converts at once is refused, as the tool refuses it', () => {
  assert.throws(() => mirel.fingerprint(new Int16Array(2048 * 6), 192000, 256), /too wide/);
  assert.equal(mirel.fingerprint(new Int16Array(2048 * 6), 192000, 6).length, 0);
});

test('a stream gives the blocks of the whole audio however it is divided', () => {
  for (const [rate, channels, pieces] of [[8000, 1, [1, 255, 4096, 7]], [44100, 2, [3, 1001, 65536 * 2 + 5]],
                                          [48000, 1, [48000, 1]]]) {
    const samples = makeAudio(rate, channels, 4.5);
    const whole = mirel.fingerprint(samples, rate, channels);
    const stream = mirel.stream(rate, channels);
    const parts = [];
    let at = 0;
    for (let i = 0; at < samples.length; ++i) {
      const end = Math.min(samples.length, at + pieces[i % pieces.length]);
      parts.push(stream.push(samples.subarray(at, end)));
      at = end;
    }
    stream.close();
    const joined = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
    let offset = 0;
    for (const part of parts) { joined.set(part, offset); offset += part.length; }
    assert.ok(parts.filter((part) => part.length > 0).length > 1, `${rate} Hz: blocks come as the audio comes`);
    assert.deepEqual(joined, whole, `${rate} Hz, ${channels} channel(s), pieces ${pieces}`);
    assert.throws(() => stream.push(samples), /closed/);
  }
});
