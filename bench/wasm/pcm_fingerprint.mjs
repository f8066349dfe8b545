// The WebAssembly side of pcm_fingerprint: fingerprints one file of 16-bit
// little-endian mono PCM at 8 kHz (a WAV file's PCM starts after its "data"
// tag) with mirel.js, in one call, and prints what pcm_fingerprint prints,
// plus the CPU seconds of that call alone (user and system, from node's
// process.cpuUsage): blocks=N checksum=HEX call_cpu_s=S. With a count of
// calls it fingerprints the samples that often and lists each call's CPU
// seconds: the first call also compiles the hot code with node's optimising
// tier and grows the module's memory, the later ones show the steady speed.
//
// Usage: node pcm_fingerprint.mjs MIREL_JS FILE [CALLS]
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

const [modulePath, file, calls = '1'] = process.argv.slice(2);
const createMirel = createRequire(import.meta.url)(path.resolve(modulePath));
const mirel = await createMirel({
  wasmBinary: fs.readFileSync(path.resolve(modulePath).replace(/\.js$/, '.wasm')),
});

const bytes = fs.readFileSync(file);
let start = 0;
if (bytes.length >= 12 && bytes.toString('latin1', 0, 4) === 'RIFF') {
  start = bytes.indexOf('data', 12, 'latin1');
  start = start < 0 ? bytes.length : start + 8;
}
const count = (bytes.length - start) >> 1;
const samples = new Int16Array(count);
for (let i = 0; i < count; ++i) samples[i] = bytes.readInt16LE(start + 2 * i);

const seconds = [];
let blocks;
for (let call = 0; call < Number(calls); ++call) {
  const before = process.cpuUsage();
  blocks = mirel.fingerprint(samples, 8000, 1);
  const used = process.cpuUsage(before);
  seconds.push(((used.user + used.system) / 1e6).toFixed(4));
}

let checksum = 0n;
const view = new DataView(blocks.buffer, blocks.byteOffset, blocks.byteLength);
const mask = (1n << 64n) - 1n;
for (let at = 0; at + 8 <= blocks.length; at += 8) {
  checksum = (((checksum << 1n) | (checksum >> 63n)) & mask) ^ view.getBigUint64(at, true);
}
console.log(`blocks=${blocks.length / 8} checksum=${checksum.toString(16).padStart(16, '0')} ` +
            `call_cpu_s=${seconds.join(',')}`);
