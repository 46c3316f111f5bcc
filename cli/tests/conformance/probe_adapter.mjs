// `tovan mcp-probe` as the conformance suite's client for its sign-in scenarios: with a
// fresh root and the automatic redirect, it lists the tools, then calls each one with no
// arguments in a second run that reuses the stored credentials. A pre-registered client of
// the scenario's context goes into the probe script; so does the client-metadata URL the
// suite expects.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { checkedRun, cleanEnv } from '../../../testing/program_under_test/program_end.mjs';

const [url] = process.argv.slice(2);
const tovan = process.env.TOVAN_PROGRAM_UNDER_TEST || process.env.TOVAN_EXE;
const context = JSON.parse(process.env.MCP_CONFORMANCE_CONTEXT ?? '{}');
const root = mkdtempSync(join(tmpdir(), 'tovan-conformance-'));
const oauth = { clientMetadataUrl: 'https://conformance-test.local/client-metadata.json' };
if (context.client_id) oauth.clientId = context.client_id;
if (context.client_secret) oauth.clientSecret = context.client_secret;

function probe(steps) {
  const ran = spawnSync(tovan, ['mcp-probe', url, '--script', '-'], {
    input: JSON.stringify({ oauth, steps }),
    env: {
      ...cleanEnv(),
      HOME: root,
      TOVAN_PATH_ROOT: root,
      TOVAN_OAUTH_AUTOMATIC_CALLBACK: '1',
      TOVAN_OAUTH_CALLBACK_TIMEOUT_SECONDS: '30',
    },
    encoding: 'utf8',
  });
  process.stderr.write(ran.stderr ?? '');
  // A crash or a sanitizer's report fails the scenario whatever the status.
  checkedRun(ran, 'tovan mcp-probe');
  if (ran.status !== 0) {
    rmSync(root, { recursive: true, force: true });
    process.exit(ran.status ?? 1);
  }
  return JSON.parse(ran.stdout);
}

const listed = probe([{ action: 'listTools' }]);
const tools = listed.results[0].result.tools ?? [];
if (tools.length > 0) probe(tools.map((t) => ({ action: 'callTool', name: t.name, arguments: {} })));
rmSync(root, { recursive: true, force: true });
