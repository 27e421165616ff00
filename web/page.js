// SPDX-License-Identifier: MIT
// The page: loads the module this browser runs best, checks the letters
// and the size as the command line does, and streams the chosen word list
// (or the sample) through the module, showing what the command line would
// print. For the tests, ?module=skorvel.wasm picks a module and
// ?letters=..&size=..&solve=1 solves on load.
'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const form = $('form');
  const fileInput = $('file');
  const letters = $('letters');
  const size = $('size');
  const solveButton = $('solve');
  const cancelButton = $('cancel');
  const progress = $('progress');
  const out = $('out');
  const status = $('status');
  const params = new URLSearchParams(location.search);

  // The SIMD128 module where the engine has SIMD128, else (or should it
  // fail to load) the scalar one.
  const moduleFile = params.get('module') || Skorvel.moduleFile();
  const ready = Skorvel.load(fetch(moduleFile)).catch((err) => {
    if (params.has('module') || moduleFile === 'skorvel.wasm') throw err;
    return Skorvel.load(fetch('skorvel.wasm'));
  });

  let file = null; // the chosen list, or null for the sample
  let running = null; // the AbortController of the solve under way

  function chooseFile(f) {
    file = f || null;
    $('list').textContent = file
      ? `List: ${file.name} (${file.size.toLocaleString('en')} bytes)`
      : 'List: the sample list';
  }

  fileInput.addEventListener('change', () => chooseFile(fileInput.files[0]));
  $('sample').addEventListener('click', () => {
    fileInput.value = '';
    chooseFile(null);
  });
  const drop = $('drop');
  drop.addEventListener('dragover', (e) => {
    e.preventDefault();
    drop.classList.add('over');
  });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    if (e.dataTransfer.files.length > 0) chooseFile(e.dataTransfer.files[0]);
  });

  // Each field on its own, with the command line's messages: the letters
  // with a size that passes, the size with letters that pass.
  function checkFields(solver) {
    const bad = [
      [letters, $('letters-check'), solver.check(letters.value, '1')],
      [size, $('size-check'), solver.check('', size.value)],
    ];
    for (const [input, note, message] of bad) {
      note.textContent = message === null ? '' : message.trim();
      input.setAttribute('aria-invalid', message === null ? 'false' : 'true');
    }
  }

  // The list's pieces, or null when it cannot be opened (the sample not
  // fetched), and its size in bytes if known.
  async function openList(signal) {
    if (file !== null) return { chunks: Skorvel.chunksOf(file.stream()), bytes: file.size };
    try {
      const r = await fetch('words-en.txt', { signal });
      if (!r.ok || r.body === null) return { chunks: null, bytes: 0 };
      const bytes = Number(r.headers.get('Content-Length')) || 0;
      return { chunks: Skorvel.chunksOf(r.body), bytes };
    } catch (err) {
      if (signal.aborted) throw err;
      return { chunks: null, bytes: 0 };
    }
  }

  async function solve(solver) {
    if (running !== null) return;
    running = new AbortController();
    const signal = running.signal;
    solveButton.disabled = true;
    cancelButton.disabled = false;
    progress.value = 0;
    status.textContent = 'Reading the list…';
    const name = file !== null ? file.name : 'the sample list';
    const t0 = performance.now();
    try {
      const list = await openList(signal);
      progress.max = list.bytes || 1;
      let shown = 0;
      const report = await solver.solve(letters.value, size.value, list.chunks, {
        signal,
        progress: (done) => {
          // A few hundred updates at most, whatever the size of the list.
          if (list.bytes > 0 && (done - shown) * 200 < list.bytes) return;
          shown = done;
          progress.value = Math.min(done, progress.max);
        },
      });
      const ms = performance.now() - t0;
      progress.value = progress.max;
      out.textContent = report;
      out.scrollIntoView({ block: 'nearest' });
      const none = report === '' ? 'no word fits, ' : '';
      status.textContent = `${name}: ${none}${ms.toFixed(1)} ms (kernel ${solver.kernel})`;
      document.body.dataset.solveMs = ms.toFixed(2);
      document.body.dataset.doneAt = performance.now().toFixed(1);
      document.title = 'skorvel: done';
    } catch (err) {
      if (signal.aborted) {
        status.textContent = 'Cancelled.';
      } else {
        status.textContent = `Something went wrong: ${err}`;
      }
    } finally {
      running = null;
      solveButton.disabled = false;
      cancelButton.disabled = true;
    }
  }

  cancelButton.addEventListener('click', () => {
    if (running !== null) running.abort(new Error('cancelled'));
  });

  ready.then(
    (solver) => {
      window.skorvelMemory = () => solver.memoryBytes;
      for (const input of [letters, size]) input.addEventListener('input', () => checkFields(solver));
      form.addEventListener('submit', (e) => {
        e.preventDefault();
        solve(solver);
      });
      solveButton.disabled = false;
      status.textContent = `Ready (kernel ${solver.kernel}).`;
      if (params.has('letters')) letters.value = params.get('letters');
      if (params.has('size')) size.value = params.get('size');
      checkFields(solver);
      if (params.get('solve') === '1') solve(solver);
    },
    (err) => {
      status.textContent = `The solver could not be loaded: ${err}`;
    });
})();
