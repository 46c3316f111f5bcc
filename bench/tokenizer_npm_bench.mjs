// Times the npm package's o200k_base tokenizer on a text file: one warm-up pass, then the
// best of a few timed passes. Prints the token count and the seconds of the best pass
// as one JSON object.
//
//   node tokenizer_npm_bench.mjs <package folder> <text file> [passes]

import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";

const [dir, file, passesArg] = process.argv.slice(2);
const passes = Number.parseInt(passesArg ?? "3", 10);
const { Tiktoken } = await import(pathToFileURL(`${dir}/dist/lite.js`).href);
const ranks = (await import(pathToFileURL(`${dir}/dist/ranks/o200k_base.js`).href)).default;
const enc = new Tiktoken(ranks);
const text = readFileSync(file, "utf8");

let tokens = enc.encode(text, "all").length;
let best = Infinity;
for (let i = 0; i < passes; ++i) {
  const start = process.hrtime.bigint();
  tokens = enc.encode(text, "all").length;
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  best = Math.min(best, seconds);
}
process.stdout.write(JSON.stringify({ tokens, seconds: best, bytes: Buffer.byteLength(text, "utf8") }));
