// SPDX-License-Identifier: MIT
// The page: checks the letters and the size as the command line does (a
// module of its own, on this thread: a check takes microseconds), and has
// a Web Worker (worker.js) stream the chosen word list, or the sample,
// through the module, showing the command line's report as a list. The
// letters and the size go into the address after a search, and a visit
// to such an address searches; the last list chosen is kept in IndexedDB.
//
// The site's files come from the server (or the service worker's cache,
// sw.js), or, in the one-file build (skorvel.html, for opening from
// disk), from the page itself: <script data-file="NAME"> elements, the
// modules and the sample as hex. For the tests, ?module=skorvel.wasm
// picks a module.
'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const form = $('form');
  const fileInput = $('file');
  const letters = $('letters');
  const size = $('size');
  const solveButton = $('solve');
  const cancelButton = $('cancel');
  const sampleButton = $('sample');
  const progress = $('progress');
  const status = $('status');
  const out = $('out');
  const none = $('none');
  const params = new URLSearchParams(location.search);

  // The most a remembered list may hold, as the page says (#about).
  const rememberBytes = 32e6;
  const serveHint =
    'This browser cannot run skorvel from a file: in its folder, run ' +
    '"python3 -m http.server" and open http://localhost:8000/ instead.';

  // The command line's messages, as a player would have them, and the
  // field each is about.
  const sentences = new Map([
    ['error, too many letters', ['letters', 'Too many letters: 249 at most.']],
    ['illegal letter in letters', ['letters', 'Only the letters A to Z, please: no digits, ' +
      'spaces, accents or signs.']],
    ['need at least 1 letter in destination word', ['size', 'The longest word needs a number, ' +
      '1 or more.']],
    ["error, couldn't open words-en.txt, the dictionary file.", [null, 'The word list could ' +
      'not be opened: choose it again, or use the sample list.']],
    ["error, couldn't read words-en.txt, the dictionary file.", [null, 'The word list could ' +
      'not be read to its end: choose it again, or use the sample list.']],
  ]);
  const tooLong = ['size', 'That size is too long to read.'];

  function setState(state) {
    document.body.dataset.state = state;
  }

  function say(text, bad = false) {
    status.textContent = text;
    status.classList.toggle('bad', bad);
  }

  // The site's files, from the page when it holds them, else fetched.
  const held = (name) => document.querySelector(`script[data-file="${name}"]`);

  function hexBytes(hex) {
    const s = hex.trim();
    const b = new Uint8Array(s.length >> 1);
    for (let i = 0; i < b.length; ++i) b[i] = parseInt(s.substr(2 * i, 2), 16);
    return b;
  }

  async function fetched(name) {
    const r = await fetch(name);
    if (!r.ok) throw new Error(`${name}: ${r.status} ${r.statusText}`);
    return r;
  }

  async function bytesOf(name) {
    const el = held(name);
    if (el !== null) return hexBytes(el.textContent);
    return new Uint8Array(await (await fetched(name)).arrayBuffer());
  }

  async function textOf(name) {
    const el = held(name);
    return el !== null ? el.textContent : (await fetched(name)).text();
  }

  // A module compiled as it downloads where the server says it is one
  // (application/wasm), else once it is all there.
  async function compiled(name) {
    if (held(name) !== null) return Skorvel.compile(await bytesOf(name));
    try {
      return await Skorvel.compile(fetched(name));
    } catch (err) {
      if (!(err instanceof TypeError)) throw err;
      return Skorvel.compile(await bytesOf(name));
    }
  }

  // The SIMD128 module where the engine has SIMD128, else (or should it
  // fail to load) the scalar one.
  function loadModule() {
    const name = params.get('module') || Skorvel.moduleFile();
    return compiled(name).catch((err) => {
      if (params.has('module') || name === 'skorvel.wasm') throw err;
      return compiled('skorvel.wasm');
    });
  }

  // The solver in its worker. A solve that is cancelled, or that fails,
  // ends the worker; the next solve starts a fresh one.
  class Engine {
    constructor(source, module, sample) {
      this.url = URL.createObjectURL(new Blob(source, { type: 'text/javascript' }));
      this.module = module;
      this.sample = sample;
      this.worker = null;
      this.pending = null;
      this.ids = 0;
      this.onkernel = () => {};
    }

    start() {
      if (this.worker !== null) return;
      this.worker = new Worker(this.url);
      this.worker.onmessage = ({ data }) => this.receive(data);
      this.worker.onerror = (e) => {
        e.preventDefault();
        this.stop(new Error(e.message || 'the worker stopped'));
      };
      this.worker.postMessage({ type: 'init', module: this.module, sample: this.sample });
    }

    receive(data) {
      if (data.type === 'ready') {
        this.onkernel(data.kernel);
        return;
      }
      const p = this.pending;
      if (data.type === 'failed' && data.id === null) {
        this.stop(new Error(data.error));
      } else if (p === null || data.id !== p.id) {
        // From a solve already given up.
      } else if (data.type === 'progress') {
        p.progress(data.done);
      } else if (data.type === 'done') {
        this.pending = null;
        this.onkernel(data.kernel);
        p.resolve(data);
      } else if (data.type === 'failed') {
        this.stop(new Error(data.error));
      }
    }

    // What the command line prints for these arguments and `list` (a
    // Blob, or null for the sample), as { text, kernel, memory }.
    solve(letters, size, list, progressTo) {
      this.start();
      const id = ++this.ids;
      return new Promise((resolve, reject) => {
        this.pending = { id, resolve, reject, progress: progressTo };
        this.worker.postMessage({ type: 'solve', id, letters, size, list });
      });
    }

    // Ends the worker whatever it is doing, and the solve under way with
    // `reason`.
    stop(reason) {
      if (this.worker !== null) this.worker.terminate();
      this.worker = null;
      const p = this.pending;
      this.pending = null;
      if (p !== null) p.reject(reason);
    }
  }

  // The last list chosen, kept in IndexedDB: a File, whose bytes the
  // browser copies into its own store.
  const store = {
    open() {
      return new Promise((resolve, reject) => {
        const r = indexedDB.open('skorvel', 1);
        r.onupgradeneeded = () => r.result.createObjectStore('lists');
        r.onsuccess = () => resolve(r.result);
        r.onerror = () => reject(r.error);
      });
    },
    async run(mode, act) {
      const db = await this.open();
      try {
        return await new Promise((resolve, reject) => {
          const t = db.transaction('lists', mode);
          const r = act(t.objectStore('lists'));
          t.oncomplete = () => resolve(r.result);
          t.onerror = t.onabort = () => reject(t.error);
        });
      } finally {
        db.close();
      }
    },
    recall() {
      return this.run('readonly', (s) => s.get('last'));
    },
    keep(file) {
      return this.run('readwrite', (s) => s.put(file, 'last'));
    },
    forget() {
      return this.run('readwrite', (s) => s.delete('last'));
    },
  };

  // The list searched: null for the sample, else a File; and whether it
  // is remembered.
  let list = null;
  let sampleBytes = null;

  const megabytes = (n) => `${(n / 1e6).toLocaleString('en', { maximumFractionDigits: 1 })} MB`;

  // What the page says of the list: `note` after its name, and whether it
  // is the remembered one (which the button then forgets).
  function showList(note = '', remembered = false) {
    const p = $('list');
    sampleButton.hidden = list === null;
    sampleButton.textContent = remembered ? 'Forget this list' : 'Use the sample list';
    if (list === null) {
      p.textContent = sampleBytes !== null
        ? 'Word list: the sample (about 5,400 English words)'
        : 'Word list: none (the sample list did not load)';
    } else {
      p.textContent = `Word list: ${list.name} (${megabytes(list.size)})${note && `, ${note}`}`;
    }
  }

  function useSample() {
    fileInput.value = '';
    list = null;
    showList();
    store.forget().catch(() => {});
  }

  async function choose(file) {
    if (!file) return;
    list = file;
    if (file.size > rememberBytes) {
      showList(`too big to remember (over ${megabytes(rememberBytes)})`);
      store.forget().catch(() => {});
      return;
    }
    showList();
    try {
      await store.keep(file);
      if (list === file) showList('remembered on this device', true);
    } catch (err) {
      if (list === file) showList('not remembered (this browser keeps no files for pages)');
    }
  }

  fileInput.addEventListener('change', () => choose(fileInput.files[0]));
  sampleButton.addEventListener('click', useSample);
  // A file dropped anywhere on the page is the list.
  document.addEventListener('dragover', (e) => {
    e.preventDefault();
    document.body.classList.add('over');
  });
  document.addEventListener('dragleave', (e) => {
    if (e.relatedTarget === null) document.body.classList.remove('over');
  });
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    document.body.classList.remove('over');
    if (e.dataTransfer.files.length > 0) choose(e.dataTransfer.files[0]);
  });

  function mark(field, sentence) {
    for (const name of ['letters', 'size']) {
      const bad = name === field;
      $(`${name}-check`).textContent = bad ? sentence : '';
      $(name).setAttribute('aria-invalid', bad ? 'true' : 'false');
    }
  }

  // The command line's message for these arguments (null: none), or
  // tooLong's when the module has no room for the size.
  function checked(checker, l, s, opened = true) {
    try {
      return checker.check(l, s, opened);
    } catch (err) {
      if (err instanceof RangeError) return tooLong;
      throw err;
    }
  }

  const sentenceOf = (message) =>
    Array.isArray(message) ? message : sentences.get(message.trim()) || [null, message.trim()];

  // Each field on its own as it is typed: the letters with a size that
  // passes, the size with letters that pass.
  function checkFields(checker) {
    const l = checked(checker, letters.value, '1');
    const s = checked(checker, '', size.value);
    const [field, sentence] = l !== null ? sentenceOf(l) : s !== null ? sentenceOf(s) : [null, ''];
    mark(field, sentence);
  }

  function showReport(text) {
    const lines = text.split('\n').filter((line) => line !== '');
    const items = lines.map((line) => {
      const cut = line.lastIndexOf(' ');
      const li = document.createElement('li');
      const both = document.createElement('span');
      const word = document.createElement('span');
      const points = document.createElement('span');
      word.className = 'word';
      points.className = 'points';
      word.textContent = line.slice(0, cut);
      points.textContent = line.slice(cut + 1);
      both.append(word, points);
      li.append(both);
      return li;
    });
    out.replaceChildren(...items);
    out.hidden = items.length === 0;
    none.hidden = items.length > 0;
    none.textContent = 'No word fits: none in this list can be spelled from these letters ' +
      'within that length.';
    $('before').hidden = true;
    return items.length;
  }

  // A search that does not run, or fails: the field at fault, and why;
  // no words.
  function refuse(message, ran) {
    const [field, sentence] = sentenceOf(message);
    mark(field, sentence);
    out.hidden = true;
    none.hidden = true;
    $('before').hidden = false;
    const which = field === 'size' ? 'the longest word' : 'the letters';
    say(field === null ? sentence : `Nothing searched: check ${which}.`, true);
    setState(ran ? 'failed' : 'refused');
    if (field !== null) $(field).focus();
  }

  function remember(l, s) {
    const next = new URLSearchParams(location.search);
    next.set('letters', l);
    next.set('size', s);
    try {
      history.replaceState(null, '', `?${next}`);
    } catch (err) {
      // Some browsers keep a page opened from disk at its address.
    }
  }

  let running = false;

  async function search(engine, checker) {
    if (running) return;
    const l = letters.value;
    const s = size.value;
    remember(l, s);
    const refused = checked(checker, l, s, list !== null || sampleBytes !== null);
    if (refused !== null) {
      refuse(refused, false);
      return;
    }
    mark(null, '');
    running = true;
    setState('searching');
    solveButton.disabled = true;
    cancelButton.disabled = false;
    const name = list !== null ? list.name : 'the sample list';
    const bytes = list !== null ? list.size : sampleBytes.length;
    progress.max = bytes || 1;
    progress.value = 0;
    progress.hidden = false;
    say(`Searching ${name}…`);
    const t0 = performance.now();
    try {
      const { text } = await engine.solve(l, s, list, (done) => {
        progress.value = Math.min(done, progress.max);
      });
      const ms = performance.now() - t0;
      if (sentences.has(text.trim())) {
        refuse(text, true);
      } else {
        const n = showReport(text);
        const found = n === 0 ? 'No word fits' : n === 1 ? 'The one word that fits'
          : n < 10 ? `The ${n} words that fit` : `The ${n} best words`;
        say(`${found} in ${name}, found in ${ms < 10 ? ms.toFixed(1) : ms.toFixed(0)} ms.`);
        document.body.dataset.solveMs = ms.toFixed(2);
        document.body.dataset.doneAt = performance.now().toFixed(1);
        setState('done');
      }
    } catch (err) {
      if (err.name === 'AbortError') {
        say('Cancelled.');
        setState('cancelled');
      } else {
        say(`Something went wrong, and nothing was found: ${err.message}`, true);
        setState('failed');
      }
    } finally {
      running = false;
      progress.hidden = true;
      solveButton.disabled = false;
      cancelButton.disabled = true;
    }
  }

  async function start() {
    const sample = bytesOf('words-en.txt').catch(() => null);
    const recalled = store.recall().catch(() => undefined);
    const scripts = Promise.all([textOf('skorvel.js'), textOf('worker.js')]);
    const module = await loadModule();
    const checker = await Skorvel.load(module);
    const source = await scripts;
    sampleBytes = await sample;
    const engine = new Engine(source, module, sampleBytes);
    engine.onkernel = (kernel) => {
      if (kernel) $('kernel').textContent = `, kernel ${kernel}`;
    };
    engine.start();
    const last = await recalled;
    if (last instanceof Blob && list === null) {
      list = last;
      showList('remembered on this device', true);
    } else {
      showList();
    }
    for (const input of [letters, size]) {
      input.addEventListener('input', () => checkFields(checker));
    }
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      search(engine, checker);
    });
    cancelButton.addEventListener('click', () => {
      if (!running) return;
      engine.stop(new DOMException('cancelled', 'AbortError'));
      // A fresh worker for the next search, once the page has shown this.
      setTimeout(() => engine.start(), 0);
    });
    if (params.has('letters')) letters.value = params.get('letters');
    if (params.has('size')) size.value = params.get('size');
    solveButton.disabled = false;
    setState('ready');
    say(sampleBytes !== null || list !== null ? 'Ready.'
      : 'The sample list did not load: choose a list of your own.', sampleBytes === null);
    checkFields(checker);
    if (params.has('letters') || params.has('size')) search(engine, checker);
  }

  start().catch((err) => {
    setState('unavailable');
    say(location.protocol === 'file:' ? serveHint
      : `skorvel could not start in this browser: ${err.message || err}`, true);
  });

  if ('serviceWorker' in navigator && location.protocol.startsWith('http')) {
    addEventListener('load', () => navigator.serviceWorker.register('sw.js').catch(() => {}));
  }
})();
