// How `endProgram` and `checkedRun` judge a program's end, on small shell programs.
//
//   node program_end_test.mjs
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";

import { checkedRun, cleanEnv, endProgram, watched } from "../program_end.mjs";

const started = (script) => watched(spawn("/bin/sh", ["-c", script], { stdio: ["pipe", "pipe", "pipe"] }), { name: "sh" });

const cases = [
  // [what, script, options, the fault it gives (none when it ends well)]
  ["ends at its input's close", "cat > /dev/null", {}, undefined],
  ["an expected status", "exit 1", { status: 1 }, undefined],
  ["any status", "exit 4", { status: null }, undefined],
  ["ended by the SIGINT it was sent", "exec sleep 30", { how: "interrupt" }, undefined],
  ["another status", "exit 3", {}, /ended with status 3, not 0/],
  ["a crash", "kill -SEGV $$", {}, /ended by SIGSEGV/],
  ["an abort", "kill -ABRT $$", {}, /ended by SIGABRT/],
  ["an address sanitizer report", "echo '==1==ERROR: AddressSanitizer: heap-use-after-free' >&2", {}, /reported "ERROR: AddressSanitizer"/],
  ["a leak report", "echo '==1==ERROR: LeakSanitizer: detected memory leaks' >&2", {}, /LeakSanitizer/],
  ["an undefined-behaviour report", "echo 'a.cpp:3:5: runtime error: signed integer overflow' >&2", {}, /runtime error:/],
  ["no end in time", "trap '' INT; echo ready; while :; do sleep 1; done", { how: "interrupt", ms: 500 }, /did not end within 500 ms \(after SIGINT\), and was killed/],
];

let failures = 0;
for (const [what, script, options, fault] of cases) {
  try {
    const program = started(script);
    // A program that says it is ready is signalled only then.
    if (script.includes("echo ready")) await new Promise((r) => program.child.stdout.once("data", r));
    const ended = endProgram(program, options);
    if (fault) await assert.rejects(ended, (e) => e.programEnd === true && fault.test(e.message));
    else await ended;
    console.log(`${what}: ok`);
  } catch (e) {
    failures++;
    console.error(`${what}: FAILED`);
    console.error(e);
  }
}

// A run that has ended: a signal or a report fails, the status does not.
try {
  assert.equal(checkedRun(spawnSync("/bin/sh", ["-c", "exit 2"], { encoding: "utf8" }), "sh").status, 2);
  assert.throws(() => checkedRun(spawnSync("/bin/sh", ["-c", "kill -SEGV $$"], { encoding: "utf8" }), "sh"), /ended by SIGSEGV/);
  assert.throws(
    () => checkedRun(spawnSync("/bin/sh", ["-c", "echo 'SUMMARY: UndefinedBehaviorSanitizer: x' >&2"], { encoding: "utf8" }), "sh"),
    /UndefinedBehaviorSanitizer/,
  );
  console.log("checkedRun: ok");
} catch (e) {
  failures++;
  console.error("checkedRun: FAILED");
  console.error(e);
}

// The caller's own settings stay behind; what a program needs to run goes along.
try {
  process.env.TOVAN_STATE_MACHINE = "true";
  process.env.LC_TIME = "C";
  const env = cleanEnv();
  assert.equal(env.TOVAN_STATE_MACHINE, undefined);
  assert.equal(env.HOME, undefined);
  assert.equal(env.PATH, process.env.PATH);
  assert.equal(env.LC_TIME, "C");
  console.log("cleanEnv: ok");
} catch (e) {
  failures++;
  console.error("cleanEnv: FAILED");
  console.error(e);
}
process.exitCode = failures ? 1 : 0;
