#!/usr/bin/env node
// Asset-table generator: compresses every file of a folder with Brotli and writes
//   <name>.bin  the compressed files, one after another
//   <name>.S    an assembler file that embeds <name>.bin (fast to build, no giant literal lists)
//   <name>.cpp  the sorted table: path, compressed bytes, and the script-source hash of each module
// Files are rewritten only when their content changes, so an unchanged front end rebuilds nothing;
// when neither the folder's files nor this generator changed since the last run, nothing is
// compressed at all (the digest of both is kept beside the outputs).
// With --depfile and --stamp (the build's way of running it only when something changed), it also
// writes a Make-style depfile naming the stamp's inputs, this generator, every file and every
// folder of the input, and then touches the stamp.
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants } from 'node:zlib';

function parseArgs(argv) {
  const args = {};
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i];
    if (!key.startsWith('--') || i + 1 >= argv.length) throw new Error(`bad argument ${key}`);
    args[key.slice(2)] = argv[i + 1];
  }
  for (const required of ['input', 'output-dir', 'name']) {
    if (!args[required]) throw new Error(`missing --${required}`);
  }
  if (!/^[A-Za-z_][A-Za-z0-9_]*$/.test(args.name)) throw new Error('--name must be a C identifier');
  return args;
}

function listFiles(dir, folders = []) {
  folders.push(dir);
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...listFiles(full, folders));
    else if (entry.isFile() || statSync(full).isFile()) out.push(full);
  }
  return out;
}

// A path as a Make-style depfile writes it: blanks, '#' and '$' escaped.
const depPath = (path) => path.replace(/([ #\\])/g, '\\$1').replace(/\$/g, '$$$$');

// Written last, once the outputs are in place: the build then takes the stamp's time.
function finish() {
  if (args.depfile && args.stamp) {
    const deps = [fileURLToPath(import.meta.url), ...folders, ...entries.map((e) => e.file)];
    writeFileSync(args.depfile, `${depPath(resolve(args.stamp))}: ${deps.map(depPath).join(' \\\n  ')}\n`);
    writeFileSync(args.stamp, '');
  }
}

function cString(text) {
  return '"' + Buffer.from(text, 'utf8').toString('latin1').replace(/[\\"\x00-\x1f\x7f-\xff]/g,
    (c) => '\\' + c.charCodeAt(0).toString(8).padStart(3, '0')) + '"';
}

function writeIfChanged(path, content) {
  if (existsSync(path) && readFileSync(path).equals(Buffer.from(content))) return;
  writeFileSync(path, content);
}

const isScriptModule = (path) => path.endsWith('.js') || path.endsWith('.mjs');

const args = parseArgs(process.argv.slice(2));
const input = resolve(args.input);
const outDir = resolve(args['output-dir']);
mkdirSync(outDir, { recursive: true });

const folders = [];
const entries = listFiles(input, folders)
  .map((file) => ({ file, key: '/' + relative(input, file).split(sep).join('/') }))
  .sort((a, b) => (Buffer.compare(Buffer.from(a.key), Buffer.from(b.key))));

const name = args.name;
const binPath = join(outDir, `${name}.bin`);
const stampPath = join(outDir, `${name}.inputs`);
const outputs = [binPath, join(outDir, `${name}.S`), join(outDir, `${name}.cpp`)];
const inputsDigest = createHash('sha256');
inputsDigest.update(readFileSync(new URL(import.meta.url)));
for (const { file, key } of entries) {
  const plain = readFileSync(file);
  inputsDigest.update(`${key}\0${plain.length}\0`).update(plain);
}
const stamp = `${outDir}\n${inputsDigest.digest('hex')}\n`;
if (outputs.every((path) => existsSync(path)) && existsSync(stampPath) && readFileSync(stampPath, 'utf8') === stamp) {
  finish();
  process.exit(0);
}

const chunks = [];
let offset = 0;
const rows = [];
for (const { file, key } of entries) {
  const plain = readFileSync(file);
  const packed = brotliCompressSync(plain, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 9, [constants.BROTLI_PARAM_SIZE_HINT]: plain.length },
  });
  const hash = isScriptModule(key)
    ? `'sha256-${createHash('sha256').update(plain).digest('base64')}'`
    : '';
  rows.push(`    {${cString(key)}, {blob + ${offset}, ${packed.length}}, ${cString(hash)}},`);
  chunks.push(packed);
  offset += packed.length;
}
const blob = Buffer.concat(chunks);
const blobDigest = createHash('sha256').update(blob).digest('hex');

writeIfChanged(binPath, blob);
// The digest in the comment makes the assembler file change whenever the blob does,
// since the assembler records no dependency on an .incbin file.
writeIfChanged(join(outDir, `${name}.S`), `/* blob sha256 ${blobDigest} */
    .section .rodata
    .global ${name}_blob
    .balign 16
${name}_blob:
    .incbin "${binPath}"
    .byte 0
    .section .note.GNU-stack,"",@progbits
`);
writeIfChanged(join(outDir, `${name}.cpp`), `// Generated by tools/gen-assets.mjs from ${input}. Do not edit.
#include "framework/asset_table.hpp"

extern "C" const char ${name}_blob[];

namespace {
const char* const blob = ${name}_blob;
const framework::EmbeddedAsset entries[] = {
${rows.join('\n')}
};
}  // namespace

const framework::AssetTable& ${name}() {
    static const framework::AssetTable table{std::span<const framework::EmbeddedAsset>(entries)};
    return table;
}
`);
writeFileSync(stampPath, stamp);
finish();
