// Entry of the bundled TypeScript stripper: one global taking TypeScript, answering JavaScript.
// Module syntax becomes CommonJS so that a script written with `export` still runs as a script.
import { transform } from "sucrase";

globalThis.__tovanStripTypes = function (code) {
  const out = transform(code, { transforms: ["typescript", "imports"], disableESTransforms: true }).code;
  // The directive the module transform adds would become the completion value of a
  // script that ends in a declaration.
  return out.startsWith('"use strict";') ? out.slice('"use strict";'.length) : out;
};
