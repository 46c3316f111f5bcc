// What the MCP SDK tests share: a built `tovan mcp <server>` on the standard streams of
// an SDK client, each program with fresh folders of its own.
//
//   node <test>.mjs <tests/peers folder> <tovan program>
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

import { cleanEnv, endProgram, watched } from "../../../testing/program_under_test/program_end.mjs";

const [peers, builtProgram] = process.argv.slice(2);
// TOVAN_PROGRAM_UNDER_TEST names the optimised program people build, in place of the tree's own.
const program = process.env.TOVAN_PROGRAM_UNDER_TEST || builtProgram;
export { peers, program };

const load = (path) => import(pathToFileURL(resolve(peers, "node_modules", path)).href);
export const v1 = {
  ...(await load("@modelcontextprotocol/sdk/dist/esm/client/index.js")),
  ...(await load("@modelcontextprotocol/sdk/dist/esm/client/stdio.js")),
};
export const v2 = {
  ...(await load("@modelcontextprotocol/client/dist/index.mjs")),
  ...(await load("@modelcontextprotocol/client/dist/stdio.mjs")),
};

// Folders for one program: the path root, the XDG configuration home (global memories)
// and the working folder (local memories).
export function folders() {
  const root = mkdtempSync(join(tmpdir(), "tovan-mcp-sdk-"));
  return {
    root,
    env: {
      ...cleanEnv(),
      TOVAN_PATH_ROOT: root,
      XDG_CONFIG_HOME: join(root, "xdg"),
      HOME: join(root, "home"),
    },
    remove: () => rmSync(root, { recursive: true, force: true }),
  };
}

// Connects an SDK client (`sdk` is v1 or v2) to `tovan mcp <server>` and runs `body`.
// The program is then ended by its input closing, as a client ends it, and fails the
// test when it ends otherwise than with status 0 or reports a sanitizer fault.
export async function withServer(sdk, server, clientOptions, body) {
  const place = folders();
  const transport = new sdk.StdioClientTransport({
    command: program,
    args: ["mcp", server],
    env: place.env,
    cwd: place.root,
    stderr: "pipe",
  });
  const client = new sdk.Client({ name: "sdk-test", version: "1.0.0" }, clientOptions);
  let tovan;
  try {
    await client.connect(transport);
    // The transport keeps the child to itself; its end is watched here.
    tovan = watched(transport._process, { root: place.root, name: `tovan mcp ${server}` });
    // The transport's own copy of standard error is read by no one; unread, it would stall ours.
    transport.stderr?.resume();
    await body(client, place);
  } finally {
    // Ended before the client's close, which would signal a program slower than it waits.
    const ended = tovan ? endProgram(tovan) : Promise.resolve();
    await ended.finally(async () => {
      await client.close();
      place.remove();
    });
  }
}

// Runs the named test body and sets the exit status.
export async function run(name, body) {
  try {
    await body();
    console.log(`ok - ${name}`);
  } catch (error) {
    console.error(`not ok - ${name}`);
    console.error(error);
    process.exitCode = 1;
  }
}

export const text = (result) => result.content[0].text;
