// Encodes each text of a JSON array read from standard input with the npm package's
// o200k_base tokenizer, all special tokens allowed, and writes the arrays of token ids
// as one JSON array.
//
//   node reference_tokens.mjs <package folder> < texts.json

import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";

const dir = process.argv[2];
const { Tiktoken } = await import(pathToFileURL(`${dir}/dist/lite.js`).href);
const ranks = (await import(pathToFileURL(`${dir}/dist/ranks/o200k_base.js`).href)).default;
const enc = new Tiktoken(ranks);

const texts = JSON.parse(readFileSync(0, "utf8"));
process.stdout.write(JSON.stringify(texts.map((t) => enc.encode(t, "all"))));
