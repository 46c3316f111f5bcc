// Entry of the bundled TypeScript stripper: one global taking TypeScript, answering JavaScript.
import { transform } from "sucrase";

globalThis.__tovanStripTypes = function (code) {
  return transform(code, { transforms: ["typescript"], disableESTransforms: true }).code;
};
