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
