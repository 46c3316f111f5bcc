// A small shell over in-memory files: pipes, && || ;, redirections, quotes, $VARS and
// globs, with read and text commands. It never reaches a real file or the network.
(function () {
  "use strict";

  class ShellError extends Error {}

  function normalize(path) {
    const parts = [];
    for (const part of path.split("/")) {
      if (part === "" || part === ".") continue;
      if (part === "..") parts.pop();
      else parts.push(part);
    }
    return "/" + parts.join("/");
  }
  const baseName = (p) => (p === "/" ? "/" : p.slice(p.lastIndexOf("/") + 1));
  const dirName = (p) => {
    const i = p.lastIndexOf("/");
    return i <= 0 ? "/" : p.slice(0, i);
  };
  const escapeRegex = (s) => s.replace(/[.*+?^${}()|[\]\\\/]/g, "\\$&");
  // `crossSlash`: wildcards match "/" too, as find's -path wants.
  function globToRegex(glob, crossSlash = false) {
    let re = "";
    for (let i = 0; i < glob.length; i++) {
      const c = glob[i];
      if (c === "*") re += crossSlash ? ".*" : "[^/]*";
      else if (c === "?") re += crossSlash ? "." : "[^/]";
      else if (c === "[") {
        const end = glob.indexOf("]", i + 1);
        if (end < 0) re += "\\[";
        else {
          let set = glob.slice(i + 1, end);
          if (set.startsWith("!")) set = "^" + set.slice(1);
          re += "[" + set.replace(/\\/g, "\\\\") + "]";
          i = end;
        }
      } else re += escapeRegex(c);
    }
    return new RegExp("^" + re + "$");
  }
  // Basic regular expressions: \( \) \| \{ \} \+ \? are the operators, the bare ones literal.
  function basicToExtended(pattern) {
    let out = "";
    for (let i = 0; i < pattern.length; i++) {
      const c = pattern[i];
      if (c === "\\" && i + 1 < pattern.length) {
        const n = pattern[++i];
        out += "(){}|+?".includes(n) ? n : "\\" + n;
      } else if ("(){}|+?".includes(c)) out += "\\" + c;
      else out += c;
    }
    return out;
  }
  const lines = (text) => {
    if (text === "") return [];
    const all = text.split("\n");
    if (all[all.length - 1] === "") all.pop();
    return all;
  };
  const byteLength = (text) => {
    let n = 0;
    for (const c of text) {
      const cp = c.codePointAt(0);
      n += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    }
    return n;
  };
  const joinLines = (list) => (list.length ? list.join("\n") + "\n" : "");

  class Shell {
    constructor(files, cwd) {
      this.files = new Map();
      this.dirs = new Set(["/"]);
      for (const [path, content] of Object.entries(files || {})) this.writeFile(normalize(path), String(content));
      this.cwd = normalize(cwd || "/");
      this.env = { HOME: this.cwd, PWD: this.cwd, USER: "user", SHELL: "/bin/bash" };
      this.status = 0;
    }

    writeFile(path, content) {
      this.files.set(path, content);
      for (let d = dirName(path); ; d = dirName(d)) {
        this.dirs.add(d);
        if (d === "/") break;
      }
    }
    resolve(path) {
      return normalize(path.startsWith("/") ? path : this.cwd + "/" + path);
    }
    isDir(path) {
      return this.dirs.has(path);
    }
    children(dir) {
      const prefix = dir === "/" ? "/" : dir + "/";
      const names = new Set();
      for (const p of [...this.files.keys(), ...this.dirs]) {
        if (p !== dir && p.startsWith(prefix)) names.add(p.slice(prefix.length).split("/")[0]);
      }
      return [...names].sort();
    }
    walk(path, visit, depth = 0) {
      visit(path, depth);
      if (this.isDir(path)) for (const name of this.children(path)) this.walk(path === "/" ? "/" + name : path + "/" + name, visit, depth + 1);
    }
    readFile(path, command) {
      const full = this.resolve(path);
      if (this.files.has(full)) return this.files.get(full);
      if (this.isDir(full)) throw new ShellError(`${command}: ${path}: Is a directory`);
      throw new ShellError(`${command}: ${path}: No such file or directory`);
    }

    // --- parsing -------------------------------------------------------------------
    tokenize(line) {
      const tokens = [];
      let i = 0;
      const n = line.length;
      while (i < n) {
        const c = line[i];
        if (c === " " || c === "\t") { i++; continue; }
        if (c === "\n" || c === ";") { tokens.push({ op: ";" }); i++; continue; }
        if (c === "#") { while (i < n && line[i] !== "\n") i++; continue; }
        if (line.startsWith("&&", i) || line.startsWith("||", i)) { tokens.push({ op: line.slice(i, i + 2) }); i += 2; continue; }
        if (c === "|") { tokens.push({ op: "|" }); i++; continue; }
        if (c === "&") { tokens.push({ op: ";" }); i++; continue; }
        const redirect = /^(2>&1|&>|2>>|2>|>>|>|<)/.exec(line.slice(i, i + 4));
        if (redirect) { tokens.push({ op: redirect[1] }); i += redirect[1].length; continue; }
        if (c === "(" || c === ")") throw new ShellError(`syntax error near unexpected token \`${c}'`);
        // A word: quoted parts keep their characters; unquoted ones expand.
        const parts = [];
        while (i < n && !" \t\n;|&<>()".includes(line[i])) {
          const ch = line[i];
          if (ch === "'") {
            const end = line.indexOf("'", i + 1);
            if (end < 0) throw new ShellError("unexpected EOF while looking for matching `''");
            parts.push({ text: line.slice(i + 1, end), quoted: true });
            i = end + 1;
          } else if (ch === '"') {
            let text = "";
            i++;
            while (i < n && line[i] !== '"') {
              if (line[i] === "\\" && i + 1 < n && '"\\$`\n'.includes(line[i + 1])) { text += line[i + 1]; i += 2; }
              else if (line[i] === "$") { const [value, next] = this.variable(line, i); text += value; i = next; }
              else text += line[i++];
            }
            if (i >= n) throw new ShellError("unexpected EOF while looking for matching `\"'");
            i++;
            parts.push({ text, quoted: true });
          } else if (ch === "\\" && i + 1 < n) {
            parts.push({ text: line[i + 1], quoted: true });
            i += 2;
          } else if (ch === "$") {
            const [value, next] = this.variable(line, i);
            parts.push({ text: value, quoted: false, expanded: true });
            i = next;
          } else {
            let j = i;
            while (j < n && !" \t\n;|&<>()'\"\\$".includes(line[j])) j++;
            parts.push({ text: line.slice(i, j), quoted: false });
            i = j;
          }
        }
        tokens.push({ word: parts });
      }
      return tokens;
    }
    variable(line, i) {
      const braced = /^\$\{([A-Za-z_][A-Za-z0-9_]*)\}/.exec(line.slice(i));
      if (braced) return [this.env[braced[1]] ?? "", i + braced[0].length];
      const plain = /^\$([A-Za-z_][A-Za-z0-9_]*|\?)/.exec(line.slice(i));
      if (plain) return [plain[1] === "?" ? String(this.status) : this.env[plain[1]] ?? "", i + plain[0].length];
      return ["$", i + 1];
    }
    expandWord(parts) {
      const text = parts.map((p) => p.text).join("");
      const globbed = parts.some((p) => !p.quoted && /[*?[]/.test(p.text));
      if (!globbed) return parts.length === 1 && parts[0].expanded && text === "" ? [] : [text];
      let pattern = "";
      for (const p of parts) pattern += p.quoted ? p.text.replace(/[*?[\]]/g, "\\$&") : p.text;
      const absolute = pattern.startsWith("/");
      const segments = pattern.split("/").filter((s) => s !== "");
      let candidates = [absolute ? "/" : this.cwd];
      for (const segment of segments) {
        const next = [];
        const unescaped = segment.replace(/\\(.)/g, "$1");
        for (const base of candidates) {
          if (!/(^|[^\\])[*?[]/.test(segment)) {
            const p = base === "/" ? "/" + unescaped : base + "/" + unescaped;
            if (this.files.has(p) || this.isDir(p)) next.push(p);
            continue;
          }
          const re = globToRegex(segment);
          for (const name of this.children(base)) if (re.test(name) && !name.startsWith(".")) next.push(base === "/" ? "/" + name : base + "/" + name);
        }
        candidates = next;
      }
      if (!candidates.length) return [text];
      const prefix = this.cwd === "/" ? "/" : this.cwd + "/";
      return candidates.sort().map((p) => (absolute ? p : p.startsWith(prefix) ? p.slice(prefix.length) : p));
    }
    parse(tokens) {
      // list := pipeline ((&& | || | ;) pipeline)*
      const list = [];
      let connector = ";";
      let pipeline = [];
      let command = { args: [], redirects: [] };
      const endCommand = () => {
        if (command.args.length || command.redirects.length) pipeline.push(command);
        else if (pipeline.length) throw new ShellError("syntax error near unexpected token `|'");
        command = { args: [], redirects: [] };
      };
      for (let k = 0; k < tokens.length; k++) {
        const t = tokens[k];
        if (t.word) { command.args.push(t.word); continue; }
        if (t.op === "|") {
          if (!command.args.length) throw new ShellError("syntax error near unexpected token `|'");
          endCommand();
          continue;
        }
        if ([">", ">>", "<", "2>", "2>>", "&>"].includes(t.op)) {
          const target = tokens[++k];
          if (!target || !target.word) throw new ShellError("syntax error near unexpected token `newline'");
          command.redirects.push({ op: t.op, target: target.word });
          continue;
        }
        if (t.op === "2>&1") { command.redirects.push({ op: "2>&1" }); continue; }
        endCommand();
        if (pipeline.length) list.push({ connector, pipeline });
        else if (t.op !== ";") throw new ShellError(`syntax error near unexpected token \`${t.op}'`);
        pipeline = [];
        connector = t.op;
      }
      endCommand();
      if (pipeline.length) list.push({ connector, pipeline });
      else if (connector === "&&" || connector === "||") throw new ShellError("syntax error: unexpected end of file");
      return list;
    }

    // --- running -------------------------------------------------------------------
    exec(line) {
      const out = { stdout: "", stderr: "", exitCode: 0 };
      let list;
      try {
        list = this.parse(this.tokenize(String(line)));
      } catch (e) {
        if (!(e instanceof ShellError)) throw e;
        return { stdout: "", stderr: `bash: ${e.message}\n`, exitCode: 2 };
      }
      this.status = 0;
      for (const { connector, pipeline } of list) {
        if (connector === "&&" && this.status !== 0) continue;
        if (connector === "||" && this.status === 0) continue;
        let input = "";
        for (let p = 0; p < pipeline.length; p++) {
          const r = this.runCommand(pipeline[p], input);
          out.stderr += r.stderr;
          if (p === pipeline.length - 1) out.stdout += r.stdout;
          input = r.stdout;
          this.status = r.code;
        }
      }
      out.exitCode = this.status;
      return out;
    }
    runCommand(command, input) {
      let args = [];
      const redirects = [];
      try {
        for (const w of command.args) args.push(...this.expandWord(w));
        for (const r of command.redirects) redirects.push({ op: r.op, target: r.target ? this.expandWord(r.target)[0] || "" : "" });
      } catch (e) {
        if (!(e instanceof ShellError)) throw e;
        return { stdout: "", stderr: `bash: ${e.message}\n`, code: 1 };
      }
      for (const r of redirects) {
        if (r.op === "<") {
          try { input = this.readFile(r.target, "bash"); } catch (e) { return { stdout: "", stderr: `${e.message}\n`, code: 1 }; }
        }
      }
      const result = { stdout: "", stderr: "", code: 0 };
      if (args.length) {
        const [name, ...rest] = args;
        const builtin = Object.prototype.hasOwnProperty.call(COMMANDS, name) ? COMMANDS[name] : null;
        if (!builtin) {
          result.stderr = `bash: ${name}: command not found\n`;
          result.code = 127;
        } else {
          const io = { stdin: input, stdout: "", stderr: "" };
          try {
            result.code = builtin.call(this, rest, io) || 0;
          } catch (e) {
            if (!(e instanceof ShellError)) throw e;
            io.stderr += e.message + "\n";
            result.code = 1;
          }
          result.stdout = io.stdout;
          result.stderr = io.stderr;
        }
      }
      for (const r of redirects) {
        if (r.op === "2>&1") { result.stdout += result.stderr; result.stderr = ""; continue; }
        if (r.op === "<") continue;
        const path = this.resolve(r.target);
        if (r.target === "/dev/null") {
          if (r.op === "&>" || r.op === ">" || r.op === ">>") { if (r.op === "&>") result.stderr = ""; result.stdout = ""; }
          else result.stderr = "";
          continue;
        }
        if (this.isDir(path)) { result.stdout = ""; result.stderr += `bash: ${r.target}: Is a directory\n`; result.code = 1; continue; }
        const fromErr = r.op === "2>" || r.op === "2>>";
        let text = fromErr ? result.stderr : result.stdout;
        if (r.op === "&>") text = result.stdout + result.stderr;
        const append = r.op === ">>" || r.op === "2>>";
        this.writeFile(path, (append ? this.files.get(path) || "" : "") + text);
        if (fromErr) result.stderr = "";
        else { result.stdout = ""; if (r.op === "&>") result.stderr = ""; }
      }
      return result;
    }
  }

  // Splits "-abc" style flags; `withValue` flags take the next argument (or the rest).
  function parseOptions(args, withValue = "", command = "") {
    const flags = {};
    const operands = [];
    let k = 0;
    for (; k < args.length; k++) {
      const a = args[k];
      if (a === "--") { k++; break; }
      if (a.length < 2 || a[0] !== "-") { operands.push(a); continue; }
      if (a.startsWith("--")) {
        const [key, value] = a.slice(2).split("=");
        flags[key] = value === undefined ? true : value;
        continue;
      }
      for (let j = 1; j < a.length; j++) {
        const f = a[j];
        if (withValue.includes(f)) {
          const value = j + 1 < a.length ? a.slice(j + 1) : args[++k];
          if (value === undefined) throw new ShellError(`${command}: option requires an argument -- '${f}'`);
          (flags[f] = flags[f] || []).push(value);
          break;
        }
        flags[f] = true;
      }
    }
    operands.push(...args.slice(k));
    return { flags, operands };
  }
  const lastValue = (v) => (Array.isArray(v) ? v[v.length - 1] : v);
  function countOption(args, fallback) {
    // head/tail: -n N, -nN, -N, --lines=N
    let n = fallback;
    const rest = [];
    let fromStart = false;
    for (let k = 0; k < args.length; k++) {
      const a = args[k];
      let m;
      if (a === "-n" || a === "-c") { n = args[++k]; }
      else if ((m = /^-[nc](.+)$/.exec(a))) n = m[1];
      else if ((m = /^-(\d+)$/.exec(a))) n = m[1];
      else if ((m = /^--lines=(.+)$/.exec(a))) n = m[1];
      else rest.push(a);
    }
    n = String(n);
    if (n.startsWith("+")) { fromStart = true; n = n.slice(1); }
    const count = parseInt(n, 10);
    if (Number.isNaN(count)) throw new ShellError(`invalid number of lines: '${n}'`);
    return { count, rest, fromStart };
  }
  function inputs(shell, operands, io, command) {
    if (!operands.length) return [{ name: "-", text: io.stdin }];
    const list = [];
    for (const name of operands) {
      if (name === "-") { list.push({ name, text: io.stdin }); continue; }
      try { list.push({ name, text: shell.readFile(name, command) }); }
      catch (e) { io.stderr += e.message + "\n"; list.push(null); }
    }
    return list;
  }

  const COMMANDS = {
    true() { return 0; },
    false() { return 1; },
    pwd(args, io) { io.stdout += this.cwd + "\n"; },
    cd(args, io) {
      const target = this.resolve(args[0] || this.env.HOME);
      if (!this.isDir(target)) { io.stderr += `bash: cd: ${args[0]}: No such file or directory\n`; return 1; }
      this.cwd = target;
      this.env.PWD = target;
    },
    echo(args, io) {
      let newline = true;
      let escapes = false;
      while (args.length && /^-[neE]+$/.test(args[0])) {
        const f = args.shift();
        if (f.includes("n")) newline = false;
        if (f.includes("e")) escapes = true;
      }
      let text = args.join(" ");
      if (escapes) text = text.replace(/\\n/g, "\n").replace(/\\t/g, "\t").replace(/\\\\/g, "\\");
      io.stdout += text + (newline ? "\n" : "");
    },
    printf(args, io) {
      if (!args.length) return 0;
      const [format, ...values] = args;
      let v = 0;
      const once = () => format.replace(/\\n/g, "\n").replace(/\\t/g, "\t").replace(/%([sd%])/g, (m, k) => (k === "%" ? "%" : values[v++] ?? ""));
      do { io.stdout += once(); } while (v < values.length && v > 0);
    },
    cat(args, io) {
      const { flags, operands } = parseOptions(args, "", "cat");
      let code = 0;
      let number = 1;
      for (const item of inputs(this, operands, io, "cat")) {
        if (!item) { code = 1; continue; }
        io.stdout += flags.n ? lines(item.text).map((l) => `${String(number++).padStart(6)}\t${l}\n`).join("") : item.text;
      }
      return code;
    },
    ls(args, io) {
      const { flags, operands } = parseOptions(args, "", "ls");
      const targets = operands.length ? operands : ["."];
      let code = 0;
      const entry = (path, name) => {
        if (!flags.l) return name;
        const isDir = this.isDir(path);
        const size = isDir ? 4096 : byteLength(this.files.get(path));
        return `${isDir ? "drwxr-xr-x" : "-r--r--r--"} 1 user user ${String(size).padStart(6)} ${name}${isDir && flags.F ? "/" : ""}`;
      };
      const show = (names) => (flags.l || flags["1"] || true ? names.join("\n") + (names.length ? "\n" : "") : "");
      const listDir = (path, label) => {
        let names = this.children(path);
        if (!flags.a && !flags.A) names = names.filter((n) => !n.startsWith("."));
        if (label) io.stdout += `${label}:\n`;
        io.stdout += show(names.map((n) => entry(path === "/" ? "/" + n : path + "/" + n, n + (flags.F && this.isDir(path === "/" ? "/" + n : path + "/" + n) && !flags.l ? "/" : ""))));
        if (flags.R) {
          for (const n of names) {
            const child = path === "/" ? "/" + n : path + "/" + n;
            if (this.isDir(child)) { io.stdout += "\n"; listDir(child, label ? `${label}/${n}` : child === this.cwd ? "." : `./${n}`); }
          }
        }
      };
      const files = [];
      const dirs = [];
      for (const t of targets) {
        const path = this.resolve(t);
        if (this.files.has(path)) files.push(entry(path, t));
        else if (this.isDir(path)) dirs.push([path, t]);
        else { io.stderr += `ls: cannot access '${t}': No such file or directory\n`; code = 2; }
      }
      io.stdout += show(files);
      dirs.forEach(([path, t], k) => {
        const labelled = targets.length > 1 || flags.R;
        if (k > 0 || files.length) io.stdout += "\n";
        listDir(path, labelled ? t : "");
      });
      return code;
    },
    tree(args, io) {
      const root = this.resolve(args[0] || ".");
      if (!this.isDir(root)) { io.stderr += `${args[0]} [error opening dir]\n`; return 2; }
      let dirs = 0;
      let files = 0;
      io.stdout += (args[0] || ".") + "\n";
      const draw = (path, prefix) => {
        const names = this.children(path);
        names.forEach((n, k) => {
          const child = path === "/" ? "/" + n : path + "/" + n;
          const last = k === names.length - 1;
          io.stdout += `${prefix}${last ? "└── " : "├── "}${n}\n`;
          if (this.isDir(child)) { dirs++; draw(child, prefix + (last ? "    " : "│   ")); } else files++;
        });
      };
      draw(root, "");
      io.stdout += `\n${dirs} directories, ${files} files\n`;
    },
    find(args, io) {
      const paths = [];
      let k = 0;
      while (k < args.length && !args[k].startsWith("-") && args[k] !== "!" && args[k] !== "(") paths.push(args[k++]);
      if (!paths.length) paths.push(".");
      const tests = [];
      let maxDepth = Infinity;
      let minDepth = 0;
      let negate = false;
      for (; k < args.length; k++) {
        const a = args[k];
        const value = () => { const v = args[++k]; if (v === undefined) throw new ShellError(`find: missing argument to \`${a}'`); return v; };
        const add = (test) => { const n = negate; tests.push((p, d, shown) => n !== test(p, d, shown)); negate = false; };
        if (a === "!" || a === "-not") negate = !negate;
        else if (a === "-name") { const re = globToRegex(value()); add((p) => re.test(baseName(p))); }
        else if (a === "-iname") { const re = new RegExp(globToRegex(value().toLowerCase()).source); add((p) => re.test(baseName(p).toLowerCase())); }
        else if (a === "-path" || a === "-wholename") { const re = globToRegex(value(), true); add((p, d, shown) => re.test(shown)); }
        else if (a === "-type") { const t = value(); add((p) => (t === "d" ? this.isDir(p) : t === "f" ? this.files.has(p) : false)); }
        else if (a === "-maxdepth") maxDepth = parseInt(value(), 10);
        else if (a === "-mindepth") minDepth = parseInt(value(), 10);
        else if (a === "-print" || a === "-a" || a === "-and") continue;
        else throw new ShellError(`find: unknown predicate \`${a}'`);
      }
      let code = 0;
      for (const start of paths) {
        const root = this.resolve(start);
        if (!this.files.has(root) && !this.isDir(root)) { io.stderr += `find: '${start}': No such file or directory\n`; code = 1; continue; }
        this.walk(root, (p, d) => {
          if (d > maxDepth || d < minDepth) return;
          const shown = p === root ? start : (start.endsWith("/") ? start : start + "/") + p.slice(root === "/" ? 1 : root.length + 1);
          if (tests.every((t) => t(p, d, shown))) io.stdout += shown + "\n";
        });
      }
      return code;
    },
    grep(args, io) {
      const { flags, operands } = parseOptions(args, "eABCm", "grep");
      const patterns = flags.e ? flags.e : operands.length ? [operands.shift()] : null;
      if (!patterns) { io.stderr += "Usage: grep [OPTION]... PATTERNS [FILE]...\n"; return 2; }
      let source = patterns
        .map((p) => (flags.F ? escapeRegex(p) : flags.E || flags.P ? p : basicToExtended(p)))
        .map((p) => (flags.w ? `(?<![A-Za-z0-9_])(?:${p})(?![A-Za-z0-9_])` : flags.x ? `^(?:${p})$` : p))
        .join("|");
      let re;
      try { re = new RegExp(source, flags.i ? "gi" : "g"); } catch (e) { io.stderr += `grep: ${e.message}\n`; return 2; }
      const recursive = flags.r || flags.R;
      let targets = operands;
      if (recursive) {
        if (!targets.length) targets = ["."];
        const expanded = [];
        for (const t of targets) {
          const root = this.resolve(t);
          if (this.isDir(root)) this.walk(root, (p) => { if (this.files.has(p)) expanded.push(p === root ? t : (t.endsWith("/") ? t : t + "/") + p.slice(root === "/" ? 1 : root.length + 1)); });
          else expanded.push(t);
        }
        targets = expanded;
      }
      const many = targets.length > 1 || recursive;
      const showName = flags.H || (many && !flags.h);
      const max = flags.m ? parseInt(lastValue(flags.m), 10) : Infinity;
      const after = parseInt(lastValue(flags.A || flags.C || 0), 10) || 0;
      const before = parseInt(lastValue(flags.B || flags.C || 0), 10) || 0;
      let matchedAny = false;
      let failed = false;
      for (const item of inputs(this, targets, io, "grep")) {
        if (!item) { failed = true; continue; }
        const name = item.name === "-" ? "(standard input)" : item.name;
        const all = lines(item.text);
        let count = 0;
        let lastPrinted = -1;
        let afterLeft = 0;
        const emit = (k, sep) => {
          if (lastPrinted >= 0 && k > lastPrinted + 1 && (before || after)) io.stdout += "--\n";
          io.stdout += (showName ? name + sep : "") + (flags.n ? k + 1 + sep : "") + all[k] + "\n";
          lastPrinted = k;
        };
        for (let k = 0; k < all.length && count < max; k++) {
          re.lastIndex = 0;
          const hit = re.test(all[k]) !== Boolean(flags.v);
          if (!hit) {
            if (afterLeft > 0 && !flags.c && !flags.l && !flags.L && !flags.q) { emit(k, "-"); afterLeft--; }
            continue;
          }
          count++;
          if (flags.c || flags.l || flags.L || flags.q) continue;
          if (flags.o && !flags.v) {
            re.lastIndex = 0;
            for (const m of all[k].matchAll(re)) if (m[0] !== "") io.stdout += (showName ? name + ":" : "") + (flags.n ? k + 1 + ":" : "") + m[0] + "\n";
            continue;
          }
          for (let b = Math.max(lastPrinted + 1, k - before); b < k; b++) emit(b, "-");
          emit(k, ":");
          afterLeft = after;
        }
        if (count) matchedAny = true;
        if (flags.c) io.stdout += (showName ? name + ":" : "") + count + "\n";
        if (flags.l && count) io.stdout += name + "\n";
        if (flags.L && !count) io.stdout += name + "\n";
      }
      if (flags.q) io.stdout = "";
      if (failed && !flags.s) return 2;
      return matchedAny ? 0 : 1;
    },
    head(args, io) {
      const { count, rest } = countOption(args, 10);
      const byBytes = args.some((a) => /^-c/.test(a));
      let code = 0;
      const items = inputs(this, rest, io, "head");
      items.forEach((item, k) => {
        if (!item) { code = 1; return; }
        if (items.length > 1) io.stdout += `${k ? "\n" : ""}==> ${item.name} <==\n`;
        if (byBytes) io.stdout += item.text.slice(0, count);
        else { const all = lines(item.text); io.stdout += joinLines(count < 0 ? all.slice(0, count) : all.slice(0, count)); }
      });
      return code;
    },
    tail(args, io) {
      const { count, rest, fromStart } = countOption(args, 10);
      let code = 0;
      const items = inputs(this, rest, io, "tail");
      items.forEach((item, k) => {
        if (!item) { code = 1; return; }
        if (items.length > 1) io.stdout += `${k ? "\n" : ""}==> ${item.name} <==\n`;
        const all = lines(item.text);
        io.stdout += joinLines(fromStart ? all.slice(Math.max(count - 1, 0)) : count === 0 ? [] : all.slice(-count));
      });
      return code;
    },
    wc(args, io) {
      const { flags, operands } = parseOptions(args, "", "wc");
      const all = !flags.l && !flags.w && !flags.c && !flags.m;
      const totals = [0, 0, 0];
      let code = 0;
      const items = inputs(this, operands, io, "wc");
      const row = (counts, name) => {
        const shown = [];
        if (all || flags.l) shown.push(counts[0]);
        if (all || flags.w) shown.push(counts[1]);
        if (all || flags.c || flags.m) shown.push(counts[2]);
        const width = shown.length > 1 || operands.length > 1 ? 7 : 0;
        io.stdout += shown.map((n) => String(n).padStart(width)).join(" ") + (name !== "-" ? " " + name : "") + "\n";
      };
      for (const item of items) {
        if (!item) { code = 1; continue; }
        const counts = [(item.text.match(/\n/g) || []).length, (item.text.match(/\S+/g) || []).length,
          flags.m ? [...item.text].length : byteLength(item.text)];
        counts.forEach((c, k) => (totals[k] += c));
        row(counts, item.name);
      }
      if (items.length > 1) row(totals, "total");
      return code;
    },
    sort(args, io) {
      const { flags, operands } = parseOptions(args, "tk", "sort");
      let all = [];
      let code = 0;
      for (const item of inputs(this, operands, io, "sort")) { if (!item) code = 2; else all.push(...lines(item.text)); }
      const key = (l) => {
        if (!flags.k) return l;
        const field = parseInt(lastValue(flags.k), 10) - 1;
        const parts = flags.t ? l.split(lastValue(flags.t)) : l.trim().split(/\s+/);
        return parts.slice(field).join(flags.t ? lastValue(flags.t) : " ");
      };
      const cmp = flags.n
        ? (a, b) => (parseFloat(key(a)) || 0) - (parseFloat(key(b)) || 0)
        : (a, b) => { const x = flags.f ? key(a).toLowerCase() : key(a); const y = flags.f ? key(b).toLowerCase() : key(b); return x < y ? -1 : x > y ? 1 : 0; };
      all.sort(cmp);
      if (flags.r) all.reverse();
      if (flags.u) all = all.filter((l, k) => k === 0 || cmp(l, all[k - 1]) !== 0);
      io.stdout += joinLines(all);
      return code;
    },
    uniq(args, io) {
      const { flags, operands } = parseOptions(args, "", "uniq");
      const item = inputs(this, operands.slice(0, 1), io, "uniq")[0];
      if (!item) return 1;
      const groups = [];
      for (const l of lines(item.text)) {
        const last = groups[groups.length - 1];
        if (last && (flags.i ? last.line.toLowerCase() === l.toLowerCase() : last.line === l)) last.count++;
        else groups.push({ line: l, count: 1 });
      }
      for (const g of groups) {
        if (flags.d && g.count < 2) continue;
        if (flags.u && g.count > 1) continue;
        io.stdout += (flags.c ? String(g.count).padStart(7) + " " : "") + g.line + "\n";
      }
    },
    cut(args, io) {
      const { flags, operands } = parseOptions(args, "dfc", "cut");
      const ranges = (spec) => spec.split(",").map((r) => {
        const [a, b] = r.split("-");
        return [a === "" ? 1 : parseInt(a, 10), b === undefined ? parseInt(a, 10) : b === "" ? Infinity : parseInt(b, 10)];
      });
      const pick = (list, spec) => list.filter((_, k) => ranges(spec).some(([a, b]) => k + 1 >= a && k + 1 <= b));
      if (!flags.f && !flags.c) { io.stderr += "cut: you must specify a list of bytes, characters, or fields\n"; return 1; }
      const delimiter = flags.d ? lastValue(flags.d) : "\t";
      let code = 0;
      for (const item of inputs(this, operands, io, "cut")) {
        if (!item) { code = 1; continue; }
        for (const l of lines(item.text)) {
          if (flags.c) io.stdout += pick([...l], lastValue(flags.c)).join("") + "\n";
          else io.stdout += (l.includes(delimiter) ? pick(l.split(delimiter), lastValue(flags.f)).join(delimiter) : l) + "\n";
        }
      }
      return code;
    },
    tr(args, io) {
      const { flags, operands } = parseOptions(args, "", "tr");
      const expand = (set) => {
        set = set.replace(/\[:lower:\]/g, "a-z").replace(/\[:upper:\]/g, "A-Z").replace(/\[:digit:\]/g, "0-9").replace(/\[:space:\]/g, " \t\n").replace(/\\n/g, "\n").replace(/\\t/g, "\t");
        const out = [];
        for (let k = 0; k < set.length; k++) {
          if (set[k + 1] === "-" && k + 2 < set.length) { for (let c = set.charCodeAt(k); c <= set.charCodeAt(k + 2); c++) out.push(String.fromCharCode(c)); k += 2; }
          else out.push(set[k]);
        }
        return out;
      };
      const from = expand(operands[0] || "");
      const to = expand(operands[1] || "");
      let text = "";
      for (const c of io.stdin) {
        const k = from.indexOf(c);
        if (flags.d) { if (k < 0) text += c; continue; }
        text += k < 0 ? c : to.length ? to[Math.min(k, to.length - 1)] : c;
      }
      if (flags.s) { const squeeze = new Set(to.length ? to : from); text = text.replace(/(.)\1+/gs, (m, c) => (squeeze.has(c) ? c : m)); }
      io.stdout += text;
    },
    sed(args, io) {
      const { flags, operands } = parseOptions(args, "e", "sed");
      const scripts = flags.e || (operands.length ? [operands.shift()] : []);
      if (!scripts.length) { io.stderr += "Usage: sed [OPTION]... {script} [input-file]...\n"; return 1; }
      const program = scripts.join(";").split(/;(?![^/]*\/[^/]*$)/).map((s) => s.trim()).filter(Boolean).map((s) => {
        let m;
        if ((m = /^s(.)(.*?)\1(.*?)\1([gip0-9]*)$/.exec(s))) {
          const re = new RegExp(flags.E || flags.r ? m[2] : basicToExtended(m[2]), (m[4].includes("g") ? "g" : "") + (m[4].includes("i") ? "i" : ""));
          const replacement = m[3].replace(/\\(\d)/g, "$$$1").replace(/(^|[^\\])&/g, "$1$$&").replace(/\\&/g, "&");
          return { kind: "s", re, replacement, print: m[4].includes("p") };
        }
        if ((m = /^(\d+)?(?:,(\d+|\$))?([pd])$/.exec(s))) return { kind: m[3], from: m[1] ? parseInt(m[1], 10) : null, to: m[2] === "$" ? Infinity : m[2] ? parseInt(m[2], 10) : null };
        if ((m = /^\/(.*)\/([pd])$/.exec(s))) return { kind: m[2], re: new RegExp(basicToExtended(m[1])) };
        if ((m = /^(\d+)q$/.exec(s))) return { kind: "q", from: parseInt(m[1], 10) };
        throw new ShellError(`sed: -e expression #1, char 1: unknown command: \`${s[0]}'`);
      });
      let code = 0;
      for (const item of inputs(this, operands, io, "sed")) {
        if (!item) { code = 2; continue; }
        const all = lines(item.text);
        for (let k = 0; k < all.length; k++) {
          let line = all[k];
          let deleted = false;
          let quit = false;
          for (const op of program) {
            const n = k + 1;
            const inRange = op.re ? op.re.test(line) : op.from === null || (op.to === null ? n === op.from : n >= op.from && n <= op.to);
            if (op.kind === "s") { const next = line.replace(op.re, op.replacement); if (op.print && next !== line) io.stdout += next + "\n"; line = next; }
            else if (op.kind === "p" && inRange) io.stdout += line + "\n";
            else if (op.kind === "d" && inRange) { deleted = true; break; }
            else if (op.kind === "q" && n === op.from) quit = true;
          }
          if (!deleted && !flags.n) io.stdout += line + "\n";
          if (quit) break;
        }
      }
      return code;
    },
    basename(args, io) {
      if (!args.length) { io.stderr += "basename: missing operand\n"; return 1; }
      let name = baseName(args[0].replace(/\/+$/, "") || "/");
      if (args[1] && name.endsWith(args[1]) && name !== args[1]) name = name.slice(0, -args[1].length);
      io.stdout += name + "\n";
    },
    dirname(args, io) {
      if (!args.length) { io.stderr += "dirname: missing operand\n"; return 1; }
      const p = args[0].replace(/\/+$/, "");
      const i = p.lastIndexOf("/");
      io.stdout += (i < 0 ? "." : i === 0 ? "/" : p.slice(0, i)) + "\n";
    },
    seq(args, io) {
      const nums = args.map(Number);
      const [first, step, last] = nums.length === 1 ? [1, 1, nums[0]] : nums.length === 2 ? [nums[0], 1, nums[1]] : nums;
      if ([first, step, last].some(Number.isNaN) || step === 0) { io.stderr += "seq: invalid argument\n"; return 1; }
      for (let v = first, k = 0; (step > 0 ? v <= last : v >= last) && k < 100000; v += step, k++) io.stdout += v + "\n";
    },
    mkdir(args, io) {
      const { operands } = parseOptions(args, "", "mkdir");
      for (const d of operands) {
        const path = this.resolve(d);
        for (let p = path; p !== "/"; p = dirName(p)) this.dirs.add(p);
      }
    },
    touch(args) {
      for (const f of args) { const p = this.resolve(f); if (!this.files.has(p)) this.writeFile(p, ""); }
    },
    rm(args, io) {
      const { flags, operands } = parseOptions(args, "", "rm");
      let code = 0;
      for (const f of operands) {
        const p = this.resolve(f);
        if (this.files.has(p)) this.files.delete(p);
        else if (this.isDir(p) && (flags.r || flags.R)) {
          for (const k of [...this.files.keys()]) if (k.startsWith(p + "/")) this.files.delete(k);
          for (const k of [...this.dirs]) if (k === p || k.startsWith(p + "/")) this.dirs.delete(k);
        } else if (!flags.f) { io.stderr += `rm: cannot remove '${f}': ${this.isDir(p) ? "Is a directory" : "No such file or directory"}\n`; code = 1; }
      }
      return code;
    },
    cp(args, io) {
      const { operands } = parseOptions(args, "", "cp");
      if (operands.length < 2) { io.stderr += "cp: missing file operand\n"; return 1; }
      const target = this.resolve(operands.pop());
      for (const src of operands) {
        const text = this.readFile(src, "cp");
        this.writeFile(this.isDir(target) ? target + "/" + baseName(this.resolve(src)) : target, text);
      }
    },
    mv(args, io) {
      const code = COMMANDS.cp.call(this, args, io);
      if (code) return code;
      for (const src of parseOptions(args).operands.slice(0, -1)) this.files.delete(this.resolve(src));
    },
    tee(args, io) {
      const { flags, operands } = parseOptions(args, "", "tee");
      for (const f of operands) { const p = this.resolve(f); this.writeFile(p, (flags.a ? this.files.get(p) || "" : "") + io.stdin); }
      io.stdout += io.stdin;
    },
    test(args, io) {
      const list = args[args.length - 1] === "]" ? args.slice(0, -1) : args;
      const [a, b, c] = list;
      let result;
      if (list.length === 0) result = false;
      else if (list.length === 1) result = a !== "";
      else if (list.length === 2) {
        const p = this.resolve(b);
        result = a === "-f" ? this.files.has(p) : a === "-d" ? this.isDir(p) : a === "-e" ? this.files.has(p) || this.isDir(p)
          : a === "-n" ? b !== "" : a === "-z" ? b === "" : a === "!" ? b === "" : false;
      } else result = b === "=" || b === "==" ? a === c : b === "!=" ? a !== c : b === "-eq" ? +a === +c : b === "-ne" ? +a !== +c
        : b === "-lt" ? +a < +c : b === "-gt" ? +a > +c : b === "-le" ? +a <= +c : b === "-ge" ? +a >= +c : false;
      return result ? 0 : 1;
    },
    xargs(args, io) {
      const [name = "echo", ...fixed] = args;
      const items = io.stdin.split(/\s+/).filter(Boolean);
      const r = this.runCommand({ args: [name, ...fixed, ...items].map((t) => [{ text: t, quoted: true }]), redirects: [] }, "");
      io.stdout += r.stdout;
      io.stderr += r.stderr;
      return r.code;
    },
    which(args, io) {
      let code = 0;
      for (const a of args) { if (Object.prototype.hasOwnProperty.call(COMMANDS, a)) io.stdout += `/usr/bin/${a}\n`; else code = 1; }
      return code;
    },
  };
  COMMANDS["["] = COMMANDS.test;
  COMMANDS.egrep = function (args, io) { return COMMANDS.grep.call(this, ["-E", ...args], io); };
  COMMANDS.fgrep = function (args, io) { return COMMANDS.grep.call(this, ["-F", ...args], io); };
  COMMANDS.help = function (args, io) {
    io.stdout += "Read-only SDK shell. Commands: " + Object.keys(COMMANDS).sort().join(" ") + "\n";
  };

  globalThis.Shell = Shell;
})();
