// SPDX-License-Identifier: MIT
// The module's loader and driver, for the page (window.Skorvel) and for
// node (require): loads skorvel.wasm or skorvel-simd128.wasm, a WASI
// reactor built from web/skorvel_web.cpp, and feeds it a word list piece
// by piece, never holding more of the list than one piece.
(function (root) {
  'use strict';

  // The smallest module that uses a SIMD128 instruction: where it does not
  // validate, the engine has no SIMD128 and gets the scalar module.
  // (func (result v128) i32.const 0 i8x16.splat)
  const simdProbe = new Uint8Array([
    0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 8, 1, 6, 0, 65, 0,
    253, 15, 11]);

  function hasSimd128() {
    try {
      return WebAssembly.validate(simdProbe);
    } catch (e) {
      return false;
    }
  }

  // The file of the module this engine runs best.
  const moduleFile = () => (hasSimd128() ? 'skorvel-simd128.wasm' : 'skorvel.wasm');

  // The reactor imports the few WASI calls that libc's start-up and stdio
  // may make, none of which a solve needs: an empty environment, and
  // standard streams that take everything and keep nothing.
  function wasiImports(memory) {
    const view = () => new DataView(memory().buffer);
    return {
      environ_sizes_get: (count, size) => {
        view().setUint32(count, 0, true);
        view().setUint32(size, 0, true);
        return 0;
      },
      environ_get: () => 0,
      fd_close: () => 0,
      fd_seek: () => 70, // ESPIPE
      fd_write: (fd, iovs, n, written) => {
        let total = 0;
        for (let i = 0; i < n; ++i) total += view().getUint32(iovs + 8 * i + 4, true);
        view().setUint32(written, total, true);
        return 0;
      },
      proc_exit: (code) => {
        throw new Error('skorvel: exit ' + code);
      },
    };
  }

  // The module compiled: `source` is its bytes, or a fetch() Response (or
  // the promise of one), compiled as it arrives.
  function compile(source) {
    const bytes = source instanceof ArrayBuffer || ArrayBuffer.isView(source);
    return bytes ? WebAssembly.compile(source) : WebAssembly.compileStreaming(source);
  }

  // A solver from the module: a WebAssembly.Module, or what compile()
  // takes. Each solver has a memory of its own.
  async function load(source) {
    let exports = null;
    const imports = { wasi_snapshot_preview1: wasiImports(() => exports.memory) };
    const compiled = source instanceof WebAssembly.Module ? source : await compile(source);
    const instance = await WebAssembly.instantiate(compiled, imports);
    exports = instance.exports;
    exports._initialize();
    return new Solver(exports);
  }

  const encoder = new TextEncoder();
  const decoder = new TextDecoder();

  class Solver {
    constructor(e) {
      this.e = e;
    }

    bytes() {
      return new Uint8Array(this.e.memory.buffer);
    }

    // The arguments as the command line would have them: the letters as
    // UTF-8, cut to one byte past the most the module accepts, so that it
    // tells too many; the size whole, however long, for strtol to read.
    args(letters, size) {
      const e = this.e;
      const l = encoder.encode(String(letters)).subarray(0, e.sk_letters_room() - 1);
      this.put(e.sk_letters(), l);
      const s = encoder.encode(String(size));
      const p = e.sk_size(s.length);
      if (p === 0) throw new RangeError('no room for a size text of ' + s.length + ' bytes');
      this.put(p, s);
    }

    // Bytes and their NUL at p.
    put(p, b) {
      const mem = this.bytes();
      mem.set(b, p);
      mem[p + b.length] = 0;
    }

    text(p) {
      if (p === 0) return null;
      const mem = this.bytes();
      let end = p;
      while (mem[end] !== 0) ++end;
      return decoder.decode(mem.subarray(p, end));
    }

    // The command line's message for these arguments, or null when they
    // are good; `opened` says whether the word list opened.
    check(letters, size, opened = true) {
      this.args(letters, size);
      return this.text(this.e.sk_check(opened ? 1 : 0));
    }

    // The module's memory in bytes: it grows only when a bigger block, or
    // a longer size text, than any before is asked for.
    get memoryBytes() {
      return this.e.memory.buffer.byteLength;
    }

    get kernel() {
      return this.text(this.e.sk_kernel());
    }

    // The lines `skorvel letters size` prints for the word list that
    // `chunks` holds: an async iterable of Uint8Array (a node read stream,
    // or chunksOf(file.stream())), or null when the list could not be
    // opened. The pieces are copied into the module's block, which is
    // handed on each time it is full. `options.blocksize` (0: the
    // library's own) sets the block; `options.progress(bytes)` is told how
    // far the list has been read; `options.signal` (an AbortSignal) stops
    // the solve, which then throws its reason.
    async solve(letters, size, chunks, options = {}) {
      const e = this.e;
      if (chunks === null) return this.check(letters, size, false);
      this.args(letters, size);
      const refused = this.text(e.sk_begin(options.blocksize || 0));
      if (refused !== null) return refused;
      const block = e.sk_block();
      const cap = e.sk_blocksize();
      let fill = 0;
      let done = 0;
      try {
        for await (const chunk of chunks) {
          if (options.signal && options.signal.aborted) throw options.signal.reason;
          const piece = chunk instanceof Uint8Array ? chunk : new Uint8Array(chunk);
          for (let off = 0; off < piece.length;) {
            const n = Math.min(cap - fill, piece.length - off);
            this.bytes().set(piece.subarray(off, off + n), block + fill);
            fill += n;
            off += n;
            if (fill === cap) {
              e.sk_take(cap);
              fill = 0;
            }
          }
          done += piece.length;
          if (options.progress) options.progress(done);
        }
      } catch (err) {
        const failed = this.text(e.sk_fail());
        if (options.signal && options.signal.aborted) throw err;
        return failed;
      }
      if (fill > 0) e.sk_take(fill);
      return this.text(e.sk_finish());
    }
  }

  // A ReadableStream (File.stream(), Response.body) as an async iterable
  // of its pieces, for browsers whose streams are not iterable themselves.
  // Each piece is good until the next one is asked for: the solve copies it
  // into the module's block, and its memory is then handed back at once
  // (ArrayBuffer transfer), so a long list leaves no garbage behind to grow
  // the page until a collection. The stream is cancelled if the loop over
  // it stops early, without waiting for the cancel to settle: the end of a
  // solve waits on nothing the stream's source does. No reader that brings
  // its own buffer (mode 'byob'): in headless Chromium, now and then one of
  // its reads of a File's stream never settled, after another stream of the
  // same File had been cancelled.
  async function* chunksOf(stream) {
    const reader = stream.getReader();
    let finished = false;
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) {
          finished = true;
          return;
        }
        yield value;
        const whole = value.byteOffset === 0 && value.byteLength === value.buffer.byteLength;
        if (whole && value.buffer.transfer) value.buffer.transfer(0);
      }
    } finally {
      if (!finished) reader.cancel().catch(() => {});
      reader.releaseLock();
    }
  }

  // Bytes in memory as pieces of at most `size` bytes, as a list's stream
  // would bring them.
  function* piecesOf(bytes, size = 65536) {
    for (let at = 0; at < bytes.length; at += size) yield bytes.subarray(at, at + size);
  }

  const api = { compile, load, chunksOf, piecesOf, hasSimd128, moduleFile };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.Skorvel = api;
})(typeof self !== 'undefined' ? self : this);
