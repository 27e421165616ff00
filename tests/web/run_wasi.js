// SPDX-License-Identifier: MIT
// Runs a WASI command module under node, with its exit status as node's.
//   node run_wasi.js MODULE.wasm [ARGS...]
'use strict';
const fs = require('fs');
const { WASI } = require('wasi');

const [file, ...args] = process.argv.slice(2);
const wasi = new WASI({ version: 'preview1', args: [file, ...args], env: {}, returnOnExit: true });
WebAssembly.instantiate(fs.readFileSync(file), { wasi_snapshot_preview1: wasi.wasiImport })
  .then(({ instance }) => {
    process.exitCode = wasi.start(instance);
  })
  .catch((err) => {
    console.log(err);
    process.exitCode = 1;
  });
