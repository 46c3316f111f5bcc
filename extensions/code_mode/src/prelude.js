// Start-up script of every execution: console capture, host function wiring and the
// settling hook the host awaits. Host natives: __tovanWrite(stream, text), __tovanCall(id, input).
(function () {
  "use strict";
  const write = globalThis.__tovanWrite;
  const call = globalThis.__tovanCall;
  delete globalThis.__tovanWrite;
  delete globalThis.__tovanCall;

  function show(value) {
    if (typeof value === "string") return value;
    if (value instanceof Error) return value.stack ? `${value.name}: ${value.message}\n${value.stack}` : String(value);
    if (typeof value === "object" && value !== null) {
      try {
        const text = JSON.stringify(value, (k, v) => (typeof v === "bigint" ? v.toString() : v), 2);
        if (text !== undefined) return text;
      } catch (e) {
        // circular: fall through to the plain form
      }
    }
    return String(value);
  }
  const line = (stream) => (...args) => write(stream, args.map(show).join(" ") + "\n");
  globalThis.console = {
    log: line(1), info: line(1), debug: line(1), trace: line(1),
    warn: line(2), error: line(2),
  };

  // Later built-ins that scripts commonly reach for; the engine predates them.
  const define = (target, name, value) => {
    if (!(name in target)) Object.defineProperty(target, name, { value, writable: true, configurable: true });
  };
  function at(index) {
    const n = Math.trunc(index) || 0;
    const k = n < 0 ? this.length + n : n;
    return k < 0 || k >= this.length ? undefined : this[k];
  }
  define(Array.prototype, "at", at);
  define(String.prototype, "at", function (index) { const c = at.call(String(this), index); return c; });
  define(Array.prototype, "findLast", function (fn, self) {
    for (let k = this.length - 1; k >= 0; k--) if (fn.call(self, this[k], k, this)) return this[k];
    return undefined;
  });
  define(Array.prototype, "findLastIndex", function (fn, self) {
    for (let k = this.length - 1; k >= 0; k--) if (fn.call(self, this[k], k, this)) return k;
    return -1;
  });
  define(Object, "hasOwn", (object, key) => Object.prototype.hasOwnProperty.call(object, key));
  define(globalThis, "structuredClone", (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value))));

  // Stripped scripts use CommonJS for module syntax; nothing can be imported.
  globalThis.exports = {};
  globalThis.module = { exports: globalThis.exports };
  globalThis.require = (name) => {
    throw new Error(`Cannot find module '${name}': scripts cannot import modules`);
  };

  globalThis.__tovanSettle = (value, ok, fail) => Promise.resolve(value).then(ok, fail);

  globalThis.__tovanInstall = (withInvoke, functions) => {
    if (withInvoke) {
      globalThis.invoke = (request) => {
        const { name, arguments: args } = request || {};
        return call(String(name), args);
      };
      return;
    }
    for (const [ns, fn, id] of functions) {
      const target = Object.prototype.hasOwnProperty.call(globalThis, ns) ? globalThis[ns] : (globalThis[ns] = {});
      target[fn] = (input) => call(id, input);
    }
  };
})();
