// How a test ends the program it started: as a user does, and with a check of how it
// ended. Shared by the node harnesses that start `tovan`.

// The output, end and deliberate signals of a started program.
export function watched(child, fields) {
  const out = { stdout: "", stderr: "" };
  child.stderr.on("data", (d) => (out.stderr += d));
  // Writing to a program that has gone is the test's to notice, not a crash of the suite.
  child.stdin?.on("error", () => {});
  const ended = () => child.exitCode ?? child.signalCode;
  const exited = new Promise((r) => (ended() !== null ? r(ended()) : child.on("exit", (code, signal) => r(code ?? signal))));
  const stderrEnded = new Promise((r) => (child.stderr.closed ? r() : child.stderr.on("close", r)));
  const tovan = { child, out, exited, stderrEnded, sent: [], ...fields };
  tovan.kill = (signal = "SIGTERM") => {
    tovan.sent.push(signal);
    return child.kill(signal);
  };
  return tovan;
}

// The status or signal the program ended with, or "timeout" after `ms`.
export async function exitWithin(tovan, ms) {
  let timer;
  const code = await Promise.race([tovan.exited, new Promise((r) => (timer = setTimeout(() => r("timeout"), ms)))]);
  clearTimeout(timer);
  return code;
}

// The marks of a sanitizer's report on standard error.
const sanitizerMarks = ["ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "SUMMARY: UndefinedBehaviorSanitizer"];
export const sanitizerReport = (stderr) => sanitizerMarks.find((mark) => stderr.includes(mark));

const running = (child) => child.exitCode === null && child.signalCode === null;

// Ends the program as a user does, unless it has ended already: its standard input
// closed (`how` "input"), or SIGINT (`how` "interrupt"). Fails when it has not ended
// within `ms` (then it is killed), when it ended by a signal the test did not send or
// with a status other than `status` (any status when null), or when its standard error
// holds a sanitizer report. Gives the status or signal it ended with.
export async function endProgram(tovan, { status = 0, ms = 15000, how = "input" } = {}) {
  if (running(tovan.child)) {
    if (how === "interrupt") tovan.kill("SIGINT");
    else tovan.child.stdin?.end();
  }
  let code = await exitWithin(tovan, ms);
  let fault;
  if (code === "timeout") {
    tovan.child.kill("SIGKILL");
    code = await tovan.exited;
    fault = `did not end within ${ms} ms (${how === "interrupt" ? "after SIGINT" : "of its input closing"}), and was killed`;
  }
  // What it wrote last, when no helper it started holds the stream open.
  await exitWithin({ exited: tovan.stderrEnded }, 2000);
  const report = sanitizerReport(tovan.out.stderr);
  if (!fault && typeof code === "string" && !tovan.sent.includes(code)) fault = `ended by ${code}`;
  if (!fault && typeof code === "number" && status !== null && code !== status) fault = `ended with status ${code}, not ${status}`;
  if (!fault && report) fault = `reported "${report}"`;
  if (fault) {
    const e = new Error(`${tovan.name} ${fault}; its standard error:\n${tovan.out.stderr}`);
    e.programEnd = true;
    throw e;
  }
  return code;
}

// The same checks for a run that has ended (a `spawnSync` result): a signal or a
// sanitizer report fails; the status is the caller's to check.
export function checkedRun(result, name) {
  const stderr = String(result.stderr ?? "");
  const report = sanitizerReport(stderr);
  const fault = result.error
    ? `did not run: ${result.error.message}`
    : result.signal
      ? `ended by ${result.signal}`
      : report
        ? `reported "${report}"`
        : undefined;
  if (fault) throw new Error(`${name} ${fault}; its standard error:\n${stderr}`);
  return result;
}

// What a program a test starts gets of the caller's environment: what it needs to run and
// be checked, never a setting of its own or a folder of the user who runs the tests.
const passedOn = new Set(["PATH", "LANG", "TERM", "TMPDIR", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
  "GCP_METADATA_HOST", "TOVAN_TEST_SOURCE_DIR", "LLVM_PROFILE_FILE"]);
export function cleanEnv() {
  return Object.fromEntries(Object.entries(process.env).filter(([name]) => passedOn.has(name) || name.startsWith("LC_")));
}
