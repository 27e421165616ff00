// SPDX-License-Identifier: MIT
// The page's solver, in a Web Worker: the page starts it from a Blob of
// skorvel.js and this file, so that it runs from a file:// page as well,
// and the page never waits on a solve. It reads the chosen list itself
// (File.stream()), piece by piece, or the sample from the bytes the page
// hands it once.
//
// From the page:
//   { type: 'init', module, sample }   the compiled module, and the
//                                      sample's bytes (null: not loaded)
//   { type: 'solve', id, letters, size, list }   list: a Blob, or null
//                                      for the sample
// To the page:
//   { type: 'ready', kernel }
//   { type: 'progress', id, done }     bytes read, every 100 ms or so
//   { type: 'done', id, text, kernel, memory }   what the command line
//                                      prints, and the module's memory
//   { type: 'failed', id, error }      the module did not load (id null),
//                                      or the solve threw
// One solve at a time, in the order asked; the page stops one by ending
// the worker.
'use strict';
(() => {
  let solver = null;
  let sample = null;
  let queue = Promise.resolve();

  function solve({ id, letters, size, list }) {
    if (solver === null) {
      postMessage({ type: 'failed', id, error: 'no module' });
      return null;
    }
    let chunks = null;
    if (list !== null) chunks = Skorvel.chunksOf(list.stream());
    else if (sample !== null) chunks = Skorvel.piecesOf(sample);
    let last = performance.now();
    const progress = (done) => {
      const now = performance.now();
      if (now - last < 100) return;
      last = now;
      postMessage({ type: 'progress', id, done });
    };
    return solver.solve(letters, size, chunks, { progress }).then(
      (text) => postMessage({ type: 'done', id, text, kernel: solver.kernel,
                              memory: solver.memoryBytes }),
      (err) => postMessage({ type: 'failed', id, error: String(err) }));
  }

  self.onmessage = ({ data }) => {
    if (data.type === 'init') {
      sample = data.sample === null ? null : new Uint8Array(data.sample);
      queue = Skorvel.load(data.module).then(
        (s) => {
          solver = s;
          postMessage({ type: 'ready', kernel: s.kernel });
        },
        (err) => postMessage({ type: 'failed', id: null, error: String(err) }));
    } else if (data.type === 'solve') {
      queue = queue.then(() => solve(data));
    }
  };
})();
