// SPDX-License-Identifier: MIT
// The page's modules against the command line, under node: for every word
// list, set of arguments, block size and piece size, each module must
// print what the program prints, byte for byte.
//   node node_test.js SKORVEL SITE_DIR WORK_DIR
// SKORVEL is the native program; SITE_DIR holds skorvel.js and the
// modules (skorvel-simd128.wasm is tested when it is there).
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');

const [cli, site, work] = process.argv.slice(2).map((p) => path.resolve(p));
const Skorvel = require(path.resolve(site, 'skorvel.js'));
fs.mkdirSync(work, { recursive: true });

// Lists whose words meet every block edge in every way: runs around the
// 249-byte limit, CR LF, NUL and bytes past ASCII in words, no final line
// feed, nothing at all, white space only; and a real list.
const long = 'q'.repeat(300);
const lists = {
  edges: Buffer.concat([Buffer.from(['za', long, 'qat', 'Q'.repeat(249), 'zz\r\nqi',
    'x'.repeat(250) + 'q', 'jazz\tfez\v\fquiz', 'aa' + long, '\x00q', 'qa\x00id'].join('\n')),
  Buffer.from('\n\xc3\xa9t\xc3\xa9 caf\xc3\xa9 qaid\r\nZAX' + ' '.repeat(300) + 'zax', 'latin1')]),
  crlf: Buffer.from(fs.readFileSync(path.join(site, 'words-en.txt'), 'latin1')
    .split('\n').join('\r\n').replace(/\r\n$/, ''), 'latin1'),
  empty: Buffer.alloc(0),
  spaces: Buffer.from(' \n\t\r\n\v\f'.repeat(1000)),
};
const huge = '/usr/share/dict/american-english-huge';
if (fs.existsSync(huge)) lists.huge = fs.readFileSync(huge);
else console.log(`# ${huge} missing (wamerican-huge): the real list is not tested`);

// Every message and strtol's ways with the size, read whole however long
// (past the short room the module starts with, and back).
const argsets = [
  ['aetrsq', '7'], ['etaoinshrdlucmfwypvbgkqjxz', '249'], ['zzq', '3'], ['ZaXq', '4'],
  ['Q'.repeat(249), '249'], ['q'.repeat(250), '3'], ['qqqqzzaij', '300'], ['zaq', '0'],
  ['zaq', '-5'], ['zaq', ' +7abc'], ['zaq', '99999999999'], ['zaq', 'x'], ['a1', '3'],
  ['', '5'], ['\u00e9t\u00e9', '3'], ['cat', ' '.repeat(64) + '5'],
  ['zaq', '\t\n\v\f\r '.repeat(20000) + '-0000000000000000000000000000000000000009'],
  ['zaq', '0'.repeat(63) + '4'], ['zaq', '+' + '0'.repeat(5000) + '3x'], ['zaq', ' '.repeat(63)],
  ['q'.repeat(250), ' '.repeat(100) + '3'], ['z1', ' '.repeat(100) + '3'], ['zaq', '2'],
];
const blocks = [0, 1, 7, 64, 249, 250, 4096];
const pieces = [1, 13, 65536];

function cliReport(dir, args) {
  return execFileSync(cli, args, { cwd: dir, env: { PATH: process.env.PATH } }).toString('latin1');
}

function* piecesOf(bytes, size) {
  for (let at = 0; at < bytes.length; at += size) yield bytes.subarray(at, at + size);
}

async function main() {
  const solvers = {};
  for (const file of ['skorvel.wasm', 'skorvel-simd128.wasm']) {
    const p = path.join(site, file);
    if (fs.existsSync(p)) solvers[file] = await Skorvel.load(fs.readFileSync(p));
  }
  for (const [file, s] of Object.entries(solvers)) console.log(`# ${file}: kernel ${s.kernel}`);
  let passed = 0;
  let failed = 0;
  const expect = (got, want, what) => {
    if (got === want) {
      ++passed;
    } else {
      ++failed;
      console.log(`FAIL ${what}\n  want ${JSON.stringify(want)}\n  got  ${JSON.stringify(got)}`);
    }
  };
  for (const [name, bytes] of Object.entries(lists)) {
    const dir = path.join(work, name);
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'words-en.txt'), bytes);
    // The big list in big blocks only: small blocks are for the edges.
    const bs = name === 'huge' ? [0, 250, 4096] : blocks;
    const ps = name === 'huge' ? [65536] : pieces;
    for (const args of argsets) {
      const want = cliReport(dir, args);
      for (const [file, s] of Object.entries(solvers)) {
        for (const blocksize of bs) {
          for (const piece of ps) {
            const got = (await s.solve(args[0], args[1], piecesOf(bytes, piece), { blocksize }))
              .toString();
            expect(Buffer.from(got, 'utf8').toString('latin1'), want,
              `${file} ${name} [${args.map((a) => a.slice(0, 12))}] block ${blocksize} piece ${piece}`);
          }
        }
      }
    }
  }
  // No list to open: the program's message, after the letter count's.
  const none = path.join(work, 'none');
  fs.mkdirSync(none, { recursive: true });
  for (const args of argsets) {
    const want = cliReport(none, args);
    for (const [file, s] of Object.entries(solvers)) {
      expect(Buffer.from(await s.solve(args[0], args[1], null)).toString('latin1'), want,
        `${file} no list [${args.map((a) => a.slice(0, 12))}]`);
    }
  }
  // A list that fails part of the way: the program's read error, alone;
  // and the next solve is whole again.
  for (const [file, s] of Object.entries(solvers)) {
    async function* broken() {
      yield Buffer.from('quiz zax\n');
      throw new Error('gone');
    }
    expect(await s.solve('zaxquiz', '7', broken()),
      "error, couldn't read words-en.txt, the dictionary file.\n", `${file} read error`);
    expect(await s.solve('zaxquiz', '7', piecesOf(Buffer.from('zax quiz\n'), 3)),
      'quiz 31\nzax 23\n', `${file} after a read error`);
    // A solve stopped from outside throws its reason and leaves no trace.
    const stop = new AbortController();
    stop.abort(new Error('cancelled'));
    await assert.rejects(s.solve('zaxquiz', '7', piecesOf(Buffer.from('quiz zax\n'), 3),
      { signal: stop.signal }), /cancelled/);
    ++passed;
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = failed === 0 && Object.keys(solvers).length > 0 ? 0 : 1;
}

main().catch((err) => {
  console.log(err);
  process.exitCode = 1;
});
