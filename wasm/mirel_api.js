// The JavaScript side of mirel.js, appended inside the module (--post-js):
//
//   const mirel = await createMirel();
//   const blocks = mirel.fingerprint(samples, rate, channels);   // Uint8Array
//   const { blocks, blockSize, levelDb, roughness, levelChange } =
//       mirel.analyse(samples, rate, channels);
//
//   const stream = mirel.stream(rate, channels);   // audio as it comes
//   const newBlocks = stream.push(samples);         // the blocks it completes
//   stream.close();
//
// `samples` is an Int16Array of interleaved frames (a trailing partial frame
// is left out), `rate` the sample rate in Hz and `channels` the channel
// count. The blocks are the bytes of the fingerprint, 8 a block, the same
// bits as `mirel fingerprint --resampler builtin` gives for that PCM. A
// stream gives the same blocks however the audio is divided among its
// pushes (a push may end inside a frame: the rest waits for the next).

function mirelCheckInput(samples, rate, channels) {
  if (!(samples instanceof Int16Array)) throw new TypeError('samples must be an Int16Array');
  if (!Number.isInteger(rate) || rate <= 0) throw new RangeError('rate must be a positive integer');
  if (!Number.isInteger(channels) || channels < 1) {
    throw new RangeError('channels must be a positive integer');
  }
  // The library's converter carries less than 8192 bytes of input for one
  // output sample between calls (the native tool refuses the same audio).
  if (Math.floor((rate * channels * 2) / 8000) >= 8192) {
    throw new RangeError(channels + ' channels at ' + rate + ' Hz are too wide for the converter');
  }
}

Module['analyse'] = function (samples, rate, channels) {
  mirelCheckInput(samples, rate, channels);
  const frames = Math.floor(samples.length / channels);
  const bytes = frames * channels * 2;
  const input = Module._malloc(Math.max(bytes, 2));
  if (!input) throw new RangeError('no memory for ' + bytes + ' bytes of samples');
  let analysis = 0;
  try {
    HEAP16.set(samples.subarray(0, frames * channels), input >> 1);
    analysis = Module._mirel_wasm_analyse(input, frames, rate, channels);
  } finally {
    Module._free(input);
  }
  if (!analysis) throw new RangeError('no memory for the fingerprint');
  try {
    const result = Module._mirel_wasm_result(analysis);
    if (result < 0) throw new Error('the library refused the audio (code ' + result + ')');
    const blockSize = Module._mirel_wasm_block_size(analysis);
    const length = Module._mirel_wasm_block_count(analysis) * blockSize;
    const out = Module._malloc(Math.max(length, 1));
    if (!out) throw new RangeError('no memory for ' + length + ' bytes of blocks');
    let blocks;
    try {
      Module._mirel_wasm_copy_blocks(analysis, out);
      blocks = HEAPU8.slice(out, out + length);
    } finally {
      Module._free(out);
    }
    return {
      blocks: blocks,
      blockSize: blockSize,
      levelDb: Module._mirel_wasm_merit(analysis, 1),
      roughness: Module._mirel_wasm_merit(analysis, 2),
      levelChange: Module._mirel_wasm_merit(analysis, 3),
    };
  } finally {
    Module._mirel_wasm_release(analysis);
  }
};

Module['fingerprint'] = function (samples, rate, channels) {
  return Module['analyse'](samples, rate, channels).blocks;
};

// The blocks of `analysis` from block `first` on, copied out of the heap.
function mirelBlocksFrom(analysis, first) {
  const blockSize = Module._mirel_wasm_block_size(analysis);
  const length = Math.max(0, Module._mirel_wasm_block_count(analysis) - first) * blockSize;
  if (length === 0) return new Uint8Array(0);
  const out = Module._malloc(length);
  if (!out) throw new RangeError('no memory for ' + length + ' bytes of blocks');
  try {
    Module._mirel_wasm_copy_blocks_from(analysis, first, out);
    return HEAPU8.slice(out, out + length);
  } finally {
    Module._free(out);
  }
}

Module['stream'] = function (rate, channels) {
  mirelCheckInput(new Int16Array(0), rate, channels);
  let analysis = Module._mirel_wasm_open(rate, channels);
  if (!analysis) throw new RangeError('no memory for the fingerprint');
  let given = 0;                         // blocks handed out so far
  let carried = new Int16Array(0);       // samples of a frame not yet whole
  return {
    push(samples) {
      if (!analysis) throw new Error('the stream is closed');
      if (!(samples instanceof Int16Array)) throw new TypeError('samples must be an Int16Array');
      let all = samples;
      if (carried.length > 0) {
        all = new Int16Array(carried.length + samples.length);
        all.set(carried);
        all.set(samples, carried.length);
      }
      const frames = Math.floor(all.length / channels);
      carried = all.slice(frames * channels);
      if (frames > 0) {
        const input = Module._malloc(frames * channels * 2);
        if (!input) throw new RangeError('no memory for ' + frames * channels * 2 + ' bytes of samples');
        let result;
        try {
          HEAP16.set(all.subarray(0, frames * channels), input >> 1);
          result = Module._mirel_wasm_push(analysis, input, frames);
        } finally {
          Module._free(input);
        }
        if (result < 0) throw new Error('the library refused the audio (code ' + result + ')');
      }
      const blocks = mirelBlocksFrom(analysis, given);
      given += blocks.length / Module._mirel_wasm_block_size(analysis);
      return blocks;
    },
    close() {
      if (analysis) Module._mirel_wasm_release(analysis);
      analysis = 0;
    },
  };
};
