// SPDX-License-Identifier: GPL-2.0-or-later
// The sound's output on the browser's audio thread: it plays the frames the page's thread
// hands it and asks for a buffer more whenever fewer than `aheadFrames` are held or asked
// for, so the page pulls the program's mixer with the same cadence and lead as a node on its
// own thread would. A queue the page's thread left empty (a long task) plays silence.
'use strict';

class TolvaneSound extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { aheadFrames, bufferFrames } = options.processorOptions;
    this.ahead = aheadFrames;
    this.buffer = bufferFrames;
    this.chunks = [];  // [left, right] Float32Arrays, oldest first
    this.offset = 0;   // frames of the first chunk already played
    this.held = 0;     // frames held, not yet played
    this.asked = 0;    // frames asked for, not yet come
    this.port.onmessage = e => {
      const [left, right] = e.data;
      this.asked -= this.buffer;
      if (!left.length) return;
      this.chunks.push([left, right]);
      this.held += left.length;
    };
  }

  process(inputs, outputs) {
    const out = outputs[0], left = out[0], right = out[1] || out[0];
    let i = 0;
    while (i < left.length && this.chunks.length) {
      const [l, r] = this.chunks[0];
      const n = Math.min(left.length - i, l.length - this.offset);
      left.set(l.subarray(this.offset, this.offset + n), i);
      right.set(r.subarray(this.offset, this.offset + n), i);
      i += n;
      this.offset += n;
      this.held -= n;
      if (this.offset === l.length) {
        this.chunks.shift();
        this.offset = 0;
      }
    }
    left.fill(0, i);
    right.fill(0, i);
    while (this.held + this.asked < this.ahead) {
      this.port.postMessage(this.buffer);
      this.asked += this.buffer;
    }
    return true;
  }
}

registerProcessor('tolvane-sound', TolvaneSound);
